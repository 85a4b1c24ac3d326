/*
 * Builds the requests that wrap a key, unwrap or import one, and AES-wrap or unwrap a caller's
 * buffer. Each public encoder checks its arguments, adds input parts and then reply areas to a
 * RequestBuilder, calls sum_params, sets the descriptor's key handle and sends into the caller's
 * record. The wrap encoders and encode_unwrap share the 40-byte block from add_wrap_block. The
 * unwrap encoders only settle options, template and IV, then pass an UnwrapArguments to
 * encode_unwrap, which alone fixes the order of the parts. The buffer command has a 48-byte block
 * of its own.
 */
#include "wire/encoders/key_wrap.hpp"

#include "wire/encoders/attribute_template.hpp"
#include "wire/encoders/key_template_request.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace quillon::wire {
namespace {

namespace wm = wrap_mechanism;
using codes::ERR_INVALID_INPUT_PARAMS;
using detail::mask_session;
using detail::RequestBuilder;

constexpr std::uint32_t kKeyWrapReservedWord = 120;
// Limits both the wrapped key of an unwrap and the data of the buffer command: 8192 bytes pass,
// 8193 are refused.
constexpr std::uint32_t kMaxWrapped = 8192;
// The option word is built by OR, so its parts must not overlap: the hash takes the low 8 bits,
// this bit marks an unwrap, 0x2000 marks RSA_PKCS and the padding type starts at bit 16.
constexpr std::uint32_t kUnwrapOption = 0x0400;
constexpr std::uint32_t kRsaPkcsOption = 0x2000;
constexpr std::uint32_t kAesGcmTagAndIvMechanism = wm::AES_GCM;

// Mechanisms that may go without an IV because a zero IV of their length
// stands in for it.
bool zero_iv_mechanism(std::uint32_t mechanism) {
  // A mechanism added here also needs a nonzero length in get_key_wrap_iv_len, which decides how
  // many zero bytes are sent.
  return mechanism == wm::AES_KEY_WRAP || mechanism == wm::AES_KEY_WRAP_NO_PAD || mechanism == wm::AES_KEY_WRAP_PAD ||
         mechanism == 0x136;
}

// Works as a pair with rsa_pkcs_option: both RSA mechanisms travel as 9, so only the option bit
// tells them apart.
std::uint32_t sent_mechanism(std::uint32_t mechanism) {
  return mechanism == wm::RSA_PKCS ? wm::RSA_PKCS_OAEP : mechanism;
}

// Takes the caller's mechanism, not the result of sent_mechanism; after that mapping the test
// could not match and the bit would be lost.
std::uint32_t rsa_pkcs_option(std::uint32_t mechanism) {
  return mechanism == wm::RSA_PKCS ? kRsaPkcsOption : 0;
}

// The IV bytes a request carries: the first `length` bytes of the given IV,
// or zeros. Empty optional: the given IV is too short.
std::optional<std::vector<std::uint8_t>> iv_bytes(const OptBytes& iv, std::uint32_t length) {
  // With length 0 this gives an empty vector, which still counts as success; only an empty
  // optional is an error.
  if (!iv) return std::vector<std::uint8_t>(length, 0);
  if (iv->size() < length) return std::nullopt;
  // Extra bytes are dropped without an error: for AES_CBC a 20-byte IV is cut to its first 16,
  // while a 12-byte one has already been refused.
  return std::vector<std::uint8_t>(iv->begin(), iv->begin() + length);
}

// AES key wrap without padding must use the default (all-zero) first half-block.
bool bad_no_pad_iv(std::uint32_t mechanism, const OptBytes& iv) {
  // A missing IV passes, because there are no caller bytes to check.
  if (mechanism != wm::AES_KEY_WRAP_NO_PAD || !iv) return false;
  // Only the bytes present are looked at, up to 8, so a short IV is not refused here; iv_bytes
  // checks the length for the callers that need it.
  const auto head = iv->first(std::min<std::size_t>(iv->size(), 8));
  return std::any_of(head.begin(), head.end(), [](std::uint8_t b) { return b != 0; });
}

// Adds the block common to opcodes 225 and 226 and returns it, so that encode_unwrap can also fill
// bytes 0 and 8, which the wrap encoders do not write.
MutableBytes add_wrap_block(RequestBuilder& request, std::uint32_t masked_session, std::uint32_t options,
                            std::uint32_t mechanism, std::uint64_t key, std::uint64_t key_to_wrap) {
  auto block = request.block(40);
  put_be32(block, 12, masked_session);
  put_be32(block, 16, options);
  put_be32(block, 20, sent_mechanism(mechanism));
  put_be64(block, 24, key);
  put_be64(block, 32, key_to_wrap);
  return block;
}

// Places the padding type above the hash and flag bits, so type 2 becomes 0x20000. For other
// mechanisms the type is ignored; callers refuse values above 2 for AES_ECB beforehand.
std::uint32_t padding_option(std::uint32_t mechanism, std::uint8_t padding_type) {
  return mechanism == wm::AES_ECB ? static_cast<std::uint32_t>(padding_type) << 16 : 0;
}

// Carries the settled arguments of one unwrap to encode_unwrap. The spans and pointers own
// nothing, so the IV and template bytes must outlive that call.
struct UnwrapArguments {
  std::uint32_t session;
  std::uint32_t selector;
  std::uint32_t mechanism;
  std::uint32_t options;
  OptBytes wrapped;
  ByteSpan template_bytes;
  std::uint32_t attribute_count;
  std::uint64_t unwrapping_key;
  ByteSpan iv;
  // Only tested for null; the value it points to is not read.
  const std::uint64_t* handle_out;
  ReplyBuffer handle_return_buffer;
  const std::uint32_t* handle_return_length;
  // The AES-GCM parts: tag length byte and tag before the template, AAD last.
  const WrapExtendedParameters* gcm = nullptr;
};

// Lays out the input as wrap block, wrapped length, wrapped key, for GCM the tag length and tag,
// then the template header and bytes, the IV and, for GCM, the AAD.
std::uint32_t encode_unwrap(const UnwrapArguments& a, encoded_request* record) {
  // The presence test has to come first, since the later tests dereference the wrapped key.
  if (!a.wrapped || a.handle_out == nullptr || a.wrapped->empty() || a.wrapped->size() > kMaxWrapped) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  const std::uint32_t masked = mask_session(a.session);
  RequestBuilder request(226, masked, kKeyWrapReservedWord);
  // The key-to-wrap field is 0, as an unwrap has no such key; the unwrapping key takes the place
  // of the wrapping key.
  auto block = add_wrap_block(request, masked, a.options, a.mechanism, a.unwrapping_key, 0);
  put_be32(block, 0, a.handle_return_buffer == ReplyBuffer::Given ? 1 : 0);
  // The lowest selector bit is dropped: 1 is sent as 0, and 2 or 3 as 1.
  put_be32(block, 8, a.selector >> 1);
  put_be32(request.block(4), 0, static_cast<std::uint32_t>(a.wrapped->size()));
  request.input(*a.wrapped);
  if (a.gcm != nullptr) {
    // The tag is dereferenced without a test here; Qox2UnwrapWithTemplateExtended, the only caller
    // that sets gcm, has checked that it is present and tag_length bytes long.
    request.block(1)[0] = a.gcm->tag_length;
    request.input(*a.gcm->tag);
  }
  if (!detail::add_template(request, a.attribute_count, a.template_bytes)) return ERR_INVALID_INPUT_PARAMS;
  request.input(a.iv);
  // For GCM a missing AAD is passed on as an empty input instead of being skipped.
  if (a.gcm != nullptr) request.input(a.gcm->aad ? *a.gcm->aad : ByteSpan{});
  request.output(24);
  if (a.handle_return_buffer == ReplyBuffer::Given && a.handle_return_length != nullptr) {
    request.output(*a.handle_return_length);
  }
  // Comes after the last input and reply area, so that all of them have been added by then.
  request.sum_params();
  request.descriptor().key_handle = a.unwrapping_key;
  return request.send(record);
}

}  // namespace

