/*
 * Turns symmetric cipher and MAC calls into HSM requests. The public CBC, cipher-mode and CTR
 * functions fix an algorithm and direction and pass on to a shared helper, the ECB functions go
 * through the cipher-mode ones, and GCM and MAC have common functions of their own. Each path
 * checks its arguments first, then adds input areas in wire order with the key among them,
 * declares reply areas, sets the parameters and byte totals, and hands the caller's record to
 * send. No state is kept between calls. The totals are partly summed by hand, so a change to an
 * area must be matched in set_params.
 */
#include "wire/encoders/symmetric.hpp"

#include "support/openssl/sha_digests.hpp"
#include "wire/encoders/arguments.hpp"
#include "wire/encoders/crypto_request.hpp"
#include "wire/encoders/key_object.hpp"

#include <algorithm>
#include <array>

namespace quillon::wire {
namespace {

using codes::ERR_ILLEGAL_INPUT_LENGTH;
using codes::ERR_INCORRECT_ARG_LENGTH;
using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using codes::ERR_UNSUPPORTED_INPUT_LENGTH;
using detail::CryptoRequest;
using detail::round_up;

// Selects the opcode pair and the IV size, and also which argument checks apply, since the two
// ciphers are not validated alike below.
enum class Cipher { Des3, Aes };

// One opcode serves MAC generation, verification and key probes; the first set_params value tells
// them apart (8, 9, 10 or 11).
constexpr std::uint16_t kOpcodeMac = 0x607;
// Replaces whatever hash number the caller gave when the MAC is a CMAC, which is built on a block
// cipher and has no hash to choose.
constexpr std::uint32_t kCmacHashKind = 7;
// Limits CMAC data only, both when generating and when verifying; HMAC data is checked against
// 0xFFFF instead.
constexpr std::uint32_t kMaxMacData = 16000;

// Equals the block size of the cipher. It is used both to check the caller's IV and to count the
// IV in the input total, so the two cannot drift apart.
std::uint32_t iv_size(Cipher cipher) {
  return cipher == Cipher::Des3 ? 8 : 16;
}

// Decryption is the encryption opcode plus 0x100, for example 0x60E and 0x70E for AES. CBC and ECB
// share these opcodes; the mode travels in the first set_params value.
std::uint16_t cipher_opcode(Cipher cipher, bool encrypt) {
  if (cipher == Cipher::Des3) return encrypt ? 0x40E : 0x50E;
  return encrypt ? 0x60E : 0x70E;
}

// Mode 1 needs a context; for other modes the context is not looked at. Neither value is put into
// the request here, so this test is the only use of the context in these encoders.
bool bad_request_mode(std::uint32_t mode, const CryptoContext* context) {
  return mode == 1 && context == nullptr;
}

// CBC with an IV.
std::uint32_t cbc(Cipher cipher, bool encrypt, std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                  ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                  std::uint64_t key_handle, const CryptoContext* context, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // The capacity pointer is required even when no result buffer is given, because it is
    // dereferenced below in either case.
    if (bad_request_mode(request_mode, context) || result_capacity == nullptr) return ERR_INVALID_ARGUMENTS;
    if (optional_size(data) > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    // Only AES decryption is held to whole blocks here: 20 bytes give 20 % 16 = 4 and are refused,
    // while AES encryption accepts them. A length of 0 passes.
    if (cipher == Cipher::Aes && !encrypt && optional_size(data) % 16 != 0) return ERR_ILLEGAL_INPUT_LENGTH;
    // The presence test must come first, as the size is read through the optional and *iv is used
    // below without another check.
    if (!iv || iv->size() != iv_size(cipher)) return ERR_INVALID_ARGUMENTS;
    CryptoRequest request(cipher_opcode(cipher, encrypt), session, key_handle);
    // The areas go in as IV, key, data. The cipher-mode and CTR helpers keep the same order.
    request.input(*iv);
    request.key_input();
    request.input(data);
    const auto capacity = static_cast<std::uint16_t>(*result_capacity);
    if (result_buffer == ReplyBuffer::Given) request.output(capacity);
    // The input total is data, the 8-byte key handle and the IV: 24 bytes of triple-DES data give
    // 24 + 8 + 8 = 40. The outputs must be declared before this call, since outputs_total() is
    // read here. The leading 0 matches what by_cipher_mode sends for CBC.
    request.set_params(0, 0, optional_size(data) + 8 + iv_size(cipher), request.outputs_total());
    return request.send(record, 0);
  });
}

// Serves ECB and CBC without a capacity argument: the reply area is sized from the data length.
// AES callers must supply data and a result buffer, while triple-DES callers may leave either out.
std::uint32_t by_cipher_mode(Cipher cipher, bool encrypt, std::uint32_t session, std::uint32_t request_mode,
                             std::uint32_t cipher_mode, OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                             std::uint64_t key_handle, const CryptoContext* context, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // For AES, missing arguments are reported before the length and mode checks. An unknown cipher
    // mode without an IV is therefore already refused here, with the same code it would get
    // further down.
    if (cipher == Cipher::Aes &&
        (!data || result_buffer == ReplyBuffer::Absent || (cipher_mode != kCipherModeEcb && !iv))) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (bad_request_mode(request_mode, context)) return ERR_INVALID_ARGUMENTS;
    // Length is tested before the cipher mode, so oversized data combined with an unknown mode
    // reports the length error.
    if (optional_size(data) > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if (cipher_mode != kCipherModeEcb && cipher_mode != kCipherModeCbc) return ERR_INVALID_ARGUMENTS;
    const bool cbc_mode = cipher_mode == kCipherModeCbc;
    // An IV passed along with ECB is neither checked nor sent; it is ignored, and the total below
    // leaves it out.
    if (cbc_mode && (!iv || iv->size() != iv_size(cipher))) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t length = optional_size(data);
    CryptoRequest request(cipher_opcode(cipher, encrypt), session, key_handle);
    if (cbc_mode) request.input(*iv);
    request.key_input();
    request.input(data);
    if (cipher == Cipher::Des3) {
      // The area is rounded up to whole 8-byte blocks while the second argument keeps the real
      // length: 13 bytes of data give an area of 16 with 13 valid.
      if (result_buffer == ReplyBuffer::Given) request.output(round_up(length, 8), length);
    } else if (encrypt && cbc_mode) {
      // Only AES CBC encryption rounds its reply area to 16, so 20 bytes of data give an area of
      // 32 with 20 valid. The other AES cases below use the data length as it is.
      request.output(round_up(length, 16), length);
    } else {
      request.output(length);
    }
    // The mode is sent multiplied by 8, so CBC gives 0 and ECB gives 16. For 32 bytes of AES data
    // the input total is 32 + 8 + 16 = 56 with CBC and 32 + 8 = 40 with ECB.
    request.set_params(static_cast<std::uint16_t>(cipher_mode * 8), 0, length + 8 + (cbc_mode ? iv_size(cipher) : 0),
                       request.outputs_total());
    return request.send(record, 0);
  });
}

