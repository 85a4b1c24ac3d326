/*
 * Encodes the requests that generate a symmetric key, generate a key pair, or create a public key
 * from given bytes. Each entry validates its templates first, which also yields the entry counts,
 * then adds a common creation block, the templates and the outputs, and completes the request.
 * Inputs and outputs are added in a fixed order, so a new one must go in its proper place.
 */
#include "wire/encoders/key_generation.hpp"

#include "wire/encoders/attribute_template.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/encoders/key_template_request.hpp"

namespace quillon::wire {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using detail::mask_session;
using detail::RequestBuilder;

constexpr std::uint32_t kKeyGenerationReservedWord = 120;
constexpr std::uint32_t kKeyPairReservedWord = 1080;
constexpr std::uint32_t kCreationConstant = 0x00040000;

// The common first input of generate and create.
MutableBytes add_creation_block(RequestBuilder& request, std::uint32_t size, std::uint32_t masked_session,
                                ReplyBuffer handle_return_buffer) {
  auto block = request.block(size);
  put_be32(block, 0, handle_return_buffer == ReplyBuffer::Given ? 1 : 0);
  put_be32(block, 12, masked_session);
  put_be32(block, 16, kCreationConstant);
  return block;
}

// Refuses an absent or empty template before validating it. Both failure codes of the validator
// become the one parameter error, so callers cannot tell which rule failed. On success `count`
// holds the entry count that add_template needs.
std::uint32_t checked_count(const OptBytes& template_bytes, std::uint32_t mode, std::uint32_t* count) {
  if (!template_bytes || template_bytes->empty()) return ERR_INVALID_INPUT_PARAMS;
  return validateTemplateFromUser2(template_bytes, count, mode) == 0 ? 0 : ERR_INVALID_INPUT_PARAMS;
}

// Adds an optional further output, sized by the caller. It follows the fixed output in every
// request.
void add_handle_return(RequestBuilder& request, ReplyBuffer buffer, const std::uint32_t* length) {
  if (buffer == ReplyBuffer::Given && length != nullptr) request.output(*length);
}

}  // namespace

// Other key types give 0, and the generate encoder places that value in the request without
// refusing it.
std::uint32_t symmetric_key_generation_mechanism(std::uint32_t key_type) {
  switch (key_type) {
    case _KeyType::KEY_TYPE_GENERIC_SECRET: return 0x350;
    case _KeyType::KEY_TYPE_RC4: return 0x110;
    case _KeyType::KEY_TYPE_DES3: return 0x131;
    case _KeyType::KEY_TYPE_AES: return 0x1080;
    default: return 0;
  }
}

std::uint32_t Qox2GenerateSymmetricKeyPkcs(std::uint32_t session, std::uint32_t key_type, OptBytes template_bytes,
                                           ReplyBuffer handle_return_buffer, const std::uint32_t* handle_return_length,
                                           encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    std::uint32_t count = 0;
    // A non-zero result is the error to return, so the request is built only for a valid template.
    if (auto rc = checked_count(template_bytes, template_mode::kGenerate, &count)) return rc;
    RequestBuilder request(23, mask_session(session), kKeyGenerationReservedWord);
    auto block = add_creation_block(request, 24, mask_session(session), handle_return_buffer);
    put_be32(block, 20, symmetric_key_generation_mechanism(key_type));
    if (!detail::add_template(request, count, *template_bytes)) return ERR_INVALID_INPUT_PARAMS;
    request.output(24);
    add_handle_return(request, handle_return_buffer, handle_return_length);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2GenerateKeyPairPkcs(std::uint32_t session, std::uint32_t key_type, OptBytes public_template,
                                      OptBytes private_template, ReplyBuffer handle_return_buffer,
                                      const std::uint32_t* handle_return_length, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    std::uint32_t public_count = 0, private_count = 0;
    if (auto rc = checked_count(public_template, template_mode::kGenerate, &public_count)) return rc;
    if (auto rc = checked_count(private_template, template_mode::kGenerate, &private_count)) return rc;
    // Unlike the symmetric case, an unlisted key type is refused here, before any request is
    // built.
    std::uint32_t mechanism = 0;
    switch (key_type) {
      case _KeyType::KEY_TYPE_RSA: mechanism = 0xA; break;
      case _KeyType::KEY_TYPE_DSA: mechanism = 0x10; break;
      case _KeyType::KEY_TYPE_ECDSA: mechanism = 0x1040; break;
      default: return ERR_INVALID_INPUT_PARAMS;
    }
    RequestBuilder request(25, mask_session(session), kKeyPairReservedWord);
    auto block = add_creation_block(request, 28, mask_session(session), handle_return_buffer);
    put_be32(block, 20, mechanism);
    // Holds the bits above the low 16 of each template's length plus 12, public first. A 200-byte
    // template gives 212 >> 16 = 0; one of 65530 bytes gives 65542 >> 16 = 1.
    put_be16(block, 24, static_cast<std::uint16_t>((public_template->size() + 12) >> 16));
    put_be16(block, 26, static_cast<std::uint16_t>((private_template->size() + 12) >> 16));
    // The public template must go in first, matching the order of the two values above. If it
    // fails, the private one is not tried.
    if (!detail::add_template(request, public_count, *public_template) ||
        !detail::add_template(request, private_count, *private_template)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    request.output(984);
    add_handle_return(request, handle_return_buffer, handle_return_length);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2CreatePublicKeyPkcs(std::uint32_t session, OptBytes key_bytes, OptBytes template_bytes,
                                      const std::uint64_t* handle_out, ReplyBuffer handle_return_buffer,
                                      const std::uint32_t* handle_return_length, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // The pointer is only tested for null; no handle is written through it here.
    if (handle_out == nullptr) return ERR_INVALID_INPUT_PARAMS;
    std::uint32_t count = 0;
    if (auto rc = checked_count(template_bytes, template_mode::kCreatePublicKey, &count)) return rc;
    RequestBuilder request(15, mask_session(session), kKeyGenerationReservedWord);
    // 20 bytes suffice because creation has no mechanism to store, so the returned block is not
    // needed.
    add_creation_block(request, 20, mask_session(session), handle_return_buffer);
    if (!detail::add_template(request, count, *template_bytes)) return ERR_INVALID_INPUT_PARAMS;
    const auto key_length = static_cast<std::uint32_t>(key_bytes ? key_bytes->size() : 0);
    // The length goes out as its own 4-byte block even when no key is given. A 65-byte key gives
    // 00 00 00 41 followed by the key; an absent or empty one gives four zero bytes and no key
    // input.
    put_be32(request.block(4), 0, key_length);
    if (key_length != 0) request.input(*key_bytes);
    request.output(24);
    add_handle_return(request, handle_return_buffer, handle_return_length);
    request.sum_params();
    return request.send(record);
  });
}

}  // namespace quillon::wire
