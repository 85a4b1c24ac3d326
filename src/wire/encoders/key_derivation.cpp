/*
 * Builds key-derivation requests in two stages. Three factory functions check the caller's
 * parameters and fill a derive_key_args record that borrows the caller's bytes. Two encoder
 * entries then pass such a record and a key template to one shared function, which packs the
 * parameters into a typed area and completes the request. The factories check digests, widths and
 * 32-bit lengths; size limits and forbidden field combinations are checked only at encoding, so a
 * record built without error can still be refused there.
 */
#include "wire/encoders/key_derivation.hpp"

#include "support/openssl/sha_digests.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_template_request.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <vector>

namespace quillon::wire {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using detail::mask_session;
using detail::RequestBuilder;
using Sp800Error = DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError;

constexpr std::uint32_t kKeyDerivationReservedWord = 120;
constexpr std::size_t kParameterArea = 9000;
// Bounds an estimate made before anything is packed, whereas kParameterArea bounds the packed
// bytes themselves.
constexpr std::size_t kMaxDerivationInput = 8856;
constexpr std::size_t kMaxDerivationData = 8192;
constexpr std::uint32_t kAesCmacFixedInputMechanism = 0x90000000;

// A PRF selector or KDF digest below 5 is a digest row's id
// (support/openssl/sha_digests.hpp): its HMAC PRF and ECDH KDF mechanisms
// are the row's.

bool valid_counter_width(std::uint64_t bits) {
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Absent and present-but-empty bytes both give 0; code that must tell them apart tests the
// optional itself.
std::size_t length_of(const OptBytes& bytes) {
  return bytes ? bytes->size() : 0;
}

// Checks the record, packs its parameters into one area, then adds the area and the template to
// the request. The counter width is not limited to the four valid values here, because an ECDH
// record leaves it at 0.
std::uint32_t derive(const derive_key_args* arguments, const OptBytes& template_bytes, std::uint32_t attribute_count,
                     encoded_request* record) {
  if (arguments == nullptr || !template_bytes) return ERR_INVALID_INPUT_PARAMS;
  const derive_key_args& a = *arguments;
  // Fixed input excludes the fields it replaces. The test is for presence, so even an empty label
  // or context beside it is refused.
  if (a.fixed_input && (a.label || a.context || a.dkm_width != 0)) return ERR_INVALID_INPUT_PARAMS;
  if (a.counter_width == 64) return codes::ERR_INVALID_ARGUMENTS;

  const std::size_t data = length_of(a.fixed_input) + length_of(a.label) + length_of(a.context);
  if (a.mechanism == kAesCmacFixedInputMechanism && data > kMaxDerivationData) return ERR_INVALID_INPUT_PARAMS;
  // The estimate is 96 bytes, the template, and each non-empty item with its 8-byte header. A
  // 100-byte template with a 10-byte label and no context gives 96 + 100 + 18 = 214. The public
  // key is bounded by the area check further down.
  std::size_t total = 96 + template_bytes->size();
  for (const OptBytes* item : {&a.fixed_input, &a.label, &a.context}) {
    if (length_of(*item) != 0) total += length_of(*item) + 8;
  }
  if (total > kMaxDerivationInput) return ERR_INVALID_INPUT_PARAMS;

  // The area opens with a fixed 32-byte head, and the typed entries follow from offset 32. Both
  // widths are written as 64-bit values in bits.
  std::vector<std::uint8_t> area(32, 0);
  area[0] = 1;
  put_be64(area, 8, a.counter_width);
  put_be32(area, 16, a.dkm_method);
  area[20] = 1;
  put_be64(area, 24, a.dkm_width);
  // Appends one entry: big-endian type, big-endian length, then the value without padding. A
  // 3-byte label adds 11 bytes: 00 00 00 01, 00 00 00 03 and the label. The old size is kept as an
  // offset because resize may move the storage.
  auto item = [&](std::uint32_t type, ByteSpan value) {
    const std::size_t at = area.size();
    area.resize(at + 8 + value.size());
    put_be32(area, at, type);
    put_be32(area, at + 4, static_cast<std::uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), area.begin() + static_cast<std::ptrdiff_t>(at + 8));
  };
  // Fixed input that is present but empty still sends its position entry; only the data entry is
  // dropped.
  if (a.fixed_input) {
    std::array<std::uint8_t, 4> position{};
    put_be32(position, 0, a.fixed_input_position);
    item(4, position);
    if (!a.fixed_input->empty()) item(3, *a.fixed_input);
  }
  // Label and context entries are left out when empty. An ECDH record carries its shared info in
  // the label, so that travels as type 1 too.
  if (length_of(a.label) != 0) item(1, *a.label);
  if (length_of(a.context) != 0) item(2, *a.context);
  if (length_of(a.public_key) != 0) item(5, *a.public_key);
  // A public key too long for the parameter area is refused rather than cut.
  if (area.size() > kParameterArea) return ERR_INVALID_INPUT_PARAMS;

  const std::uint32_t masked = mask_session(a.session);
  RequestBuilder request(69, masked, kKeyDerivationReservedWord);
  auto block = request.block(40);
  put_be32(block, 12, masked);
  put_be32(block, 20, a.mechanism);
  put_be64(block, 24, a.base_key);
  // The area length goes into the first block, so the area must be complete by now. The cast
  // cannot truncate, as the size is at most 9000.
  put_be32(block, 32, static_cast<std::uint32_t>(area.size()));
  request.input(area);
  if (!detail::add_template(request, attribute_count, *template_bytes)) return ERR_INVALID_INPUT_PARAMS;
  request.output(24);
  request.sum_params();
  request.descriptor().key_handle = a.base_key;
  return request.send(record);
}

}  // namespace