// Qox2WrapKey5 and Qox2UnWrapWithTemplate2 use this list as their gate; the import and the
// extended forms do not consult it.
bool is_valid_key_wrap_mechanism(std::uint32_t mechanism) {
  constexpr auto kMechanisms = std::to_array<std::uint32_t>(
      {wm::RSA_PKCS, wm::RSA_PKCS_OAEP, wm::DES3_ECB, wm::DES3_CBC, 0x135, 0x136, wm::RSA_AES_KEY_WRAP, wm::AES_ECB,
       wm::AES_CBC, wm::AES_CBC_PAD, wm::AES_GCM, wm::AES_KEY_WRAP, wm::AES_KEY_WRAP_NO_PAD, wm::AES_KEY_WRAP_PAD});
  return std::find(kMechanisms.begin(), kMechanisms.end(), mechanism) != kMechanisms.end();
}

std::uint32_t get_key_wrap_iv_len(std::uint32_t mechanism) {
  switch (mechanism) {
    case wm::AES_CBC:
    case wm::AES_CBC_PAD:
    case wm::AES_GCM: return 16;
    case 0x135:
    case wm::AES_KEY_WRAP:
    case wm::AES_KEY_WRAP_NO_PAD:
    case wm::AES_KEY_WRAP_PAD: return 8;
    case 0x136: return 4;
    default: return 0;
  }
}

