/*
 * Validates a decrypt-and-encrypt record, turns each side into an opcode and parameter words, and
 * lays out the inputs and outputs of the request that is sent. kind_of reduces mechanism and mode
 * to a Kind, decrypt_half and encrypt_half each fill one Half, and Qox2DecryptAndEncrypt writes
 * both into a 64-byte parameter block followed by the inputs in a fixed order. The staged AES-GCM
 * entries check their own record, translate it through stage_record and end in that same function.
 * Nothing is kept here between stages, so the caller must pass the context again each time.
 */
#include "request_lib/reencrypt.hpp"

#include "request_lib/common_values.hpp"
#include "support/secure_wipe.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::Request;

// The stage values occupy the top four bits, so they can be ORed into the GCM opcodes 0x90E and
// 0x80E without touching their other bits.
constexpr std::uint16_t kInit = 0x1000;
constexpr std::uint16_t kUpdate = 0x2000;
constexpr std::uint16_t kFinal = 0x3000;

enum class Kind { Cbc, Ecb, Gcm, Ccm, Ctr };

// One half of the request, as the parameter block and the inputs name it.
struct Half {
  Kind kind = Kind::Cbc;
  // These three words go into the parameter block as they are: at offsets 6, 8 and 10 for the
  // decrypt half, 12, 14 and 16 for the encrypt half.
  std::uint16_t opcode = 0;
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
  // Written to byte 4 (decrypt) or 5 (encrypt) of the parameter block. For one-shot CBC and CTR it
  // is also the size of the IV input, so it must equal the checked IV length; ECB and CCM leave it
  // 0.
  std::uint8_t iv_field = 0;
};

// Mechanism 3 is CTR whatever the mode. GCM and CCM exist for mechanism 2 alone, so mechanism 1
// with mode 3 yields nullopt, which the caller turns into ERR_INVALID_ARGUMENTS.
std::optional<Kind> kind_of(std::uint32_t mechanism, std::int32_t mode) {
  if (mechanism == 3) return Kind::Ctr;
  if (mechanism != 1 && mechanism != 2) return std::nullopt;
  switch (mode) {
    case 0: return Kind::Cbc;
    case 2: return Kind::Ecb;
    case 3: return mechanism == 2 ? std::optional(Kind::Gcm) : std::nullopt;
    case 4: return mechanism == 2 ? std::optional(Kind::Ccm) : std::nullopt;
    default: return std::nullopt;
  }
}

// Shared by both halves. Lengths are judged before presence, so a bad tag length gives
// kIllegalLength even if the tag buffer is absent too. Tags are even, 4 to 16 bytes; nonces are 7
// to 13 bytes, which keeps the 15 - n output of the one-shot path between 2 and 8 bytes.
std::uint32_t reencrypt_ccm_checks(std::uint16_t tag_length, std::uint16_t nonce_length, const OptBytes& aad,
                                   std::uint16_t aad_length, std::uint16_t input_length, bool tag, bool nonce) {
  // AAD stays below 1024 so that its length fits the low ten bits of param2, where encrypt_half
  // puts a flag in bit 10.
  if (tag_length < 4 || tag_length > 16 || tag_length % 2 != 0 || nonce_length < 7 || nonce_length > 13 ||
      (aad && aad_length >= 1024) || aad_length + input_length > kMaxMultipart) {
    return kIllegalLength;
  }
  return tag && nonce ? 0 : ERR_INVALID_INPUT_PARAMS;
}

