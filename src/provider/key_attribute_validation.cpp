/*
 * Judges the attributes of a key template by looking up one letter in a table whose rows are
 * attribute kinds and whose columns are groups of operation modes. An attribute is first checked
 * for a repeat in the store; then its letter accepts it, refuses it or has its value tested.
 * Sub-template attributes take another path, which ignores the table and works from a list of
 * permitted kinds plus a pairing of class and key type. Further functions report a missing
 * required kind and produce the mode's defaults. Nothing here changes the store, so the repeat and
 * pairing checks see only what the caller has already put there.
 */
#include "provider/key_attribute_validation.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quillon::provider {

using core::Attribute;
using core::AttributeKind;
using core::KeyType;
using core::ObjectClass;
using core::SubTemplateAttribute;
using Cases = AttributeValidationErrorCases;

namespace {

// The columns of the rule table: modes that share every rule share a column.
enum Column : std::uint8_t {
  // The order matters: each value is the character index into a row of kRules and, kQuery apart,
  // the index into kReasons. A new column goes in before kQuery and needs a letter at the same
  // position in every row as well as its own entry in kReasons.
  kGenSym,
  kDeriveSym,
  kGenEcPriv,
  kGenEcPub,
  kGenRsaPriv,
  kGenRsaPub,
  kImportSym,
  kImportEcPriv,
  kImportEcPub,
  kImportRsaPriv,
  kImportRsaPub,
  kUnwrapSym,
  kUnwrapEcPriv,
  kUnwrapRsaPriv,
  kQuery,
  // Has to stay last, because it equals the number of columns before it, 15. It sizes the rule
  // rows and, less one, the table of reasons.
  kColumnCount
};

// Folds the modes into columns. Sharing a column means sharing letters and no more: check_rule
// still receives the mode itself, because GenerateAesKey and GenerateTripleDesKey both use kGenSym
// yet differ in key type and permitted sizes.
Column column_of(OperationMode mode) {
  switch (mode) {
    case OperationMode::GenerateAesKey:
    case OperationMode::GenerateGenericSecretKey:
    case OperationMode::GenerateTripleDesKey: return kGenSym;
    case OperationMode::DeriveAesKey:
    case OperationMode::DeriveDes3Key:
    case OperationMode::DeriveGenericSecretKey: return kDeriveSym;
    case OperationMode::GenerateEcPrivateKey: return kGenEcPriv;
    case OperationMode::GenerateEcPublicKey: return kGenEcPub;
    case OperationMode::GenerateRsaPrivateKey: return kGenRsaPriv;
    case OperationMode::GenerateRsaPublicKey: return kGenRsaPub;
    case OperationMode::ImportAesKey:
    case OperationMode::ImportGenericSecretKey:
    case OperationMode::ImportTripleDesKey: return kImportSym;
    case OperationMode::ImportEcPrivateKey: return kImportEcPriv;
    case OperationMode::ImportEcPublicKey: return kImportEcPub;
    case OperationMode::ImportRsaPrivateKey: return kImportRsaPriv;
    case OperationMode::ImportRsaPublicKey: return kImportRsaPub;
    case OperationMode::UnwrapAesKey:
    case OperationMode::UnwrapGenericSecretKey:
    case OperationMode::UnwrapTripleDesKey: return kUnwrapSym;
    case OperationMode::UnwrapEcPrivateKey: return kUnwrapEcPriv;
    case OperationMode::UnwrapRsaPrivateKey: return kUnwrapRsaPriv;
    case OperationMode::QueryObject: return kQuery;
  }
  // Reached only by a value that no case names. It gets the query column, whose letters are 'a' or
  // '-', so no rule that needs the mode's class, key type or size is ever run for it.
  return kQuery;
}

// One row per attribute kind, in kind order; one letter per column:
//   a any value          t only true          f only false
//   r read-only          - unsupported
//   C the mode's object class          K the mode's key type
//   S the mode's size rule             B modulus bits 2048..4096 in steps of 256
//   Z a non-zero public exponent       P any curve but prime192v1
//
//                                                     columns: GDGGGGIIIIIUUUQ
constexpr std::array<std::string_view, core::kAttributeKindCount> kRules{{
    "CCCCCCCCCCCCCCa",  // ObjectClass
    "KKKKKKKKKKKKKKa",  // KeyType
    "--------------a",  // CertificateType
    "--------------a",  // CertificateCategory
    "--------------a",  // Copyable
    "--------------a",  // StartDate
    "--------------a",  // EndDate
    "--------------a",  // Issuer
    "--------------a",  // PublicKeyInfo
    "--------------a",  // SerialNumber
    "--------------a",  // Subject
    "---a---aP-----a",  // EcParams
    "--------a-----a",  // EcPoint
    "aaaaaaaaaaaaaaa",  // Id
    "rrrrrrrrrrrrrra",  // CheckValue
    "------aa------a",  // Value
    "aaaaaaaaaaaaaaa",  // Label
    "---------a----a",  // Coefficient
    "---------a----a",  // Exponent1
    "---------a----a",  // Exponent2
    "---------aa---a",  // Modulus
    "---------a----a",  // Prime1
    "---------a----a",  // Prime2
    "---------a----a",  // PrivateExponent
    "-----Z---aa---a",  // PublicExponent
    "-----B----B---a",  // ModulusBits
    "SS------------a",  // Size
    "rrrrrrrrrrrrrra",  // AlwaysSensitive
    "aaafafaafafaaaa",  // Decrypt
    "aaafffaafffaafa",  // Derive
    "aaaaaaaaaaaaaaa",  // Destroyable
    "aafafaafafaaffa",  // Encrypt
    "atatataatataaaa",  // Extractable
    "rrrrrrrrrrrrrra",  // Local
    "aaaaaaaaaaaaaaa",  // Modifiable
    "rrrrrrrrrrrrrra",  // NeverExtractable
    "tttttttttttttta",  // Private
    "ttt-t-ttftfttta",  // Sensitive
    "aaafafaafafaaaa",  // Sign
    "--------------a",  // SignRecover
    "aaaaaaaaaaaaaaa",  // Token
    "aaaaaaaaaaaaaaa",  // Trusted
    "aaafafaafafaaaa",  // Unwrap
    "aafafaafafaaffa",  // Verify
    "--------------a",  // VerifyRecover
    "aafafaafafaaffa",  // Wrap
    "aaafafaafafaaaa",  // WrapWithTrusted
    "---------------",  // WrapTemplate
    "---------------",  // UnwrapTemplate
    "a-a-a------aaa-",  // ManageKeyQuorumValue
    "a-a-a------aaa-",  // UseKeyQuorumValue
}};

// Checks at compile time that each row has 15 letters, so indexing a row by column cannot run past
// its end. A forgotten row is caught too, since the array would fill the gap with an empty view of
// size 0. Two swapped rows go unnoticed and would give each kind the other's rules.
static_assert([] {
  for (auto row : kRules)
    if (row.size() != kColumnCount) return false;
  return true;
}());

// Reasons of the object-class and key-type checks. A key-type reason with
// two placeholders names the mode's key type, then the caller's.
struct ColumnReasons {
  // Filled with a single argument, the object class the caller gave.
  std::string_view object_class;
  // Filled with one argument, or with two in the symmetric derive, import and unwrap columns. It
  // is empty for kGenSym, whose text comes from generation_key_type_reason.
  std::string_view key_type;
};

// One entry fewer than there are columns, as kQuery has none. That column has 'a' for both object
// class and key type, so these texts are never looked up for it; giving it a tested letter there
// would index past the end.
constexpr std::array<ColumnReasons, kColumnCount - 1> kReasons{{
    {"Object Class ({}) is inconsistent with generating symmetric key.", ""},
    {"Object Class ({}) is inconsistent with deriving symmetric key.",
     "Key Type ({}) is inconsistent with deriving {} key."},
    {"Object Class ({}) is inconsistent with generating EC private key",
     "Key Type ({}) is inconsistent with generating EC private key"},
    {"Object Class ({}) is inconsistent with generating EC public key",
     "Key Type ({}) is inconsistent with generating EC public key"},
    {"Object Class ({}) is inconsistent with generating RSA private key.",
     "Key Type ({}) is inconsistent with generating RSA private key."},
    {"Object Class ({}) is inconsistent with generating RSA public key",
     "Key Type ({}) is inconsistent with generating RSA public key"},
    {"Object Class ({}) is inconsistent with importing symmetric key.",
     "Key Type ({}) is inconsistent with importing {} key."},
    {"Object Class ({}) is inconsistent with importing EC private key",
     "Key Type ({}) is inconsistent with importing EC private key"},
    {"Object Class ({}) is inconsistent with importing EC public key",
     "Key Type ({}) is inconsistent with importing EC public key"},
    {"Object Class ({}) is inconsistent with importing RSA private key",
     "Key Type ({}) is inconsistent with importing RSA private key"},
    {"Object Class ({}) is inconsistent with importing RSA public key",
     "Key Type ({}) is inconsistent with importing RSA public key"},
    {"Object Class ({}) is inconsistent with unwrapping symmetric key.",
     "Key Type ({}) is inconsistent with unwrapping {} key."},
    {"Object Class ({}) is inconsistent with unwrapping EC private key",
     "Key Type ({}) is inconsistent with unwrapping EC private key"},
    {"{} is invalid for unwrapping RSA private key.", "{} is invalid for unwrapping RSA private key."},
}};

// Symmetric generation names the algorithm in its key-type reason.
std::string_view generation_key_type_reason(OperationMode mode) {
  // Called just for the kGenSym column, which groups three modes. Two have their own case, so the
  // default stands for GenerateTripleDesKey.
  switch (mode) {
    case OperationMode::GenerateAesKey: return "Key Type ({}) is not supported for AES key generation.";
    case OperationMode::GenerateGenericSecretKey:
      return "Key Type ({}) is not supported for Generic Secret key generation.";
    default: return "Key Type ({}) is not supported for 3DES key generation.";
  }
}

// DER of the object identifier of prime192v1, which the HSMs do not serve.
constexpr auto kPrime192v1Params =
    std::to_array<std::uint8_t>({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01});

// Sizes are in bytes here and in the checks that use them, so 32 is a 256-bit key.
constexpr auto kAesKeySizes = std::to_array<std::uint64_t>({16, 24, 32});
// Both bounds are inclusive: 1 and 800 pass, while 0 and 801 are refused.
constexpr std::uint64_t kGenericSecretMinSize = 1;
constexpr std::uint64_t kGenericSecretMaxSize = 800;
// Used in two roles: the one size accepted when a triple DES key is generated or derived, and the
// default Size that get_default_attributes supplies for generation.
constexpr std::uint64_t kDes3KeySize = 24;

// Builds the error for a value the mode refuses. It stores what redacted_attribute returns, not
// the attribute itself, because the error's text prints the attribute. The reason may be left out,
// as the true/false and zero-exponent rules do.
AttributeValidationError invalid_value(const Attribute& attribute, core::ErrorString reason = {}) {
  return AttributeValidationError(Cases::InvalidAttributeValue{std::move(reason), redacted_attribute(attribute)});
}

// Returns the text of a refusal, so an empty optional means the size is acceptable. It switches on
// the mode because one column covers modes with different limits: 16 passes for GenerateAesKey,
// while GenerateTripleDesKey takes only 24.
std::optional<std::string> size_reason(OperationMode mode, std::uint64_t size) {
  switch (mode) {
    case OperationMode::GenerateAesKey:
      for (auto valid : kAesKeySizes)
        if (size == valid) return std::nullopt;
      return fmt::format("Invalid key size: {} bytes. Valid AES key sizes in bytes are {}", size, kAesKeySizes);
    case OperationMode::GenerateGenericSecretKey:
      if (size >= kGenericSecretMinSize && size <= kGenericSecretMaxSize) return std::nullopt;
      return fmt::format(
          "Invalid key size: {} bytes. Valid Generic Secret key sizes are greater than or equal to {} bytes and less "
          "than or equal to {} bytes",
          size, kGenericSecretMinSize, kGenericSecretMaxSize);
    case OperationMode::GenerateTripleDesKey:
      if (size == kDes3KeySize) return std::nullopt;
      return fmt::format("Invalid key size: {} bytes. 3DES keys must have length: {} bytes", size, kDes3KeySize);
    case OperationMode::DeriveDes3Key:
      if (size == kDes3KeySize) return std::nullopt;
      return fmt::format("Expected key size for DES3 key to be {}, found {}", kDes3KeySize, size);
    // DeriveAesKey and DeriveGenericSecretKey also carry the letter 'S' and end up here, so no
    // limit is applied to their size at this point.
    default: return std::nullopt;
  }
}

// Turns one letter of the table into a verdict. The letters that read a typed value dereference
// the getter's result directly, so each may stand only in the row of its own kind: 'C' in
// ObjectClass, 'K' in KeyType, 'S' in Size, 'B' in ModulusBits, 'Z' in PublicExponent and 'P' in
// EcParams.
std::expected<void, AttributeValidationError> check_rule(OperationMode mode, Column column, char rule,
                                                         const Attribute& attribute) {
  switch (rule) {
    case 'a': return {};
    case 't':
    case 'f': {
      // Both letters share one test: the value is compared with whether the rule is 't', so true
      // passes under 't' and false passes under 'f'. A value that is not a bool gives a null
      // pointer and is refused.
      const bool* value = std::get_if<bool>(&attribute.value());
      if (value != nullptr && *value == (rule == 't')) return {};
      return std::unexpected(invalid_value(attribute));
    }
    case 'r': return std::unexpected(AttributeValidationError(Cases::AttributeReadOnly{attribute}));
    case 'C': {
      const auto* value = attribute.get<AttributeKind::ObjectClass>();
      if (*value == operation_key_class(mode)) return {};
      // The text comes from a table, so fmt cannot check it at compile time and parses it during
      // this call. A text with more placeholders than arguments would make fmt throw here.
      return std::unexpected(
          invalid_value(attribute, fmt::format(fmt::runtime(kReasons[column].object_class), *value)));
    }
    case 'K': {
      const auto* value = attribute.get<AttributeKind::KeyType>();
      // The optional is dereferenced unchecked, which relies on 'K' standing only in columns whose
      // modes have one fixed key type. The query column has 'a' instead.
      const KeyType expected = *operation_key_type(mode);
      if (*value == expected) return {};
      std::string reason;
      // This is the one column that picks its text by mode, since its key-type entry in kReasons
      // is empty.
      if (column == kGenSym) {
        reason = fmt::format(fmt::runtime(generation_key_type_reason(mode)), *value);
      } else if (column == kDeriveSym || column == kImportSym || column == kUnwrapSym) {
        reason = fmt::format(fmt::runtime(kReasons[column].key_type), expected, *value);
      } else {
        reason = fmt::format(fmt::runtime(kReasons[column].key_type), *value);
      }
      return std::unexpected(invalid_value(attribute, std::move(reason)));
    }
    case 'S': {
      auto reason = size_reason(mode, *attribute.get<AttributeKind::Size>());
      if (!reason) return {};
      return std::unexpected(invalid_value(attribute, std::move(*reason)));
    }
    case 'B': {
      const std::uint32_t bits = *attribute.get<AttributeKind::ModulusBits>();
      // For example, 2304 is 9 times 256 and passes, whereas 2100 lies within the bounds but
      // leaves a remainder of 52 and is refused. Both ends, 2048 and 4096, are accepted.
      if (bits >= 2048 && bits <= 4096 && bits % 256 == 0) return {};
      return std::unexpected(invalid_value(
          attribute, fmt::format("The HSMs accept RSA moduli of 2048 to 4096 bits in steps of 256 (2048, 2304, 2560, "
                                 "2816, 3072, 3328, 3584, 3840 or 4096), not {} bits",
                                 bits)));
    }
    case 'Z':
      if (!attribute.get<AttributeKind::PublicExponent>()->is_zero()) return {};
      return std::unexpected(invalid_value(attribute));
    case 'P': {
      const auto& params = *attribute.get<AttributeKind::EcParams>();
      // The form with four iterators compares lengths as well, so parameters that are empty or
      // merely begin with these bytes count as different and pass. The encoded bytes are compared
      // as they stand; nothing is decoded.
      if (!std::equal(params.begin(), params.end(), kPrime192v1Params.begin(), kPrime192v1Params.end())) return {};
      return std::unexpected(invalid_value(attribute, "Prime192v1 curve is not supported."));
    }
    // Takes '-' and also any letter without a case above, so a mistyped letter in the table
    // refuses the attribute and does not let it through.
    default:
      return std::unexpected(AttributeValidationError(Cases::UnsupportedAttribute{redacted_attribute(attribute)}));
  }
}

// Looks at the kind alone, so a second attribute of one kind is refused even if its value is the
// same. It works only if each accepted attribute is stored before the next one is validated.
std::expected<void, AttributeValidationError> check_for_duplicate_attribute(const Attribute& attribute,
                                                                            const AttributeStore& store) {
  if (store.contains(attribute.kind())) {
    return std::unexpected(AttributeValidationError(Cases::DuplicateAttribute{redacted_attribute(attribute)}));
  }
  log::trace(kKeyTemplateTarget, "Checked duplicate for attribute {}", loggable_attribute(attribute));
  return {};
}

// Which classes go with which key types inside a sub-template; a certificate
// goes with none.
std::expected<void, AttributeValidationError> check_class_and_type(const Attribute& attribute,
                                                                   const AttributeStore& store) {
  // One of the two comes from the attribute being added, the other from the store, so the pairing
  // is judged whichever arrives first. A KeyType added to an empty store passes alone; the
  // ObjectClass that follows is then tested together with it.
  std::optional<ObjectClass> object_class;
  std::optional<KeyType> key_type;
  if (const auto* c = attribute.get<AttributeKind::ObjectClass>()) {
    // Refused before the key type is looked at, so a sub-template cannot name this class in either
    // order of arrival.
    if (*c == ObjectClass::PublicKey) return std::unexpected(invalid_value(attribute));
    object_class = *c;
    if (const auto* stored = store.find(AttributeKind::KeyType)) key_type = *stored->get<AttributeKind::KeyType>();
  } else {
    // No test is needed here: the caller sends only ObjectClass and KeyType attributes, so one
    // that is not an ObjectClass must be a KeyType.
    key_type = *attribute.get<AttributeKind::KeyType>();
    if (const auto* stored = store.find(AttributeKind::ObjectClass))
      object_class = *stored->get<AttributeKind::ObjectClass>();
  }
  if (!object_class || !key_type || core::is_valid_key_type(*object_class, *key_type)) return {};
  return std::unexpected(invalid_value(attribute));
}

// Decides by kind and not by value: class and key type apart, a listed attribute passes whatever
// it holds, and an unlisted kind is unsupported. A letter changed in kRules has no effect here, so
// a newly permitted kind must be added to this list.
std::expected<void, AttributeValidationError> validate_sub_template_attributes_common(const Attribute& attribute,
                                                                                      SubTemplateAttribute kind,
                                                                                      const AttributeStore& store) {
  switch (attribute.kind()) {
    case AttributeKind::ObjectClass:
    case AttributeKind::KeyType: return check_class_and_type(attribute, store);
    case AttributeKind::ModulusBits:
    case AttributeKind::Size:
    case AttributeKind::Decrypt:
    case AttributeKind::Derive:
    case AttributeKind::Destroyable:
    case AttributeKind::Encrypt:
    case AttributeKind::Modifiable:
    case AttributeKind::Private:
    case AttributeKind::Sensitive:
    case AttributeKind::Sign:
    case AttributeKind::Token:
    case AttributeKind::Unwrap:
    case AttributeKind::Verify:
    case AttributeKind::Wrap:
    case AttributeKind::WrapWithTrusted:
    case AttributeKind::ManageKeyQuorumValue:
    case AttributeKind::UseKeyQuorumValue: return {};
    // Admitted for the unwrap template only; for another template it leaves the switch and is
    // refused below like an unlisted kind.
    case AttributeKind::Extractable:
      if (kind == SubTemplateAttribute::UnwrapTemplate) return {};
      break;
    default: break;
  }
  return std::unexpected(AttributeValidationError(Cases::UnsupportedAttribute{redacted_attribute(attribute)}));
}

// Gives the same four attributes in one of two orders. The order of the second list matters to
// get_default_attributes, which inserts a Size into it by position.
std::vector<Attribute> secret_defaults(KeyType type, bool derive) {
  if (derive) {
    return {Attribute::KeyType(type), Attribute::ObjectClass(ObjectClass::SecretKey), Attribute::Token(false),
            Attribute::Derive(false)};
  }
  return {Attribute::Derive(false), Attribute::ObjectClass(ObjectClass::SecretKey), Attribute::KeyType(type),
          Attribute::Token(false)};
}

std::vector<Attribute> asymmetric_defaults(KeyType type, ObjectClass object_class) {
  return {Attribute::KeyType(type), Attribute::ObjectClass(object_class), Attribute::Token(false),
          Attribute::Derive(false)};
}

// The order within a list decides which absence is reported, because validate_attribute_set stops
// at the first. An RSA private import with neither PublicExponent nor Modulus therefore reports
// PublicExponent.
std::vector<AttributeKind> required_kinds(OperationMode mode) {
  using K = AttributeKind;
  switch (mode) {
    case OperationMode::DeriveAesKey:
    case OperationMode::DeriveGenericSecretKey:
    case OperationMode::GenerateAesKey:
    case OperationMode::GenerateGenericSecretKey: return {K::Size};
    case OperationMode::GenerateEcPublicKey: return {K::EcParams};
    case OperationMode::GenerateRsaPublicKey: return {K::ModulusBits, K::PublicExponent};
    case OperationMode::ImportAesKey:
    case OperationMode::ImportGenericSecretKey:
    case OperationMode::ImportTripleDesKey: return {K::Value};
    case OperationMode::ImportEcPrivateKey: return {K::EcParams, K::Value};
    case OperationMode::ImportEcPublicKey: return {K::EcParams, K::EcPoint};
    // The table also lets this mode take Prime1, Prime2, Exponent1, Exponent2 and Coefficient, but
    // their absence is not an error.
    case OperationMode::ImportRsaPrivateKey: return {K::PublicExponent, K::Modulus, K::PrivateExponent};
    case OperationMode::ImportRsaPublicKey: return {K::Modulus, K::PublicExponent};
    default: return {};
  }
}

// The modulus length in bits, for an RSA public import that gave no
// ModulusBits.
std::expected<Attribute, EnsureDefaultAttributesError> modulus_bits_of(const AttributeStore& store) {
  const auto* modulus = store.find(AttributeKind::Modulus);
  if (modulus == nullptr) {
    return std::unexpected(
        EnsureDefaultAttributesError(EnsureDefaultAttributesErrorCases::MissingAttribute{AttributeKind::Modulus}));
  }
  const std::uint64_t bytes = modulus->get<AttributeKind::Modulus>()->size();
  // Bounds the byte count before the product is narrowed to 32 bits, where a larger one would lose
  // its high bits. The largest count let through is 536870911. A modulus of 256 bytes gives 2048
  // bits.
  if (bytes > std::numeric_limits<std::uint32_t>::max() / 8) {
    // The error holds an empty modulus in place of the caller's number and gives the length in its
    // text.
    return std::unexpected(
        EnsureDefaultAttributesError(core::AddAttributeError(core::AddAttributeErrorCases::InvalidAttributeValue{
            Attribute::Modulus(core::BigEndianUnsignedBigInteger()),
            fmt::format("Modulus length {} conversion to bits failed.", bytes)})));
  }
  return Attribute::ModulusBits(static_cast<std::uint32_t>(bytes * 8));
}

}  // namespace

