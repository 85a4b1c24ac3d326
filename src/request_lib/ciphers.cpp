/*
 * Turns cipher calls into HSM requests: each entry checks its arguments, lays out input and output
 * pieces in a fixed order, states their total sizes and sends. CipherCall carries one such request
 * for the direct-form entries, whose size totals must match the pieces added before them. The
 * forwarding GCM entries instead hand a packet-building callback to send_direct. Multipart GCM,
 * RC4 and CMAC keep no state here between calls; a context handle supplied by the caller links
 * their steps. The only state shared between calls is a per-thread sleep hook used by the
 * triple-DES retry loop.
 */
#include "request_lib/ciphers.hpp"

#include "request_lib/common_values.hpp"
#include "wire/encoders/symmetric.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace quillon::request_lib {
namespace {

using codes::ERR_ILLEGAL_CONTEXT_HANDLE;
using codes::ERR_ILLEGAL_INPUT_LENGTH;
using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using codes::ERR_UNSUPPORTED_INPUT_LENGTH;
using request_lib::Request;

// The one result code that makes send_with_busy_retry send again; any other result ends its loop
// at once.
constexpr std::uint32_t kBusy = 0x4000005A;
// Replaces the busy code once the attempts run out, so a caller can tell giving up from a single
// busy answer.
constexpr std::uint32_t kRetriesExhausted = 153;
// Bounds the total wait: attempts 1 to 9 sleep 10 to 90 ms, 450 ms in all, and attempts 10 to 1806
// sleep 100 ms each, 179,700 ms, which makes about three minutes.
constexpr std::uint32_t kMaxBusyAttempts = 1806;

// Empty by default, which means a real sleep. Being thread-local, a hook installed on one thread
// leaves the retries of other threads unchanged.
thread_local RetrySleep retry_sleep;

// Integer division drops the remainder after the bump by to - 1: 13 to a multiple of 8 is 20 / 8 *
// 8 = 16, while 16 stays 16 and 0 stays 0. The second argument must not be zero.
std::uint32_t round_up(std::uint32_t n, std::uint32_t to) {
  return (n + to - 1) / to * to;
}
// Only mode 1 needs somewhere to store the id, because its caller has to refer to the request
// later; in other modes a null pointer is accepted and skipped when the id is written.
bool missing_cipher_request_id(std::uint32_t request_mode, const std::uint32_t* request_id) {
  return request_mode == 1 && request_id == nullptr;
}
// A length the caller names must fit the buffer it gave.
bool too_short(const OptBytes& bytes, std::size_t length) {
  // A zero length passes even when the buffer is absent. Callers must therefore test the length
  // before they dereference the optional to take first(length).
  return length != 0 && (!bytes || bytes->size() < length);
}

// One crypto request: the descriptor conventions of the direct-form cipher
// entries (masked session, time-out 10, every input valid in full).
struct CipherCall {
  // Pieces are added in the order the entry calls the helpers below, so moving a call in an entry
  // changes the request's layout even when the sizes still add up.
  Request request;
  CipherCall(std::uint16_t opcode, std::uint32_t session, std::uint16_t sub_type = 4)
      : request(opcode, request_lib::mask_session(session), request_lib::kCryptoTimeout, sub_type) {}

