/*
 * Answers the policy and trust-anchor commands out of the user store that the device state points
 * to. A registered handler decodes the packet into a session handle and an input, runs one command
 * function, and turns the returned `Answer` or a thrown `CommandRefused` into a reply whose header
 * carries the status. The certificate opcodes first pass through a dispatcher on the sub-type,
 * which hands other sub-types to the handler registered earlier for that opcode. Registration here
 * therefore has to follow that of the other owner.
 */
#include "simulator/partition/partition.hpp"

#include "log/log.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/objects/body.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/users/users.hpp"

namespace quillon::simulator::partition {
namespace {

using objects::Bytes;
using objects::CommandRefused;
using objects::View;
using users::UserStore;

constexpr std::string_view kPartitionTarget = "quillon_hsm_simulator::partition";

[[noreturn]] void refuse(std::uint32_t code, std::string why) {
  throw CommandRefused{code, std::move(why)};
}

// The bounds check for all fixed offsets below: `be32` and indexing are applied to ranges this has
// already proved present.
View take(View input, std::size_t at, std::size_t n) {
  if (input.size() < at + n) refuse(users::code::kInvalidInput, "input cut short");
  return input.subspan(at, n);
}

// Nobody logged in and the wrong kind of user give different codes. User type 3 passes as well as
// `kCryptoOfficer`.
void require_officer(UserStore& store, std::uint32_t session) {
  const users::User* user = users::user_of_session(store, session);
  if (user == nullptr) refuse(users::code::kUserNotLoggedIn, "nobody logged in");
  if (user->type != users::kCryptoOfficer && user->type != 3) {
    refuse(users::code::kOfficerNotLoggedIn, "no crypto officer logged in");
  }
}

// A reply: the status travels in the packet header.
struct Answer {
  // Zero is success, so `return {}` in a command is a successful reply with no payload.
  std::uint32_t status = 0;
  Bytes payload;
};

// A 72-byte block (64 unread bytes, the policy code, the value length), then
// the value byte.
Answer set_policy(UserStore& store, std::uint32_t session, View input) {
  const View block = take(input, 0, 72);
  require_officer(store, session);
  const std::uint32_t length = objects::be32(block, 68);
  const View value = take(input, 72, length);
  // The length is tested first, so `value[0]` is not read when the request declares an empty
  // value.
  if (length != 1 || value[0] > 1) refuse(users::code::kInvalidInput, "policy value is one byte, 0 or 1");
  store.policies[objects::be32(block, 64)] = value[0] == 1;
  return {};
}

// An 8-byte head (count, byte length of the records, four unread bytes),
// then 9-byte records: code, value length, value.
Answer list_policy(UserStore& store, std::uint32_t session, View) {
  // Any logged-in user may list the policies; changing one takes an officer.
  if (users::user_of_session(store, session) == nullptr) refuse(users::code::kUserNotLoggedIn, "nobody logged in");
  Bytes records;
  for (const auto& [code, enabled] : store.policies) {
    objects::put_be32(records, code);
    objects::put_be32(records, 1);
    records.push_back(enabled ? 1 : 0);
  }
  const std::size_t count = store.policies.size();
  // Both numbers are 16-bit, high byte first. Three policies make 27 bytes of records, so the head
  // is 00 03 00 1B and four zeros.
  Bytes payload{static_cast<std::uint8_t>(count >> 8),
                static_cast<std::uint8_t>(count),
                static_cast<std::uint8_t>(records.size() >> 8),
                static_cast<std::uint8_t>(records.size()),
                0,
                0,
                0,
                0};
  objects::append(payload, records);
  return {0, std::move(payload)};
}

// The certificate commands begin with a word holding 8, then the slot and a
// second word (the version when storing).
std::uint32_t slot_of(View input) {
  const View head = take(input, 0, 12);
  const std::uint32_t slot = objects::be32(head, 4);
  if (slot != 1 && slot != 2) refuse(users::code::kInvalidInput, "no such trust-anchor slot");
  return slot;
}

// `slot_of` has to run before the rest of the input is touched: it proves the 12-byte head is
// there, which `subspan(12)` and the version at offset 8 rely on. Whatever follows the head is
// stored as the certificate, replacing what the slot held.
Answer store_trust_anchor(UserStore& store, std::uint32_t session, View input) {
  require_officer(store, session);
  const std::uint32_t slot = slot_of(input);
  const View certificate = input.subspan(12);
  store.trust_anchors[slot] = {std::string(certificate.begin(), certificate.end()), objects::be32(input, 8)};
  return {};
}

// Needs no login, and so ignores the session. An empty slot is an ordinary answer with its own
// status, not a thrown refusal; a filled one yields length, version and then the certificate
// bytes.
Answer get_trust_anchor(UserStore& store, std::uint32_t, View input) {
  const auto found = store.trust_anchors.find(slot_of(input));
  if (found == store.trust_anchors.end()) return {code::kTrustAnchorMissing, {}};
  Bytes payload;
  objects::put_be32(payload, static_cast<std::uint32_t>(found->second.certificate.size()));
  objects::put_be32(payload, found->second.version);
  payload.insert(payload.end(), found->second.certificate.begin(), found->second.certificate.end());
  return {0, std::move(payload)};
}

Answer remove_trust_anchor(UserStore& store, std::uint32_t session, View input) {
  require_officer(store, session);
  // `erase` reports how many entries went, so removing from an empty slot is refused.
  if (store.trust_anchors.erase(slot_of(input)) == 0) refuse(users::code::kInvalidInput, "the slot is empty");
  return {};
}

using Command = Answer (*)(UserStore&, std::uint32_t, View);

// Commands in the end-to-end channel; a test's refusal filed under
// `refusal_key` answers the next request with its code.
Handler command(std::uint16_t refusal_key, Command fn) {
  return [refusal_key, fn](DeviceState& state, const Packet& request) -> std::optional<Packet> {
    auto inner = e2e::read_request_packet_data(request.payload);
    if (!inner) return make_reply(request, status::kInvalidInput);
    UserStore& store = *state.users;
    // A filed refusal serves one request: the code is copied out before the entry is erased, and
    // the command does not run, so it changes nothing. A packet that cannot be decoded has already
    // been answered and leaves the refusal in place.
    if (auto refusal = store.refusals.find(refusal_key); refusal != store.refusals.end()) {
      const std::uint32_t code = refusal->second;
      store.refusals.erase(refusal);
      return make_reply(request, code);
    }
    try {
      Answer answer = fn(store, inner->session_handle, inner->input);
      return make_reply(request, answer.status, std::move(answer.payload));
    } catch (const CommandRefused& refused) {
      log::debug(kPartitionTarget, "HSM {}: command {} refused with {}: {}", state.identity.index, refusal_key,
                 refused.status, refused.why);
      return make_reply(request, refused.status);
    }
  };
}

// A certificate command where another command owns the opcode: the
// sub-type decides.
Handler certificate_command(Handler certificate, Handler other) {
  return [certificate = std::move(certificate), other = std::move(other)](
             DeviceState& state, const Packet& request) -> std::optional<Packet> {
    // The packet is decoded here only to see its sub-type; the chosen handler receives the whole
    // request and decodes it again. An undecodable packet also goes to the other handler, if there
    // is one.
    auto inner = e2e::read_request_packet_data(request.payload);
    if (inner && inner->sub_type == kCertificateSubType) return certificate(state, request);
    if (other) return other(state, request);
    return make_reply(request, status::kInvalidCommand);
  };
}

}  // namespace

void register_partition(Device& device) {
  device.on_opcode(kSetPolicyOpcode, command(kSetPolicyOpcode, set_policy));
  device.on_opcode(kListPolicyOpcode, command(kListPolicyOpcode, list_policy));
  // `opcode_handler` is evaluated before `on_opcode` replaces the entry, which is how the earlier
  // handler survives as the fallback.
  device.on_opcode(kStoreCertificateOpcode, certificate_command(command(kStoreTrustAnchorRefusal, store_trust_anchor),
                                                                device.opcode_handler(kStoreCertificateOpcode)));
  device.on_opcode(kGetCertificateOpcode, certificate_command(command(kGetTrustAnchorRefusal, get_trust_anchor),
                                                              device.opcode_handler(kGetCertificateOpcode)));
  device.on_opcode(kRemoveCertificateOpcode,
                   certificate_command(command(kRemoveTrustAnchorRefusal, remove_trust_anchor),
                                       device.opcode_handler(kRemoveCertificateOpcode)));
}

}  // namespace quillon::simulator::partition