// The range 7 to 11 matches the cases of get_hash_size_from_kdf_type; the two must change
// together.
bool is_HKDF_kdf(std::uint32_t kdf_type) {
  return kdf_type >= 7 && kdf_type <= 11;
}

// Returns the size in bytes, or 0 for a type outside 7 to 11, so callers have to treat 0 as no
// hash.
std::uint32_t get_hash_size_from_kdf_type(std::uint32_t kdf_type) {
  switch (kdf_type) {
    case 7: return 20;
    case 8: return 28;
    case 9: return 32;
    case 10: return 48;
    case 11: return 64;
    default: return 0;
  }
}

// True for all values outside 1 to 6, including 0 and those above 11, so a true result does not
// mean that is_HKDF_kdf holds.
bool is_wrap_kdf_require_salt(std::uint32_t kdf_type) {
  return kdf_type < 1 || kdf_type > 6;
}

std::uint32_t Qox2WrapKey5(std::uint32_t session, std::uint64_t wrapping_key, std::uint64_t key_to_wrap, OptBytes iv,
                           std::uint32_t mechanism, std::uint32_t hash, ReplyBuffer result_buffer,
                           const std::uint64_t* result_capacity, std::uint8_t direct_flag, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!is_valid_key_wrap_mechanism(mechanism) || result_capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
    // Tested after the mechanism and capacity, so a bad argument is reported as such even when the
    // flag is 0.
    if (direct_flag == 0) return codes::ERR_TEMPLATE_GET;
    const std::uint32_t iv_length = get_key_wrap_iv_len(mechanism);
    // These have an IV length of 0, so the IV input is left out below even if the caller gave one.
    const bool needs_no_iv =
        mechanism == wm::RSA_PKCS || mechanism == wm::RSA_PKCS_OAEP || mechanism == wm::RSA_AES_KEY_WRAP;
    if (!iv && !zero_iv_mechanism(mechanism) && !needs_no_iv) return ERR_INVALID_INPUT_PARAMS;
    if (bad_no_pad_iv(mechanism, iv)) return ERR_INVALID_INPUT_PARAMS;
    auto iv_data = iv_bytes(iv, iv_length);
    if (!iv_data) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t masked = mask_session(session);
    RequestBuilder request(225, masked, kKeyWrapReservedWord);
    // The hash is cut to its low byte to keep it clear of the flag bits: RSA_PKCS with hash 0xFF
    // gives 0x20FF.
    add_wrap_block(request, masked, (hash & 0xFF) | rsa_pkcs_option(mechanism), mechanism, wrapping_key, key_to_wrap);
    if (iv_length != 0) request.input(*iv_data);
    request.output(20);
    // The capacity is required above even when no result buffer is given, but only then does it
    // add a reply area.
    if (result_buffer == ReplyBuffer::Given) request.output(static_cast<std::uint32_t>(*result_capacity));
    request.sum_params();
    // The descriptor names the key being wrapped; the wrapping key is found only in the block.
    request.descriptor().key_handle = key_to_wrap;
    return request.send(record);
  });
}

