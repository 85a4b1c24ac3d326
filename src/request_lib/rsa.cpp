#include "request_lib/rsa.hpp"

#include "request_lib/common_values.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>

namespace quillon::request_lib {
namespace {

using codes::ERR_ILLEGAL_BLOCK_TYPE;
using codes::ERR_ILLEGAL_INPUT_LENGTH;
using codes::ERR_INCORRECT_ARG_LENGTH;
using codes::ERR_INVALID_ARGUMENTS;
using request_lib::Request;

std::size_t size_of(const OptBytes& bytes) {
  return bytes ? bytes->size() : 0;
}

struct RsaRequest {
  Request request;
  RsaRequest(std::uint16_t opcode, std::uint32_t session, std::uint16_t sub_type)
      : request(opcode, request_lib::mask_session(session), request_lib::kCryptoTimeout, sub_type) {}

  void key(std::uint64_t handle) {
    put_be64(request.block(8, 8), 0, handle);
    request.descriptor().key_handle = handle;
  }
  void data(const OptBytes& bytes, std::uint32_t size) { request.input(bytes.value_or(ByteSpan{}), size, size); }
  std::uint32_t send(std::uint16_t param1, std::uint16_t param2, std::uint32_t dlen, std::uint32_t rlen,
                     std::uint32_t request_mode, std::uint32_t* request_id) {
    auto& d = request.descriptor();
    d.param1 = param1;
    d.param2 = param2;
    d.input_length = static_cast<std::uint16_t>(dlen);
    d.output_length = static_cast<std::uint16_t>(rlen);
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    return request.code_or_result(code);
  }
};

std::uint32_t pkcs1v15_enc(std::uint16_t base, bool crt, std::uint32_t session, std::uint32_t request_mode,
                           std::uint64_t key, std::uint32_t block_type, std::uint16_t m, const OptBytes& data,
                           const OptOut& output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (!crt && block_type > 1) return ERR_ILLEGAL_BLOCK_TYPE;
    const std::size_t d = size_of(data);
    if (m < 10 || d >= m - 10u) return ERR_INCORRECT_ARG_LENGTH;
    const std::uint32_t c = rsa_size_class(m, crt);
    if (c == 0) return ERR_ILLEGAL_INPUT_LENGTH;
    RsaRequest r(static_cast<std::uint16_t>(base + c), session, 4);
    r.key(key);
    r.data(data, static_cast<std::uint32_t>(d));
    r.request.output(output, m, m);
    return r.send(m, static_cast<std::uint16_t>(block_type), d + 8, m, request_mode, request_id);
  });
}

std::uint32_t pkcs1v15_dec(std::uint16_t base, bool crt, std::uint32_t session, std::uint32_t request_mode,
                           std::uint64_t key, std::uint32_t block_type, std::uint16_t m, const OptBytes& data,
                           const OptOut& output, std::uint32_t selector, std::uint16_t* result_length,
                           std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!crt) {
      if (missing_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
      if (block_type > 1) return ERR_ILLEGAL_BLOCK_TYPE;
    }
    const std::uint32_t c = rsa_size_class(m, crt);
    if (c == 0) return ERR_ILLEGAL_INPUT_LENGTH;
    RsaRequest r(static_cast<std::uint16_t>(base + c), session, selector == 1 ? 7 : 4);
    r.key(key);
    r.data(data, m);
    std::array<std::uint8_t, 2> length{};
    if (selector == 1) {
      // The result-handle form: the output argument holds the handle.
      if (output && output->size() >= 8) r.request.descriptor().context_handle = get_le64(*output, 0);
    } else {
      r.request.output(std::span<std::uint8_t>(length), 2, 2);
      r.request.output(output, m, m);
    }
    const std::uint32_t code =
        r.send(m, static_cast<std::uint16_t>(block_type), m + 8u, m + 2u, request_mode, request_id);
    if (code == 0 && result_length != nullptr && selector != 1) *result_length = get_be16(length, 0);
    return code;
  });
}

}  // namespace

std::uint32_t rsa_size_class(std::uint32_t m, bool crt) {
  if (crt && m % 2 != 0) return 0;
  if (m >= (crt ? 34u : 17u) && m <= 128) return 4;
  if (m >= 129 && m <= 512) return 2;
  return 0;
}

