/*
 * Defines what can go wrong when wrapping or unwrapping a key, and the wording each failure
 * carries. A case is a small struct with a constant row of name, text and flags; where it has
 * data, fields() hands it out in a tuple, and text() is added where the fields can't fill the
 * row's text directly. A List gathers the cases for CaseError, the base of the error classes.
 * Order matters: the builder and wrap cases must precede the generated header, whose classes use
 * them, while the unwrap cases and their class follow it.
 */
#pragma once
// Errors of wrapping and unwrapping keys, and the mechanism names their texts
// carry.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/hash_algorithm.hpp"
#include "core/key_type.hpp"
#include "core/object_class.hpp"
#include "core/quorum_errors.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillon::core {

class KeyCreationError;

// A wrap or unwrap mechanism as error texts name it.
class ErrorWrapUnwrapMechanism {
 public:
  // The values count up from 0 and index kNames, so an enumerator added or moved here needs the
  // same change there.
  enum class Kind : std::uint8_t {
    AesZeroPad,
    AesPkcsPad,
    AesNoPad,
    AesCbc,
    RsaAes,
    RsaOaep,
    RsaPkcs,
    AesGcm,
    QuillonAesGcm
  };
  // These aliases let callers write ErrorWrapUnwrapMechanism::AesGcm without naming Kind. Each is
  // a Kind, not a mechanism object, and turns into one through the constructor below.
  static constexpr Kind AesZeroPad = Kind::AesZeroPad;
  static constexpr Kind AesPkcsPad = Kind::AesPkcsPad;
  static constexpr Kind AesNoPad = Kind::AesNoPad;
  static constexpr Kind AesCbc = Kind::AesCbc;
  static constexpr Kind RsaAes = Kind::RsaAes;
  static constexpr Kind RsaOaep = Kind::RsaOaep;
  static constexpr Kind RsaPkcs = Kind::RsaPkcs;
  static constexpr Kind AesGcm = Kind::AesGcm;
  static constexpr Kind QuillonAesGcm = Kind::QuillonAesGcm;

  // Left implicit so that a Kind can be given directly where a case holds a mechanism. The name
  // lookups use the value as an index, so it must be one of the declared enumerators.
  constexpr ErrorWrapUnwrapMechanism(Kind kind) : kind_(kind) {}
  constexpr Kind kind() const { return kind_; }

  // "AES zero padding", "AES PKCS5 padding", ...
  constexpr std::string_view text() const { return kNames[static_cast<std::size_t>(kind_)].second; }
  // The case name.
  constexpr std::string_view name() const { return kNames[static_cast<std::size_t>(kind_)].first; }
  // The wording for messages; debug_string gives the case name instead, so AesPkcsPad yields "AES
  // PKCS5 padding" here and "AesPkcsPad" there.
  std::string to_string() const { return std::string(text()); }
  std::string debug_string() const { return std::string(name()); }

  friend constexpr bool operator==(ErrorWrapUnwrapMechanism, ErrorWrapUnwrapMechanism) = default;

 private:
  // Each row holds the case name, then the wording, in the order of Kind: AesCbc is 3 and finds
  // the fourth row. The array takes its length from the rows, so a new Kind must get its row at
  // the matching position.
  static constexpr auto kNames = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"AesZeroPad", "AES zero padding"},
      {"AesPkcsPad", "AES PKCS5 padding"},
      {"AesNoPad", "AES no padding"},
      {"AesCbc", "AES CBC"},
      {"RsaAes", "RSA AES"},
      {"RsaOaep", "RSA OAEP"},
      {"RsaPkcs", "RSA PKCS"},
      {"AesGcm", "AES GCM"},
      {"QuillonAesGcm", "QUILLON AES GCM"},
  });

  Kind kind_;
};

// ---------------------------------------------------------------------------

struct UnwrapKeyBuilderErrorCases {
  using Provider = cases::Provider;
  // Refuses a key type and object class that cannot be unwrapped together by the given mechanism.
  // Converted to an UnwrapKeyError, it travels boxed inside a provider error.
  struct KeyTypeObjectClassNotSupported {
    ObjectClass object_class;
    KeyType key_type;
    ErrorWrapUnwrapMechanism mechanism;
    static constexpr ErrorCase row{"KeyTypeObjectClassNotSupported",
                                   "The combination of KeyType {} and ObjectClass {} is not supported for {} Unwrap",
                                   false, false};
    // std::tie holds references to the members, so the tuple must not outlive the case.
    auto fields() const { return std::tie(object_class, key_type, mechanism); }
    // The sentence names the key type before the class, while fields() keeps the declared order.
    // The arguments are therefore passed by hand; taking them from fields() would swap the two.
    std::string text() const { return format_error_text(row.text, key_type, object_class, mechanism); }
  };
  using List = CaseList<Provider, KeyTypeObjectClassNotSupported>;
};