// CTR has its own opcodes and works on any length up to the cipher limit, so there is no block
// check or rounding, and the reply area is as long as the data.
std::uint32_t ctr(bool encrypt, std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                  ReplyBuffer result_buffer, OptBytes counter_block, std::uint64_t key_handle,
                  const CryptoContext* context, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (bad_request_mode(request_mode, context)) return ERR_INVALID_ARGUMENTS;
    if (optional_size(data) > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if (!counter_block || counter_block->size() != 16) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t length = optional_size(data);
    // The only request built here with a fourth constructor argument; keep it when changing the
    // opcodes.
    CryptoRequest request(encrypt ? 0x018 : 0x118, session, key_handle, true);
    request.input(*counter_block);
    request.key_input();
    request.input(data);
    if (result_buffer == ReplyBuffer::Given) request.output(length);
    // The first parameter is the data length, which the limit of 0x7FF0 keeps within 16 bits. The
    // 24 is the 16-byte counter block plus the 8-byte key handle, so 100 bytes of data give a
    // total of 124.
    request.set_params(static_cast<std::uint16_t>(length), 0, length + 24, request.outputs_total());
    return request.send(record, 0);
  });
}

// The AAD-length block, the IV area and the AAD rounded up to 8 bytes.
void gcm_head(CryptoRequest& request, ByteSpan iv, const OptBytes& aad) {
  const std::uint32_t aad_length = optional_size(aad);
  std::array<std::uint8_t, 8> length_block{};
  put_be16(length_block, 0, static_cast<std::uint16_t>(aad_length));
  request.area_input(length_block, 8, 8);
  request.area_input(iv, 16, 16);
  request.key_input();
  // Empty AAD adds no area, which agrees with the totals because 0 rounds up to 0. An AAD of 13
  // bytes takes an area of 16 with 13 valid.
  if (aad_length != 0) request.area_input(*aad, round_up(aad_length, 8), aad_length);
}