// Checks the decrypt side and fills its Half; a nonzero return leaves the Half partly filled and
// the request must not be built from it.
std::uint32_t decrypt_half(const decrypt_encrypt_record& r, Kind kind, Half& h) {
  const std::uint16_t length = r.input_length;
  h.kind = kind;
  switch (kind) {
    case Kind::Cbc:
    case Kind::Ecb:
      h.opcode = r.decrypt_mechanism == 1 ? 0x50E : 0x70E;
      if (kind == Kind::Ecb) {
        h.param1 = 0x10;
        return 0;
      }
      // The IV must be one cipher block: 8 bytes for mechanism 1, 16 for mechanism 2.
      if (!r.decrypt_iv || r.decrypt_iv_length != (r.decrypt_mechanism == 1 ? 8 : 16)) return ERR_INVALID_ARGUMENTS;
      h.iv_field = r.decrypt_iv_length;
      return 0;
    case Kind::Ctr:
      if (!r.decrypt_iv || r.decrypt_iv_length != 16) return ERR_INVALID_ARGUMENTS;
      h.opcode = 0x118;
      h.param1 = length;
      h.iv_field = 16;
      return 0;
    case Kind::Ccm:
      if (auto code =
              reencrypt_ccm_checks(r.decrypt_tag_length, r.decrypt_nonce_length, r.decrypt_aad, r.decrypt_aad_length,
                                   length, r.decrypt_tag.has_value(), r.decrypt_nonce.has_value())) {
        return code;
      }
      h.opcode = 0x70E;
      h.param1 = 0x20;
      h.param2 = r.decrypt_aad ? r.decrypt_aad_length : 0;
      return 0;
    case Kind::Gcm: {
      const std::uint16_t tag = r.decrypt_tag_length;
      h.param1 = length;
      if (r.multipart != 0) {
        // The stage joins the opcode here: init gives 0x190E, update 0x290E, final 0x390E.
        h.opcode = static_cast<std::uint16_t>(0x90E | r.stage);
        h.iv_field = r.decrypt_iv_length;
        if (r.stage == kInit) h.param2 = static_cast<std::uint16_t>(0x20 | (r.decrypt_iv_length == 16 ? 0x4000 : 0));
        if (r.stage == kUpdate) h.param2 = 0x20;
        // The tag length is coded in steps of 8 per four bytes: 4 gives 0, 8 gives 8, 12 gives 16
        // and 16 gives 24. A 16-byte tag therefore makes param2 0x38.
        if (r.stage == kFinal) h.param2 = static_cast<std::uint16_t>(0x20 | (tag / 4 * 8 - 8));
        return 0;
      }
      if (!r.decrypt_iv || !r.decrypt_tag || (r.decrypt_iv_length != 12 && r.decrypt_iv_length != 16) ||
          (tag != 4 && tag != 8 && tag != 12 && tag != 16)) {
        return ERR_INVALID_ARGUMENTS;
      }
      h.opcode = 0x90E;
      // The field is 16 even for a 12-byte IV, because iv_area sends a zero-padded 16-byte block;
      // bit 0x4000 of param2 tells the two lengths apart.
      h.iv_field = 16;
      // A 12-byte IV, a 16-byte tag and 32 bytes of data give 0x38. With a 16-byte IV and no data,
      // the same tag gives 0xC038.
      h.param2 = static_cast<std::uint16_t>(0x20 | (tag / 4 * 8 - 8) | (r.decrypt_iv_length == 16 ? 0x4000 : 0) |
                                            (length == 0 ? 0x8000 : 0));
      return 0;
    }
  }
  return ERR_INVALID_ARGUMENTS;
}

