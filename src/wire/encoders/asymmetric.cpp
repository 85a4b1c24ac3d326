/*
 * Builds the requests for RSA, ECDSA, curve point multiplication and random bytes; replies are not
 * read here. An entry typically checks its arguments, picks an opcode, adds inputs and outputs,
 * sets the parameters and hands the record to `send`, all inside `detail::guarded`. The order in
 * which inputs are added is part of the request format, since the serializer writes them in that
 * order and without names. Outputs only reserve reply space. The PKCS#1 v1.5 and OAEP entries are
 * thin wrappers that pick the variant of a shared worker by a flag.
 */
#include "wire/encoders/asymmetric.hpp"

#include "wire/encoders/arguments.hpp"
#include "wire/encoders/crypto_request.hpp"
#include "wire/encoders/key_object.hpp"

#include <algorithm>
#include <array>

namespace quillon::wire {
namespace {

using codes::ERR_ILLEGAL_BLOCK_TYPE;
using codes::ERR_ILLEGAL_INPUT_LENGTH;
using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_UNSUPPORTED_INPUT_LENGTH;
using detail::CryptoRequest;
using detail::round_up;

// Largest prime length the ECDSA entries accept, and in `Qox2ECDSAVerify2` the largest digest too.
// It is a multiple of 8, so rounding an accepted length up to 8 cannot exceed it.
constexpr std::size_t kArea = 80;

// Reads through the pointer unchecked, so callers must have refused a null length first. Only the
// low 16 bits are kept.
std::uint16_t capacity_of(const std::uint64_t* length) {
  return static_cast<std::uint16_t>(*length);
}

// The RSA reply: the 2-byte length field, then the result area when given.
void rsa_outputs(CryptoRequest& request, ReplyBuffer result_buffer, std::uint16_t capacity) {
  // Reserved even when the result area is absent, so such a request still has one output. With a
  // 256-byte capacity the two areas come to 258 bytes.
  request.output(2);
  if (result_buffer == ReplyBuffer::Given) request.output(capacity);
}

}  // namespace

// An absent digest has length 0 and therefore passes. `Qox2ECDSAVerify2` refuses a missing digest
// with a check of its own, while `Qox2ECDSASign2` sends an empty area for it.
bool is_valid_hashlen(std::uint64_t length) {
  const auto n = static_cast<std::uint16_t>(length);
  // No digest, MD5's (or a CMAC's) 16 bytes, or a SHA digest's length.
  return n == 0 || n == 16 || support::is_sha_digest_length(n);
}

// Worker for both PKCS#1 v1.5 encrypt entries. `private_flag` changes nothing but the opcode;
// `pad_flag` ends up in the top bit of the first parameter, which stays 0 through the two wrappers
// because both pass 0.
std::uint32_t Qox2Pkcs1v15EncCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                    std::uint32_t block_type, OptBytes data, ReplyBuffer result_buffer,
                                    const std::uint64_t* result_length, const CryptoContext* context,
                                    encoded_request* record, std::uint8_t private_flag, std::uint8_t pad_flag) {
  return detail::guarded([&]() -> std::uint32_t {
    // Mode and context take part in this check only; neither is written into the request. The null
    // test on `result_length` must stay ahead of `capacity_of`, which reads through it.
    if ((request_mode == 1 && context == nullptr) || result_length == nullptr) return ERR_INVALID_ARGUMENTS;
    if (block_type > 1) return ERR_ILLEGAL_BLOCK_TYPE;
    if (pad_flag == 1 && block_type == 1) return ERR_INVALID_ARGUMENTS;
    // The data length has to fit 16-bit fields. The entries and the other input share the body's
    // 16-bit length with it, so sizes just under this limit are still refused by the serializer.
    if (optional_size(data) > 0xFFFF) return ERR_INVALID_ARGUMENTS;
    CryptoRequest request(private_flag != 0 ? 0x402 : 0x302, session, key_handle);
    request.key_input();
    request.input(data);
    rsa_outputs(request, result_buffer, capacity_of(result_length));
    // Comes after `rsa_outputs` because `outputs_total` has to see the outputs already added. With
    // `pad_flag` 1 the first parameter is 0x8000.
    request.set_params(static_cast<std::uint16_t>(pad_flag << 15), static_cast<std::uint16_t>(block_type),
                       optional_size(data) + 8, request.outputs_total());
    return request.send(record, 1);
  });
}

std::uint32_t Qox2Pkcs1v15Enc2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t block_type, OptBytes data, ReplyBuffer result_buffer,
                               const std::uint64_t* result_length, const CryptoContext* context,
                               encoded_request* record) {
  return Qox2Pkcs1v15EncCommon(session, request_mode, key_handle, block_type, data, result_buffer, result_length,
                               context, record, 0, 0);
}

