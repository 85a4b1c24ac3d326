#include "request_lib/users.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/sessions.hpp"
#include "request_lib/user_attributes.hpp"
#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <cstring>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::counted_length;
using request_lib::mask_session;
using request_lib::Request;

std::uint32_t login(std::uint32_t session, std::uint32_t user_type, const OptBytes& name, const OptBytes& password,
                    const OptBytes& signature, std::uint8_t flag_byte) {
  return direct_result([&](encoded_request* packet) {
    return Qox2LoginHSMCommon(session, user_type, name, password, signature, flag_byte, packet);
  });
}

}  // namespace

std::uint32_t Qox2UnlockUser(const unlock_user_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !record->user_name) return ERR_INVALID_INPUT_PARAMS;
    if (record->name_length != counted_length(*record->user_name, 31)) return ERR_INVALID_INPUT_PARAMS;
    if (record->second_name) {
      const auto length = record->second_name_length;
      if (length < 1 || length > 15 || length != counted_length(*record->second_name, 16)) {
        return ERR_INVALID_INPUT_PARAMS;
      }
    }
    if (record->user_type != 1 && record->user_type != 5) return ERR_INVALID_INPUT_PARAMS;
    Request request(265, mask_session(record->session));
    auto block = request.block(144);
    put_be32(block, 12, record->session);
    put_be32(block, 20, record->user_type);
    put_be32(block, 24, record->name_length);
    std::copy_n(record->user_name->begin(), record->name_length, block.begin() + 28);
    if (record->second_name) {
      put_be32(block, 60, record->second_name_length);
      std::copy_n(record->second_name->begin(), record->second_name_length, block.begin() + 64);
    }
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t QoxRenamePCO(const rename_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !record->new_name) return ERR_INVALID_INPUT_PARAMS;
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
  return request_lib::guarded([&]() -> std::uint32_t {
    if (name_length < 1 || name_length > 32 || !user_name || count == nullptr) return ERR_INVALID_INPUT_PARAMS;
    if (name_length == 32) return codes::ERR_INVALID_STRING_OP;
    if (name_length > user_name->size()) return ERR_INVALID_INPUT_PARAMS;
    Request request(254, mask_session(session));
    auto block = request.block(36);
    put_be32(block, 0, user_type);
    std::copy_n(user_name->begin(), name_length, block.begin() + 4);
    auto answer = request.output(16);
    auto& d = request.descriptor();
    d.input_length = 36;
    d.output_length = 16;
    const std::uint32_t status = request.status(request.send(nullptr));
    *count = get_be32(answer, 4) & 0x3FFFFFFF;
    return status;
  });
}

std::uint32_t Qox2CreateUser(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password) {
  return Qox2CreateUserNew(session, user_type, user_name, password, std::nullopt, std::nullopt);
}

std::uint32_t Qox2CreateUserNew(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                OptBytes public_key, OptBytes signature) {
  return direct_result([&](encoded_request* packet) {
    return Qox2CreateUser2(session, user_type, user_name, password, public_key, signature, packet);
  });
}

std::uint32_t Qox2CreateUserNew2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes public_key, OptBytes signature, encoded_request* packet) {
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
  return direct_result(
      [&](encoded_request* packet) { return Qox2DeleteUserCommon(session, user_type, user_name, packet); });
}

std::uint32_t Qox2ListUsers(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count) {
  return direct_result(
      [&](encoded_request* packet) { return Qox2ListUsersCommon(session, start_index, count, packet); });
}

