/*
 * Turns hash, HMAC, random and DRBG calls into single HSM requests and keeps no state between
 * them. A public call checks its arguments, builds a Request, appends inputs and outputs in a
 * fixed order, sets the descriptor parameters and ends in finish, which fills in the totals and
 * sends. In multipart work the caller carries the context handle and hash id from start through
 * the updates to finish. The sign and verify forms of HMAC share common functions and differ in a
 * verify argument. The DRBG calls use the same opcode as the random call and are told apart by
 * param2.
 */
#include "request_lib/hashing.hpp"

#include "request_lib/common_values.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/encoders/symmetric.hpp"
#include "wire/return_values.hpp"

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_ARGUMENTS;
using request_lib::Request;

// Returned by the DRBG calls for a zero or misaligned context; the hash and HMAC calls answer a
// zero context with ERR_INVALID_ARGUMENTS.
constexpr std::uint32_t kIllegalContext = 0x40000184;
// Qox2DrbgGenerate turns this code into 0; the other calls pass it through unchanged.
constexpr std::uint32_t kEmptyGeneration = 326;

// Accepts ids 1 to 11. Id 1 passes here, so the calls that do not take it (the one-shot hash and
// the HMAC calls) test for it separately.
bool known_hash(std::uint32_t hash) {
  return hash >= 1 && hash <= 11;
}

// The FIPS 180-4 initial value of SHA-512, the DRBG's second input.
ByteSpan sha512_initial_value() {
  return hmac_initial_hash_value(5);
}

// The DMA mode (always 0 here) stays out of the opcode and the descriptor.
Request crypto_request(std::uint16_t opcode, std::uint32_t session, std::uint16_t sub_type) {
  return Request(opcode, request_lib::mask_session(session), request_lib::kCryptoTimeout, sub_type);
}

// False for both an absent and an empty span. The multipart calls use it to leave out the data
// entry altogether instead of adding one of size 0.
bool has_data(const OptBytes& data) {
  return data && !data->empty();
}

// The initial-value input of the hash requests: the value for 4 to 6, an
// empty entry for 7 to 11.
void hash_initial_value(Request& request, std::uint32_t hash) {
  // Ids 1 to 3 get no entry at all, which differs from the empty entry: id 2 leaves the data as
  // the first input, while id 8 makes it the second.
  if (hash >= 4 && hash <= 11) request.input(hmac_initial_hash_value(hash), 0);
}

// Last step of every request here. It must run after all inputs and outputs are added, because the
// descriptor totals are read from the request at this point.
std::uint32_t finish(Request& request, std::uint32_t request_mode, std::uint32_t* request_id) {
  auto& d = request.descriptor();
  d.input_length = static_cast<std::uint16_t>(request.inputs_total());
  d.output_length = static_cast<std::uint16_t>(request.outputs_total());
  // Any non-zero mode becomes 1 in the second argument, while the third passes the mode on
  // unchanged.
  const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
  // The id is stored before the code is examined, so the location is written even when the send
  // failed. Argument errors return earlier and leave it untouched.
  if (request_id != nullptr) *request_id = request.request_id();
  return request.code_or_result(code);
}

// Overwrites all three fields together, so calls without a context, such as the one-shot hash,
// pass 0 explicitly.
void set_params(Request& request, std::uint16_t param1, std::uint16_t param2, std::uint64_t context) {
  auto& d = request.descriptor();
  d.param1 = param1;
  d.param2 = param2;
  d.context_handle = context;
}

// The 8-byte DRBG option block and the SHA-512 initial value.
void drbg_head(Request& request, std::size_t additional, std::size_t entropy, std::uint8_t flag) {
  // Bytes 0-1 hold the additional-input length, 2-3 the entropy length and 7 the flag; bytes 4 to
  // 6 are not written here. With 16 additional bytes, 32 of entropy and flag 1, the block starts
  // 00 10 00 20 and ends in 01.
  auto block = request.block(8, 8);
  put_be16(block, 0, static_cast<std::uint16_t>(additional));
  put_be16(block, 2, static_cast<std::uint16_t>(entropy));
  block[7] = flag;
  request.input(sha512_initial_value(), 64);
}

// Maps an absent span to 0, so the DRBG calls treat absent and empty inputs alike.
std::size_t hashing_input_size(const OptBytes& bytes) {
  return bytes ? bytes->size() : 0;
}

}  // namespace

