/*
 * Sends user and login requests over a session, in two ways. The unlock, rename and failure-count
 * entries check their arguments, write a `Request` block by hand at fixed big-endian offsets and
 * send it inside `vendor::guarded`. Most others hand a library encoder to `vendor::send_direct`,
 * usually through `direct` or `login`, and differ mainly in the arguments they fix. In the
 * hand-built entries the checks come before the `Request` is made, so a refused argument sends
 * nothing.
 */
#include "wire/vendor/users.hpp"

#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"
#include "wire/vendor/sessions.hpp"

#include <algorithm>

namespace quillon::wire {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using vendor::counted_length;
using vendor::mask_session;
using vendor::Request;

// For entries that need only the folded return code; the request id is dropped. `Qox2ListUsers2`
// calls `send_direct` itself because it has to keep that id.
template <class F>
std::uint32_t direct(F&& encoder) {
  return vendor::send_direct(std::forward<F>(encoder)).code_or_result();
}

// Five login entries share this and differ only in `signature` and `flag_byte`: `Qox2LoginHSM3`
// passes 1 for the flag, the other four pass 0.
std::uint32_t login(std::uint32_t session, std::uint32_t user_type, const OptBytes& name, const OptBytes& password,
                    const OptBytes& signature, std::uint8_t flag_byte) {
  return direct([&](encoded_request* packet) {
    return Qox2LoginHSMCommon(session, user_type, name, password, signature, flag_byte, packet);
  });
}

}  // namespace