// Two independent bits, merged by the callers into the second parameter: a 16-byte IV without data
// gives 0xC000, a 12-byte IV with data gives 0.
std::uint16_t gcm_flags(std::uint32_t iv_length, std::uint32_t data_length) {
  return static_cast<std::uint16_t>((iv_length == 16 ? 0x4000 : 0) | (data_length == 0 ? 0x8000 : 0));
}

}  // namespace

std::uint32_t Qox2Encrypt3Des2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                               std::uint64_t key_handle, const CryptoContext* context, encoded_request* record) {
  return cbc(Cipher::Des3, true, session, request_mode, data, result_buffer, result_capacity, iv, key_handle, context,
             record);
}
std::uint32_t Qox2Decrypt3Des2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                               std::uint64_t key_handle, const CryptoContext* context, encoded_request* record) {
  return cbc(Cipher::Des3, false, session, request_mode, data, result_buffer, result_capacity, iv, key_handle, context,
             record);
}
std::uint32_t Qox2EncryptAes2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                              ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                              std::uint64_t key_handle, const CryptoContext* context, encoded_request* record) {
  return cbc(Cipher::Aes, true, session, request_mode, data, result_buffer, result_capacity, iv, key_handle, context,
             record);
}
std::uint32_t Qox2DecryptAes2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                              ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                              std::uint64_t key_handle, const CryptoContext* context, encoded_request* record) {
  return cbc(Cipher::Aes, false, session, request_mode, data, result_buffer, result_capacity, iv, key_handle, context,
             record);
}

std::uint32_t Qox2Encrypt3DesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                          OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                          std::uint64_t key_handle, const CryptoContext* context,
                                          encoded_request* record) {
  return by_cipher_mode(Cipher::Des3, true, session, request_mode, cipher_mode, data, result_buffer, iv, key_handle,
                        context, record);
}
std::uint32_t Qox2Decrypt3DesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                          OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                          std::uint64_t key_handle, const CryptoContext* context,
                                          encoded_request* record) {
  return by_cipher_mode(Cipher::Des3, false, session, request_mode, cipher_mode, data, result_buffer, iv, key_handle,
                        context, record);
}
std::uint32_t Qox2EncryptAesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                         OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                         std::uint64_t key_handle, const CryptoContext* context,
                                         encoded_request* record) {
  return by_cipher_mode(Cipher::Aes, true, session, request_mode, cipher_mode, data, result_buffer, iv, key_handle,
                        context, record);
}
std::uint32_t Qox2DecryptAesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                         OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                         std::uint64_t key_handle, const CryptoContext* context,
                                         encoded_request* record) {
  return by_cipher_mode(Cipher::Aes, false, session, request_mode, cipher_mode, data, result_buffer, iv, key_handle,
                        context, record);
}

std::uint32_t Qox2Encrypt3DesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                 ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                 encoded_request* record) {
  return Qox2Encrypt3DesByCipherMode(session, request_mode, kCipherModeEcb, data, result_buffer, std::nullopt,
                                     key_handle, context, record);
}
std::uint32_t Qox2Decrypt3DesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                 ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                 encoded_request* record) {
  return Qox2Decrypt3DesByCipherMode(session, request_mode, kCipherModeEcb, data, result_buffer, std::nullopt,
                                     key_handle, context, record);
}
std::uint32_t Qox2EncryptAesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                encoded_request* record) {
  return Qox2EncryptAesByCipherMode(session, request_mode, kCipherModeEcb, data, result_buffer, std::nullopt,
                                    key_handle, context, record);
}
std::uint32_t Qox2DecryptAesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                encoded_request* record) {
  return Qox2DecryptAesByCipherMode(session, request_mode, kCipherModeEcb, data, result_buffer, std::nullopt,
                                    key_handle, context, record);
}