// The repeat check runs first, so a kind already stored is reported as a duplicate even where the
// mode would refuse it anyway. The kind is range-checked before it indexes kRules. For example,
// Encrypt under GenerateEcPrivateKey reads the letter at index 2 of its row, 'f', so false passes
// and true is an invalid value.
std::expected<void, AttributeValidationError> validate_attribute(OperationMode mode, const Attribute& attribute,
                                                                 const AttributeStore& store) {
  if (auto unique = check_for_duplicate_attribute(attribute, store); !unique) return unique;
  const auto kind = static_cast<std::size_t>(attribute.kind());
  if (kind >= core::kAttributeKindCount) {
    return std::unexpected(AttributeValidationError(Cases::UnsupportedAttribute{redacted_attribute(attribute)}));
  }
  const Column column = column_of(mode);
  return check_rule(mode, column, kRules[kind][column], attribute);
}

std::expected<void, AttributeValidationError> validate_sub_template_attribute(OperationMode mode,
                                                                              const Attribute& attribute,
                                                                              SubTemplateAttribute kind,
                                                                              const AttributeStore& store) {
  if (auto unique = check_for_duplicate_attribute(attribute, store); !unique) return unique;
  // A mode that does not take this template refuses each attribute of it as unsupported. Since the
  // question is asked per attribute, an empty sub-template is not refused here.
  if (!admits_sub_template(mode, kind)) {
    return std::unexpected(AttributeValidationError(Cases::UnsupportedAttribute{redacted_attribute(attribute)}));
  }
  return validate_sub_template_attributes_common(attribute, kind, store);
}