std::uint32_t Qox2UnlockUser(const unlock_user_record* record) {
  return vendor::guarded([&]() -> std::uint32_t {
    // The order matters: `||` stops at a null record before `user_name` is read, and the next line
    // dereferences the optional.
    if (record == nullptr || !record->user_name) return ERR_INVALID_INPUT_PARAMS;
    if (record->name_length != counted_length(*record->user_name, 31)) return ERR_INVALID_INPUT_PARAMS;
    // A missing second name is allowed, and its length is then ignored. A present one needs 1 to
    // 15 bytes: a length of 16 is refused even if `counted_length` agrees.
    if (record->second_name) {
      const auto length = record->second_name_length;
      if (length < 1 || length > 15 || length != counted_length(*record->second_name, 16)) {
        return ERR_INVALID_INPUT_PARAMS;
      }
    }
    if (record->user_type != 1 && record->user_type != 5) return ERR_INVALID_INPUT_PARAMS;
    Request request(265, mask_session(record->session));
    auto block = request.block(144);
    // The block carries the session as the caller gave it, while the `Request` above gets the
    // masked form.
    put_be32(block, 12, record->session);
    put_be32(block, 20, record->user_type);
    put_be32(block, 24, record->name_length);
    // The name has the 32 bytes from offset 28 up to the second length at 60; a longer one would
    // run into that field.
    std::copy_n(record->user_name->begin(), record->name_length, block.begin() + 28);
    if (record->second_name) {
      put_be32(block, 60, record->second_name_length);
      std::copy_n(record->second_name->begin(), record->second_name_length, block.begin() + 64);
    }
    request.output(16);
    // Comes once the block is filled and the output declared, as in `QoxRenamePCO`;
    // `Qox2GetLoginFailureCount` sets its two lengths by hand instead.
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t QoxRenamePCO(const rename_record* record) {
  return vendor::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !record->new_name) return ERR_INVALID_INPUT_PARAMS;
    // The limit keeps the name inside the 64-byte block: 31 bytes from offset 28 end at offset 58.
    // A length of 32 is refused before `counted_length` is called.
    if (record->name_length >= 32 || record->name_length != counted_length(*record->new_name, 32)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    Request request(9, mask_session(record->session));
    auto block = request.parameter_block(64, 1);
    put_be32(block, 24, record->name_length);
    std::copy_n(record->new_name->begin(), record->name_length, block.begin() + 28);
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2GetLoginFailureCount(std::uint32_t session, std::uint32_t user_type,
                                       std::optional<std::string_view> user_name, std::uint32_t name_length,
                                       std::uint32_t* count) {
  return vendor::guarded([&]() -> std::uint32_t {
    // A length of 32 passes here only to get its own error code on the next line: 0 and 33 return
    // `ERR_INVALID_INPUT_PARAMS`, 32 returns `ERR_INVALID_STRING_OP`, and 1 to 31 go on.
    if (name_length < 1 || name_length > 32 || !user_name || count == nullptr) return ERR_INVALID_INPUT_PARAMS;
    if (name_length == 32) return codes::ERR_INVALID_STRING_OP;
    // Keeps the copy below from reading past the view. A longer view is fine, as only its first
    // `name_length` bytes are sent: "admin" with length 3 sends "adm".
    if (name_length > user_name->size()) return ERR_INVALID_INPUT_PARAMS;
    Request request(254, mask_session(session));
    // Four bytes of user type, then 32 for the name. The name's length is not written, unlike in
    // the unlock and rename blocks.
    auto block = request.block(36);
    put_be32(block, 0, user_type);
    std::copy_n(user_name->begin(), name_length, block.begin() + 4);
    auto answer = request.output(16);
    auto& d = request.descriptor();
    // These two repeat the sizes given to `block` and `output` above, so change them together.
    d.input_length = 36;
    d.output_length = 16;
    const std::uint32_t status = request.status(request.send(nullptr));
    *count = get_be32(answer, 4) & 0x3FFFFFFF;
    return status;
  });
}

// The public key and signature go on as `std::nullopt`, that is as absent rather than empty
// values.
std::uint32_t Qox2CreateUser(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password) {
  return Qox2CreateUserNew(session, user_type, user_name, password, std::nullopt, std::nullopt);
}

std::uint32_t Qox2CreateUserNew(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                OptBytes public_key, OptBytes signature) {
  return direct([&](encoded_request* packet) {
    return Qox2CreateUser2(session, user_type, user_name, password, public_key, signature, packet);
  });
}

std::uint32_t Qox2CreateUserNew2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes public_key, OptBytes signature, encoded_request* packet) {
  // With a caller's packet the request is only encoded, and sending it is left to the caller; with
  // null it is sent at once.
  if (packet != nullptr) return Qox2CreateUser2(session, user_type, user_name, password, public_key, signature, packet);
  return Qox2CreateUserNew(session, user_type, user_name, password, public_key, signature);
}

std::uint32_t Qox2CreateCOPIN(std::uint32_t session, OptBytes user_name, OptBytes password) {
  return Qox2CreateUser(session, 2, user_name, password);
}

std::uint32_t Qox2CreateCUPIN(std::uint32_t session, OptBytes user_name, OptBytes password) {
  return Qox2CreateUser(session, 1, user_name, password);
}

std::uint32_t Qox2DeleteUser(std::uint32_t session, std::uint32_t user_type, OptBytes user_name) {
  return direct([&](encoded_request* packet) { return Qox2DeleteUserCommon(session, user_type, user_name, packet); });
}

std::uint32_t Qox2ListUsers(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count) {
  return direct([&](encoded_request* packet) { return Qox2ListUsersCommon(session, start_index, count, packet); });
}

std::uint32_t Qox2ListUsers2(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count,
                             std::uint32_t* request_id) {
  const auto sent = vendor::send_direct(
      [&](encoded_request* packet) { return Qox2ListUsersCommon(session, start_index, count, packet); });
  // Stored before the outcome is looked at, so a filled-in id does not mean success; the return
  // value tells that.
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

std::uint32_t Qox2ChangeUserPswd(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes public_key, OptBytes signature) {
  return direct([&](encoded_request* packet) {
    return Qox2ChangeUserPswd2(session, user_type, user_name, password, public_key, signature, packet, 0);
  });
}

std::uint32_t Qox2LoginHSM(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password) {
  return login(session, user_type, user_name, password, std::nullopt, 0);
}

std::uint32_t Qox2LoginHSM2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                            OptBytes signature) {
  return login(session, user_type, user_name, password, signature, 0);
}

std::uint32_t Qox2LoginHSMNew(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                              OptBytes signature) {
  return login(session, user_type, user_name, password, signature, 0);
}

std::uint32_t Qox2LoginHSM3(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                            OptBytes signature) {
  return login(session, user_type, user_name, password, signature, 1);
}

std::uint32_t Qox2LoginHSM4(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                            const void* /*extra*/) {
  return login(session, user_type, user_name, password, std::nullopt, 0);
}

std::uint32_t Qox2LogoutHSM2(std::uint32_t session) {
  return direct([&](encoded_request* packet) { return Qox2LogoutHSMCommon(session, packet); });
}

std::uint32_t Qox2LogoutHSM3(std::uint32_t session, const void* /*unread*/) {
  return Qox2LogoutHSM2(session);
}

std::uint32_t Qox2LogoutHSM(std::uint32_t session, std::uint32_t user_type) {
  // The type is checked but goes no further: 1 and 2 lead to the same request, while 5, which
  // unlock accepts, is refused before anything is sent.
  if (user_type != 1 && user_type != 2) return ERR_INVALID_INPUT_PARAMS;
  return Qox2LogoutHSM2(session);
}

std::uint32_t Qox2GetLoginStatus(std::uint32_t session, std::uint32_t* status) {
  session_info info;
  const std::uint32_t code = Qox2GetSessionInfo(session, &info);
  // On failure `*status` keeps its old value. With a null `status` the query still runs and its
  // code is returned.
  if (code == 0 && status != nullptr) *status = info.values[1];
  return code;
}

}  // namespace quillon::wire