// With bit 63 clear, 0x18 passes because 24 is a multiple of 8. With bit 63 set,
// 0x8000000000000008 fails (remainder 8 modulo 16) and 0x8000000000000010 passes. Zero also
// passes, so callers must test for it themselves.
bool is_valid_context_handle(std::uint64_t context) {
  return (context >> 63) != 0 ? context % 16 == 0 : context % 8 == 0;
}

// Hashes the whole message in one request, with context 0 because nothing carries over to a later
// call.
std::uint32_t Qox2Hash(std::uint32_t session, std::uint32_t request_mode, std::uint32_t hash, OptBytes data,
                       OptOut digest, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!digest || missing_request_id(request_mode, request_id) || hash == 1 || !known_hash(hash)) {
      return ERR_INVALID_ARGUMENTS;
    }
    auto request = crypto_request(0x606, session, 1);
    hash_initial_value(request, hash);
    // The data entry is added even when data is absent, as an empty span of size 0, so hashing an
    // empty message is a valid call.
    request.input(data.value_or(ByteSpan{}), static_cast<std::uint32_t>(hashing_input_size(data)), 0);
    // The output length follows from the hash id, not from the size of the caller's buffer.
    request.output(digest, hash_digest_length(hash), 24);
    set_params(request, 0, static_cast<std::uint16_t>(hash), 0);
    return finish(request, request_mode, request_id);
  });
}

// Opens a multipart hash under a context handle the caller supplies. The first piece of data is
// optional and can be left to the update calls.
std::uint32_t Qox2HashStart(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                            std::uint32_t hash, OptBytes data, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id) || !known_hash(hash) || context == 0) {
      return ERR_INVALID_ARGUMENTS;
    }
    auto request = crypto_request(0x206, session, 1);
    // The initial value has to come before the data, since the inputs keep the order in which they
    // are added.
    hash_initial_value(request, hash);
    if (has_data(data)) request.input(*data);
    // param2 carries the hash id. It is sent again with each update and finish, so the caller must
    // repeat the same id every time.
    set_params(request, 0, static_cast<std::uint16_t>(hash), context);
    return finish(request, request_mode, request_id);
  });
}

std::uint32_t Qox2HashUpdate(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, std::uint32_t* request_id) {
  // An update needs a data span, unlike start and finish; an empty one is accepted.
  if (!data) return ERR_INVALID_ARGUMENTS;
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id) || !known_hash(hash) || context == 0) {
      return ERR_INVALID_ARGUMENTS;
    }
    auto request = crypto_request(0x006, session, 1);
    request.input(*data);
    set_params(request, 0, static_cast<std::uint16_t>(hash), context);
    return finish(request, request_mode, request_id);
  });
}

// Closes the multipart hash. A last piece of data may come with it, so a short message can go
// through start and finish without any update.
std::uint32_t Qox2HashFinish(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, OptOut digest, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!digest || missing_request_id(request_mode, request_id) || !known_hash(hash) || context == 0) {
      return ERR_INVALID_ARGUMENTS;
    }
    auto request = crypto_request(0x406, session, 1);
    if (has_data(data)) request.input(*data);
    request.output(digest, hash_digest_length(hash), 24);
    set_params(request, 0, static_cast<std::uint16_t>(hash), context);
    return finish(request, request_mode, request_id);
  });
}

// Shared by the sign and verify starts. The wrappers pass verify as 0 or 1, and that value ends up
// in the lowest bit of param1.
std::uint32_t HmacStartCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                              std::uint64_t key, std::uint32_t hash, OptBytes data, std::uint32_t* request_id,
                              std::uint8_t verify) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (hash == 1 || missing_request_id(request_mode, request_id) || context == 0 || !known_hash(hash)) {
      return ERR_INVALID_ARGUMENTS;
    }
    auto request = crypto_request(0x207, session, 4);
    // Narrower than hash_initial_value: ids 7 to 11 add no entry here, not even an empty one, so
    // the key block comes first for them.
    if (hash >= 4 && hash <= 6) request.input(hmac_initial_hash_value(hash));
    auto key_bytes = request.block(8);
    // The key handle travels twice: as this 8-byte big-endian input and in the descriptor's
    // key_handle field below. Both must hold the same value.
    put_be64(key_bytes, 0, key);
    if (has_data(data)) request.input(*data);
    // Gives param1 the value 8 for signing and 9 for verifying.
    set_params(request, static_cast<std::uint16_t>(8 | verify), static_cast<std::uint16_t>(hash), context);
    request.descriptor().key_handle = key;
    return finish(request, request_mode, request_id);
  });
}