std::uint32_t Qox2WrapWithTemplateExtended(std::uint32_t session, std::uint8_t direct_flag, std::uint32_t mechanism,
                                           std::uint64_t wrapping_key, std::uint64_t key_to_wrap,
                                           ReplyBuffer result_buffer, const std::uint64_t* result_capacity,
                                           const WrapExtendedParameters* parameters, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (result_capacity == nullptr || parameters == nullptr) return ERR_INVALID_INPUT_PARAMS;
    if (direct_flag == 0) return codes::ERR_TEMPLATE_GET;
    const WrapExtendedParameters& p = *parameters;
    if (p.kdf_type != 0) return ERR_INVALID_INPUT_PARAMS;
    if (mechanism == wm::AES_ECB && p.padding_type > 2) return ERR_INVALID_INPUT_PARAMS;
    std::vector<std::uint8_t> iv;
    if (p.iv) {
      // Unlike in Qox2WrapKey5, a given IV is sent at its full length, neither cut nor checked
      // against the mechanism's length.
      iv.assign(p.iv->begin(), p.iv->end());
    } else if (zero_iv_mechanism(mechanism)) {
      iv.assign(get_key_wrap_iv_len(mechanism), 0);
    } else if (mechanism != 0x1053 && mechanism != wm::AES_ECB) {
      // GCM ends up here without an IV, because it is not one of the zero-IV mechanisms.
      return ERR_INVALID_INPUT_PARAMS;
    }
    const bool gcm = mechanism == kAesGcmTagAndIvMechanism;
    const std::uint32_t masked = mask_session(session);
    RequestBuilder request(225, masked, kKeyWrapReservedWord);
    add_wrap_block(request, masked, rsa_pkcs_option(mechanism) | padding_option(mechanism, p.padding_type), mechanism,
                   wrapping_key, key_to_wrap);
    if (!iv.empty()) request.input(iv);
    if (gcm) request.input(p.aad ? *p.aad : ByteSpan{});
    request.output(20);
    // GCM replies carry an IV area as long as the IV sent and a tag area of tag_length bytes, both
    // between the 20-byte head and the wrapped key. With a 12-byte IV and a 16-byte tag the areas
    // are 20, 12, 16 and then the result.
    if (gcm) {
      request.output(static_cast<std::uint32_t>(iv.size()));
      request.output(p.tag_length);
    }
    if (result_buffer == ReplyBuffer::Given) request.output(static_cast<std::uint32_t>(*result_capacity));
    request.sum_params();
    request.descriptor().key_handle = key_to_wrap;
    return request.send(record);
  });
}

std::uint32_t Qox2UnWrapWithTemplate2(std::uint32_t session, OptBytes wrapped, std::uint64_t unwrapping_key,
                                      OptBytes iv, std::uint32_t mechanism, std::uint32_t hash, OptBytes template_bytes,
                                      const std::uint64_t* handle_out, ReplyBuffer handle_return_buffer,
                                      const std::uint32_t* handle_return_length, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!is_valid_key_wrap_mechanism(mechanism)) return ERR_INVALID_INPUT_PARAMS;
    std::uint32_t count = 0;
    // The validator gets count by pointer; the value then goes into the wrapper header in front of
    // the template.
    if (validateTemplateFromUser2(template_bytes, &count, template_mode::kImportOrUnwrap) != 0) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    if (bad_no_pad_iv(mechanism, iv)) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t options = kUnwrapOption | (hash & 0xFF) | rsa_pkcs_option(mechanism);
    // The selector is fixed at 1, which is sent as 0. The IV goes out as given, or empty when
    // missing, without the length handling of Qox2ImportKeyPkcs.
    return encode_unwrap({session, 1, mechanism, options, wrapped, *template_bytes, count, unwrapping_key,
                          iv ? *iv : ByteSpan{}, handle_out, handle_return_buffer, handle_return_length},
                         record);
  });
}

std::uint32_t Qox2ImportKeyPkcs(std::uint32_t session, std::uint32_t selector, OptBytes wrapped, OptBytes iv,
                                std::uint32_t mechanism, OptBytes template_bytes, std::uint64_t unwrapping_key,
                                const std::uint64_t* handle_out, ReplyBuffer handle_return_buffer,
                                const std::uint32_t* handle_return_length, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    std::uint32_t count = 0;
    if (validateTemplateFromUser2(template_bytes, &count, template_mode::kImportOrUnwrap) != 0) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    if (bad_no_pad_iv(mechanism, iv)) return ERR_INVALID_INPUT_PARAMS;
    auto iv_data = iv_bytes(iv, get_key_wrap_iv_len(mechanism));
    if (!iv_data) return ERR_INVALID_INPUT_PARAMS;
    // The low byte 0xFF says that there is no hash, so RSA_PKCS gives 0x24FF and other mechanisms
    // 0x04FF.
    const std::uint32_t options = kUnwrapOption | 0xFF | rsa_pkcs_option(mechanism);
    return encode_unwrap({session, selector, mechanism, options, wrapped, *template_bytes, count, unwrapping_key,
                          *iv_data, handle_out, handle_return_buffer, handle_return_length},
                         record);
  });
}