// Mirrors decrypt_half for the encrypt side, with the additional effect of the record's option on
// GCM and CCM.
std::uint32_t encrypt_half(const decrypt_encrypt_record& r, Kind kind, Half& h) {
  const std::uint16_t length = r.input_length;
  const bool multipart = r.multipart != 0;
  h.kind = kind;
  switch (kind) {
    case Kind::Cbc:
    case Kind::Ecb:
      h.opcode = r.encrypt_mechanism == 1 ? 0x40E : 0x60E;
      if (kind == Kind::Ecb) {
        h.param1 = 0x10;
        return 0;
      }
      // Staged AES-CBC skips the IV check below, since the staged entries leave the encrypt IV
      // unset; the data length goes into param1 instead.
      if (multipart && r.encrypt_mechanism == 2) {
        h.param1 = length;
        h.iv_field = r.encrypt_iv_length;
        return 0;
      }
      if (!r.encrypt_iv || r.encrypt_iv_length != (r.encrypt_mechanism == 1 ? 8 : 16)) return ERR_INVALID_ARGUMENTS;
      h.iv_field = r.encrypt_iv_length;
      return 0;
    case Kind::Ctr:
      if (!r.encrypt_iv || r.encrypt_iv_length != 16) return ERR_INVALID_ARGUMENTS;
      h.opcode = 0x018;
      h.param1 = length;
      h.iv_field = 16;
      return 0;
    case Kind::Ccm:
      if (auto code = reencrypt_ccm_checks(
              r.encrypt_tag_length, r.encrypt_nonce_length, r.encrypt_aad ? OptBytes(*r.encrypt_aad) : std::nullopt,
              r.encrypt_aad_length, length, r.encrypt_tag.has_value(), r.encrypt_nonce.has_value())) {
        return code;
      }
      h.opcode = 0x60E;
      h.param1 = 0x20;
      // The flag and the AAD length share the word without overlapping because
      // reencrypt_ccm_checks has capped the length at 1023: option set with 20 bytes of AAD gives
      // 0x414.
      h.param2 = static_cast<std::uint16_t>((r.option != 0 ? 0x400 : 0) | (r.encrypt_aad ? r.encrypt_aad_length : 0));
      return 0;
    case Kind::Gcm:
      if (multipart) {
        h.opcode = static_cast<std::uint16_t>(0x80E | r.stage);
        h.param1 = length;
        h.param2 = 0x20;
        return 0;
      }
      // The IV buffer is required even when option is 0, because the IV that comes back is then
      // copied into it. The tag has to be the full 16 bytes, unlike on the decrypt side.
      if (!r.encrypt_iv || !r.encrypt_tag || (r.encrypt_iv_length != 12 && r.encrypt_iv_length != 16) ||
          r.encrypt_tag_length != 16) {
        return ERR_INVALID_ARGUMENTS;
      }
      h.opcode = 0x80E;
      h.iv_field = 16;
      h.param1 = static_cast<std::uint16_t>(length | (r.option != 0 ? 0x8000 : 0));
      h.param2 =
          static_cast<std::uint16_t>(0x21 | (r.encrypt_iv_length == 16 ? 0x4000 : 0) | (length == 0 ? 0x8000 : 0));
      return 0;
  }
  return ERR_INVALID_ARGUMENTS;
}

// A zero length excuses an absent buffer, which is what lets callers leave fields of other modes
// untouched.
bool missing(std::size_t length, bool given) {
  return length != 0 && !given;
}

// A length must fit the buffer it names.
bool short_buffer(const OptBytes& b, std::size_t length) {
  // An absent buffer passes here; missing() has already refused one with a nonzero length.
  return b && b->size() < length;
}

// Sends the unpadded AAD length, big-endian, in the first two of eight bytes, the rest being zero.
void aad_word(Request& request, std::uint16_t length) {
  put_be16(request.block(8, 8), 0, length);
}

// Pads the AAD with zeros to a multiple of 8 while the valid size keeps the real length: 20 bytes
// go out as 24 with 20 valid. Empty AAD adds no input at all.
void aad_input(Request& request, const OptBytes& aad, std::uint16_t length) {
  if (aad && length != 0) request.copy(aad->first(length), round_up_to_8(length), length);
}

void key_input(Request& request, std::uint64_t key) {
  put_be64(request.block(8, 8), 0, key);
}

// The IV must not exceed 16 bytes, as the copy has no bound of its own; shorter ones are followed
// by zeros. An empty span sends an all-zero block.
MutableBytes iv_area(Request& request, ByteSpan iv) {
  auto area = request.block(16, 16);
  std::copy(iv.begin(), iv.end(), area.begin());
  return area;
}

}  // namespace