std::uint32_t Qox2Pkcs1v15CrtEnc2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                  std::uint32_t block_type, OptBytes data, ReplyBuffer result_buffer,
                                  const std::uint64_t* result_length, const CryptoContext* context,
                                  encoded_request* record) {
  return Qox2Pkcs1v15EncCommon(session, request_mode, key_handle, block_type, data, result_buffer, result_length,
                               context, record, 1, 0);
}

namespace {

// Worker for both PKCS#1 v1.5 decrypt entries. Besides the opcode, `private_key` changes how
// absent data fails: the private form refuses it at once, the public form builds the request and
// lets the serializer refuse it.
std::uint32_t pkcs1v15_decrypt(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data,
                               ReplyBuffer result_buffer, std::uint32_t sub_type_selector,
                               const std::uint16_t* result_length, const CryptoContext* context,
                               encoded_request* record, bool private_key) {
  return detail::guarded([&]() -> std::uint32_t {
    if (request_mode == 1 && context == nullptr) return ERR_INVALID_ARGUMENTS;
    if (block_type > 1) return ERR_ILLEGAL_BLOCK_TYPE;
    if (result_length == nullptr || (private_key && !data)) return ERR_INVALID_ARGUMENTS;
    // The selector's other value asks for a reply form this client never reads.
    if (sub_type_selector != 0) return ERR_INVALID_ARGUMENTS;
    // The modulus length picks the low byte of the opcode, and the key kind the high byte. A
    // 256-byte modulus gives 0x102 for a public key and 0x202 for a private one; a 128-byte
    // modulus gives 0x104 and 0x204. Lengths below 17 or above 512 are refused before the data
    // size is compared, so they report the length error.
    std::uint16_t size_code = 0;
    if (modulus_length >= 17 && modulus_length <= 128) {
      size_code = 4;
    } else if (modulus_length >= 129 && modulus_length <= 512) {
      size_code = 2;
    } else {
      return ERR_ILLEGAL_INPUT_LENGTH;
    }
    // The data input is the modulus length; other data cannot be sent.
    if (data && data->size() != modulus_length) return ERR_INVALID_ARGUMENTS;
    const auto opcode = static_cast<std::uint16_t>(((private_key ? 2 : 1) << 8) | size_code);
    CryptoRequest request(opcode, session, key_handle);
    request.key_input();
    // Absent data leaves an absent input of the modulus length, which the
    // serializer refuses.
    if (data) {
      request.input(*data);
    } else {
      request.absent_input(modulus_length);
    }
    rsa_outputs(request, result_buffer, *result_length);
    // The modulus length is sent twice, bare as the first parameter and with 8 added as the input
    // length: 256 and 264 for a 256-byte modulus.
    request.set_params(modulus_length, static_cast<std::uint16_t>(block_type), modulus_length + 8u,
                       request.outputs_total());
    return request.send(record, 1);
  });
}

}  // namespace

std::uint32_t Qox2Pkcs1v15Dec2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data,
                               ReplyBuffer result_buffer, std::uint32_t sub_type_selector,
                               const std::uint16_t* result_length, const CryptoContext* context,
                               encoded_request* record) {
  return pkcs1v15_decrypt(session, request_mode, key_handle, block_type, modulus_length, data, result_buffer,
                          sub_type_selector, result_length, context, record, false);
}

std::uint32_t Qox2Pkcs1v15CrtDec2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                  std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data,
                                  ReplyBuffer result_buffer, std::uint32_t sub_type_selector,
                                  const std::uint16_t* result_length, const CryptoContext* context,
                                  encoded_request* record) {
  return pkcs1v15_decrypt(session, request_mode, key_handle, block_type, modulus_length, data, result_buffer,
                          sub_type_selector, result_length, context, record, true);
}