std::uint32_t Qox2Pkcs1v15Enc(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                              std::uint32_t* request_id) {
  return pkcs1v15_enc(0x300, false, session, request_mode, key, block_type, modulus_length, data, output, request_id);
}
std::uint32_t Qox2Pkcs1v15CrtEnc(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                                 std::uint32_t* request_id) {
  return pkcs1v15_enc(0x400, true, session, request_mode, key, block_type, modulus_length, data, output, request_id);
}
std::uint32_t Qox2Pkcs1v15Dec(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                              std::uint32_t selector, std::uint16_t* result_length, std::uint32_t* request_id) {
  return pkcs1v15_dec(0x100, false, session, request_mode, key, block_type, modulus_length, data, output, selector,
                      result_length, request_id);
}
std::uint32_t Qox2Pkcs1v15CrtDec(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                                 std::uint32_t selector, std::uint16_t* result_length, std::uint32_t* request_id) {
  return pkcs1v15_dec(0x200, true, session, request_mode, key, block_type, modulus_length, data, output, selector,
                      result_length, request_id);
}

std::uint32_t Qox2Pkcs1v22Enc(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, std::uint16_t modulus_length,
                              OptBytes data, OptOut output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id) || scheme != 2) return ERR_INVALID_ARGUMENTS;
    const std::size_t d = size_of(data);
    const std::int64_t limit = std::int64_t{modulus_length} - 2 * std::int64_t{hash_digest_length(hash)} - 1;
    if (static_cast<std::int64_t>(d) >= limit) return ERR_INCORRECT_ARG_LENGTH;
    RsaRequest r(crt != 0 ? 0x804 : 0x004, session, 4);
    r.key(key);
    r.data(data, static_cast<std::uint32_t>(d));
    r.request.output(output, modulus_length, modulus_length);
    return r.send(modulus_length, static_cast<std::uint16_t>(0x8002 | (hash << 2)), d + 8, modulus_length, request_mode,
                  request_id);
  });
}

std::uint32_t Qox2Pkcs1v22Dec(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, std::uint16_t modulus_length,
                              OptBytes data, OptOut output, std::uint32_t* result_length, std::uint32_t selector,
                              std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id) || scheme != 2) return ERR_INVALID_ARGUMENTS;
    // The output is the modulus length less 4: a shorter modulus has none.
    if (modulus_length < 4) return ERR_ILLEGAL_INPUT_LENGTH;
    RsaRequest r(crt != 0 ? 0x804 : 0x004, session, selector == 1 ? 7 : 4);
    r.key(key);
    r.data(data, modulus_length);
    std::array<std::uint8_t, 4> length{};
    if (selector == 1) {
      if (output && output->size() >= 8) r.request.descriptor().context_handle = get_le64(*output, 0);
    } else {
      r.request.output(output, modulus_length - 4u, modulus_length - 4u);
      r.request.output(std::span<std::uint8_t>(length), 4, 4);
    }
    const std::uint32_t code = r.send(modulus_length, static_cast<std::uint16_t>(2 + hash * 4), modulus_length + 8u,
                                      modulus_length, request_mode, request_id);
    if (code == 0 && result_length != nullptr && selector != 1) *result_length = get_be32(length, 0);
    return code;
  });
}

std::uint32_t Qox2Pkcs1v22Sign(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                               std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, std::uint16_t modulus_length,
                               OptBytes digest, OptOut output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id) || scheme != 3) return ERR_INVALID_ARGUMENTS;
    const std::size_t d = size_of(digest);
    if (d != hash_digest_length(hash)) return ERR_INVALID_ARGUMENTS;
    RsaRequest r(crt != 0 ? 0x804 : 0x004, session, 4);
    r.key(key);
    r.data(digest, static_cast<std::uint32_t>(d));
    r.request.output(output, modulus_length, modulus_length);
    return r.send(modulus_length, static_cast<std::uint16_t>(0x8003 | (hash << 2)), d + 8, modulus_length, request_mode,
                  request_id);
  });
}