  // The size is given twice because the piece is as long as its valid data; aad() is the case
  // where the two differ.
  void in(ByteSpan bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    request.input(bytes, n, n);
  }
  // The handle goes out twice: big-endian in an 8-byte input piece, and as a plain number in the
  // descriptor. The input piece is why the dlen totals of the entries that call this include 8
  // bytes for the key.
  void key(std::uint64_t handle) {
    put_be64(request.block(8, 8), 0, handle);
    request.descriptor().key_handle = handle;
  }
  // Associated data: its size rounded up to 8, valid for its true length.
  void aad(ByteSpan bytes) {
    // The caller's span ends at its true length, so padding can't be taken from it. An unaligned
    // length goes through copy instead: 20 bytes become a 24-byte piece with 20 valid. Entries
    // must count the rounded 24 in dlen.
    const auto n = static_cast<std::uint32_t>(bytes.size());
    if (n % 8 == 0) {
      in(bytes);
    } else {
      request.copy(bytes, round_up(n, 8), n);
    }
  }
  // Call this after the pieces are known: dlen is the sum of the input pieces and rlen that of the
  // output pieces. All four values are cut to 16 bits, so a sum has to stay below 65536 to arrive
  // intact.
  void params(std::uint32_t param1, std::uint32_t param2, std::uint32_t dlen, std::uint32_t rlen) {
    auto& d = request.descriptor();
    d.param1 = static_cast<std::uint16_t>(param1);
    d.param2 = static_cast<std::uint16_t>(param2);
    d.input_length = static_cast<std::uint16_t>(dlen);
    d.output_length = static_cast<std::uint16_t>(rlen);
  }
  // Any nonzero mode becomes 1 in the second argument, while the third passes the mode on as
  // given. The retry loop calls this repeatedly on the same request without rebuilding it.
  std::uint32_t send_once(std::uint32_t request_mode) {
    return request.code_or_result(request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode));
  }
  // The id is stored whatever the result, so a caller must look at the returned code before
  // relying on it.
  std::uint32_t send(std::uint32_t request_mode, std::uint32_t* request_id) {
    const std::uint32_t result = send_once(request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    return result;
  }
};

// The hook replaces the real wait entirely, which lets a test run through all the retries without
// spending the time.
void sleep_for(std::chrono::milliseconds wait) {
  if (retry_sleep) {
    retry_sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

// A busy triple-DES request is sent again, waiting a little longer each time.
std::uint32_t send_with_busy_retry(CipherCall& call, std::uint32_t request_mode, std::uint32_t* request_id) {
  // Only blocking requests are retried; a busy answer in any other mode goes straight back to the
  // caller.
  std::uint32_t result = call.send_once(request_mode);
  if (request_mode == 0 && result == kBusy) {
    for (std::uint32_t attempt = 1;; ++attempt) {
      // The send comes before the sleep, so the first retry follows the original busy answer with
      // no pause. Waits start only after a second busy answer, and a request that stays busy is
      // sent 1807 times in all.
      result = call.send_once(request_mode);
      if (result != kBusy) break;
      sleep_for(std::chrono::milliseconds(attempt <= 9 ? attempt * 10 : 100));
      if (attempt == kMaxBusyAttempts) {
        result = kRetriesExhausted;
        break;
      }
    }
  }
  // Read after the loop, so the id belongs to the last send and not to the first.
  if (request_id != nullptr) *request_id = call.request.request_id();
  return result;
}

// Shared body of the triple-DES and AES entries. The input order is IV, key handle, data, and the
// block size sets both the IV length and the output rounding. The des3 flag affects only the AES
// decrypt length check and the choice of the retrying send.
std::uint32_t block_cipher(std::uint16_t opcode, std::uint32_t block, bool encrypt, bool des3, std::uint32_t session,
                           std::uint32_t request_mode, std::uint16_t length, const OptBytes& data, const OptOut& output,
                           const OptBytes& iv, std::uint64_t key, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (!des3 && !encrypt && length % 16 != 0) return ERR_ILLEGAL_INPUT_LENGTH;
    if (length > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    // The IV is required even for empty data. A longer IV buffer is accepted, and only its first
    // block is sent.
    if (too_short(data, length) || !iv || iv->size() < block) return ERR_INVALID_INPUT_PARAMS;
    CipherCall call(opcode, session);
    call.in(iv->first(block));
    call.key(key);
    if (length != 0) call.in(data->first(length));
    // Encryption can grow the data to a whole block. For AES with 20 bytes, out is 32 and dlen is
    // 20 + 8 + 16 = 44; decrypting 32 bytes gives out 32 and dlen 56.
    const std::uint32_t out = encrypt ? round_up(length, block) : length;
    call.request.output(output, out, length);
    call.params(0, 0, length + 8u + block, out);
    return des3 ? send_with_busy_retry(call, request_mode, request_id) : call.send(request_mode, request_id);
  });
}

}  // namespace

// q = 15 - n bytes of the message length follow the nonce in B0.
std::array<std::uint8_t, 32> ccm_initial_blocks(ByteSpan nonce, std::uint16_t tag_length, bool with_aad,
                                                std::uint16_t data_length) {
  // A nonce of 7 to 13 bytes leaves q between 8 and 2. The upper limit keeps the copy within the
  // 8-byte length array, and the lower one still holds any 16-bit data length. ccm_checks enforces
  // the nonce range before either CCM entry gets here.
  const std::size_t n = nonce.size();
  const std::size_t q = 15 - n;
  std::array<std::uint8_t, 32> blocks{};
  // Packs three fields into the flags byte: q - 1 in the low three bits, the tag code from bit 3,
  // and the associated-data flag at 0x40. A 12-byte nonce, a 16-byte tag and associated data give
  // 2 | 56 | 64 = 0x7A.
  blocks[0] = static_cast<std::uint8_t>((q - 1) | ((tag_length - 2) / 2) * 8 | (with_aad ? 0x40 : 0));
  std::copy(nonce.begin(), nonce.end(), blocks.begin() + 1);
  std::array<std::uint8_t, 8> length{};
  put_be64(length, 0, data_length);
  // Takes the last q bytes of the big-endian length, which fill B0 exactly to byte 15. With q = 3
  // and 100 bytes of data they are 00 00 64.
  std::copy(length.end() - static_cast<std::ptrdiff_t>(q), length.end(), blocks.begin() + 1 + n);
  // A0 repeats the nonce under a flags byte that holds only q - 1. Its last q bytes, the counter,
  // stay zero from the array's initialisation.
  blocks[16] = static_cast<std::uint8_t>(q - 1);
  std::copy(nonce.begin(), nonce.end(), blocks.begin() + 17);
  return blocks;
}

namespace {

// Checks shared by CCM encryption and decryption. Their order decides which code a caller sees
// when several arguments are wrong: bad tag, nonce or associated-data lengths are reported before
// missing buffers. Buffer sizes are left to the entries.
std::uint32_t ccm_checks(std::uint16_t tag_length, std::uint16_t nonce_length, std::uint16_t aad_length,
                         const OptBytes& aad, std::uint16_t data_length, bool tag, bool nonce) {
  if (tag_length < 4 || tag_length > 16 || tag_length % 2 != 0) return ERR_ILLEGAL_INPUT_LENGTH;
  if (nonce_length < 7 || nonce_length > 13) return ERR_ILLEGAL_INPUT_LENGTH;
  // The associated-data length shares param2 with the 0x400 option flag in the encrypt entry, so
  // it has to fit in the ten bits below that flag.
  if (aad && aad_length >= 1024) return ERR_ILLEGAL_INPUT_LENGTH;
  // Both operands are promoted to int, so the sum of two 16-bit lengths can't wrap before the
  // comparison.
  if (aad_length + data_length > kMaxMultipart) return ERR_ILLEGAL_INPUT_LENGTH;
  if (!tag || !nonce) return ERR_INVALID_INPUT_PARAMS;
  if (data_length > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
  return 0;
}

// The B0, A0, key and associated-data inputs of a CCM request; the
// associated data's rounded size.
std::uint32_t ccm_head(CipherCall& call, std::span<const std::uint8_t, 32> blocks, std::uint64_t key,
                       const OptBytes& aad, std::uint16_t aad_length) {
  // Two 16-byte blocks and the 8-byte key handle make the fixed 40 bytes that both CCM entries add
  // to dlen; the returned value supplies the padded associated data on top.
  call.request.copy(blocks.first(16), 16, 16);
  call.request.copy(blocks.last(16), 16, 16);
  call.key(key);
  if (aad && aad_length != 0) {
    call.aad(aad->first(aad_length));
    return round_up(aad_length, 8);
  }
  // Without associated data no piece is added, so the dlen contribution has to be zero too.
  return 0;
}

// The AAD-length word of the GCM requests: the length in bytes 0-1.
void gcm_aad_word(CipherCall& call, std::uint16_t aad_length) {
  // This 8-byte word is the first input of the GCM requests that use it. With the 16-byte IV piece
  // and the 8-byte key handle it makes up the fixed 32 in their dlen.
  put_be16(call.request.block(8, 8), 0, aad_length);
}

// Encodes the tag length in steps of four bytes above the 0x20 flag: 4 gives 0x20, 12 gives 0x30
// and 16 gives 0x38. A length of zero would make the subtraction negative, so the caller rejects
// it first.
std::uint32_t gcm_tag_param(std::uint16_t tag_length) {
  return 0x20 | (tag_length / 4 * 8 - 8);
}

// Init and Update refuse a record that carries any of these, which keeps the final-output fields
// out of the earlier steps.
bool final_pointers(const gcm_multipart_record& r) {
  return r.final_output1 || r.final_length1 != nullptr || r.final_output2 || r.final_length2 != nullptr;
}

}  // namespace

// Saves the hook that was in force, so scopes can nest. They must end in reverse order and on the
// thread that created them, because the hook is thread-local.
ScopedRetrySleep::ScopedRetrySleep(RetrySleep sleep) : previous_(std::exchange(retry_sleep, std::move(sleep))) {}
ScopedRetrySleep::~ScopedRetrySleep() {
  retry_sleep = std::move(previous_);
}

// Works in 8-byte blocks and goes through the busy retry, so a blocking call can take minutes when
// the HSM keeps answering busy.
std::uint32_t Qox2Encrypt3Des(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                              OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id) {
  return block_cipher(0x40E, 8, true, true, session, request_mode, data_length, data, output, iv, key, request_id);
}
std::uint32_t Qox2Decrypt3Des(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                              OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id) {
  return block_cipher(0x50E, 8, false, true, session, request_mode, data_length, data, output, iv, key, request_id);
}
// Works in 16-byte blocks and sends once: unlike the triple-DES entries, a busy answer is returned
// to the caller.
std::uint32_t Qox2EncryptAes(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                             OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id) {
  return block_cipher(0x60E, 16, true, false, session, request_mode, data_length, data, output, iv, key, request_id);
}
std::uint32_t Qox2DecryptAes(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                             OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id) {
  return block_cipher(0x70E, 16, false, false, session, request_mode, data_length, data, output, iv, key, request_id);
}
// The four CBC names add no checks or parameters of their own; changing the entry beneath changes
// both.
std::uint32_t Qox2Encrypt3DesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                 OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                 std::uint32_t* request_id) {
  return Qox2Encrypt3Des(session, request_mode, data_length, data, output, iv, key, request_id);
}
std::uint32_t Qox2Decrypt3DesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                 OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                 std::uint32_t* request_id) {
  return Qox2Decrypt3Des(session, request_mode, data_length, data, output, iv, key, request_id);
}
std::uint32_t Qox2EncryptAesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                std::uint32_t* request_id) {
  return Qox2EncryptAes(session, request_mode, data_length, data, output, iv, key, request_id);
}
std::uint32_t Qox2DecryptAesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                std::uint32_t* request_id) {
  return Qox2DecryptAes(session, request_mode, data_length, data, output, iv, key, request_id);
}