// Runs one complete request, either one-shot or a single stage. All checks come before the Request
// is built, so a refused record sends nothing. The order in which inputs and outputs are added is
// the order in which the descriptor lists them, so moving one changes the message.
std::uint32_t Qox2DecryptAndEncrypt(decrypt_encrypt_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // output_length is needed for every kind of request because its value is read as the capacity
    // just below.
    if (r == nullptr || r->request_mode == 1 || r->output_length == nullptr) return ERR_INVALID_ARGUMENTS;
    const std::uint16_t length = r->input_length;
    if (length > kMaxCipherData) return kUnsupportedLength;
    if (missing(length, r->input.has_value()) || missing(*r->output_length, r->output.has_value())) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (missing(r->decrypt_aad_length, r->decrypt_aad.has_value()) ||
        missing(r->decrypt_tag_length, r->decrypt_tag.has_value()) ||
        missing(r->decrypt_nonce_length, r->decrypt_nonce.has_value()) ||
        missing(r->decrypt_iv_length, r->decrypt_iv.has_value()) ||
        missing(r->encrypt_aad_length, r->encrypt_aad.has_value()) ||
        missing(r->encrypt_tag_length, r->encrypt_tag.has_value()) ||
        missing(r->encrypt_nonce_length, r->encrypt_nonce.has_value()) ||
        missing(r->encrypt_iv_length, r->encrypt_iv.has_value())) {
      return ERR_INVALID_ARGUMENTS;
    }
    // This writes to the caller's record, so a CTR mode reads -1 after the call.
    if (r->decrypt_mechanism == 3) r->decrypt_mode = -1;
    if (r->encrypt_mechanism == 3) r->encrypt_mode = -1;
    // The decrypt side is resolved and checked completely before the encrypt side, so its error
    // wins when both are wrong.
    const auto dk = kind_of(r->decrypt_mechanism, r->decrypt_mode);
    if (!dk) return ERR_INVALID_ARGUMENTS;
    Half dec;
    if (auto code = decrypt_half(*r, *dk, dec)) return code;
    const auto ek = kind_of(r->encrypt_mechanism, r->encrypt_mode);
    if (!ek) return ERR_INVALID_ARGUMENTS;
    Half enc;
    if (auto code = encrypt_half(*r, *ek, enc)) return code;
    // The staged GCM path has not checked the IV length in decrypt_half, and iv_area copies into
    // 16 bytes, so this bound must stay ahead of building the request.
    if (r->decrypt_iv_length > 16 || r->encrypt_iv_length > 16) return codes::ERR_INVALID_MEMCPY_OP;
    // Every length the caller names must fit its buffer.
    if (short_buffer(r->input, length) || short_buffer(r->decrypt_iv, r->decrypt_iv_length) ||
        short_buffer(r->decrypt_aad, r->decrypt_aad_length) || short_buffer(r->decrypt_tag, r->decrypt_tag_length) ||
        short_buffer(r->decrypt_nonce, r->decrypt_nonce_length) ||
        short_buffer(r->encrypt_aad, r->encrypt_aad_length) ||
        (r->encrypt_iv && r->encrypt_iv->size() < r->encrypt_iv_length) ||
        (r->encrypt_nonce && r->encrypt_nonce->size() < r->encrypt_nonce_length) ||
        (r->encrypt_tag && r->encrypt_tag->size() < r->encrypt_tag_length)) {
      return ERR_INVALID_INPUT_PARAMS;
    }

    const bool multipart = r->multipart != 0;
    const bool aead_dec = dec.kind == Kind::Gcm || dec.kind == Kind::Ccm;
    const bool aead_enc = enc.kind == Kind::Gcm || enc.kind == Kind::Ccm;
    Request request(0x101, request_lib::mask_session(r->session), request_lib::kCryptoTimeout, 15);
    auto block = request.block(64, 64);
    const bool later_stage = multipart && (r->stage == kUpdate || r->stage == kFinal);
    put_be16(block, 0, later_stage ? 1 : 4);
    put_be16(block, 2, multipart ? 1 : 4);
    block[4] = dec.iv_field;
    block[5] = enc.iv_field;
    put_be16(block, 6, dec.opcode);
    put_be16(block, 8, dec.param1);
    put_be16(block, 10, dec.param2);
    put_be16(block, 12, enc.opcode);
    put_be16(block, 14, enc.param1);
    put_be16(block, 16, enc.param2);
    if (aead_enc) {
      // The block carries padded AAD lengths, matching the size of the inputs aad_input adds; the
      // real length travels in aad_word for GCM or in param2 for CCM. For 13 bytes this word is
      // 16.
      put_be16(block, 18, static_cast<std::uint16_t>(round_up_to_8(r->encrypt_aad_length)));
      put_be16(block, 20, enc.kind == Kind::Gcm ? 16 : r->encrypt_tag_length);
    }
    if (aead_dec) {
      put_be16(block, 22, static_cast<std::uint16_t>(round_up_to_8(r->decrypt_aad_length)));
      put_be16(block, 24, r->decrypt_tag_length);
    }
    put_be16(block, 26, length);
    put_be64(block, 32, r->decrypt_key);
    put_be64(block, 40, r->encrypt_key);
    if (multipart && dec.kind == Kind::Gcm) put_be16(block, 48, enc.kind == Kind::Gcm ? 2 : 1);
    put_be64(block, 56, r->auxiliary);

    auto& d = request.descriptor();
    if (multipart) d.context_handle = r->context;
    // Update and final name no key here: stage_record leaves the key at 0, and those stages are
    // identified by their context handle.
    if (!multipart || r->stage == kInit) d.key_handle = r->decrypt_key;
    const ByteSpan input = length != 0 ? r->input->first(length) : ByteSpan{};
    // The request borrows these buffers as reply areas, so they are declared outside the branches
    // and live until after send.
    std::array<std::uint8_t, 2> length_word{};
    std::array<std::uint8_t, 16> returned_block{};
    std::optional<std::span<std::uint8_t>> enc_iv_area;
    std::vector<std::uint8_t> final_output;

    if (!multipart) {
      d.request_flag = 1;
      switch (dec.kind) {
        case Kind::Ccm: {
          // Nonce, tag length, AAD presence and data length are folded into two 16-byte blocks,
          // sent as separate inputs in place of an IV.
          const auto blocks = ccm_initial_blocks(r->decrypt_nonce->first(r->decrypt_nonce_length),
                                                 r->decrypt_tag_length, r->decrypt_aad.has_value(), length);
          request.copy(ByteSpan(blocks).first(16), 16, 16);
          request.copy(ByteSpan(blocks).last(16), 16, 16);
          break;
        }
        case Kind::Gcm:
          aad_word(request, r->decrypt_aad_length);
          iv_area(request, r->decrypt_iv->first(r->decrypt_iv_length));
          break;
        case Kind::Cbc:
        case Kind::Ctr: request.copy(r->decrypt_iv->first(dec.iv_field), dec.iv_field, dec.iv_field); break;
        case Kind::Ecb: break;
      }
      // Each half follows the same pattern: IV or nonce blocks, key, then AAD. The data and the
      // decrypt tag sit between the two halves.
      key_input(request, r->decrypt_key);
      if (aead_dec) aad_input(request, r->decrypt_aad, r->decrypt_aad_length);
      // The data is borrowed rather than copied, so the caller's input must stay unchanged until
      // send returns.
      if (length != 0) request.input(input, length, length);
      if (aead_dec && r->decrypt_tag_length != 0) {
        request.copy(r->decrypt_tag->first(r->decrypt_tag_length), r->decrypt_tag_length, r->decrypt_tag_length);
      }
      switch (enc.kind) {
        case Kind::Gcm: {
          aad_word(request, r->encrypt_aad_length);
          // With option 0 the block goes out as zeros, and the IV to use is read from
          // returned_block after the call.
          const ByteSpan caller_iv = r->option != 0 ? ByteSpan(r->encrypt_iv->first(r->encrypt_iv_length)) : ByteSpan{};
          enc_iv_area = iv_area(request, caller_iv);
          break;
        }
        case Kind::Ccm: {
          const auto blocks = ccm_initial_blocks(r->encrypt_nonce->first(r->encrypt_nonce_length),
                                                 r->encrypt_tag_length, r->encrypt_aad.has_value(), length);
          request.copy(ByteSpan(blocks).first(16), 16, 16);
          request.copy(ByteSpan(blocks).last(16), 16, 16);
          break;
        }
        case Kind::Cbc:
        case Kind::Ctr: request.copy(r->encrypt_iv->first(enc.iv_field), enc.iv_field, enc.iv_field); break;
        case Kind::Ecb: break;
      }
      key_input(request, r->encrypt_key);
      if (aead_enc) aad_input(request, r->encrypt_aad, r->encrypt_aad_length);

      request.output(std::span<std::uint8_t>(length_word), 2, 2);
      if (enc.kind == Kind::Ccm) {
        // The 16-byte block comes back in three pieces of 1, n and 15 - n bytes; a 12-byte nonce
        // gives 1, 12 and 3. With option 0 the middle piece lands directly in the caller's nonce
        // buffer, otherwise in the local block.
        const std::uint32_t n = r->encrypt_nonce_length;
        request.output(std::span<std::uint8_t>(returned_block).first(1), 1, 1);
        request.output(
            r->option == 0 ? r->encrypt_nonce->first(n) : std::span<std::uint8_t>(returned_block).subspan(1, n), n, n);
        request.output(std::span<std::uint8_t>(returned_block).subspan(1 + n), 15 - n, 15 - n);
      } else if (enc.kind == Kind::Gcm) {
        request.output(std::span<std::uint8_t>(returned_block), 16, 16);
      }
      const std::uint16_t capacity = *r->output_length;
      // Without a tag the declared size is rounded up to 8, so a capacity of 20 declares 24. The
      // reply area is still clipped to the caller's span.
      if (r->output && capacity != 0) request.output(r->output, aead_enc ? capacity : round_up_to_8(capacity));
      if (aead_enc) request.output(r->encrypt_tag, r->encrypt_tag_length, r->encrypt_tag_length);
    } else {
      // IV, key and AAD are sent at init alone; later stages add just their data, plus the tag at
      // the final one.
      if (r->stage == kInit) {
        aad_word(request, r->decrypt_aad_length);
        iv_area(request, r->decrypt_iv ? r->decrypt_iv->first(r->decrypt_iv_length) : ByteSpan{});
        key_input(request, r->decrypt_key);
        aad_input(request, r->decrypt_aad, r->decrypt_aad_length);
      }
      if (length != 0) request.input(input, length, length);
      if (r->stage == kFinal && r->decrypt_tag_length != 0) {
        request.copy(r->decrypt_tag->first(r->decrypt_tag_length), r->decrypt_tag_length, r->decrypt_tag_length);
      }
      if (enc.kind == Kind::Cbc) {
        // The staged entries set no encrypt IV, so for them this declares an input of length 0.
        const ByteSpan iv = r->encrypt_iv ? ByteSpan(r->encrypt_iv->first(r->encrypt_iv_length)) : ByteSpan{};
        request.copy(iv, r->encrypt_iv_length, r->encrypt_iv_length);
      } else if (enc.kind == Kind::Gcm && r->stage == kInit) {
        aad_input(request, r->encrypt_aad, r->encrypt_aad_length);
      }
      if (enc.kind == Kind::Gcm && r->stage == kInit) request.output(std::span<std::uint8_t>(returned_block), 16, 16);
      const std::uint16_t capacity = *r->output_length;
      // The last CBC output may not be a whole number of blocks. It is received in a temporary
      // buffer rounded up to 16, and the capacity's worth is copied out afterwards: 20 bytes use a
      // 32-byte buffer.
      if (r->stage == kFinal && enc.kind == Kind::Cbc && capacity % 16 != 0) {
        final_output.assign((capacity + 15) / 16 * 16, 0);
        request.output(std::span<std::uint8_t>(final_output), static_cast<std::uint32_t>(final_output.size()));
      } else if (r->output) {
        request.output(r->output, capacity);
      }
      if (r->stage == kFinal) {
        // The tag comes first, then final_output2 ahead of final_output1; the order is part of the
        // message. A null length pointer declares a size of 0.
        if (enc.kind == Kind::Gcm) request.output(r->reencrypt_tag, 16);
        request.output(r->final_output2, r->final_length2 != nullptr ? *r->final_length2 : 0);
        request.output(r->final_output1, r->final_length1 != nullptr ? *r->final_length1 : 0);
      }
    }
    // The totals must be taken after the last input and output have been added.
    d.input_length = static_cast<std::uint16_t>(request.inputs_total());
    d.output_length = static_cast<std::uint16_t>(request.outputs_total());

    const std::uint32_t code = request.send(nullptr, r->request_mode != 0 ? 1 : 0, r->request_mode);
    // Stored before the result is examined, so the caller gets an id on failure as well.
    if (r->request_id != nullptr) *r->request_id = request.request_id();
    const std::uint32_t result = request.code_or_result(code);
    // Stages end here: output_length is not updated, and the block received at GCM init is wiped
    // instead of being returned. The temporary CBC output reaches the caller on success and is
    // wiped either way.
    if (multipart) {
      support::secure_wipe(returned_block.data(), returned_block.size());
      if (result == 0 && !final_output.empty() && r->output) {
        std::copy_n(final_output.begin(), std::min<std::size_t>(*r->output_length, r->output->size()),
                    r->output->begin());
      }
      support::secure_wipe(final_output.data(), final_output.size());
      return result;
    }
    // The length is also reported for kResultSize, not just for success; on other codes the
    // caller's capacity value stays as it was.
    if (result == 0 || result == kResultSize) {
      const std::uint32_t reported = get_be16(length_word, 0);
      // The reported length includes the 16 returned IV or nonce-block bytes and the tag. A report
      // of 64 with a 16-byte tag leaves 32 bytes of data.
      const std::uint32_t overhead = aead_enc ? 16u + r->encrypt_tag_length : 0u;
      *r->output_length = static_cast<std::uint16_t>(reported - overhead);
    }
    if (enc.kind == Kind::Gcm && r->option != 1 && result == 0) {
      std::copy_n(returned_block.begin(), r->encrypt_iv_length, r->encrypt_iv->begin());
    }
    return result;
  });
}