std::uint32_t Qox2Pkcs1v22Verify(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                 OptBytes digest, OptBytes signature, OptOut output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id) || scheme != 3) return ERR_INVALID_ARGUMENTS;
    const std::size_t d = size_of(digest);
    if (d != hash_digest_length(hash)) return ERR_INVALID_ARGUMENTS;
    RsaRequest r(0x004, session, 4);
    r.key(key);
    r.data(signature, modulus_length);
    r.data(digest, static_cast<std::uint32_t>(d));
    r.request.output(output, modulus_length, modulus_length);
    return r.send(modulus_length, static_cast<std::uint16_t>(3 + hash * 4), modulus_length + d + 8, modulus_length,
                  request_mode, request_id);
  });
}

namespace {

std::uint32_t mod_exp(std::uint16_t base, bool crt, std::uint32_t session, std::uint32_t request_mode,
                      const OptBytes& first, const OptBytes& second, std::uint16_t m, const OptBytes& modulus,
                      const OptOut& output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    (void)crt;
    const std::uint32_t c = rsa_size_class(m, false);
    if (c == 0) return ERR_ILLEGAL_INPUT_LENGTH;
    RsaRequest r(static_cast<std::uint16_t>(base + c), session, 1);
    const auto a = static_cast<std::uint32_t>(size_of(first));
    const auto b = static_cast<std::uint32_t>(size_of(second));
    r.data(modulus, m);
    r.data(second, b);
    r.data(first, a);
    r.request.output(output, m, m);
    return r.send(m, static_cast<std::uint16_t>(b), m + a + b, m, request_mode, request_id);
  });
}

}  // namespace

std::uint32_t Qox2ModExp(std::uint32_t session, std::uint32_t request_mode, OptBytes first, OptBytes second,
                         std::uint16_t modulus_length, OptBytes modulus, OptOut output, std::uint32_t* request_id) {
  return mod_exp(0x000, false, session, request_mode, first, second, modulus_length, modulus, output, request_id);
}
std::uint32_t Qox2ModExpCrt(std::uint32_t session, std::uint32_t request_mode, OptBytes first, OptBytes second,
                            std::uint16_t modulus_length, OptBytes modulus, OptOut output, std::uint32_t* request_id) {
  return mod_exp(0x800, true, session, request_mode, first, second, modulus_length, modulus, output, request_id);
}

std::uint32_t Qox2ModExpWithKeyOnHSMCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                           std::uint8_t crt, std::uint32_t operation, OptBytes data,
                                           std::uint16_t* result_length, OptOut output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    constexpr auto kOperations = std::to_array<std::uint32_t>({0x8000, 0x8800, 0x9000, 0xA000, 0xC000});
    if (std::find(kOperations.begin(), kOperations.end(), operation) == kOperations.end() || result_length == nullptr) {
      return ERR_INVALID_ARGUMENTS;
    }
    const std::uint16_t capacity = *result_length;
    RsaRequest r(crt != 0 ? 0x804 : 0x004, session, 4);
    r.key(key);
    const auto d = static_cast<std::uint32_t>(size_of(data));
    r.data(d != 0 ? data : OptBytes(ByteSpan{}), d);
    std::array<std::uint8_t, 2> length{};
    put_le16(length, 0, capacity);
    r.request.output(std::span<std::uint8_t>(length), 2, 2);
    const bool with_output = output && capacity != 0;
    if (with_output) r.request.output(output, capacity, capacity);
    r.request.descriptor().request_flag = 1;
    const std::uint32_t code = r.send(static_cast<std::uint16_t>(operation), 0, d + 8,
                                      2u + (with_output ? capacity : 0u), request_mode, request_id);
    if (code == 0 || code == 183) *result_length = get_be16(length, 0);
    return code;
  });
}

std::uint32_t Qox2RawRSAPubOpWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                          std::uint8_t crt, std::uint8_t public_flag, OptBytes data,
                                          std::uint16_t* result_length, OptOut output, std::uint32_t* request_id) {
  return Qox2ModExpWithKeyOnHSMCommon(session, request_mode, key, crt, public_flag != 0 ? 0xA000 : 0x8000, data,
                                      result_length, output, request_id);
}
std::uint32_t Qox2RawRSAPrivOpWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                           std::uint8_t crt, std::uint8_t private_flag, OptBytes data,
                                           std::uint16_t* result_length, OptOut output, std::uint32_t* request_id) {
  return Qox2ModExpWithKeyOnHSMCommon(session, request_mode, key, crt, private_flag != 0 ? 0xC000 : 0x8000, data,
                                      result_length, output, request_id);
}
std::uint32_t Qox2RawRSASignRecoveryWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                                 std::uint8_t crt, OptBytes data, std::uint16_t* result_length,
                                                 OptOut output, std::uint32_t* request_id) {
  return Qox2ModExpWithKeyOnHSMCommon(session, request_mode, key, crt, 0x9000, data, result_length, output, request_id);
}
std::uint32_t Qox2RawRSAVerifyRecoveryWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                                   std::uint8_t crt, OptBytes data, std::uint16_t* result_length,
                                                   OptOut output, std::uint32_t* request_id) {
  return Qox2ModExpWithKeyOnHSMCommon(session, request_mode, key, crt, 0x8800, data, result_length, output, request_id);
}