namespace {

// Worker for OAEP in both directions. Its two opcodes also serve the PSS and raw RSA entries, so
// the operation is told apart by the parameters and not by the opcode; a wrong bit there asks for
// a different operation.
std::uint32_t oaep(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle, std::uint32_t padding,
                   std::uint32_t hash, std::uint8_t private_flag, OptBytes data, ReplyBuffer result_buffer,
                   const std::uint64_t* result_length, std::uint32_t sub_type_selector, const CryptoContext* context,
                   encoded_request* record, bool encrypt) {
  return detail::guarded([&]() -> std::uint32_t {
    if ((request_mode == 1 && context == nullptr) || padding != 2 || result_length == nullptr) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (sub_type_selector != 0 || optional_size(data) > 0xFFFF) return ERR_INVALID_ARGUMENTS;
    CryptoRequest request(private_flag != 0 ? 0x804 : 0x004, session, key_handle);
    request.key_input();
    request.input(data);
    rsa_outputs(request, result_buffer, capacity_of(result_length));
    // The low two bits repeat the padding number, the hash code sits above them, and bit 15 marks
    // encryption. Hash code 1 gives 0x8006 to encrypt and 0x0006 to decrypt.
    const auto param2 = static_cast<std::uint16_t>((hash << 2) | 2 | (encrypt ? 0x8000 : 0));
    // Decryption also sends the ciphertext length as the first parameter, where encryption sends
    // 0: 256 bytes of ciphertext give 256 there and 264 as the input length.
    request.set_params(encrypt ? 0 : static_cast<std::uint16_t>(optional_size(data)), param2, optional_size(data) + 8,
                       request.outputs_total());
    return request.send(record, 1);
  });
}

}  // namespace

std::uint32_t Qox2Pkcs1v22Enc2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t padding, std::uint32_t hash, std::uint8_t private_flag, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_length,
                               const CryptoContext* context, encoded_request* record) {
  // The encrypt entry has no selector argument, so it passes the 0 that the worker insists on.
  return oaep(session, request_mode, key_handle, padding, hash, private_flag, data, result_buffer, result_length, 0,
              context, record, true);
}

std::uint32_t Qox2Pkcs1v22Dec2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t padding, std::uint32_t hash, std::uint8_t private_flag, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_length,
                               std::uint32_t sub_type_selector, const CryptoContext* context, encoded_request* record) {
  return oaep(session, request_mode, key_handle, padding, hash, private_flag, data, result_buffer, result_length,
              sub_type_selector, context, record, false);
}

// PSS signing over a finished digest. It follows the OAEP layout with padding number 3, so hash
// code 1 gives a second parameter of 0x8007. `salt_length` is ignored when `salt_flag` is 0.
std::uint32_t Qox2Pkcs1v22SignWithSalt(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                       std::uint32_t padding, std::uint32_t hash, std::uint8_t private_flag,
                                       OptBytes digest, std::uint8_t salt_flag, std::uint32_t salt_length,
                                       ReplyBuffer result_buffer, const std::uint64_t* result_length,
                                       const CryptoContext* context, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if ((request_mode == 1 && context == nullptr) || padding != 3 || result_length == nullptr) {
      return ERR_INVALID_ARGUMENTS;
    }
    // An absent digest counts as length 0 in this comparison, so it is refused whenever the hash
    // has a nonzero output length.
    if (optional_size(digest) != hash_digest_length(hash)) return ERR_INVALID_ARGUMENTS;
    CryptoRequest request(private_flag != 0 ? 0x804 : 0x004, session, key_handle);
    // The salt length is an optional extra input and goes ahead of the key. Bit 15 of the first
    // parameter announces it and the input length grows by 8, so these three places must change
    // together: a 32-byte digest gives 48 with the salt length and 40 without.
    if (salt_flag != 0) request.be64_input(salt_length);
    request.key_input();
    request.input(digest);
    rsa_outputs(request, result_buffer, capacity_of(result_length));
    request.set_params(salt_flag != 0 ? 0x8000 : 0, static_cast<std::uint16_t>((hash << 2) | 0x8003),
                       optional_size(digest) + (salt_flag != 0 ? 16 : 8), request.outputs_total());
    return request.send(record, 1);
  });
}

// PSS verification, with the public opcode only. Mode 1 is refused outright, whatever the context,
// and the second parameter lacks the 0x8000 that signing sets.
std::uint32_t Qox2Pkcs1v22VerifyWithSalt2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                          std::uint32_t padding, std::uint32_t hash, OptBytes digest,
                                          std::uint8_t salt_flag, std::uint32_t salt_length, OptBytes signature,
                                          const CryptoContext* /*context*/, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (request_mode == 1 || padding != 3 || !signature || !digest) return ERR_INVALID_ARGUMENTS;
    // The signature is limited to 15 bits because its length shares the first parameter with the
    // salt flag in bit 15: 256 bytes with a salt length become 0x8100.
    if (digest->size() != hash_digest_length(hash) || signature->size() > 0x7FFF) return ERR_INVALID_ARGUMENTS;
    CryptoRequest request(0x004, session, key_handle);
    if (salt_flag != 0) request.be64_input(salt_length);
    request.key_input();
    // The signature goes before the digest, the reverse of the argument order.
    request.input(signature);
    request.input(digest);
    request.output(2);
    // A fixed area, as this entry takes no reply buffer or capacity from the caller.
    request.output(512);
    const auto signature_length = static_cast<std::uint16_t>(signature->size());
    request.set_params(static_cast<std::uint16_t>(signature_length | (salt_flag != 0 ? 0x8000 : 0)),
                       static_cast<std::uint16_t>((hash << 2) | 3),
                       signature_length + optional_size(digest) + (salt_flag != 0 ? 16 : 8), request.outputs_total());
    return request.send(record, 1);
  });
}