namespace {

// True if at least one of the four final-stage fields is set; init and update refuse such a
// record.
bool final_fields(const gcm_multipart_record& r) {
  return r.final_output1 || r.final_length1 != nullptr || r.final_output2 || r.final_length2 != nullptr;
}

// Tests the pointer first, so the entries can dereference the record once this returns 0.
// Re-encryption modes other than 0 and 3 are refused, as is a zero context.
std::uint32_t common_checks(const gcm_multipart_record* r) {
  if (r == nullptr || r->request_mode == 1) return ERR_INVALID_ARGUMENTS;
  if (r->reencrypt_mode != 0 && r->reencrypt_mode != 3) return ERR_INVALID_INPUT_PARAMS;
  return r->context == 0 ? ERR_INVALID_ARGUMENTS : 0;
}

// Fills what the stages have in common; IV, AAD, key, tag and final areas are left for the entry
// to add. The returned record keeps the length pointer, so the entry's local variable must outlive
// the call that uses it.
decrypt_encrypt_record stage_record(const gcm_multipart_record& r, std::uint16_t stage, std::uint16_t* length) {
  decrypt_encrypt_record d;
  d.decrypt_mechanism = 2;
  d.decrypt_mode = 3;
  d.multipart = 1;
  d.stage = stage;
  d.encrypt_mechanism = 2;
  d.encrypt_mode = r.reencrypt_mode;
  d.context = r.context;
  d.auxiliary = r.auxiliary_handle;
  d.session = r.session;
  d.input = r.data;
  d.input_length = r.data_length;
  d.output = r.output;
  *length = r.data_length;
  // The capacity equals the data length, so a stage with data but no output area is refused by the
  // missing() check.
  d.output_length = length;
  d.request_id = r.request_id;
  d.request_mode = r.request_mode;
  return d;
}

}  // namespace