// Takes no key, since the key handle was given at start; the context links this request to it.
std::uint32_t HmacUpdateCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                               std::uint32_t hash, OptBytes data, std::uint32_t* request_id, std::uint8_t verify) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!data || hash == 1 || missing_request_id(request_mode, request_id) || !known_hash(hash) || context == 0) {
      return ERR_INVALID_ARGUMENTS;
    }
    auto request = crypto_request(0x007, session, 1);
    // Data must be present but may be empty, in which case the request goes out with no input
    // entry.
    if (has_data(data)) request.input(*data);
    // Here param1 is the bare verify value, without the 8 that the start request adds.
    set_params(request, verify, static_cast<std::uint16_t>(hash), context);
    return finish(request, request_mode, request_id);
  });
}

// Finishes either direction. Signing writes the MAC to mac; verifying sends the expected MAC as an
// input and has no output, so the verdict is in the return code alone.
std::uint32_t HmacFinishCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                               std::uint32_t hash, OptBytes data, OptOut mac, OptBytes expected,
                               std::uint8_t expected_length, std::uint32_t* request_id, std::uint8_t verify) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // Checks the one buffer that the chosen direction uses. The dereferences of expected below
    // rely on this test having passed.
    const bool buffer = verify == 1 ? expected.has_value() : mac.has_value();
    if (!buffer || hash == 1 || missing_request_id(request_mode, request_id) || !known_hash(hash)) {
      return ERR_INVALID_ARGUMENTS;
    }
    const std::uint32_t length = hash_digest_length(hash);
    // The stated length must equal the digest length exactly, but the buffer may be longer. For a
    // 32-byte digest, expected_length must be 32, and of a 40-byte buffer the first 32 bytes are
    // sent.
    if (verify == 1 && (expected_length != length || expected->size() < length)) return ERR_INVALID_ARGUMENTS;
    if (context == 0) return ERR_INVALID_ARGUMENTS;
    auto request = crypto_request(0x407, session, 1);
    // The expected MAC goes in ahead of any final data, so in a verify request it is the first
    // input.
    if (verify == 1) request.copy(expected->first(length), 64);
    if (has_data(data)) request.input(*data);
    if (verify != 1) request.output(mac, length);
    set_params(request, verify == 1 ? 1 : 0, static_cast<std::uint16_t>(hash), context);
    return finish(request, request_mode, request_id);
  });
}

std::uint32_t Qox2HmacStart(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context, std::uint64_t key,
                            std::uint32_t hash, OptBytes data, std::uint32_t* request_id) {
  return HmacStartCommon(session, request_mode, context, key, hash, data, request_id, 0);
}
std::uint32_t Qox2HmacVerifyStart(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                  std::uint64_t key, std::uint32_t hash, OptBytes data, std::uint32_t* request_id) {
  return HmacStartCommon(session, request_mode, context, key, hash, data, request_id, 1);
}
std::uint32_t Qox2HmacUpdate(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, std::uint32_t* request_id) {
  return HmacUpdateCommon(session, request_mode, context, hash, data, request_id, 0);
}
std::uint32_t Qox2HmacVerifyUpdate(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                   std::uint32_t hash, OptBytes data, std::uint32_t* request_id) {
  return HmacUpdateCommon(session, request_mode, context, hash, data, request_id, 1);
}
std::uint32_t Qox2HmacFinish(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, OptOut mac, std::uint32_t* request_id) {
  return HmacFinishCommon(session, request_mode, context, hash, data, mac, std::nullopt, 0, request_id, 0);
}
std::uint32_t Qox2HmacVerifyFinish(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                   std::uint32_t hash, OptBytes data, std::uint8_t expected_length, OptBytes expected,
                                   std::uint32_t* request_id) {
  // The sign output is passed as nullopt, which is accepted because verify is 1. Note that the two
  // expected arguments change places in this call.
  return HmacFinishCommon(session, request_mode, context, hash, data, std::nullopt, expected, expected_length,
                          request_id, 1);
}