// Raw RSA, marked by a second parameter of 0. No 2-byte length output is reserved, unlike in the
// padded operations, and `output_length` bytes are reserved whether or not the caller gives a
// buffer.
std::uint32_t Qox2ModExpWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                     std::uint8_t private_flag, OptBytes data, std::uint16_t output_length,
                                     ReplyBuffer /*result_buffer*/, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // Mode 1 needs a context, which this entry cannot take.
    if (request_mode == 1 || optional_size(data) > 0xFFFF) return ERR_INVALID_ARGUMENTS;
    CryptoRequest request(private_flag != 0 ? 0x804 : 0x004, session, key_handle);
    request.key_input();
    request.input(data);
    request.output(output_length);
    request.set_params(output_length, 0, optional_size(data) + 8, output_length);
    return request.send(record, 0);
  });
}

std::uint32_t Qox2ECDSASign2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                             OptBytes auxiliary, const std::uint16_t* prime_length, OptBytes digest,
                             ReplyBuffer first_half, ReplyBuffer second_half, const CryptoContext* context,
                             encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (prime_length == nullptr || *prime_length > kArea) return ERR_INVALID_ARGUMENTS;
    if (!is_valid_hashlen(optional_size(digest))) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if (request_mode == 1 && context == nullptr) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t prime = *prime_length;
    const std::uint32_t digest_length = optional_size(digest);
    // Areas are sent in multiples of 8 while the true length travels beside them: a 66-byte prime
    // takes 72 bytes, a 20-byte digest 24.
    const std::uint32_t p = round_up(prime, 8), d = round_up(digest_length, 8);
    CryptoRequest request(0x601E, session, key_handle);
    // Packs both true lengths into one value: prime 66 and digest 64 give 0x420040. The verify
    // entry sends the digest length alone here.
    request.be64_input((static_cast<std::uint64_t>(prime) << 16) | digest_length);
    // An auxiliary value longer than the prime is cut to its first `prime` bytes; an absent one
    // becomes an empty span.
    request.area_input(auxiliary ? auxiliary->first(std::min<std::size_t>(auxiliary->size(), prime)) : ByteSpan{}, p,
                       prime);
    request.key_input();
    request.area_input(digest ? *digest : ByteSpan{}, d, digest_length);
    request.output(2);
    if (first_half == ReplyBuffer::Given) request.output(p, prime);
    if (second_half == ReplyBuffer::Given) request.output(p, prime);
    // The output length counts both halves even if one was not given, so it can exceed the outputs
    // reserved above. For a 32-byte prime and digest the input length is 80 and the output length
    // 66.
    request.set_params(static_cast<std::uint16_t>(prime << 8), 0, p + d + 16, 2 + 2 * p);
    return request.send(record, 1);
  });
}

std::uint32_t Qox2ECDSAVerify2(std::uint32_t session, std::uint32_t request_mode, std::uint16_t prime_length,
                               std::uint64_t key_handle, OptBytes digest, OptBytes r, OptBytes s,
                               std::uint8_t probe_flag, const CryptoContext* context, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!is_valid_hashlen(optional_size(digest))) return ERR_UNSUPPORTED_INPUT_LENGTH;
    // A nonzero `probe_flag` lifts these presence checks, so a probe may omit digest, `r` and `s`,
    // which then go out as empty areas. The size limits below still apply to it.
    if (probe_flag == 0 && (prime_length == 0 || !digest || !r || !s || (request_mode == 1 && context == nullptr))) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (prime_length > kArea || optional_size(digest) > kArea) return codes::ERR_INVALID_MEMCPY_OP;
    const std::uint32_t prime = prime_length;
    const std::uint32_t digest_length = optional_size(digest);
    // Each half holds at most the field length.
    if (optional_size(r) > prime || optional_size(s) > prime) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t p = round_up(prime, 8), d = round_up(digest_length, 8);
    CryptoRequest request(0x701E, session, key_handle);
    request.be64_input(digest_length);
    // `s` is added before `r`, the reverse of the argument order; swapping the two lines would
    // exchange the halves in the request.
    request.area_input(s ? *s : ByteSpan{}, p, prime);
    request.area_input(r ? *r : ByteSpan{}, p, prime);
    request.key_input();
    request.area_input(digest ? *digest : ByteSpan{}, d, digest_length);
    // No output is reserved, hence the output length of 0. Prime 66 and digest 64 give an input
    // length of 2 * 72 + 64 + 16 = 224.
    request.set_params(static_cast<std::uint16_t>(prime << 8), 0, 2 * p + d + 16, 0);
    return request.send(record, 0);
  });
}