// Zero passes this test, so an entry that needs a real context has to refuse it separately, as
// Qox2EncryptRc4 does. With the top bit set, 0x8000000000000008 fails because 8 is not a multiple
// of 16, while plain 8 passes.
bool valid_context_handle(std::uint64_t context) {
  const bool top = (context >> 63) != 0;
  return context % (top ? 16 : 8) == 0;
}

std::uint32_t Qox2InitializeRc4(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                std::uint64_t key, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (!valid_context_handle(context)) return ERR_ILLEGAL_CONTEXT_HANDLE;
    CipherCall call(0x901, session);
    call.key(key);
    call.request.descriptor().context_handle = context;
    // The key handle is the only input, hence dlen 8, and nothing is returned. The context travels
    // in the descriptor and not as a piece.
    call.params(0, 0, 8, 0);
    return call.send(request_mode, request_id);
  });
}

// No key is passed here; the request names only the context, so Qox2InitializeRc4 has to have run
// on that context first. RC4 is a stream cipher, so the output is as long as the input and no
// padding is needed.
std::uint32_t Qox2EncryptRc4(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint8_t stage, std::uint16_t data_length, OptBytes data, OptOut output,
                             std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (context == 0 || !valid_context_handle(context)) return ERR_ILLEGAL_CONTEXT_HANDLE;
    if (data_length > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if (stage > 1) return ERR_INVALID_ARGUMENTS;
    if (too_short(data, data_length)) return ERR_INVALID_INPUT_PARAMS;
    // The stage picks the opcode, and the check above has already limited it to 0 or 1.
    CipherCall call(stage == 0 ? 0x00E : 0x200E, session, 1);
    if (data_length != 0) call.in(data->first(data_length));
    call.request.output(output, data_length, data_length);
    call.request.descriptor().context_handle = context;
    call.params(0, 0, data_length, data_length);
    return call.send(request_mode, request_id);
  });
}

