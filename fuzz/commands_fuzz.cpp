// Arbitrary bytes for the reply parsers of the session, administration and
// key and object commands. Input layout: one selector byte (which parser), one flags byte,
// then a 56-byte reply header (zero when fewer bytes remain) and the payload.
// Flag bits force the header fields a parser checks first, so that the
// fuzzer reaches payload decoding: bit 0 clears the status, bit 1 sets the
// opcode the parser expects, bit 2 marks the reply end-to-end encrypted.
// Nothing may crash, read out of bounds or leak.

#include "discarding_log.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/commands/app_init.hpp"
#include "wire/commands/authorize_session.hpp"
#include "wire/commands/cluster_info.hpp"
#include "wire/commands/e2e_framing.hpp"
#include "wire/commands/e2e_packet_data.hpp"
#include "wire/commands/extension.hpp"
#include "wire/commands/handshake.hpp"
#include "wire/commands/hardware_version.hpp"
#include "wire/commands/hsm_info.hpp"
#include "wire/commands/keepalive.hpp"
#include "wire/commands/list_users.hpp"
#include "wire/commands/login.hpp"
#include "wire/commands/m_value.hpp"
#include "wire/commands/mtls.hpp"
#include "wire/commands/partition_info.hpp"
#include "wire/commands/policy.hpp"
#include "wire/commands/quorum_timeout.hpp"
#include "wire/commands/quorum_token.hpp"
#include "wire/commands/server_info.hpp"
#include "wire/commands/users.hpp"
#include "wire/key_mgmt/aes_key_unwrap.hpp"
#include "wire/key_mgmt/attribute_codec.hpp"
#include "wire/key_mgmt/attribute_commands.hpp"
#include "wire/key_mgmt/find.hpp"
#include "wire/key_mgmt/get_attribute.hpp"
#include "wire/key_mgmt/key_derivation.hpp"
#include "wire/key_mgmt/key_generation.hpp"
#include "wire/key_mgmt/key_import.hpp"
#include "wire/key_mgmt/key_info.hpp"
#include "wire/key_mgmt/key_share.hpp"
#include "wire/key_mgmt/masked_object.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"
#include "wire/key_mgmt/private_key_export.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace {

using namespace quillon::wire;

// Renders whatever a parser returned, so the texts and debug forms run too.
template <class T, class E>
void consume(const std::expected<T, E>& result) {
  // A successful result is dropped without a look at its value. Only a failure has its message,
  // debug form, cause and retry flag produced, so those paths run on errors built from the input.
  if (!result) {
    (void)result.error().to_string();
    (void)result.error().debug_string();
    (void)result.error().error_cause();
    (void)result.error().retryable();
  }
}

// The opcode each vendor parser expects (0 for messages without one).
constexpr std::array<std::uint16_t, 59> kOpcodes{
    0,   0,   0,   146, 221, 0,   0,   1,   162, 148, 13,  14,  3,   161, 9,  9,  253,    218, 219, 220,
    222, 114, 113, 2,   4,   9,   224, 224, 163, 164, 0,   0,   0,   19,  0,  34, 21,     16,  31,  205,
    206, 17,  52,  20,  240, 241, 18,  225, 225, 226, 227, 226, 227, 25,  23, 69, 0x201E, 0,   0};

// Every attribute kind read back from the same value bytes, and the text
// parsers behind them.
void read_attribute_values(std::span<const std::uint8_t> bytes) {
  using namespace quillon;
  // Each code is looked up first, and one the lookup does not know is skipped, so the optional
  // kind is dereferenced only when it holds a value. All the kinds decode the same full span,
  // which may be empty.
  for (std::uint32_t code : {0u, 1u, 3u, 256u, 258u, 288u, 289u, 353u, 371u, 384u, 528u, 0xF000000Du}) {
    if (auto kind = attribute::get_attribute_from_id(code))
      consume(attribute::build_attribute_with_value(*kind, bytes));
  }
  consume(attribute::u8_from_ascii_bytes(bytes));
  consume(attribute::u64_from_ascii_bytes(bytes));
  // Four bytes are needed for the number below. With exactly four, the point handed to the DER
  // encoder is empty, which is a case worth reaching.
  if (bytes.size() >= 4) {
    // The number is read big-endian: bytes 00 00 01 80 give 384. It is used as a modulus size in
    // bits, and whatever follows those four bytes becomes the EC point.
    const std::uint32_t number = static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    consume(attribute::ec_curve_id_from_modulus_bits(number));
    consume(attribute::der_encode_ec_point(support::CurveId::Prime256v1,
                                           std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end())));
  }
}