// Bytes in one coordinate for a curve id. 0 means the id is unknown, which the point
// multiplication entry turns into a refusal, so a new curve must be added here before it can be
// used.
std::uint32_t point_mul_field_length(std::uint32_t curve_id) {
  switch (curve_id) {
    case 0:
    case 16:
    case 32: return 24;
    case 1:
    case 17:
    case 33: return 28;
    case 2:
    case 18:
    case 34:
    case 50:
    case 130:
    case 258: return 32;
    case 3:
    case 19: return 48;
    case 4: return 66;
    case 5:
    case 133: return 56;
    case 7:
    case 23: return 40;
    case 8:
    case 24: return 64;
    case 22: return 20;
    default: return 0;
  }
}

std::uint32_t Qox2PointMulWithScalarOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint32_t curve_id,
                                          OptBytes auxiliary, std::uint64_t key_handle, OptBytes point_x,
                                          OptBytes point_y, ReplyBuffer result_x, ReplyBuffer result_y,
                                          const CryptoContext* /*context*/, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    const std::uint32_t field = point_mul_field_length(curve_id);
    if (field == 0 || request_mode == 1) return ERR_INVALID_ARGUMENTS;
    if (!point_x || !auxiliary || result_x == ReplyBuffer::Absent) return ERR_INVALID_ARGUMENTS;
    // Ids below 128 need both coordinates in and out. The larger ids in the table (130, 133 and
    // 258) may leave out y.
    if (curve_id < 128 && (!point_y || result_y == ReplyBuffer::Absent)) return ERR_INVALID_ARGUMENTS;
    // Coordinates and operand are one field element each.
    if (point_x->size() != field || auxiliary->size() != field || (point_y && point_y->size() != field)) {
      return ERR_INVALID_ARGUMENTS;
    }
    const std::uint32_t p = round_up(field, 8);
    // Ids from 128 up change the opcode: 18 keeps 0x201E, 130 gives 0x241E and 258 gives 0x281E.
    CryptoRequest request(static_cast<std::uint16_t>(0x201E | ((curve_id >> 7) << 10)), session, key_handle);
    request.area_input(*point_x, p, field);
    if (point_y) {
      request.area_input(*point_y, p, field);
    } else {
      // A single byte of 1 takes the place of a missing y, so the key and operand keep their
      // positions among the inputs. Static storage keeps the span valid beyond this block.
      static constexpr auto kNoY = std::to_array<std::uint8_t>({1});
      request.input(ByteSpan(kNoY));
    }
    request.key_input();
    request.area_input(*auxiliary, p, field);
    request.output(p, field);
    if (result_y == ReplyBuffer::Given) request.output(p, field);
    // The id is split over two parameters: the low four bits go here, the next four into the top
    // bits of `param2`. Id 18 gives 2 and 0x2000. Id 130 gives 66 and 0, because its bit 7 is
    // shifted out of the 16-bit value and is marked by the added 64 instead.
    const auto param1 = static_cast<std::uint16_t>((curve_id & 15) + (curve_id >= 128 && curve_id <= 255 ? 64 : 0));
    const auto param2 = static_cast<std::uint16_t>(((curve_id >> 4) & 15) << 13);
    request.set_params(param1, param2, 3 * p + 8, 2 * p);
    return request.send(record, 0);
  });
}

std::uint32_t GenerateFipsRandom(std::uint32_t session, ReplyBuffer /*result_buffer*/, std::uint32_t length,
                                 encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // Uses the plain builder, as there is no key to name, and so masks the session handle itself.
    // The request has one output and no inputs.
    detail::RequestBuilder request(5, detail::mask_session(session), 120, 2);
    request.output(length);
    auto& d = request.descriptor();
    d.param1 = 0;
    d.input_length = 0;
    // Both fields keep the low 16 bits of the length; for a larger request the serializer puts the
    // upper bits of the output total into the header.
    d.param2 = d.output_length = static_cast<std::uint16_t>(length);
    return request.send(record);
  });
}

}  // namespace quillon::wire