// ---------------------------------------------------------------------------

namespace cases {
using ApproveQuorumToken = WrapCase<"ApproveQuorumToken", ApproveQuorumTokenError>;
using DeleteTokens = WrapCase<"DeleteTokens", DeleteTokensError>;
// The wrap and unwrap refusals alike.
struct TagLengthInvalid {
  // Completes the sentence after "Invalid tag length: ", so it should hold only the explanation
  // and not repeat that opening.
  std::string reason;
  static constexpr ErrorCase row{"TagLengthInvalid", "Invalid tag length: {}", false, false};
  auto fields() const { return std::tie(reason); }
};
// Shared by the wrap, unwrap and RSA-AES context errors, so a change to its row alters the text of
// all three.
struct UnsupportedMaskGenerationFunctionForDigest {
  HashAlgorithm mask_generation;
  HashAlgorithm hash;
  static constexpr ErrorCase row{"UnsupportedMaskGenerationFunctionForDigest",
                                 "Mask generation function {} is not supported for digest {}", false, false};
  // The order follows the placeholders: the mask generation hash first, then the digest it was
  // paired with.
  auto fields() const { return std::tie(mask_generation, hash); }
};
}  // namespace cases

// The failures of a wrap. List names every case declared or aliased here, and a new case has to be
// added there as well to become part of WrapKeyError.
struct WrapKeyErrorCases {
  // The HSM reports that the key to wrap cannot be extracted.
  struct KeyNotExtractable {
    static constexpr ErrorCase row{"KeyNotExtractable", "The key to wrap is not extractable", false, false};
  };
  // Carries only the refused size, unlike the unwrap case of the same name, which also states the
  // size expected.
  struct InvalidAesKeySize {
    std::size_t size = 0;
    static constexpr ErrorCase row{"InvalidAesKeySize", "Invalid AES key size {} for wrapping", false, false};
    auto fields() const { return std::tie(size); }
  };
  // Tells the caller which IVs the mechanism would have taken. It needs its own text() because
  // accepted is a list and the row has a single placeholder for it: entries "a" and "b" end the
  // message with "Accepted IVs: a, b", and an empty list leaves nothing after the colon.
  struct InvalidIV {
    ErrorWrapUnwrapMechanism mechanism;
    std::vector<std::string> accepted;
    static constexpr ErrorCase row{"InvalidIV", "Invalid IV for {} wrap. Accepted IVs: {}", false, false};
    auto fields() const { return std::tie(mechanism, accepted); }
    std::string text() const;
  };
  // For a mechanism that takes no IV at all; an IV that is allowed but has the wrong value belongs
  // to InvalidIV.
  struct IvNotExpected {
    ErrorWrapUnwrapMechanism mechanism;
    static constexpr ErrorCase row{"IvNotExpected", "An IV is not expected for {} wrap", false, false};
    auto fields() const { return std::tie(mechanism); }
  };
  // The HSM reports that the wrapping key cannot be used for wrapping.
  struct WrappingKeyNotUsable {
    static constexpr ErrorCase row{"WrappingKeyNotUsable", "The wrapping key cannot be used for wrapping", false,
                                   false};
  };
  struct UnsupportedWrappingKeyType {
    static constexpr ErrorCase row{"UnsupportedWrappingKeyType",
                                   "The type of the wrapping key is not supported for this wrap", false, false};
  };
  // The HSM reports the operation as not supported in its current mode.
  struct NotSupportedInCurrentMode {
    static constexpr ErrorCase row{"NotSupportedInCurrentMode",
                                   "The wrap operation is not supported in the HSM's current mode", false, false};
  };
  using UnsupportedMaskGenerationFunctionForDigest = cases::UnsupportedMaskGenerationFunctionForDigest;
  // Concerns the key being wrapped; refusals of the wrapping key have their own cases above.
  struct UnsupportedPayloadKeyClass {
    ObjectClass object_class;
    static constexpr ErrorCase row{"UnsupportedPayloadKeyClass", "Keys of class {} cannot be wrapped", false, false};
    auto fields() const { return std::tie(object_class); }
  };
  // Means that no tag length was given, so there is no value to report. One that was given but
  // refused is TagLengthInvalid, with a reason.
  struct TagLengthRequired {
    static constexpr ErrorCase row{"TagLengthRequired", "A tag length is required for this wrap operation", false,
                                   false};
  };
  using TagLengthInvalid = cases::TagLengthInvalid;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using KeyUsage = cases::KeyUsage;
  using Authentication = cases::Authentication;
  using ApproveQuorumToken = cases::ApproveQuorumToken;
  using DeleteTokens = cases::DeleteTokens;
  using List = CaseList<KeyNotExtractable, InvalidAesKeySize, InvalidIV, IvNotExpected, WrappingKeyNotUsable,
                        UnsupportedWrappingKeyType, NotSupportedInCurrentMode,
                        UnsupportedMaskGenerationFunctionForDigest, UnsupportedPayloadKeyClass, TagLengthRequired,
                        TagLengthInvalid, Device, Provider, KeyUsage, Authentication, ApproveQuorumToken, DeleteTokens>;
};