// CCM encryption for both variants. The nonce buffer is read to build the blocks and later
// receives part or all of the answer block, so a caller that needs the original nonce must keep
// its own copy.
std::uint32_t Qox2EncryptAesCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                   std::uint16_t nonce_length, OptInOut nonce, std::uint16_t aad_length, OptBytes aad,
                                   std::uint16_t data_length, OptBytes data, OptOut output, std::uint16_t tag_length,
                                   OptOut tag, std::uint8_t option, std::uint32_t variant, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // Variant 0 refuses every nonzero mode and so never needs an id; the other variants follow the
    // usual rule.
    if (variant == 0 ? request_mode != 0 : missing_cipher_request_id(request_mode, request_id))
      return ERR_INVALID_ARGUMENTS;
    if (auto code =
            ccm_checks(tag_length, nonce_length, aad_length, aad, data_length, tag.has_value(), nonce.has_value())) {
      return code;
    }
    // Variant 1 writes a whole 16-byte block back into this buffer, so the nonce length alone
    // isn't enough room.
    const std::size_t nonce_room = variant == 1 ? 16 : nonce_length;
    if (nonce->size() < nonce_room || tag->size() < tag_length || too_short(aad, aad_length) ||
        too_short(data, data_length)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    const bool with_aad = aad && aad_length != 0;
    // Built before the nonce buffer is registered as an output. The blocks hold their own copy of
    // the nonce, so the reply can't disturb the input.
    const auto blocks = ccm_initial_blocks(nonce->first(nonce_length), tag_length, with_aad, data_length);
    CipherCall call(0x60E, session);
    const std::uint32_t rounded = ccm_head(call, blocks, key, aad, aad_length);
    if (data_length != 0) call.in(data->first(data_length));
    // The answer block comes back in three pieces: flags, nonce, length.
    std::array<std::uint8_t, 16> scratch{};
    // For variant 0 the flags and length pieces land in scratch and are dropped. Scratch lives
    // only until this call returns, which fits that variant's limit to blocking requests.
    auto block = variant == 1 ? nonce->first(16) : std::span<std::uint8_t>(scratch);
    const std::size_t q = 15u - nonce_length;
    // The pieces always add up to 1 + n + q = 16 bytes, the fixed 16 in rlen. A 12-byte nonce
    // splits the block into 1, 12 and 3.
    call.request.output(block.first(1), 1, 1);
    call.request.output(variant == 1 ? block.subspan(1, nonce_length) : nonce->first(nonce_length), nonce_length,
                        nonce_length);
    call.request.output(block.subspan(1 + nonce_length, q), static_cast<std::uint32_t>(q),
                        static_cast<std::uint32_t>(q));
    if (data_length != 0) call.request.output(output, data_length, data_length);
    call.request.output(tag, tag_length, tag_length);
    // With 20 bytes of associated data, 100 of data and a 16-byte tag, dlen is 40 + 24 + 100 = 164
    // and rlen is 16 + 100 + 16 = 132. Param2 carries the unpadded 20, or 0x414 when the option is
    // set.
    call.params(32, (with_aad ? aad_length : 0u) | (option != 0 ? 0x400u : 0u), 40 + rounded + data_length,
                16u + data_length + tag_length);
    return call.send(request_mode, request_id);
  });
}