std::expected<void, AttributeSetValidationError> validate_attribute_set(OperationMode mode,
                                                                        const AttributeStore& store) {
  // A mode with an empty list, such as GenerateTripleDesKey, passes whatever the store holds.
  for (auto kind : required_kinds(mode)) {
    if (!store.contains(kind)) {
      return std::unexpected(AttributeSetValidationError(AttributeSetValidationErrorCases::MissingAttribute{kind}));
    }
  }
  return {};
}

std::expected<std::vector<Attribute>, EnsureDefaultAttributesError> get_default_attributes(
    OperationMode mode, const AttributeStore& store) {
  switch (mode) {
    case OperationMode::DeriveAesKey: return secret_defaults(KeyType::Aes, true);
    case OperationMode::DeriveDes3Key: return secret_defaults(KeyType::Des3, true);
    case OperationMode::DeriveGenericSecretKey: return secret_defaults(KeyType::GenericSecret, true);
    case OperationMode::GenerateAesKey:
    case OperationMode::ImportAesKey:
    case OperationMode::UnwrapAesKey: return secret_defaults(KeyType::Aes, false);
    case OperationMode::GenerateGenericSecretKey:
    case OperationMode::ImportGenericSecretKey:
    case OperationMode::UnwrapGenericSecretKey: return secret_defaults(KeyType::GenericSecret, false);
    case OperationMode::GenerateTripleDesKey: {
      auto defaults = secret_defaults(KeyType::Des3, false);
      // Index 3 puts Size between KeyType and Token, giving Derive, ObjectClass, KeyType, Size,
      // Token. Reordering or shortening the list in secret_defaults changes what this offset
      // means.
      defaults.insert(defaults.begin() + 3, Attribute::Size(kDes3KeySize));
      return defaults;
    }
    case OperationMode::ImportTripleDesKey:
    case OperationMode::UnwrapTripleDesKey: return secret_defaults(KeyType::Des3, false);
    case OperationMode::ImportEcPrivateKey:
    case OperationMode::UnwrapEcPrivateKey: return asymmetric_defaults(KeyType::Ec, ObjectClass::PrivateKey);
    case OperationMode::ImportRsaPrivateKey:
    case OperationMode::UnwrapRsaPrivateKey: return asymmetric_defaults(KeyType::Rsa, ObjectClass::PrivateKey);
    case OperationMode::ImportEcPublicKey: return asymmetric_defaults(KeyType::Ec, ObjectClass::PublicKey);
    case OperationMode::ImportRsaPublicKey: {
      auto defaults = asymmetric_defaults(KeyType::Rsa, ObjectClass::PublicKey);
      // Computed even if the store already holds ModulusBits, so a missing Modulus makes this call
      // fail in either case.
      auto bits = modulus_bits_of(store);
      if (!bits) return std::unexpected(std::move(bits).error());
      defaults.push_back(std::move(*bits));
      return defaults;
    }
    // EC and RSA generation and QueryObject end here: they have no defaults, which is a success
    // with an empty list.
    default: return std::vector<Attribute>{};
  }
}