// Digest ids are looked up first, then the AES-CMAC value; a byte that matches neither, such as 9,
// becomes "Unknown(9)".
std::string sp800_108_prf_debug(std::uint8_t prf) {
  if (const support::ShaDigest* digest = support::find_sha_digest(prf)) {
    return fmt::format("Hmac({})", digest->mechanism_name);
  }
  if (prf == kSp800_108PrfAesCmac) return "AesCmac";
  return fmt::format("Unknown({})", prf);
}

// The meaning of value_ depends on the kind: a length, a width in bits or a PRF byte. The PRF kind
// can be narrowed back without loss because its factory takes a single byte.
std::string Sp800Error::to_string() const {
  switch (kind_) {
    case Kind::ContextLengthToU32: return fmt::format("Failed to convert Context length {} from usize to u32", value_);
    case Kind::EncInfoLengthToU32:
      return fmt::format("Failed to convert encoded fixed info data length {} from usize to u32", value_);
    case Kind::LabelLengthToU32: return fmt::format("Failed to convert Label length {} from usize to u32", value_);
    case Kind::CounterWidthError:
      return fmt::format("Counter width provided was {}. The supported widths are: 8, 16, 24 and 32", value_);
    case Kind::DKMWidthError:
      return fmt::format("DKM width provided was {}. The supported widths are: 16, 32 and 64.", value_);
    case Kind::UnsupportedKdfType:
      return fmt::format("KDF type {} is not supported for this operation.",
                         sp800_108_prf_debug(static_cast<std::uint8_t>(value_)));
  }
  // Reached only if kind_ holds no listed enumerator, since every case returns.
  return {};
}

// Gives the variant name with its value, for example "CounterWidthError(12)" for a 12-bit counter.
std::string Sp800Error::debug_string() const {
  switch (kind_) {
    case Kind::ContextLengthToU32: return fmt::format("ContextLengthToU32({})", value_);
    case Kind::EncInfoLengthToU32: return fmt::format("EncInfoLengthToU32({})", value_);
    case Kind::LabelLengthToU32: return fmt::format("LabelLengthToU32({})", value_);
    case Kind::CounterWidthError: return fmt::format("CounterWidthError({})", value_);
    case Kind::DKMWidthError: return fmt::format("DKMWidthError({})", value_);
    case Kind::UnsupportedKdfType:
      return fmt::format("UnsupportedKdfType({})", sp800_108_prf_debug(static_cast<std::uint8_t>(value_)));
  }
  return {};
}

std::string EcdhWithKeyDerivationError::to_string() const {
  if (kind_ == Kind::EmptyPublicKey) return "Public Key cannot be empty";
  return fmt::format("Failed to convert shared data length {} from usize to u32", length_);
}

std::string EcdhWithKeyDerivationError::debug_string() const {
  if (kind_ == Kind::EmptyPublicKey) return "EmptyPublicKey";
  return fmt::format("TypeConversionToU32({})", length_);
}