// The number of random bytes is the size of the output span; an absent output asks for 0 bytes.
std::uint32_t Qox2Random(std::uint32_t session, std::uint32_t request_mode, OptOut output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    const auto length = static_cast<std::uint32_t>(output ? output->size() : 0);
    auto request = crypto_request(0x101, session, 1);
    request.output(output, length);
    // param2 of 0 marks a plain random request; the DRBG calls use the same opcode with values
    // from 0x800A upwards.
    set_params(request, static_cast<std::uint16_t>(length), 0, 0);
    return finish(request, request_mode, request_id);
  });
}

// Instantiates a DRBG. The inputs go in this order: option block, SHA-512 initial value, reseed
// bound, entropy if given, parameter, personalisation if given.
std::uint32_t Qox2DrbgInit(const drbg_instantiate* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_ARGUMENTS;
    // The context is tested before the lengths, so a record with both faults reports the context
    // error.
    if (record->context == 0 || !is_valid_context_handle(record->context)) return kIllegalContext;
    const std::size_t entropy = hashing_input_size(record->entropy);
    const std::size_t personalisation = hashing_input_size(record->personalisation);
    // The limits are inclusive: 200 bytes and a bound of exactly 2^48 pass, 201 bytes or 2^48 + 1
    // are refused.
    if (record->parameter > 200 || entropy > 200 || record->reseed_bound > (std::uint64_t{1} << 48) ||
        personalisation > 200) {
      return ERR_INVALID_ARGUMENTS;
    }
    auto request = crypto_request(0x101, record->session, 1);
    drbg_head(request, personalisation, entropy, record->flag);
    put_be64(request.block(8, 8), 0, record->reseed_bound);
    if (entropy != 0) request.input(*record->entropy);
    // The 16-bit parameter is widened to a full 8-byte big-endian block, so 32 becomes seven zero
    // bytes followed by 0x20.
    put_be64(request.block(8, 8), 0, record->parameter);
    if (personalisation != 0) request.input(*record->personalisation);
    // Bit 0x10 of param2 is set when entropy is supplied; without it the entropy entry is absent
    // and its length in the option block is 0.
    set_params(request, 0, entropy != 0 ? 0x801A : 0x800A, record->context);
    return finish(request, record->request_mode, record->request_id);
  });
}

// Follows the same pattern as Qox2DrbgInit but without the bound and parameter blocks, so entropy
// directly follows the initial value.
std::uint32_t Qox2DrbgReseed(const drbg_reseed* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_ARGUMENTS;
    if (record->context == 0 || !is_valid_context_handle(record->context)) return kIllegalContext;
    const std::size_t entropy = hashing_input_size(record->entropy);
    const std::size_t additional = hashing_input_size(record->additional);
    if (entropy > 200 || additional > 200) return ERR_INVALID_ARGUMENTS;
    auto request = crypto_request(0x101, record->session, 1);
    drbg_head(request, additional, entropy, record->flag);
    if (entropy != 0) request.input(*record->entropy);
    if (additional != 0) request.input(*record->additional);
    // As at instantiation, bit 0x10 tells whether entropy is present: 0x801E with it, 0x800E
    // without.
    set_params(request, 0, entropy != 0 ? 0x801E : 0x800E, record->context);
    return finish(request, record->request_mode, record->request_id);
  });
}

std::uint32_t Qox2DrbgGenerate(const drbg_generate* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_ARGUMENTS;
    if (record->context == 0 || !is_valid_context_handle(record->context)) return kIllegalContext;
    const std::size_t additional = hashing_input_size(record->additional);
    const auto length = static_cast<std::uint32_t>(record->output ? record->output->size() : 0);
    auto request = crypto_request(0x101, record->session, 1);
    // Generation takes no entropy, so that length is fixed at 0.
    drbg_head(request, additional, 0, record->flag);
    if (additional != 0) request.input(*record->additional);
    request.output(record->output, length);
    set_params(request, static_cast<std::uint16_t>(length), 0x800C, record->context);
    const std::uint32_t code = finish(request, record->request_mode, record->request_id);
    // Code 326 counts as success here, so callers cannot tell it from a plain 0.
    return code == kEmptyGeneration ? 0 : code;
  });
}

}  // namespace quillon::request_lib