// Takes the attribute count from the caller instead of from validateTemplateFromUser2, so it must
// match the template; it is written to the wrapper header as it stands.
std::uint32_t Qox2UnwrapWithTemplateExtended(std::uint32_t session, std::uint32_t selector, std::uint32_t mechanism,
                                             OptBytes wrapped, OptBytes template_bytes, std::uint32_t attribute_count,
                                             std::uint64_t unwrapping_key, const std::uint64_t* handle_out,
                                             ReplyBuffer handle_return_buffer,
                                             const std::uint32_t* handle_return_length,
                                             const WrapExtendedParameters* parameters, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (parameters == nullptr || !template_bytes) return ERR_INVALID_INPUT_PARAMS;
    const WrapExtendedParameters& p = *parameters;
    if (p.kdf_type != 0) return ERR_INVALID_INPUT_PARAMS;
    if (mechanism == wm::AES_ECB && p.padding_type > 2) return ERR_INVALID_INPUT_PARAMS;
    const bool gcm = mechanism == kAesGcmTagAndIvMechanism;
    // encode_unwrap writes tag_length and the tag side by side, so a mismatch would shift every
    // part that follows.
    if (gcm && (!p.tag || p.tag->size() != p.tag_length)) return ERR_INVALID_INPUT_PARAMS;
    std::vector<std::uint8_t> iv;
    if (p.iv) {
      iv.assign(p.iv->begin(), p.iv->end());
    } else {
      // A missing IV is no error here: it becomes 8 zero bytes for the AES key wrap mechanisms and
      // stays empty for those outside zero_iv_mechanism.
      iv.assign(zero_iv_mechanism(mechanism) ? get_key_wrap_iv_len(mechanism) : 0, 0);
    }
    const std::uint32_t options = kUnwrapOption | padding_option(mechanism, p.padding_type);
    return encode_unwrap(
        {session, selector, mechanism, options, wrapped, *template_bytes, attribute_count, unwrapping_key, iv,
         handle_out, handle_return_buffer, handle_return_length, gcm ? &p : nullptr},
        record);
  });
}

std::uint32_t Qox2AesWrapUnwrapBufferCommon(std::uint32_t session, std::uint64_t key_handle, OptBytes data,
                                            std::uint64_t iv, ReplyBuffer result_buffer,
                                            const std::uint64_t* result_capacity, std::uint8_t direction,
                                            std::uint32_t mechanism, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!data || data->empty() || data->size() > kMaxWrapped || direction > 1 || result_capacity == nullptr) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    // Unwrap input must consist of whole 8-byte blocks: 24 bytes pass, 20 do not. The wrap
    // direction has no such rule.
    if (direction == 0 && data->size() % 8 != 0) return ERR_INVALID_INPUT_PARAMS;
    // The same rule as bad_no_pad_iv, for an IV passed as an integer.
    if (mechanism == wm::AES_KEY_WRAP_NO_PAD && iv != 0) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t masked = mask_session(session);
    RequestBuilder request(227, masked, kKeyWrapReservedWord);
    // This layout differs from the wrap block: the mechanism is at 8, and it is sent unchanged,
    // without sent_mechanism.
    auto block = request.block(48);
    put_be32(block, 8, mechanism);
    put_be32(block, 12, masked);
    put_be64(block, 24, key_handle);
    put_be32(block, 32, direction);
    put_be32(block, 36, static_cast<std::uint32_t>(data->size()));
    put_be64(block, 40, iv);
    request.input(*data);
    request.output(16);
    if (result_buffer == ReplyBuffer::Given) request.output(static_cast<std::uint32_t>(*result_capacity));
    request.sum_params();
    request.descriptor().key_handle = key_handle;
    return request.send(record);
  });
}

}  // namespace quillon::wire