// Blocking only, and the caller's buffer needs room just for the nonce.
std::uint32_t Qox2EncryptAesCCM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                std::uint16_t nonce_length, OptInOut nonce, std::uint16_t aad_length, OptBytes aad,
                                std::uint16_t data_length, OptBytes data, OptOut output, std::uint16_t tag_length,
                                OptOut tag, std::uint8_t option, std::uint32_t* request_id) {
  return Qox2EncryptAesCommon(session, request_mode, key, nonce_length, nonce, aad_length, aad, data_length, data,
                              output, tag_length, tag, option, 0, request_id);
}
// Allows non-blocking requests, but the nonce buffer must hold 16 bytes even for a shorter nonce.
std::uint32_t Qox2EncryptAesCCM2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint16_t nonce_length, OptInOut nonce, std::uint16_t aad_length, OptBytes aad,
                                 std::uint16_t data_length, OptBytes data, OptOut output, std::uint16_t tag_length,
                                 OptOut tag, std::uint8_t option, std::uint32_t* request_id) {
  return Qox2EncryptAesCommon(session, request_mode, key, nonce_length, nonce, aad_length, aad, data_length, data,
                              output, tag_length, tag, option, 1, request_id);
}

// Rebuilds the same B0 and A0 as encryption from the nonce and lengths, so all of them, the tag
// length included, must match those used to encrypt. The nonce is input only here.
std::uint32_t Qox2DecryptAesCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                   std::uint16_t nonce_length, OptBytes nonce, std::uint16_t aad_length, OptBytes aad,
                                   std::uint16_t data_length, OptBytes ciphertext, std::uint16_t tag_length,
                                   OptBytes tag, OptOut output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (auto code =
            ccm_checks(tag_length, nonce_length, aad_length, aad, data_length, tag.has_value(), nonce.has_value())) {
      return code;
    }
    if (too_short(nonce, nonce_length) || too_short(tag, tag_length) || too_short(aad, aad_length) ||
        too_short(ciphertext, data_length)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    const bool with_aad = aad && aad_length != 0;
    const auto blocks = ccm_initial_blocks(nonce->first(nonce_length), tag_length, with_aad, data_length);
    CipherCall call(0x70E, session);
    const std::uint32_t rounded = ccm_head(call, blocks, key, aad, aad_length);
    if (data_length != 0) call.in(ciphertext->first(data_length));
    // The tag goes last, after the ciphertext, and is not compared in this code; the caller learns
    // the outcome only from the returned code.
    call.in(tag->first(tag_length));
    if (data_length != 0) call.request.output(output, data_length, data_length);
    // The tag counts as input here: 20 bytes of associated data, 100 of ciphertext and an 8-byte
    // tag give 40 + 24 + 100 + 8 = 172, and only the 100 bytes of plaintext come back.
    call.params(32, with_aad ? aad_length : 0u, 40 + rounded + data_length + tag_length, data_length);
    return call.send(request_mode, request_id);
  });
}
std::uint32_t Qox2DecryptAesCCM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                std::uint16_t nonce_length, OptBytes nonce, std::uint16_t aad_length, OptBytes aad,
                                std::uint16_t data_length, OptBytes ciphertext, std::uint16_t tag_length, OptBytes tag,
                                OptOut output, std::uint32_t* request_id) {
  return Qox2DecryptAesCommon(session, request_mode, key, nonce_length, nonce, aad_length, aad, data_length, ciphertext,
                              tag_length, tag, output, request_id);
}