namespace {

// Declares the result-length reply and the output; the reply length.
std::uint32_t result_outputs(RsaRequest& r, std::uint64_t* location, const OptOut& output) {
  const auto capacity = static_cast<std::uint16_t>(*location);
  *location = capacity;
  r.request.output(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(location), 2), 2, 2);
  if (output) r.request.output(output, capacity, capacity);
  r.request.descriptor().request_flag = 1;
  return 2u + (output ? capacity : 0u);
}

void salt_input(RsaRequest& r, std::uint32_t salt_length) {
  put_be64(r.request.block(8, 8), 0, salt_length);
}

}  // namespace

std::uint32_t Qox2Pkcs1v15DecCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                    std::uint32_t block_type, std::uint32_t variant, std::uint8_t crt,
                                    std::uint16_t modulus_length, OptBytes data, OptBytes digest,
                                    std::uint32_t selector, OptOut output, std::uint64_t* result_length,
                                    std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const std::uint16_t m = modulus_length;
    if (missing_request_id(request_mode, request_id) || (variant != 2 && result_length == nullptr) || !data) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (block_type > 1) return ERR_ILLEGAL_BLOCK_TYPE;
    if (m < 17 || m > 512) return ERR_ILLEGAL_INPUT_LENGTH;
    // The result-handle form has no layout for a decrypted result.
    if (selector == 1 && variant != 2) return ERR_INVALID_ARGUMENTS;
    if (data->size() < m) return codes::ERR_INVALID_INPUT_PARAMS;
    const std::uint16_t size_class = m <= 128 ? 4 : 2;
    RsaRequest r(static_cast<std::uint16_t>((crt != 0 ? 0x200 : 0x100) + size_class), session, selector == 1 ? 7 : 4);
    r.key(key);
    const auto param1 = static_cast<std::uint16_t>(m | (variant << 14));
    const auto param2 = static_cast<std::uint16_t>(block_type);
    if (variant == 2) {
      const auto d = static_cast<std::uint32_t>(size_of(digest));
      if (digest) r.data(digest, d);
      r.data(data, m);
      r.request.block(2, 2);
      return r.send(param1, param2, d + m + 10u, 0, request_mode, request_id);
    }
    r.data(data, m);
    const std::uint32_t rlen = result_outputs(r, result_length, output);
    return r.send(param1, param2, m + 8u, rlen, request_mode, request_id);
  });
}

std::uint32_t Qox2Pkcs1v22SignCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                     std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, OptBytes digest,
                                     std::uint8_t salt_flag, std::uint32_t salt_length, OptOut output,
                                     std::uint64_t* result_length, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto d = static_cast<std::uint32_t>(size_of(digest));
    if (missing_request_id(request_mode, request_id) || scheme != 3 || d != hash_digest_length(hash) ||
        result_length == nullptr) {
      return ERR_INVALID_ARGUMENTS;
    }
    RsaRequest r(crt != 0 ? 0x804 : 0x004, session, 4);
    if (salt_flag != 0) salt_input(r, salt_length);
    r.key(key);
    r.data(digest, d);
    const std::uint32_t rlen = result_outputs(r, result_length, output);
    return r.send(salt_flag != 0 ? 0x8000 : 0, static_cast<std::uint16_t>(0x8003 | (hash << 2)),
                  d + (salt_flag != 0 ? 16u : 8u), rlen, request_mode, request_id);
  });
}