std::uint32_t Qox2EncryptAesCtr(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, OptBytes counter_block, std::uint64_t key_handle,
                                const CryptoContext* context, encoded_request* record) {
  return ctr(true, session, request_mode, data, result_buffer, counter_block, key_handle, context, record);
}
std::uint32_t Qox2DecryptAesCtr(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, OptBytes counter_block, std::uint64_t key_handle,
                                const CryptoContext* context, encoded_request* record) {
  return ctr(false, session, request_mode, data, result_buffer, counter_block, key_handle, context, record);
}

std::uint32_t Qox2EncryptAesGcmCommon(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                      std::uint32_t iv_length, std::uint64_t key_handle, OptBytes aad, OptBytes data,
                                      ReplyBuffer ciphertext_buffer, const std::uint64_t* ciphertext_capacity,
                                      ReplyBuffer tag_buffer, std::uint8_t external_iv, const CryptoContext* context,
                                      encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // The capacity pointer is required even without a ciphertext buffer. The tag buffer must be
    // there because the reply layout below includes the tag area unconditionally.
    if (bad_request_mode(request_mode, context) || !iv || ciphertext_capacity == nullptr ||
        tag_buffer == ReplyBuffer::Absent) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (optional_size(data) > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    // The declared IV length is checked, not the size of the span passed in. An external IV cannot
    // be combined with request mode 1.
    if ((iv_length != 12 && iv_length != 16) || (external_iv != 0 && request_mode == 1)) return ERR_INVALID_ARGUMENTS;
    if (optional_size(aad) > 0xFFFF) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t length = optional_size(data);
    CryptoRequest request(0x80E, session, key_handle);
    // With the external-IV flag only the IV's own bytes travel.
    gcm_head(request, external_iv != 0 ? iv->first(std::min<std::size_t>(iv->size(), iv_length)) : *iv, aad);
    if (length != 0) request.input(*data);
    // The reply areas are 2 bytes, 16 bytes, the ciphertext if wanted, and a final 16 bytes. Their
    // order is part of the layout, so the optional ciphertext has to stay between the two 16-byte
    // areas.
    request.output(2);
    request.output(16);
    std::uint32_t ciphertext = 0;
    if (ciphertext_buffer == ReplyBuffer::Given && length != 0) {
      // Taking the minimum in 64 bits keeps a huge capacity from being truncated, and the result
      // never exceeds length, so it fits 32 bits. With 100 bytes of data and a capacity of 64, the
      // area is 64.
      ciphertext = std::min<std::uint64_t>(length, *ciphertext_capacity);
      request.output(ciphertext);
    }
    request.output(16);
    // Bit 15 is free for the external-IV flag because length is at most 0x7FF0: 32 bytes with the
    // flag give 0x8020. The 34 is the fixed reply areas, 2 + 16 + 16, and ciphertext stays 0 when
    // its area was not added.
    request.set_params(static_cast<std::uint16_t>(length | (external_iv != 0 ? 0x8000 : 0)),
                       static_cast<std::uint16_t>(0x21 | gcm_flags(iv_length, length)),
                       32 + round_up(optional_size(aad), 8) + length, 34 + ciphertext);
    return request.send(record, 0);
  });
}

std::uint32_t Qox2EncryptAesGcm2(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint64_t key_handle, OptBytes aad, OptBytes data, ReplyBuffer ciphertext_buffer,
                                 const std::uint64_t* ciphertext_capacity, ReplyBuffer tag_buffer,
                                 const CryptoContext* context, encoded_request* record) {
  // Fixes a 12-byte IV length and clears the external-IV flag, so the IV span is passed on whole.
  return Qox2EncryptAesGcmCommon(session, request_mode, iv, 12, key_handle, aad, data, ciphertext_buffer,
                                 ciphertext_capacity, tag_buffer, 0, context, record);
}