// The tag is fixed at 16 bytes here, so no tag length is taken. The IV buffer must hold 16 bytes,
// since it serves as both an input and an output piece.
std::uint32_t Qox2EncryptAesGcm(std::uint32_t session, std::uint32_t request_mode, OptInOut iv, std::uint64_t key,
                                std::uint16_t aad_length, OptBytes aad, std::uint16_t data_length, OptBytes data,
                                OptOut output, OptOut tag, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (data_length > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if (!iv || iv->size() < 16 || too_short(aad, aad_length) || too_short(data, data_length)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    CipherCall call(0x80E, session);
    gcm_aad_word(call, aad_length);
    call.in(iv->first(16));
    call.key(key);
    if (aad_length != 0) call.aad(aad->first(aad_length));
    if (data_length != 0) call.in(data->first(data_length));
    call.request.output(iv->first(16), 16, 16);
    if (data_length != 0) call.request.output(output, data_length, data_length);
    call.request.output(tag, 16, 16);
    // Param2 gains 0x8000 when there is no data, giving 0x8021. With 20 bytes of associated data
    // and 100 of data, dlen is 32 + 24 + 100 = 156, and rlen is 132: 16 for the IV, 100 for the
    // data and 16 for the tag.
    call.params(data_length, 0x21 | (data_length == 0 ? 0x8000 : 0), 32 + round_up(aad_length, 8) + data_length,
                32u + data_length);
    return call.send(request_mode, request_id);
  });
}

std::uint32_t Qox2DecryptAesGcm(std::uint32_t session, std::uint32_t request_mode, OptBytes iv, std::uint64_t key,
                                std::uint16_t aad_length, OptBytes aad, std::uint16_t data_length, OptBytes ciphertext,
                                std::uint16_t tag_length, OptBytes tag, OptOut output, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (data_length > kMaxCipherData) return ERR_UNSUPPORTED_INPUT_LENGTH;
    // gcm_tag_param divides by four and subtracts, so it relies on a nonzero multiple of four.
    if (tag_length == 0 || tag_length % 4 != 0) return ERR_INVALID_INPUT_PARAMS;
    if (!iv || iv->size() < 16 || too_short(aad, aad_length) || too_short(ciphertext, data_length) ||
        too_short(tag, tag_length)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    CipherCall call(0x90E, session);
    gcm_aad_word(call, aad_length);
    call.in(iv->first(16));
    call.key(key);
    if (aad_length != 0) call.aad(aad->first(aad_length));
    if (data_length != 0) call.in(ciphertext->first(data_length));
    call.in(tag->first(tag_length));
    if (data_length != 0) call.request.output(output, data_length, data_length);
    // A 12-byte tag gives param2 0x30, or 0x8030 when there is no ciphertext. The tag's bytes are
    // added to dlen because it is sent as the last input.
    call.params(data_length, gcm_tag_param(tag_length) | (data_length == 0 ? 0x8000 : 0),
                32 + round_up(aad_length, 8) + data_length + tag_length, data_length);
    return call.send(request_mode, request_id);
  });
}

// Passes external_iv as 0, so the non-blocking mode stays available with a request id.
std::uint32_t Qox2EncryptAesGcm3(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint32_t iv_length, std::uint64_t key, OptBytes aad, OptBytes data, OptOut output,
                                 const std::uint64_t* result_length, OptOut tag, std::uint32_t* request_id) {
  return Qox2EncryptAesGcmWithExternalIV(session, request_mode, iv, iv_length, 0, key, aad, data, output, result_length,
                                         tag, request_id);
}