std::uint32_t Qox2Pkcs1v22VerifyCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                       std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                       OptBytes digest, std::uint8_t salt_flag, std::uint32_t salt_length,
                                       OptBytes signature, OptOut output, std::uint64_t* result_length,
                                       std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto d = static_cast<std::uint32_t>(size_of(digest));
    if (missing_request_id(request_mode, request_id) || scheme != 3 || result_length == nullptr || !signature ||
        !digest || d != hash_digest_length(hash)) {
      return ERR_INVALID_ARGUMENTS;
    }
    const std::uint16_t m = modulus_length;
    if (signature->size() < m) return codes::ERR_INVALID_INPUT_PARAMS;
    RsaRequest r(0x004, session, 4);
    if (salt_flag != 0) salt_input(r, salt_length);
    r.key(key);
    r.data(signature, m);
    r.data(digest, d);
    const std::uint32_t rlen = result_outputs(r, result_length, output);
    return r.send(static_cast<std::uint16_t>(m | (salt_flag != 0 ? 0x8000 : 0)),
                  static_cast<std::uint16_t>(3 + hash * 4), m + d + (salt_flag != 0 ? 16u : 8u), rlen, request_mode,
                  request_id);
  });
}

std::uint32_t Qox2Pkcs1v15Verify(std::uint32_t session, std::uint32_t request_mode, std::uint8_t crt, std::uint64_t key,
                                 std::uint16_t modulus_length, OptBytes digest, OptBytes signature,
                                 std::uint32_t* request_id) {
  return Qox2Pkcs1v15DecCommon(session, request_mode, key, 0, 2, crt, modulus_length, signature, digest, 0,
                               std::nullopt, nullptr, request_id);
}

std::uint32_t Qox2Pkcs1v15VerifyRecover(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                        std::uint32_t block_type, std::uint8_t crt, std::uint16_t modulus_length,
                                        OptBytes signature, OptOut output, std::uint32_t selector,
                                        std::uint64_t* result_length, std::uint32_t* request_id) {
  return Qox2Pkcs1v15DecCommon(session, request_mode, key, block_type, 1, crt, modulus_length, signature, std::nullopt,
                               selector, output, result_length, request_id);
}

std::uint32_t Qox2Pkcs1v15SignRecover(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                      std::uint32_t block_type, std::uint8_t crt, std::uint8_t recover, OptBytes data,
                                      OptOut output, const std::uint64_t* result_length, std::uint32_t* request_id) {
  if (missing_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
  const auto sent = request_lib::send_direct(
      [&](encoded_request* packet) {
        return Qox2Pkcs1v15EncCommon(session, request_mode, key, block_type, data,
                                     output ? ReplyBuffer::Given : ReplyBuffer::Absent, result_length, nullptr, packet,
                                     crt, recover);
      },
      {}, request_mode);
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

std::uint32_t Qox2Pkcs1v22Sign2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, OptBytes digest,
                                OptOut output, std::uint64_t* result_length, std::uint32_t* request_id) {
  return Qox2Pkcs1v22SignCommon(session, request_mode, key, scheme, hash, crt, digest, 0, 0, output, result_length,
                                request_id);
}

std::uint32_t Qox2Pkcs1v22Verify2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                  std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                  OptBytes digest, OptBytes signature, OptOut output, std::uint64_t* result_length,
                                  std::uint32_t* request_id) {
  return Qox2Pkcs1v22VerifyCommon(session, request_mode, key, scheme, hash, modulus_length, digest, 0, 0, signature,
                                  output, result_length, request_id);
}

std::uint32_t Qox2Pkcs1v22VerifyWithSalt(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                         std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                         OptBytes digest, std::uint8_t salt_flag, std::uint32_t salt_length,
                                         OptBytes signature, std::uint32_t* request_id) {
  constexpr std::uint16_t kScratch = 512;
  if (request_mode == 1) return ERR_INVALID_ARGUMENTS;
  if (modulus_length > kScratch) return ERR_ILLEGAL_INPUT_LENGTH;
  std::array<std::uint8_t, kScratch> scratch{};
  std::uint64_t capacity = modulus_length;
  return Qox2Pkcs1v22VerifyCommon(session, request_mode, key, scheme, hash, modulus_length, digest, salt_flag,
                                  salt_length, signature, std::span<std::uint8_t>(scratch), &capacity, request_id);
}

}  // namespace quillon::request_lib