std::uint32_t Qox2ListUsers2(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count,
                             std::uint32_t* request_id) {
  const auto sent = request_lib::send_direct(
      [&](encoded_request* packet) { return Qox2ListUsersCommon(session, start_index, count, packet); });
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

std::uint32_t Qox2ChangeUserPswd(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes public_key, OptBytes signature) {
  return direct_result([&](encoded_request* packet) {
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
  return direct_result([&](encoded_request* packet) { return Qox2LogoutHSMCommon(session, packet); });
}

std::uint32_t Qox2LogoutHSM3(std::uint32_t session, const void* /*unread*/) {
  return Qox2LogoutHSM2(session);
}

std::uint32_t Qox2LogoutHSM(std::uint32_t session, std::uint32_t user_type) {
  if (user_type != 1 && user_type != 2) return ERR_INVALID_INPUT_PARAMS;
  return Qox2LogoutHSM2(session);
}

std::uint32_t Qox2GetLoginStatus(std::uint32_t session, std::uint32_t* status) {
  session_info info;
  const std::uint32_t code = Qox2GetSessionInfo(session, &info);
  if (code == 0 && status != nullptr) *status = info.values[1];
  return code;
}

}  // namespace quillon::request_lib

namespace quillon::request_lib {
namespace {

using codes::ERR_INPUT_TOO_BIG;
using codes::ERR_INVALID_MEMCPY_OP;
using codes::RET_INVALID_INPUT;

bool bad_second_name(const std::optional<std::string_view>& name, std::uint32_t length) {
  return name && (length < 1 || length > 15 || length != counted_length(*name, 16));
}

// The checked second name of a record, as the encoders take it.
SecondName second_name_of(const std::optional<std::string_view>& name, std::uint32_t length) {
  if (!name) return std::nullopt;
  return name->substr(0, length);
}

void put_host32(MutableBytes out, std::size_t at, std::uint32_t value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

// A user name block: the host-order length at 20 and the name from 24.
MutableBytes user_name_block(Request& request, std::size_t size, std::string_view name, std::uint32_t length) {
  auto block = request.parameter_block(static_cast<std::uint32_t>(size));
  put_host32(block, 20, length);
  std::copy_n(name.begin(), length, block.begin() + 24);
  return block;
}

}  // namespace

std::uint32_t Qox2CreateUserWithArgs(const create_user_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || bad_second_name(r->second_name, r->second_name_length)) return ERR_INVALID_INPUT_PARAMS;
    std::uint32_t count = 0;
    if (r->attribute_template) {
      if (auto code = validate_user_attr_template(r->attribute_template, &count)) return code;
    }
    const SecondName second = second_name_of(r->second_name, r->second_name_length);
    const auto encode = [&](encoded_request* packet) {
      return Qox2CreateUserCommon(r->session, r->user_type, r->user_name, r->password, r->public_key, r->signature,
                                  r->attribute_template, count, second, packet);
    };
    return r->packet != nullptr ? encode(r->packet) : direct_result(encode);
  });
}

std::uint32_t Qox2DeleteUserWithArgs(const delete_user_record* r) {
  if (r == nullptr || bad_second_name(r->second_name, r->second_name_length)) return ERR_INVALID_INPUT_PARAMS;
  const SecondName second = second_name_of(r->second_name, r->second_name_length);
  return direct_result([&](encoded_request* packet) {
    return Qox2DeleteUserCommon(r->session, r->user_type, r->user_name, packet, second);
  });
}

std::uint32_t QoxChangeUserPswd(const change_password_record* r) {
  if (r == nullptr || bad_second_name(r->second_name, r->second_name_length)) return ERR_INVALID_INPUT_PARAMS;
  const SecondName second = second_name_of(r->second_name, r->second_name_length);
  const auto encode = [&](encoded_request* packet) {
    return Qox2ChangeUserPswd2(r->session, r->user_type, r->user_name, r->password, r->public_key, r->signature, packet,
                               0, second);
  };
  return r->packet != nullptr ? encode(r->packet) : direct_result(encode);
}

std::uint32_t QoxAuthorizeUser(authorize_user_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    constexpr std::uint16_t kMaxNonce = 128;
    if (r == nullptr || !r->data1 || !r->username) return ERR_INVALID_INPUT_PARAMS;
    if (r->username_length != counted_length(*r->username, 31)) return ERR_INVALID_INPUT_PARAMS;
    if (r->nonce && (r->nonce_length > kMaxNonce || r->nonce->size() < r->nonce_length)) {
      return r->nonce_length > kMaxNonce ? ERR_INVALID_MEMCPY_OP : ERR_INVALID_INPUT_PARAMS;
    }
    const std::uint32_t flags =
        (r->role64 != 0 ? 64u : 0u) | (r->role32 != 0 ? 32u : 0u) | ((r->options & 1) != 0 ? 0x2000000u : 0u);
    Request request(266, mask_session(r->session));
    auto block = request.parameter_block(352, flags);
    put_be64(block, 24, r->context);
    put_be64(block, 32, r->key_handle);
    put_be32(block, 40, static_cast<std::uint32_t>(r->data1->size()));
    put_be32(block, 44, r->username_length);
    std::copy_n(r->username->begin(), r->username_length, block.begin() + 48);
    put_be32(block, 80, r->data2 ? static_cast<std::uint32_t>(r->data2->size()) : 0);
    put_be32(block, 84, r->data3 ? static_cast<std::uint32_t>(r->data3->size()) : 0);
    if (r->nonce) {
      put_be16(block, 88, r->nonce_length);
      std::copy_n(r->nonce->begin(), r->nonce_length, block.begin() + 96);
    }
    for (const auto* data : {&r->data1, &r->data2, &r->data3}) {
      if (*data) request.input(**data);
    }
    if (request.inputs_total() > request_lib::kMaxManagementInput) return ERR_INPUT_TOO_BIG;
    auto answer = request.output(152);
    request.sum_params();
    request.descriptor().key_handle = r->key_handle;
    request.descriptor().context_handle = r->context;
    const std::uint32_t code = request.send(r->packet);
    if (r->packet != nullptr) return code;
    if (r->request_id != nullptr) *r->request_id = request.request_id();
    if (auto status = request.status(code)) return status;
    if (r->nonce && r->nonce_length != 0) {
      const std::uint16_t length = get_be16(answer, 16);
      if (length > r->nonce_length || 18u + length > answer.size()) return ERR_INVALID_MEMCPY_OP;
      std::copy_n(answer.begin() + 18, length, r->nonce->begin());
      r->nonce_length = length;
    }
    return 0;
  });
}