// Starts a staged decryption. Data may already accompany it, but final-stage fields and a
// re-encryption tag may not.
std::uint32_t Qox2DecryptAesGcmInit(gcm_multipart_record* r) {
  if (auto code = common_checks(r)) return code;
  if (r->iv == nullptr || final_fields(*r) || r->reencrypt_tag) return ERR_INVALID_ARGUMENTS;
  const auto& iv = *r->iv;
  if (iv.iv_length != 12 && iv.iv_length != 16) return ERR_INVALID_ARGUMENTS;
  const std::uint32_t length = r->data_length;
  // Counts the padded AAD, not the raw one: 20 bytes of AAD, 32 of data and 5 of re-encryption AAD
  // make 24 + 32 + 8 = 64.
  std::uint32_t total = round_up_to_8(iv.aad_length) + length;
  if (r->reencrypt_mode == 3) total += round_up_to_8(r->reencrypt_aad_length);
  // Data before the final stage must come in whole 16-byte blocks; any remainder belongs in the
  // final call.
  if (length > kMaxMultipart || length % 16 != 0 || iv.aad_length > kMaxMultipart || total > kMaxMultipart) {
    return kUnsupportedLength;
  }
  if (r->reencrypt_mode == 3 && r->auxiliary_handle == 0) return ERR_INVALID_ARGUMENTS;
  std::uint16_t output_length = 0;
  auto d = stage_record(*r, kInit, &output_length);
  d.decrypt_iv_length = static_cast<std::uint8_t>(iv.iv_length);
  // An absent IV buffer is passed on as absent and then refused, because its length is nonzero.
  if (iv.iv) d.decrypt_iv = ByteSpan(*iv.iv);
  d.decrypt_aad = iv.aad;
  d.decrypt_aad_length = iv.aad_length;
  d.decrypt_key = r->key;
  d.encrypt_aad = r->reencrypt_aad;
  d.encrypt_aad_length = r->reencrypt_aad_length;
  return Qox2DecryptAndEncrypt(&d);
}