std::uint32_t Qox2EncryptAesGcmWithExternalIV(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                              std::uint32_t iv_length, std::uint8_t external_iv, std::uint64_t key,
                                              OptBytes aad, OptBytes data, OptOut output,
                                              const std::uint64_t* result_length, OptOut tag,
                                              std::uint32_t* request_id) {
  // An external IV can't be combined with mode 1, even when an id location is supplied.
  if (external_iv != 0 && request_mode == 1) return ERR_INVALID_ARGUMENTS;
  if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
  std::array<std::span<std::uint8_t>, 2> outputs{};
  if (output) outputs[0] = *output;
  if (tag) outputs[1] = *tag;
  const auto sent = request_lib::send_direct(
      [&](encoded_request* packet) {
        // The encoder learns only whether the output and tag buffers exist, not where they are.
        return Qox2EncryptAesGcmCommon(session, request_mode, iv, iv_length, key, aad, data,
                                       output ? ReplyBuffer::Given : ReplyBuffer::Absent, result_length,
                                       tag ? ReplyBuffer::Given : ReplyBuffer::Absent, external_iv, nullptr, packet);
      },
      {}, request_mode);
  // Stored before the result is turned into a code, so the id is available after a failure as
  // well.
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

std::uint32_t Qox2DecryptAesGcm3(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint32_t iv_length, std::uint64_t key, OptBytes aad, OptBytes data, OptBytes tag,
                                 OptOut output, const std::uint64_t* result_length, std::uint32_t* request_id) {
  if (missing_cipher_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
  const auto sent = request_lib::send_direct(
      [&](encoded_request* packet) {
        // The tag is passed as input bytes here, so the output is the only reply buffer to
        // announce.
        return Qox2DecryptAesGcmCommon(session, request_mode, iv, iv_length, key, aad, data, tag,
                                       output ? ReplyBuffer::Given : ReplyBuffer::Absent, result_length, nullptr,
                                       packet);
      },
      {}, request_mode);
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

// Starts a multipart encryption: this is the only step that sends the key, the IV and the
// associated data. Update and Final then name just the context, so the same nonzero context must
// be used in all three.
std::uint32_t Qox2EncryptAesGcmInit(gcm_multipart_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || r->iv == nullptr || r->request_mode == 1 || (r->data_length != 0 && !r->data) ||
        final_pointers(*r)) {
      return ERR_INVALID_ARGUMENTS;
    }
    const auto& iv = *r->iv;
    if (iv.iv_length != 12 && iv.iv_length != 16) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t length = r->data_length;
    const std::uint32_t rounded = round_up(iv.aad_length, 8);
    // Data in this step must be whole 16-byte blocks; a shorter tail can only go to Final. The
    // limit counts the padded associated data, because that is what the request carries.
    if (length > kMaxMultipart || length % 16 != 0 || rounded > kMaxMultipart || rounded + length > kMaxMultipart) {
      return ERR_UNSUPPORTED_INPUT_LENGTH;
    }
    if (r->context == 0) return ERR_INVALID_ARGUMENTS;
    if (too_short(r->data, length) || too_short(iv.aad, iv.aad_length) ||
        (r->external_iv != 0 && (!iv.iv || iv.iv->size() < iv.iv_length))) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    CipherCall call(0x180E, r->session);
    gcm_aad_word(call, iv.aad_length);
    auto area = call.request.block(16, 16);
    // A 12-byte IV fills only the front of the 16-byte area. Without an external IV nothing is
    // copied in, and the area keeps its place in the layout all the same.
    if (r->external_iv != 0) std::copy_n(iv.iv->begin(), iv.iv_length, area.begin());
    call.key(r->key);
    if (iv.aad_length != 0) call.request.copy(iv.aad->first(iv.aad_length), rounded, iv.aad_length);
    if (length != 0) call.in(r->data->first(length));
    // The IV comes back into a buffer held by the request and not straight into the caller's, so a
    // failed call leaves the caller's IV as it was.
    auto returned = call.request.output(16, 16);
    if (r->output) call.request.output(r->output, length, length);
    call.request.descriptor().context_handle = r->context;
    // Param1 shares its top bit with the external-IV flag. With an external 16-byte IV, 20 bytes
    // of associated data and 64 of data, param1 is 0x8040, param2 is 0x4020, dlen is 120 and rlen
    // is 80, or 16 when no output buffer is given.
    call.params(length | (r->external_iv != 0 ? 0x8000u : 0u), 0x20 | (iv.iv_length == 16 ? 0x4000 : 0),
                32 + rounded + length, r->output ? 16 + length : 16);
    const std::uint32_t result = call.send(r->request_mode, r->request_id);
    // The copy can happen here because mode 1 was refused above, so the reply is in place once the
    // send returns. It is skipped when the caller has no buffer or one shorter than the IV length.
    if (result == 0 && iv.iv && iv.iv->size() >= iv.iv_length) {
      std::copy_n(returned.begin(), iv.iv_length, iv.iv->begin());
    }
    return result;
  });
}

// Feeds further whole blocks into the context that Init set up. The IV record must be null, which
// catches an Init or Final record passed by mistake. Key, IV and associated data are not sent
// again.
std::uint32_t Qox2EncryptAesGcmUpdate(gcm_multipart_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || r->request_mode == 1 || r->iv != nullptr || final_pointers(*r)) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t length = r->data_length;
    if (length > kMaxMultipart || length % 16 != 0) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if (r->context == 0) return ERR_INVALID_ARGUMENTS;
    if (r->data && length != 0 && !r->output) return ERR_INVALID_ARGUMENTS;
    if (r->data && too_short(r->data, length)) return ERR_INVALID_INPUT_PARAMS;
    CipherCall call(0x280E, r->session, 1);
    const bool with_data = r->data && length != 0;
    if (with_data) call.in(r->data->first(length));
    if (r->output) call.request.output(r->output, length, length);
    call.request.descriptor().context_handle = r->context;
    call.params(length, 0x20, with_data ? length : 0, r->output ? length : 0);
    return call.send(r->request_mode, r->request_id);
  });
}