std::uint32_t Qox2SetUserAttributes(const user_attributes_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || !r->username || !r->attribute_template || r->username_length > 31 ||
        r->username_length > r->username->size()) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    std::uint32_t count = 0;
    if (auto code = validate_user_attr_template(r->attribute_template, &count)) return code;
    const auto size = static_cast<std::uint32_t>(r->attribute_template->size());
    Request request(259, mask_session(r->session));
    auto block = user_name_block(request, 60, *r->username, r->username_length);
    put_host32(block, 56, size);
    auto wrapper = request.block(12);
    put_be32(wrapper, 4, count);
    put_be32(wrapper, 8, size + 12);
    request.input(*r->attribute_template);
    request.output(16);
    request.sum_params();
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2GetUserInfo(user_info_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || !r->username || r->username_length > 31 || r->username_length > r->username->size()) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    Request request(264, mask_session(r->session));
    user_name_block(request, 56, *r->username, r->username_length);
    auto answer = request.output(64);
    if (r->response) request.output(r->response, r->capacity);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr);
    std::copy_n(answer.begin() + 16, 32, r->info.begin());
    std::memcpy(&r->value64, answer.data() + 48, sizeof r->value64);
    std::memcpy(&r->value32, answer.data() + 56, sizeof r->value32);
    std::memcpy(&r->capacity, answer.data() + 60, sizeof r->capacity);
    return request.code_or_result(code);
  });
}

std::uint32_t QoxGetChallengeCO(std::uint32_t session, std::optional<std::span<std::uint8_t>> request_record,
                                OptOut answer, OptOut extra) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!request_record || !answer || !extra) return RET_INVALID_INPUT;
    if (request_record->size() < 56 || answer->size() < 196) return ERR_INVALID_INPUT_PARAMS;
    std::uint16_t length = 0;
    std::memcpy(&length, request_record->data() + 54, sizeof length);
    if (extra->size() < length) return ERR_INVALID_INPUT_PARAMS;
    put_be16(*request_record, 54, length);
    Request request(77, mask_session(session));
    request.input(request_record->first(56));
    request.output(answer, 196);
    request.output(extra, length);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr);
    const std::uint16_t field = get_be16(*answer, 192);
    std::memcpy(answer->data() + 192, &field, sizeof field);
    return request.code_or_result(code);
  });
}

std::uint32_t QoxUnlockCO(std::uint32_t session, std::optional<std::span<std::uint8_t>> request_record, OptBytes data) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!request_record || !data) return RET_INVALID_INPUT;
    if (request_record->size() < 52) return ERR_INVALID_INPUT_PARAMS;
    std::uint16_t length = 0;
    std::memcpy(&length, request_record->data() + 50, sizeof length);
    if (data->size() < length) return ERR_INVALID_INPUT_PARAMS;
    put_be16(*request_record, 50, length);
    Request request(76, mask_session(session));
    request.input(request_record->first(52));
    request.input(data->first(length));
    auto& d = request.descriptor();
    d.param1 = static_cast<std::uint16_t>(length + 104);
    d.input_length = static_cast<std::uint16_t>(length + 52);
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t QoxLoginHSM(login_record* r) {
  if (r == nullptr) return ERR_INVALID_INPUT_PARAMS;
  if (r->length_word > 128) return ERR_INVALID_INPUT_PARAMS;
  return login(r->session, r->user_type, r->user_name, r->password, r->buffer, r->flag_byte);
}

}  // namespace quillon::request_lib