// AES and triple DES modes take both templates, RSA private modes just the unwrap one and RSA
// public modes just the wrap one, while EC and generic secret modes take neither. The '-' letters
// in the WrapTemplate and UnwrapTemplate rows of kRules do not affect this answer; they apply when
// validate_attribute is given such an attribute.
bool admits_sub_template(OperationMode mode, SubTemplateAttribute kind) {
  switch (mode) {
    case OperationMode::DeriveAesKey:
    case OperationMode::DeriveDes3Key:
    case OperationMode::GenerateAesKey:
    case OperationMode::GenerateTripleDesKey:
    case OperationMode::ImportAesKey:
    case OperationMode::ImportTripleDesKey:
    case OperationMode::UnwrapAesKey:
    case OperationMode::UnwrapTripleDesKey:
    case OperationMode::QueryObject: return true;
    case OperationMode::GenerateRsaPrivateKey:
    case OperationMode::ImportRsaPrivateKey:
    case OperationMode::UnwrapRsaPrivateKey: return kind == SubTemplateAttribute::UnwrapTemplate;
    case OperationMode::GenerateRsaPublicKey:
    case OperationMode::ImportRsaPublicKey: return kind == SubTemplateAttribute::WrapTemplate;
    default: return false;
  }
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/key_attribute_validation.gen.inc"