// Written below the table; its bodies are compiled from the table.
class UnwrapKeyError;

}  // namespace quillon::core

// The error types, from their table.
#include "core/wrap_unwrap_errors.gen.hpp"

namespace quillon::core {

// The failures of an unwrap, in the same form as the wrap cases. The texts say "unwrap" where the
// wrap ones say "wrap", which is why TagLengthRequired is declared in both structs while
// TagLengthInvalid, whose text names neither, is shared.
struct UnwrapKeyErrorCases {
  struct IvRequired {
    static constexpr ErrorCase row{"IvRequired", "An IV is required for this unwrap operation", false, false};
  };
  struct TagLengthRequired {
    static constexpr ErrorCase row{"TagLengthRequired", "A tag length is required for this unwrap operation", false,
                                   false};
  };
  using TagLengthInvalid = cases::TagLengthInvalid;
  // The expected size comes first in both the fields and the text: 256 and 128 read "expected 256
  // bits, found 128".
  struct InvalidAesKeySize {
    std::uint64_t required_bits = 0;
    std::size_t given = 0;
    static constexpr ErrorCase row{"InvalidAesKeySize", "Invalid AES key size: expected {} bits, found {}", false,
                                   false};
    auto fields() const { return std::tie(required_bits, given); }
  };
  // The hash itself is refused here; a hash that fails only in combination with a mask generation
  // function is the next case.
  struct UnsupportedHashAlgorithm {
    HashAlgorithm hash;
    static constexpr ErrorCase row{"UnsupportedHashAlgorithm", "Unsupported hash algorithm {} for unwrap", false,
                                   false};
    auto fields() const { return std::tie(hash); }
  };
  using UnsupportedMaskGenerationFunctionForDigest = cases::UnsupportedMaskGenerationFunctionForDigest;
  // A parameter of the unwrap call was refused; the text says which.
  struct InvalidParameter {
    // The row's text is just "{}", so this string is the entire message and must make sense alone.
    std::string reason;
    static constexpr ErrorCase row{"InvalidParameter", "{}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  using Internal = cases::Internal;
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Session = cases::Session;
  using Provider = cases::Provider;
  using Data = cases::Data;
  // The unwrapped key did not reach enough HSMs; repeating the unwrap would
  // make another key, so it is not retried.
  struct KeyCreation {
    // Also the entire message. It is the key's debug form when the availability rule was missed,
    // otherwise the full text of the creation error.
    std::string reason;
    static constexpr ErrorCase row{"KeyCreation", "{}", true, false};
    auto fields() const { return std::tie(reason); }
  };
  using ApproveQuorumToken = cases::ApproveQuorumToken;
  using DeleteTokens = cases::DeleteTokens;
  using List =
      CaseList<IvRequired, TagLengthRequired, TagLengthInvalid, InvalidAesKeySize, UnsupportedHashAlgorithm,
               UnsupportedMaskGenerationFunctionForDigest, InvalidParameter, Internal, Attribute, Authentication,
               Device, KeyUsage, Session, Provider, Data, KeyCreation, ApproveQuorumToken, DeleteTokens>;
};

// Inherits the constructors of CaseError and adds two conversions from the errors of earlier
// steps. Both are explicit, so such an error becomes an UnwrapKeyError only where the code asks
// for it, and both build a finished UnwrapKeyError in the .cpp and delegate to it.
class UnwrapKeyError : public CaseError<UnwrapKeyError, UnwrapKeyErrorCases> {
 public:
  using CaseError::CaseError;
  // `Provider` stays `Provider`; a refused combination becomes
  // `Provider(InternalError)` around the whole builder error, so its text and
  // answers are the builder error's.
  explicit UnwrapKeyError(const UnwrapKeyBuilderError& error);
  // A new key that missed the availability rule: `KeyCreation` with the
  // key's debug form; one removed for another reason, with that reason's
  // text.
  explicit UnwrapKeyError(const KeyCreationError& error);
};

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

}  // namespace quillon::core