// Ends the sequence and returns the tag. Unlike Init and Update it takes any data length within
// the limit, so the tail goes here. The IV record is required again, but only for its tag buffer
// and tag length.
std::uint32_t Qox2EncryptAesGcmFinal(gcm_multipart_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || r->request_mode == 1 || r->iv == nullptr) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t length = r->data_length;
    if (length > kMaxMultipart) return ERR_UNSUPPORTED_INPUT_LENGTH;
    if (r->context == 0) return ERR_INVALID_ARGUMENTS;
    if (r->iv->tag_length != 16) return ERR_INVALID_INPUT_PARAMS;
    if (length != 0 && !r->output) return ERR_INVALID_ARGUMENTS;
    if (r->data && too_short(r->data, length)) return ERR_INVALID_INPUT_PARAMS;
    CipherCall call(0x380E, r->session, 1);
    const bool with_data = r->data && length != 0;
    if (with_data) call.in(r->data->first(length));
    const bool with_output = length != 0 && r->output;
    if (with_output) call.request.output(r->output, length, length);
    call.request.output(r->iv->tag, 16, 16);
    call.request.descriptor().context_handle = r->context;
    // The tag always comes back, with or without data: a 20-byte tail gives dlen 20 and rlen 36,
    // and an empty one gives 0 and 16.
    call.params(length, 0x20, with_data ? length : 0, with_output ? 16 + length : 16);
    return call.send(r->request_mode, r->request_id);
  });
}

std::uint32_t AesCmacMulticallCommon(const aes_cmac_record* r, std::uint32_t step) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // A step outside 1 to 6 is treated as 1, a signing init, so it also needs a key.
    if (step == 0 || step > 6) step = 1;
    if (r == nullptr || r->session == 0 || r->context == 0) return ERR_INVALID_ARGUMENTS;
    // Absent data is fine only with a zero length, which lets a step run without any message
    // bytes.
    if ((r->data && r->data_length > kMaxMultipart) || (!r->data && r->data_length != 0)) {
      return ERR_INVALID_ARGUMENTS;
    }
    const bool init = step == 1 || step == 4;
    const bool final = step == 3 || step == 6;
    const bool verify = step >= 4;
    if (init && r->key == 0) return ERR_INVALID_ARGUMENTS;
    if (final && (!r->mac || r->mac_length != 16)) return ERR_INVALID_ARGUMENTS;
    if (final && r->mac->size() < 16) return ERR_INVALID_INPUT_PARAMS;
    if (r->data && r->data->size() < r->data_length) return ERR_INVALID_INPUT_PARAMS;
    // Selects among three opcodes: 0x270 for init, 0x70 for update and 0x470 for final. Signing
    // and verifying share them and differ in param1.
    const std::uint16_t stage = init ? 0x200 : (final ? 0x400 : 0);
    CipherCall call(static_cast<std::uint16_t>(0x70 | stage), r->session);
    // The first 16-byte piece is present in every step. Only the last verify step fills it with
    // the caller's MAC; the others just hold the place.
    if (step == 6) {
      call.request.copy(r->mac->first(16), 16, 16);
    } else {
      call.request.block(16, 16);
    }
    std::uint32_t dlen = 0;
    if (init) {
      call.key(r->key);
      dlen = 24;
    } else {
      // Later steps send no key, but an 8-byte piece still stands in its position, followed by 16
      // more bytes. That makes 16 + 8 + 16 = 40, against 16 + 8 = 24 for init.
      call.request.block(8, 8);
      call.request.block(16, 16);
      dlen = 40;
    }
    if (r->data && r->data_length != 0) {
      call.in(r->data->first(r->data_length));
      dlen += r->data_length;
    }
    std::uint32_t rlen = 0;
    // Only the last signing step returns a MAC. The last verify step has no output, so its answer
    // is the result code alone. A signing final with 20 bytes of data has dlen 60 and rlen 16.
    if (step == 3) {
      call.request.output(r->mac, 16, 16);
      rlen = 16;
    }
    call.request.descriptor().context_handle = r->context;
    call.params(verify ? 1 : 0, 0, dlen, rlen);
    // Always blocking; the record has no request mode or id to support anything else.
    return call.send_once(0);
  });
}

// Init, Update and Final must name the same context, and Update may be repeated. The key is read
// only by Init, the MAC buffer only by Final.
std::uint32_t Qox2AesCmacInit(const aes_cmac_record* record) {
  return AesCmacMulticallCommon(record, 1);
}
std::uint32_t Qox2AesCmacUpdate(const aes_cmac_record* record) {
  return AesCmacMulticallCommon(record, 2);
}
std::uint32_t Qox2AesCmacFinal(const aes_cmac_record* record) {
  return AesCmacMulticallCommon(record, 3);
}
// The verify sequence must stay within the three verify entries, since each request marks itself
// through param1. The expected MAC is needed only at the final step.
std::uint32_t Qox2AesCmacVerifyInit(const aes_cmac_record* record) {
  return AesCmacMulticallCommon(record, 4);
}
std::uint32_t Qox2AesCmacVerifyUpdate(const aes_cmac_record* record) {
  return AesCmacMulticallCommon(record, 5);
}
std::uint32_t Qox2AesCmacVerifyFinal(const aes_cmac_record* record) {
  return AesCmacMulticallCommon(record, 6);
}

}  // namespace quillon::request_lib