std::uint32_t Qox2DecryptAesGcmCommon(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                      std::uint32_t iv_length, std::uint64_t key_handle, OptBytes aad,
                                      OptBytes ciphertext, OptBytes tag, ReplyBuffer plaintext_buffer,
                                      const std::uint64_t* plaintext_capacity, const CryptoContext* context,
                                      encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (bad_request_mode(request_mode, context) || plaintext_capacity == nullptr) return ERR_INVALID_ARGUMENTS;
    if (optional_size(ciphertext) > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if ((iv_length != 12 && iv_length != 16) || !iv || optional_size(aad) > 0xFFFF) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t tag_length = optional_size(tag);
    // Tag problems have their own error code. Refusing an empty tag also protects the dereference
    // and the subtraction below.
    if (tag_length == 0 || tag_length % 4 != 0 || tag_length > 0xFFFF) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t length = optional_size(ciphertext);
    CryptoRequest request(0x90E, session, key_handle);
    // Unlike encryption, decryption always cuts the IV to the declared length: a 16-byte span with
    // iv_length 12 contributes its first 12 bytes.
    gcm_head(request, iv->first(std::min<std::size_t>(iv->size(), iv_length)), aad);
    if (length != 0) request.input(*ciphertext);
    // The tag follows the ciphertext as an input of its own and is counted in the total, which
    // encryption has no counterpart for.
    request.input(*tag);
    if (plaintext_buffer == ReplyBuffer::Given) request.output(static_cast<std::uint16_t>(*plaintext_capacity));
    // The tag length is encoded as 2 * length - 8: a 16-byte tag gives 24, and with 0x20 set 0x38.
    // The smallest accepted tag, 4 bytes, gives 0, so the unsigned subtraction cannot wrap.
    request.set_params(static_cast<std::uint16_t>(length),
                       static_cast<std::uint16_t>(((2 * tag_length - 8) | 0x20) | gcm_flags(iv_length, length)),
                       32 + round_up(optional_size(aad), 8) + length + tag_length, request.outputs_total());
    return request.send(record, 0);
  });
}

std::uint32_t Qox2DecryptAesGcm2(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint64_t key_handle, OptBytes aad, OptBytes ciphertext, OptBytes tag,
                                 ReplyBuffer plaintext_buffer, const std::uint64_t* plaintext_capacity,
                                 const CryptoContext* context, encoded_request* record) {
  return Qox2DecryptAesGcmCommon(session, request_mode, iv, 12, key_handle, aad, ciphertext, tag, plaintext_buffer,
                                 plaintext_capacity, context, record);
}

// The first matching row wins. Rows are bound by reference, so the returned view does not point
// into a loop copy. Qox2MacCommon takes an empty result to mean that no initial-value area is
// sent.
ByteSpan hmac_initial_hash_value(std::uint32_t hash_kind) {
  // The row of a digest the HSM knows by this number says what its MAC
  // carries (support/openssl/sha_digests.hpp); any other number carries none.
  for (const support::ShaDigest& row : support::kShaDigests) {
    if (row.hsm && row.hsm->vendor_hash_id == hash_kind) return row.hsm->hmac_initial_value;
  }
  return {};
}