// Carries data alone: AAD belongs to init, and an iv structure is tolerated only in mode 3.
std::uint32_t Qox2DecryptAesGcmUpdate(gcm_multipart_record* r) {
  if (auto code = common_checks(r)) return code;
  if ((r->iv != nullptr && r->reencrypt_mode == 0) || final_fields(*r) || r->reencrypt_aad ||
      r->reencrypt_aad_length != 0) {
    return ERR_INVALID_ARGUMENTS;
  }
  if (r->data_length > kMaxMultipart || r->data_length % 16 != 0) return kUnsupportedLength;
  if ((r->reencrypt_mode == 3 && r->auxiliary_handle == 0) || (r->data && r->data_length != 0 && !r->output)) {
    return ERR_INVALID_ARGUMENTS;
  }
  std::uint16_t output_length = 0;
  auto d = stage_record(*r, kUpdate, &output_length);
  return Qox2DecryptAndEncrypt(&d);
}

// Ends the staged decryption. The iv structure is required here because it holds the tag to check;
// data may have any length up to kMaxMultipart.
std::uint32_t Qox2DecryptAesGcmFinal(gcm_multipart_record* r) {
  if (auto code = common_checks(r)) return code;
  if (r->iv == nullptr || !r->final_output1 || r->final_length1 == nullptr || !r->final_output2 ||
      r->final_length2 == nullptr || r->reencrypt_aad || r->reencrypt_aad_length != 0) {
    return ERR_INVALID_ARGUMENTS;
  }
  if (r->data_length > kMaxMultipart) return kUnsupportedLength;
  // The re-encryption tag area must be present in mode 3 and absent in mode 0, which produces
  // none.
  if ((r->reencrypt_mode == 3 && (r->auxiliary_handle == 0 || !r->reencrypt_tag)) ||
      (r->reencrypt_mode == 0 && r->reencrypt_tag)) {
    return ERR_INVALID_ARGUMENTS;
  }
  const auto& iv = *r->iv;
  // Multiples of four keep the tag coding in decrypt_half exact, as its division would drop a
  // remainder.
  if (iv.tag_length == 0 || iv.tag_length % 4 != 0) return ERR_INVALID_INPUT_PARAMS;
  std::uint16_t output_length = 0;
  auto d = stage_record(*r, kFinal, &output_length);
  if (iv.tag) d.decrypt_tag = ByteSpan(*iv.tag);
  d.decrypt_tag_length = iv.tag_length;
  d.final_output1 = r->final_output1;
  d.final_length1 = r->final_length1;
  d.final_output2 = r->final_output2;
  d.final_length2 = r->final_length2;
  d.reencrypt_tag = r->reencrypt_tag;
  return Qox2DecryptAndEncrypt(&d);
}

}  // namespace quillon::request_lib
