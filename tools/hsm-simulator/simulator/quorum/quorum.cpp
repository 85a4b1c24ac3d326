/*
 * Simulates quorum approval: issuing and listing tokens, counting approvers' signatures on them,
 * deleting them, and setting M values and time-outs. The commands share the user store: M values
 * decide both whether a management token may be issued and how many approvals it needs, held
 * tokens feed the list, and approved token data is kept until a matching deletion. The `command`
 * wrapper decodes each packet, applies a refusal filed by a test, runs the function and shapes the
 * reply. Commands report refusals by throwing, and the wrapper turns these into a sub-header code
 * under a successful packet status.
 */
#include "simulator/quorum/quorum.hpp"

#include "log/log.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/objects/body.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/users/users.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>

namespace quillon::simulator::quorum {
namespace {

using objects::Bytes;
using objects::CommandRefused;
using objects::View;
using users::UserStore;

constexpr std::string_view kQuorumTarget = "quillon_hsm_simulator::quorum";
constexpr std::size_t kTokenSize = 80;
// One approval is a user type byte, a 32-byte name and the signature from offset 33, which leaves
// 256 bytes for it.
constexpr std::size_t kApprovalSize = 289;
constexpr std::size_t kApproveHeadSize = 112;

[[noreturn]] void refuse(std::uint32_t code, std::string why) {
  throw CommandRefused{code, std::move(why)};
}

// Throws if the range is not wholly inside the input, so the fixed-offset reads that follow a
// `take` need no checks of their own.
View take(View input, std::size_t at, std::size_t n) {
  if (input.size() < at + n) refuse(users::code::kInvalidInput, "input cut short");
  return input.subspan(at, n);
}

// High byte first and without a bounds check; the caller must know that both bytes exist.
std::uint16_t be16(View bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

const users::User& logged_in_user(UserStore& store, std::uint32_t session) {
  const users::User* user = users::user_of_session(store, session);
  if (user == nullptr) refuse(users::code::kUserNotLoggedIn, "nobody logged in");
  return *user;
}

// A session with nobody logged in gets the same code as a user of the wrong type. Type 3 counts as
// an officer here, as it does when an approval names type 2.
void require_officer(UserStore& store, std::uint32_t session) {
  const users::User* user = users::user_of_session(store, session);
  if (user == nullptr || (user->type != users::kCryptoOfficer && user->type != 3)) {
    refuse(users::code::kOfficerNotLoggedIn, "no crypto officer logged in");
  }
}

// A reply: the packet status and what follows it.
struct Answer {
  std::uint32_t status = 0;
  Bytes payload;
};

// The approval of the tokens by the approvers' signatures: each approver
// must be a user of the type named, with a registered quorum key that signed
// the token data, and count once. The service of the first token sets how
// many approvals are needed.
Answer approve(UserStore& store, std::uint32_t session, View input) {
  logged_in_user(store, session);
  // The tokens follow the head and the approvals follow the tokens. With two tokens, the tokens
  // take bytes 112 to 271 and the first approval starts at 272.
  const View head = take(input, 0, kApproveHeadSize);
  const std::size_t token_count = be16(head, 104);
  const std::size_t approval_count = be16(head, 106);
  const View tokens = take(input, kApproveHeadSize, token_count * kTokenSize);
  const View approvals = take(input, kApproveHeadSize + tokens.size(), approval_count * kApprovalSize);
  // Must precede the read of the service: with no tokens, `tokens` is empty and `be16` would read
  // past its end.
  if (token_count == 0 || approval_count == 0) refuse(users::code::kInvalidInput, "nothing to approve");
  const std::uint32_t service = be16(tokens, 2);
  const auto m = store.m_values.find(service);
  // A service with no M value, or with zero, needs one approval.
  const std::uint32_t required = m == store.m_values.end() || m->second == 0 ? 1 : m->second;

  std::set<std::string> counted;
  std::vector<std::uint32_t> results;
  for (std::size_t i = 0; i < approval_count; ++i) {
    const View approval = approvals.subspan(i * kApprovalSize, kApprovalSize);
    const View name_field = approval.subspan(1, 32);
    // The name ends at the first zero byte, or fills all 32 bytes if there is none.
    const std::string name(name_field.begin(), std::find(name_field.begin(), name_field.end(), 0));
    const users::User* user = store.find(name);
    // The signature is checked over all tokens of the request together, so one approval covers the
    // whole batch. An approval naming type 2 also fits a user of type 3.
    const bool valid = user != nullptr && (user->type == approval[0] || (approval[0] == 2 && user->type == 3)) &&
                       users::quorum_signature_matches(*user, approval.subspan(33), tokens);
    // Only a valid approval enters `counted`, so a failed attempt does not use up the user's turn:
    // a bad signature followed by a good one from the same user gives a failure and then a
    // success, and counts once.
    if (!valid) {
      results.push_back(code::kApprovalFailed);
    } else if (!counted.insert(user->name).second) {
      results.push_back(code::kDuplicateApprover);
    } else {
      results.push_back(0);
    }
  }
  const auto approved = static_cast<std::uint32_t>(counted.size());
  Bytes payload = objects::sub_header(0);
  objects::put_be32(payload, required);
  objects::put_be32(payload, approved);
  for (const std::uint32_t result : results) objects::put_be32(payload, result);
  // Too few approvals is an answer, not a thrown refusal: the packet status carries the code while
  // the sub-header stays zero, and the caller still gets the counts and the result for each
  // approval. Nothing is stored in that case.
  if (approved < required) return {code::kApprovalFailed, std::move(payload)};
  store.approved_tokens.emplace_back(tokens.begin(), tokens.end());
  return {0, std::move(payload)};
}

Answer delete_tokens(UserStore& store, std::uint32_t session, View input) {
  const View head = take(input, 0, 20);
  const std::uint32_t selector = objects::be32(head, 8);
  // This length has its low byte first, unlike the other numbers read here: 50 00 00 00 means 80
  // bytes. The token itself starts at offset 24.
  const std::uint32_t length = static_cast<std::uint32_t>(head[16]) | (static_cast<std::uint32_t>(head[17]) << 8) |
                               (static_cast<std::uint32_t>(head[18]) << 16) |
                               (static_cast<std::uint32_t>(head[19]) << 24);
  const View token = take(input, 24, length);
  logged_in_user(store, session);
  // Selector 2 takes an officer; for other selectors being logged in is enough. Both checks come
  // before the deletion is recorded.
  if (selector == 2) require_officer(store, session);
  store.deletions.push_back({selector, Bytes(token.begin(), token.end())});
  // A deleted token no longer approves anything.
  if (!token.empty()) {
    std::erase_if(store.approved_tokens, [&](const Bytes& tokens) {
      // Compares at multiples of the token's length, so an 80-byte token is matched against whole
      // records. One match drops the entire batch approved with it.
      for (std::size_t at = 0; at + token.size() <= tokens.size(); at += token.size()) {
        if (std::equal(token.begin(), token.end(), tokens.begin() + static_cast<std::ptrdiff_t>(at))) return true;
      }
      return false;
    });
  }
  return {0, objects::sub_header(0)};
}

Answer token_timeouts(UserStore& store, std::uint32_t session, View input) {
  const View block = take(input, 0, 28);
  Bytes payload = objects::sub_header(0);
  // A word of 1 at offset 8 asks for the current values, which needs no login. Any other value is
  // a change and goes on to the officer check.
  if (objects::be32(block, 8) == 1) {
    objects::put_be32(payload, store.token_timeouts[0]);
    objects::put_be32(payload, store.token_timeouts[1]);
    return {0, std::move(payload)};
  }
  require_officer(store, session);
  if (store.tokens_exist) refuse(code::kTokensExist, "tokens exist");
  const std::uint32_t flags = objects::be32(block, 16);
  // Each flag bit guards its own value: flags 4 changes only the first time-out, 8 only the
  // second, 12 both. A value whose bit is clear is ignored.
  if ((flags & 4) != 0) store.token_timeouts[0] = objects::be32(block, 20);
  if ((flags & 8) != 0) store.token_timeouts[1] = objects::be32(block, 24);
  return {0, std::move(payload)};
}

Answer set_m_value(UserStore& store, std::uint32_t session, View input) {
  const View block = take(input, 0, 20);
  require_officer(store, session);
  const std::uint32_t m = objects::be32(block, 0);
  // The range 1 to 8 is checked on the full word, before the cast to one byte could cut it down:
  // 257 would otherwise be stored as 1.
  if (m == 0 || m > 8) refuse(code::kInvalidMValue, "M value out of range");
  store.m_values[objects::be32(block, 16)] = static_cast<std::uint8_t>(m);
  return {0, objects::sub_header(0)};
}

// One page of the held tokens from the begin index, at most 30 entries:
// record, approver count, trailing word, 32-byte approver names.
Answer list_tokens(UserStore& store, std::uint32_t session, View input) {
  constexpr std::size_t kPage = 30;
  constexpr std::size_t kNameField = 32;
  const View block = take(input, 0, 24);
  logged_in_user(store, session);
  // Clamping the begin index keeps the subtraction below from wrapping. With 45 tokens held,
  // beginning at 30 gives 15 entries, and beginning at 100 gives an empty page rather than a
  // refusal.
  const std::size_t begin = std::min<std::size_t>(objects::be32(block, 20), store.held_tokens.size());
  const std::size_t count = std::min(kPage, store.held_tokens.size() - begin);
  Bytes payload = objects::sub_header(0);
  objects::put_be32(payload, static_cast<std::uint32_t>(count));
  for (std::size_t i = begin; i < begin + count; ++i) {
    const auto& held = store.held_tokens[i];
    objects::append(payload, held.record);
    payload.push_back(static_cast<std::uint8_t>(held.approvers.size() >> 8));
    payload.push_back(static_cast<std::uint8_t>(held.approvers.size()));
    payload.push_back(static_cast<std::uint8_t>(held.info >> 8));
    payload.push_back(static_cast<std::uint8_t>(held.info));
    for (const auto& name : held.approvers) {
      Bytes field(kNameField, 0);
      // At most 31 bytes are copied into a zeroed field, so the name always ends with a zero byte.
      std::copy_n(name.begin(), std::min(name.size(), kNameField - 1), field.begin());
      objects::append(payload, field);
    }
  }
  return {0, std::move(payload)};
}

// A token issued to the logged-in user for a service (and, for the key
// services, a key): the management services need an M value above 1, and a
// user holds at most one token per service.
Answer issue_token(std::uint32_t node_id, UserStore& store, std::uint32_t session, View input) {
  const View block = take(input, 0, 104);
  const users::User& user = logged_in_user(store, session);
  const std::uint16_t service = be16(block, 26);
  const bool key_service = service == 5 || service == 6;
  const auto m = store.m_values.find(service);
  // Services 5 and 6 skip this check. For the others a missing M value is refused like 1, although
  // `set_m_value` accepts 1.
  if (!key_service && (m == store.m_values.end() || m->second < 2)) refuse(code::kInvalidMValue, "M value too low");
  for (const auto& held : store.held_tokens) {
    const View record(held.record);
    // Reads the owner back from the place where it is written below, so held records must keep
    // this layout: service at 2, owner name from 32, padded with zeros.
    const View owner = record.subspan(32, 32);
    const std::string held_owner(owner.begin(), std::find(owner.begin(), owner.end(), 0));
    if (be16(record, 2) == service && held_owner == user.name) refuse(code::kAlreadyRequested, "token exists");
  }
  Bytes record(kTokenSize, 0);
  const auto number = static_cast<std::uint16_t>(store.held_tokens.size() + 1);
  record[0] = static_cast<std::uint8_t>(number >> 8);
  record[1] = static_cast<std::uint8_t>(number);
  record[2] = static_cast<std::uint8_t>(service >> 8);
  record[3] = static_cast<std::uint8_t>(service);
  // The node id goes in high byte first: 0x01020304 fills bytes 4 to 7 with 01 02 03 04. It is the
  // one thing the command needs from outside the user store, hence its extra parameter.
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<std::uint8_t>(node_id >> (24 - 8 * i));
  std::copy_n(block.begin() + 32, 8, record.begin() + 8);
  std::copy_n(user.name.begin(), std::min<std::size_t>(user.name.size(), 31), record.begin() + 32);
  record[79] = 60;  // operation time-out: one minute
  // A new token starts with no approvers and a zero trailing word, which is what `list_tokens`
  // then reports for it.
  store.held_tokens.push_back({record, {}, 0});
  Bytes payload = objects::sub_header(0);
  objects::append(payload, record);
  return {0, std::move(payload)};
}

using Command = Answer (*)(UserStore&, std::uint32_t, View);
using NodeCommand = Answer (*)(std::uint32_t, UserStore&, std::uint32_t, View);

// Commands in the end-to-end channel; a refusal travels in the sub-header.
// The approval's refusal keeps the shape of its answer: counts and one
// result per approval, all zero; the token list's, an empty list.
template <class Fn>
Handler command(std::uint16_t opcode, Fn fn) {
  return [opcode, fn](DeviceState& state, const Packet& request) -> std::optional<Packet> {
    auto inner = e2e::read_request_packet_data(request.payload);
    if (!inner) return make_reply(request, status::kInvalidInput);
    UserStore& store = *state.users;
    const View input = inner->input;
    auto refusal_of = [&](std::uint32_t code) {
      Bytes payload = objects::sub_header(code);
      if (opcode == kApproveTokenOpcode) {
        // A short input may be the very reason for the refusal, so the approval count is read only
        // if the head is complete. Three approvals add 8 + 12 = 20 zero bytes after the
        // sub-header.
        const std::size_t approvals = input.size() >= kApproveHeadSize ? be16(input, 106) : 0;
        payload.resize(payload.size() + 8 + 4 * approvals, 0);
      }
      if (opcode == kListTokensOpcode) payload.resize(payload.size() + 4, 0);
      return make_reply(request, status::kOk, std::move(payload));
    };
    // Used once and then erased, before the command runs, so a filed refusal leaves tokens and
    // settings untouched and the next request is handled normally.
    if (auto refusal = store.refusals.find(opcode); refusal != store.refusals.end()) {
      const std::uint32_t code = refusal->second;
      store.refusals.erase(refusal);
      return refusal_of(code);
    }
    const std::uint32_t session = inner->session_handle;
    try {
      Answer answer;
      // The two function shapes take different numbers of arguments, so the choice has to be made
      // at compile time; an ordinary `if` would not compile for either.
      if constexpr (std::is_same_v<Fn, NodeCommand>) {
        answer = fn(state.identity.node_id, store, session, input);
      } else {
        answer = fn(store, session, input);
      }
      return make_reply(request, answer.status, std::move(answer.payload));
    } catch (const CommandRefused& refused) {
      log::debug(kQuorumTarget, "HSM {}: opcode {} refused with {}: {}", state.identity.index, opcode, refused.status,
                 refused.why);
      return refusal_of(refused.status);
    }
  };
}

}  // namespace

// The opcode is given twice: once to route the packet, and once for `command`, which uses it to
// find filed refusals and to pick the shape of a refused reply. The two must agree.
void register_quorum(Device& device) {
  device.on_opcode(kApproveTokenOpcode, command(kApproveTokenOpcode, approve));
  device.on_opcode(kDeleteTokenOpcode, command(kDeleteTokenOpcode, delete_tokens));
  device.on_opcode(kTokenTimeoutOpcode, command(kTokenTimeoutOpcode, token_timeouts));
  device.on_opcode(kSetMValueOpcode, command(kSetMValueOpcode, set_m_value));
  device.on_opcode(kListTokensOpcode, command(kListTokensOpcode, list_tokens));
  device.on_opcode(kGetTokenOpcode, command(kGetTokenOpcode, static_cast<NodeCommand>(issue_token)));
}

}  // namespace quillon::simulator::quorum