std::uint32_t Qox2MacCommon(std::uint32_t session, std::uint32_t request_mode, std::uint32_t mac_kind,
                            std::uint32_t hash_kind, std::uint64_t key_handle, OptBytes data, ReplyBuffer mac_buffer,
                            const CryptoContext* context, encoded_request* record, bool probe) {
  return detail::guarded([&]() -> std::uint32_t {
    // Kinds above 1 are refused here, so the else branch below can only mean HMAC.
    if (bad_request_mode(request_mode, context) || mac_kind > 1) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t length = optional_size(data);
    std::uint32_t mac_length = 0;
    ByteSpan initial_value;
    if (mac_kind == kMacKindCmac) {
      if (length > kMaxMacData) return ERR_INCORRECT_ARG_LENGTH;
      mac_length = 16;
      // Overwrites the parameter itself, so the caller's hash number is ignored for CMAC and the
      // request carries the fixed one.
      hash_kind = kCmacHashKind;
    } else {
      // MD5 is turned away before its digest length is looked up. The data limit and the error
      // code for exceeding it both differ from the CMAC branch.
      if (hash_kind == static_cast<std::uint32_t>(HashType::MD5_TYPE)) return ERR_INVALID_ARGUMENTS;
      if (length > 0xFFFF) return ERR_INVALID_ARGUMENTS;
      mac_length = hash_digest_length(hash_kind);
      initial_value = hmac_initial_hash_value(hash_kind);
    }
    CryptoRequest request(kOpcodeMac, session, key_handle);
    // When there is an initial value it goes before the key, and its size is added to the input
    // total below.
    if (!initial_value.empty()) request.input(initial_value);
    request.key_input();
    // Data that is present but empty still adds an input; absent data adds none.
    if (data) request.input(*data);
    if (mac_buffer == ReplyBuffer::Given) request.output(mac_length, 24);
    // The parameter is 8 for a MAC and 10 for a key probe. The reply total is given as mac_length
    // directly, so the 24 passed to output plays no part in it. A CMAC over 100 bytes has an input
    // total of 8 + 0 + 100 = 108 and a reply total of 16.
    request.set_params(probe ? 10 : 8, static_cast<std::uint16_t>(hash_kind),
                       8 + static_cast<std::uint32_t>(initial_value.size()) + length,
                       mac_buffer == ReplyBuffer::Given ? mac_length : 0);
    return request.send(record, 0);
  });
}

std::uint32_t Qox2Mac(std::uint32_t session, std::uint32_t request_mode, std::uint32_t mac_kind,
                      std::uint32_t hash_kind, std::uint64_t key_handle, OptBytes data, ReplyBuffer mac_buffer,
                      const CryptoContext* context, encoded_request* record) {
  // Absent data is what counts: an empty span that is present makes this an ordinary MAC request,
  // not a probe.
  const bool probe = !data && mac_buffer == ReplyBuffer::Absent;
  return Qox2MacCommon(session, request_mode, mac_kind, hash_kind, key_handle, data, mac_buffer, context, record,
                       probe);
}

std::uint32_t Qox2Hmac(std::uint32_t session, std::uint32_t request_mode, std::uint32_t hash_kind,
                       std::uint64_t key_handle, OptBytes data, ReplyBuffer mac_buffer, const CryptoContext* context,
                       encoded_request* record) {
  // Never marks a probe, so a call with neither data nor MAC buffer still sends 8, where Qox2Mac
  // would send 10.
  return Qox2MacCommon(session, request_mode, kMacKindHmac, hash_kind, key_handle, data, mac_buffer, context, record,
                       false);
}

std::uint32_t Qox2MacVerify(std::uint32_t session, std::uint32_t request_mode, std::uint32_t mac_kind,
                            std::uint32_t /*hash_kind*/, std::uint64_t key_handle, OptBytes data,
                            std::uint16_t mac_length, OptBytes mac, const CryptoContext* context,
                            encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (bad_request_mode(request_mode, context) || mac_kind != kMacKindCmac) return ERR_INVALID_ARGUMENTS;
    // Data without a MAC is refused, and a given MAC must be exactly mac_length bytes. A MAC of 16
    // bytes with mac_length 8 fails, for instance.
    if (mac_length > 16 || (data && !mac) || (mac && mac->size() != mac_length)) return ERR_INVALID_ARGUMENTS;
    if (optional_size(data) > kMaxMacData) return ERR_INCORRECT_ARG_LENGTH;
    CryptoRequest request(kOpcodeMac, session, key_handle);
    request.be64_input(mac_length);
    // The MAC area is 16 bytes even for a shorter or absent MAC, so the areas after it keep their
    // position; the real length travels in the 8-byte field before it.
    request.area_input(mac ? *mac : ByteSpan{}, 16, 16);
    request.key_input();
    if (data) request.input(*data);
    // These are the generation codes plus 1: 9 verifies and 11 probes the key. The 32 is the
    // 8-byte length field, the 16-byte MAC area and the 8-byte key handle, so 20 bytes of data
    // give 52. No output is declared, hence the reply total of 0.
    request.set_params(mac ? 9 : 11, static_cast<std::uint16_t>(kCmacHashKind), optional_size(data) + 32, 0);
    return request.send(record, 0);
  });
}

}  // namespace quillon::wire