std::expected<DeriveSymKeyArgsWithSp800_108Data, Sp800Error>
DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(
    std::uint32_t session, std::uint64_t base_key, std::uint8_t prf,
    const core::Sp800_108DataType::LabelAndContext& data) {
  // The checks run in a fixed order and the first failure is reported, so a bad PRF hides a bad
  // width. AES-CMAC is accepted only by the fixed-input factory below.
  const support::ShaDigest* digest = support::find_hsm_sha_digest(prf);
  if (digest == nullptr) return std::unexpected(Sp800Error::UnsupportedKdfType(prf));
  if (!valid_counter_width(data.counter_bits)) return std::unexpected(Sp800Error::CounterWidthError(data.counter_bits));
  if (data.length_bits != 16 && data.length_bits != 32 && data.length_bits != 64) {
    return std::unexpected(Sp800Error::DKMWidthError(data.length_bits));
  }
  if (!fits_u32(data.context.size())) return std::unexpected(Sp800Error::ContextLengthToU32(data.context.size()));
  if (!fits_u32(data.label.size())) return std::unexpected(Sp800Error::LabelLengthToU32(data.label.size()));
  DeriveSymKeyArgsWithSp800_108Data out;
  out.args.session = session;
  out.args.base_key = base_key;
  out.args.mechanism = digest->hsm->vendor_hmac_mechanism;
  out.args.counter_width = data.counter_bits;
  out.args.dkm_width = data.length_bits;
  // The selector is stored plus one because 0 in the record means unused: selector 0 becomes 1 and
  // selector 1 becomes 2.
  out.args.dkm_method = static_cast<std::uint32_t>(data.selector) + 1;
  // Label and context are set even when empty, so they count as present in the encoder but add no
  // entry.
  out.args.label = ByteSpan(data.label);
  out.args.context = ByteSpan(data.context);
  return out;
}

std::expected<DeriveSymKeyArgsWithSp800_108FixedInputData, Sp800Error>
DeriveSymKeyArgsWithSp800_108FixedInputData::new_from_sp800_108_key_derivation(
    std::uint32_t session, std::uint64_t base_key, std::uint8_t prf,
    const core::Sp800_108DataType::FixedInputData& data) {
  // Digest PRFs take the mechanism from their table row; AES-CMAC has no row and uses the
  // constant, which also brings the 8192-byte data limit at encoding.
  std::uint32_t mechanism = 0;
  if (const support::ShaDigest* digest = support::find_hsm_sha_digest(prf)) {
    mechanism = digest->hsm->vendor_hmac_mechanism;
  } else if (prf == kSp800_108PrfAesCmac) {
    mechanism = kAesCmacFixedInputMechanism;
  } else {
    return std::unexpected(Sp800Error::UnsupportedKdfType(prf));
  }
  if (!valid_counter_width(data.counter_bits)) return std::unexpected(Sp800Error::CounterWidthError(data.counter_bits));
  if (!fits_u32(data.data.size())) return std::unexpected(Sp800Error::EncInfoLengthToU32(data.data.size()));
  // The DKM width stays 0 and label and context stay absent; the encoder refuses fixed input
  // otherwise.
  DeriveSymKeyArgsWithSp800_108FixedInputData out;
  out.args.session = session;
  out.args.base_key = base_key;
  out.args.mechanism = mechanism;
  out.args.counter_width = data.counter_bits;
  out.args.fixed_input = ByteSpan(data.data);
  out.args.fixed_input_position = static_cast<std::uint32_t>(data.position);
  return out;
}

std::expected<DeriveSymKeyArgsWithEcdhKdf, EcdhWithKeyDerivationError>
DeriveSymKeyArgsWithEcdhKdf::new_from_ecdh_with_kdf_derivation(std::uint32_t session, std::uint64_t base_key,
                                                               std::uint8_t kdf_digest, ByteSpan public_key,
                                                               OptBytes shared_info) {
  // An empty key must be caught here, because the encoder would just leave out its entry.
  if (public_key.empty()) return std::unexpected(EcdhWithKeyDerivationError::EmptyPublicKey());
  if (!fits_u32(public_key.size()))
    return std::unexpected(EcdhWithKeyDerivationError::TypeConversionToU32(public_key.size()));
  if (shared_info && !fits_u32(shared_info->size())) {
    return std::unexpected(EcdhWithKeyDerivationError::TypeConversionToU32(shared_info->size()));
  }
  DeriveSymKeyArgsWithEcdhKdf out;
  out.args.session = session;
  out.args.base_key = base_key;
  // A digest the HSM does not know names no KDF; the HSM refuses it.
  const support::ShaDigest* digest = support::find_hsm_sha_digest(kdf_digest);
  out.args.mechanism = digest != nullptr ? digest->hsm->vendor_ecdh_kdf : 0;
  // Shared info may be absent, and then the optional stays empty.
  out.args.label = shared_info;
  out.args.public_key = public_key;
  return out;
}

// Both entries run the same encoding, so the mechanism and the fields set in the record decide the
// kind of derivation, not the entry chosen.
std::uint32_t Qox2DeriveKeyHmacKdfpkcs(const derive_key_args* arguments, OptBytes template_bytes,
                                       std::uint32_t attribute_count, encoded_request* record) {
  return detail::guarded([&] { return derive(arguments, template_bytes, attribute_count, record); });
}

std::uint32_t Qox2DeriveKeyWithTemplate(const derive_key_args* arguments, OptBytes template_bytes,
                                        std::uint32_t attribute_count, encoded_request* record) {
  return detail::guarded([&] { return derive(arguments, template_bytes, attribute_count, record); });
}

}  // namespace quillon::wire
