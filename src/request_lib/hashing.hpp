/*
 * Declares calls that each build and send one request and return a 32-bit code. Multipart hashing
 * and HMAC run as start, any number of updates, then finish, with the caller passing the same
 * context handle and hash id to each step because the library does not remember them. The DRBG
 * calls take their arguments in records and run as init first, then generate and reseed on the
 * same context.
 */
#pragma once
// The request library's direct hash (0x606 one-shot, 0x206 / 0x006 / 0x406
// multipart), HMAC (0x207 / 0x007 / 0x407), random (0x101) and DRBG (0x101
// with its option block) entries. Crypto conventions: sub-type 1 or 4,
// time-out 10 seconds, a non-blocking request needs a request-id location.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::request_lib {

// A context handle the HSM accepts: a multiple of 8, or with bit 63 set a
// multiple of 16.
bool is_valid_context_handle(std::uint64_t context);

// Hash ids 2 to 11 are accepted; absent data is hashed as an empty message. The digest buffer must
// be present.
std::uint32_t Qox2Hash(std::uint32_t session, std::uint32_t request_mode, std::uint32_t hash, OptBytes data,
                       OptOut digest, std::uint32_t* request_id);
// The context must not be 0. Id 1 is accepted by the multipart hash calls, though not by the
// one-shot call above.
std::uint32_t Qox2HashStart(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                            std::uint32_t hash, OptBytes data, std::uint32_t* request_id);
// Data must be present here, whereas the start and finish calls treat it as optional.
std::uint32_t Qox2HashUpdate(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, std::uint32_t* request_id);
std::uint32_t Qox2HashFinish(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, OptOut digest, std::uint32_t* request_id);

// The common functions take verify as 0 to sign and 1 to verify. The wrappers below fix that
// value, so a sequence begun with a Verify start should continue with the Verify update and
// finish.
std::uint32_t HmacStartCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                              std::uint64_t key, std::uint32_t hash, OptBytes data, std::uint32_t* request_id,
                              std::uint8_t verify);
std::uint32_t HmacUpdateCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                               std::uint32_t hash, OptBytes data, std::uint32_t* request_id, std::uint8_t verify);
// Sign: `mac` receives the MAC. Verify: `expected` holds `expected_length`
// bytes of the expected MAC.
std::uint32_t HmacFinishCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                               std::uint32_t hash, OptBytes data, OptOut mac, OptBytes expected,
                               std::uint8_t expected_length, std::uint32_t* request_id, std::uint8_t verify);
// The key is given as a handle, not as key bytes, and is needed at start only.
std::uint32_t Qox2HmacStart(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context, std::uint64_t key,
                            std::uint32_t hash, OptBytes data, std::uint32_t* request_id);
std::uint32_t Qox2HmacVerifyStart(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                  std::uint64_t key, std::uint32_t hash, OptBytes data, std::uint32_t* request_id);
std::uint32_t Qox2HmacUpdate(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, std::uint32_t* request_id);
std::uint32_t Qox2HmacVerifyUpdate(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                   std::uint32_t hash, OptBytes data, std::uint32_t* request_id);
std::uint32_t Qox2HmacFinish(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint32_t hash, OptBytes data, OptOut mac, std::uint32_t* request_id);
// The expected length must equal the digest length of the hash. It comes before the buffer here,
// the reverse of the order in HmacFinishCommon.
std::uint32_t Qox2HmacVerifyFinish(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                   std::uint32_t hash, OptBytes data, std::uint8_t expected_length, OptBytes expected,
                                   std::uint32_t* request_id);

// The size of the output span decides how many bytes are requested.
std::uint32_t Qox2Random(std::uint32_t session, std::uint32_t request_mode, OptOut output, std::uint32_t* request_id);

// Arguments for creating a DRBG. The default context of 0 is refused, so at least that field must
// be set; absent entropy and personalisation are both allowed.
struct drbg_instantiate {
  std::uint64_t context = 0;
  std::uint64_t reseed_bound = 0;  // at most 2^48
  OptBytes personalisation;        // at most 200 bytes
  std::uint32_t* request_id = nullptr;
  OptBytes entropy;  // at most 200 bytes
  std::uint32_t session = 0;
  // Sent as an 8-byte block of its own, between the entropy and the personalisation.
  std::uint16_t parameter = 0;  // at most 200
  std::uint32_t request_mode = 0;
  std::uint8_t flag = 0;
};
// Entropy and additional input are both optional and limited to 200 bytes each; the context must
// be non-zero and aligned as for is_valid_context_handle.
struct drbg_reseed {
  std::uint64_t context = 0;
  OptBytes additional;
  std::uint32_t* request_id = nullptr;
  OptBytes entropy;
  std::uint32_t session = 0;
  std::uint32_t request_mode = 0;
  std::uint8_t flag = 0;
};
// Has no entropy field: fresh entropy enters through a reseed, not through generation.
struct drbg_generate {
  std::uint64_t context = 0;
  OptBytes additional;
  std::uint32_t* request_id = nullptr;
  // Its size sets the number of bytes generated, and an absent span asks for none.
  OptOut output;
  std::uint32_t session = 0;
  std::uint32_t request_mode = 0;
  std::uint8_t flag = 0;
};
// All three DRBG calls refuse a null record with ERR_INVALID_ARGUMENTS before reading any field.
std::uint32_t Qox2DrbgInit(const drbg_instantiate* record);
std::uint32_t Qox2DrbgReseed(const drbg_reseed* record);
std::uint32_t Qox2DrbgGenerate(const drbg_generate* record);

}  // namespace quillon::request_lib