// Runs the padding remover on a copy, because it takes over a SecretVec while the input span is
// read-only and belongs to the fuzzer.
void unpad(std::span<const std::uint8_t> bytes) {
  auto secret = quillon::support::SecretVec(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  consume(pkcs5_padding::remove_pkcs5_padding_from_secret(std::move(secret)));
}

// The key and object command replies.
void parse_key_reply(std::size_t selector, std::uint8_t flags, const HsmResponse& response,
                     std::span<const std::uint8_t> rest) {
  // Builds a new secret reply on each call, since the parsers that take one consume it. It reuses
  // the header of the plain reply, so the fields forced by the flag bits hold here too, and it
  // captures by reference, so it must not outlive this call.
  auto secret = [&] {
    return SecretHsmResponse(response.header(),
                             quillon::support::SecretVec(std::vector<std::uint8_t>(rest.begin(), rest.end())));
  };
  // Takes selectors 33 to 58, which the entry point's own switch leaves to its default case. A new
  // case needs the matching entry in kOpcodes, because the selector indexes that table as well.
  switch (selector) {
    case 33: consume(get_attribute::process_get_attribute_response(response)); break;
    case 34: {
      auto attributes = get_attribute::build_template_from(std::vector<std::uint8_t>(rest.begin(), rest.end()));
      consume(attributes);
      // The template can parse as a whole while single attributes in it fail, because each element
      // is a result of its own. The outer result must hold before it is dereferenced.
      if (attributes) {
        for (const auto& attribute : *attributes) consume(attribute);
      }
      break;
    }
    case 35: consume(get_all_attributes::process_response(response)); break;
    case 36: consume(set_attribute::process_response(response)); break;
    case 37: consume(key_info::process_response(response)); break;
    case 38: consume(export_public_key::process_export_public_key_response(response)); break;
    case 39:
      // The low three flag bits already steer the header, so the upper five supply the limit, from
      // 0 to 31. Flags 0x1B, for example, clear the status, set the opcode and give a limit of 3.
      consume(find_objects::process_find_objects_response(response, flags >> 3));
      // The same reply is parsed again with the default limit, so the outcome does not hang only
      // on the small limits the flags can express.
      consume(find_objects::process_find_objects_response(response, find_objects::kDefaultMaxCount));
      break;
    case 40: consume(find_all_keys::process_find_all_keys_response(response)); break;
    case 41:
      // Parsers that share a selector also share its one opcode entry, so flag bit 1 gives both of
      // them the same opcode, here 17.
      consume(delete_object::get_delete_object_response(response));
      consume(tombstone_object::process_tombstone_object_response(response));
      break;
    case 42: consume(get_single_key_hash::process_get_single_key_hash_response(response)); break;
    case 43:
      // This reader takes the bare payload and no header, so the status and opcode flags have no
      // effect on it. They matter only for the call after it.
      consume(persistent_key_mitigation::PersistentKeyMitigation::read_key_handle_from_response(rest));
      consume(persistent_key_mitigation::PersistentKeyMitigation::process_response(response));
      break;
    case 44: consume(object_extraction::process_hsm_response_to_extract_masked_object(response)); break;
    case 45: {
      // The fold takes a list of outcomes by move. Only a list of one successful reply is built
      // here, so failed outcomes and mixed lists are not exercised.
      std::vector<insert_masked_object::InsertOutcome> outcomes;
      outcomes.emplace_back(response);
      (void)insert_masked_object::fold_insert_masked_object_responses(std::move(outcomes));
      break;
    }
    case 46: consume(share_key::process_response(response)); break;
    case 47:
      consume(wrap_key::process_wrap_key_response_blob(response));
      consume(private_key_export::process_wrap_private_key_for_export_response(response));
      break;
    // The argument is kept within 0 to 16: the upper five flag bits give 0 to 31, and 17 to 31
    // wrap round to 0 to 14. Flags 0x88 give 17, which becomes 0.
    case 48: consume(aes_gcm_wrap_unwrap::process_aes_gcm_wrap_response_blob(response, (flags >> 3) % 17)); break;
    case 49:
      consume(unwrap::process_unwrap_key_response_common(response));
      consume(unwrap_key::process_unwrap_key_response(response));
      break;
    case 50:
      consume(key_data_encryption::EncryptPlaintextKeyForImportRequest::process_response(response));
      consume(key_data_encryption::EncryptPlaintextKeyForImportRequest::process_secret_response(secret()));
      break;
    case 51:
      consume(import_encrypted_key::ImportEncryptedKey::process_response(response));
      consume(import_public_key::ImportPublicKey::process_response(response));
      break;
    case 52: consume(private_key_export::process_unwrap_private_key_for_export_response(secret())); break;
    case 53: consume(key_pair_generation::process_generate_key_pair_response(response)); break;
    case 54: consume(symmetric_key_generation::process_generate_symmetric_key_response(response)); break;
    case 55:
      consume(sp800_108_key_derivation::Qv1Sp800_108KeyDerivation::process_response(response));
      consume(ecdh_with_key_derivation::process_ecdh_with_kdf_response(response));
      break;
    case 56: consume(ec_point_mult::process_ec_point_multiplication_response(secret())); break;
    // This selector and the next work on raw bytes and ignore the header. When the input was long
    // enough for a header, those bytes have already been cut off the front.
    case 57: read_attribute_values(rest); break;
    case 58: unpad(rest); break;
    default: break;
  }
}

// Feeds the same bytes to each record reader in turn. Every reader gets a ByteReader of its own,
// so each starts at the first byte and not where the one before it stopped.
void read_records(std::span<const std::uint8_t> bytes) {
  using quillon::support::ByteReader;
  // Reads records back to back until the bytes run out. A failed read must end the loop, which
  // would otherwise try again for as long as bytes remain.
  for (ByteReader reader(bytes); reader.remaining() > 0;) {
    if (!ServerInfo::read(reader)) break;
  }
  {
    ByteReader reader(bytes);
    consume(Username::read(reader));
  }
  {
    ByteReader reader(bytes);
    consume(user::UserInfo::read(reader));
  }
  {
    ByteReader reader(bytes);
    consume(list_tokens::Token::read(reader));
  }
  for (ByteReader reader(bytes); reader.remaining() > 0;) {
    auto info = list_tokens::TokenInfo::read(reader);
    // The result is consumed before the check, so the error of the record that ends the loop is
    // rendered too.
    consume(info);
    if (!info) break;
  }
  {
    ByteReader reader(bytes);
    consume(policy::PolicyInfo::read(reader));
  }
  // The view covers the input in place, with no terminating zero, so the callee has to respect its
  // length.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Splits the text into the two strings the call wants: five bytes become two and three, and an
  // empty input gives two empty strings. Half never exceeds the size, so substr cannot throw.
  const auto half = text.size() / 2;
  (void)get_hsm_info::determine_hardware_version(text.substr(0, half), text.substr(half), 1, 2);
}

// Runs framing and de-framing separately on the same input. The frame built in the first part is
// not passed to the second, which reads the raw bytes as if they were a frame, so this is no
// round-trip check.
void frame_and_deframe(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> body(bytes.begin(), bytes.end());
  korv_msg_fixed header{};
  // The size must be exactly kFrameBufferSize, because the fixed-extent span built over it below
  // requires a matching length.
  std::vector<std::uint8_t> out(e2e_channel::kFrameBufferSize);
  e2e_channel::PacketDataLengths lengths;
  (void)e2e_channel::prepare_packet_data(
      body, header, std::span<std::uint8_t, e2e_channel::kFrameBufferSize>(out.data(), out.size()), lengths, 1);

  std::uint32_t size = 0;
  std::uint32_t status = 0;
  // De-framing takes two calls. The first has no buffer and reports the size and status; only if
  // it returns 0 is a payload of that size allocated and the call repeated to fill it.
  if (e2e_channel::get_response_buffer(bytes, std::nullopt, size, status) == 0) {
    std::vector<std::uint8_t> payload(size);
    (void)e2e_channel::get_response_buffer(bytes, std::span<std::uint8_t>(payload), size, status);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Has to happen before the first input, so that every parser call logs to the discarding sink.
  // The fuzzing engine calls this function once at start-up.
  quillon::fuzz::discard_logs();
  return 0;
}

// Handles one input: it splits off selector and flags, builds the header, applies the forced
// fields, then passes the reply to the chosen parser. It keeps nothing between calls, so a failing
// input can be replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both leading bytes are required. An input of exactly two bytes goes on, with a zero header and
  // an empty payload.
  if (size < 2) return 0;
  // The remainder keeps the selector inside kOpcodes, which is indexed with it below. With 59
  // entries, a first byte of 62 picks selector 3.
  const std::size_t selector = data[0] % kOpcodes.size();
  const std::uint8_t flags = data[1];
  std::span<const std::uint8_t> rest(data + 2, size - 2);

  korv_msg_fixed header{};
  // If the header does not parse, it stays zero and rest is left whole, so a short input still
  // reaches the parser as payload.
  if (auto parsed = korv_msg_fixed::from_slice(rest)) {
    header = *parsed;
    rest = rest.subspan(korv_msg_fixed::kSize);
  }
  // The flags are applied after parsing, or the header from the input would overwrite them. They
  // act independently: selector 3 with flags 3 gives status 0 and opcode 146, and the other fields
  // stay as read.
  if (flags & 1) header.status = 0;
  if (flags & 2) header.opcode = kOpcodes[selector];
  if (flags & 4) header.e2e_msg = e2e_channel::kE2eMessage;
  // The reply owns a copy of the payload, while rest stays usable for the cases that need raw
  // bytes. It is not const because case 30 passes it to a call that rewrites it.
  HsmResponse response(header, std::vector<std::uint8_t>(rest.begin(), rest.end()));

  switch (selector) {
    case 0: consume(server_handshake::process_component_version_response(response)); break;
    case 1:
      consume(server_handshake::ManagementConnectionServerInfo::process_response(
          SecretHsmResponse(header, quillon::support::SecretVec(std::vector<std::uint8_t>(rest.begin(), rest.end())))));
      break;
    case 2: consume(server_handshake::CryptographicConnectionServerInfo::process_response(response)); break;
    case 3: consume(app_initialize::InitializationProps::from_hsm_response(response)); break;
    case 4: consume(authorize_session::AuthorizeSessionCommandBuilder::process_authorize_response(response)); break;
    case 5: (void)keep_alive::is_keepalive_response_valid(response); break;
    case 6: consume(cluster_info::process_cluster_response(response)); break;
    case 7: consume(ywk_ext::process_qv1_ext_response(response, "fuzz")); break;
    case 8: consume(get_partition_info::process_get_partition_info_response(response)); break;
    case 9: consume(get_hsm_info::process_response(response)); break;
    case 10: consume(login::process_response(response)); break;
    case 11: consume(logout::process_response(response)); break;
    case 12: consume(user::create::process_response(response)); break;
    case 13: consume(user::delete_user::process_response(response)); break;
    case 14: consume(user::change_password::process_response(response)); break;
    case 15: consume(user::register_m_of_n_key::process_response(response)); break;
    case 16: consume(user::list_users::process_response(response)); break;
    case 17: consume(get_token::process_response(response)); break;
    case 18: consume(approve_token::process_response(response, flags >> 3)); break;
    case 19: consume(list_tokens::process_response(response)); break;
    case 20: consume(delete_tokens::process_response(response)); break;
    case 21: consume(policy::list_policy::process_response(response)); break;
    case 22: consume(policy::set_policy::process_response(response)); break;
    case 23: consume(mtls::register_trust_anchor_certificate::process_response(response)); break;
    case 24: consume(mtls::list_trust_anchor_certificates::process_response(response)); break;
    case 25: consume(mtls::deregister_trust_anchor_certificate::process_response(response)); break;
    case 26: consume(get_token_timeout::process_response(response)); break;
    case 27: consume(set_token_timeout::process_response(response)); break;
    case 28: consume(get_m_value::process_response(response)); break;
    case 29: consume(set_m_value::process_response(response)); break;
    case 30: {
      // Works on a copy, so that preparing the reply for decryption leaves the original as it was
      // for the next call.
      HsmResponse encrypted = response;
      consume(e2e_channel::prepare_e2e_response_for_decrypt(encrypted));
      // Here rest plays the part of the decrypted plaintext, and the de-framed result is written
      // into response. That is why the secret reply below is built from header and rest, not from
      // response.
      consume(e2e_channel::create_e2e_decrypt_record(response, rest));
      SecretHsmResponse secret(header,
                               quillon::support::SecretVec(std::vector<std::uint8_t>(rest.begin(), rest.end())));
      consume(e2e_channel::create_secret_e2e_decrypt_record(secret, rest));
      break;
    }
    case 31: read_records(rest); break;
    case 32: frame_and_deframe(rest); break;
    // Selectors 33 to 58 go on to the key and object parsers, with rest passed along for those
    // that want raw bytes or a secret reply.
    default: parse_key_reply(selector, flags, response, rest); break;
  }
  // A parser that refuses its input is a normal result, so the return value is 0 either way.
  // Trouble shows only as a crash or a sanitizer report.
  return 0;
}
