#include "wire/encoders/session.hpp"

#include "wire/encoders/request_builder.hpp"

#include <algorithm>

namespace quillon::wire {
namespace {

using codes::ERR_INPUT_TOO_BIG;
using codes::ERR_INVALID_DEVICE_ID;
using codes::ERR_INVALID_INPUT_PARAMS;
using codes::ERR_INVALID_STRING_OP;
using codes::RET_INVALID_INPUT;
using detail::mask_session;
using detail::RequestBuilder;

constexpr std::uint32_t kSessionReservedWord = 120;
constexpr std::uint32_t kUserBlockSize = 64;
constexpr std::size_t kUserNameField = 32;
constexpr std::size_t kSignatureSize = 256;
constexpr std::size_t kPublicKeyBlockSize = 512;
constexpr std::uint32_t kMaxInput = 8192;
constexpr std::uint32_t kKv2faCryptoUser = 4;
constexpr std::uint32_t kLoginKvCryptoUser = 1;

// The name's length up to its first NUL, counting at most 32 bytes.
std::size_t terminated_length(ByteSpan name) {
  const auto window = name.first(std::min(name.size(), kUserNameField));
  return static_cast<std::size_t>(std::find(window.begin(), window.end(), 0) - window.begin());
}

// The user-name rule shared by the user encoders.
std::uint32_t check_user_name(const OptBytes& name) {
  if (!name) return ERR_INVALID_INPUT_PARAMS;
  const std::size_t length = terminated_length(*name);
  if (length != name->size()) return ERR_INVALID_INPUT_PARAMS;
  if (length == kUserNameField) return ERR_INVALID_STRING_OP;
  return 0;
}

// Buffers of a fixed size must have it (the vendor reads that many bytes).
bool wrong_size(const OptBytes& buffer, std::size_t size) {
  return buffer && buffer->size() != size;
}

// The 20-byte session prefix: 12 zero bytes, the session, 4 zero bytes.
void put_session_prefix(MutableBytes block, std::uint32_t session) {
  put_be32(block, 12, session);
}

MutableBytes add_user_block(RequestBuilder& request, std::uint32_t flags, std::uint32_t session,
                            std::uint32_t user_type, ByteSpan name, std::uint32_t secret_length) {
  auto block = request.block(kUserBlockSize);
  put_be32(block, 8, flags);
  put_be32(block, 12, session);
  put_be32(block, 20, user_type);
  put_be32(block, 24, static_cast<std::uint32_t>(name.size()));
  std::copy(name.begin(), name.end(), block.begin() + 28);
  put_be32(block, 60, secret_length);
  return block;
}

void add_if_given(RequestBuilder& request, const OptBytes& buffer) {
  if (buffer) request.input(*buffer);
}

bool bad_second_name(const SecondName& name) {
  return name && (name->empty() || name->size() > 15 || name->find('\0') != std::string_view::npos);
}

// The optional trailing blocks of the user requests; the flags word of the
// user block says which follow.
std::uint32_t trailing_flags(const OptBytes& attribute_template, const SecondName& second_name) {
  return (attribute_template ? kUserAttributesFlag : 0) | (second_name ? kSecondNameFlag : 0);
}

void add_trailing_blocks(RequestBuilder& request, const OptBytes& attribute_template, std::uint32_t attribute_count,
                         const SecondName& second_name) {
  if (attribute_template) {
    auto head = request.block(12);
    put_be32(head, 4, attribute_count);
    put_be32(head, 8, static_cast<std::uint32_t>(attribute_template->size() + 12));
    request.input(*attribute_template);
  }
  if (second_name) {
    auto block = request.block(20);
    put_be32(block, 0, static_cast<std::uint32_t>(second_name->size()));
    std::copy(second_name->begin(), second_name->end(), block.begin() + 4);
  }
}

bool valid_name_character(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

std::uint32_t Qox2Initialize5(std::uint32_t device_id, std::uint32_t /*spare_word*/, std::uint32_t flag,
                              std::optional<std::string_view> partition_name, std::uint64_t /*nonce*/,
                              encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!partition_name) return ERR_INVALID_INPUT_PARAMS;
    if (device_id > 3) return ERR_INVALID_DEVICE_ID;
    if (flag > 1) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(146, 0, kSessionReservedWord);
    auto block = request.block(32);
    auto name = partition_name->substr(0, std::min(partition_name->find('\0'), std::size_t{15}));
    std::copy(name.begin(), name.end(), block.begin() + 16);
    request.output(20);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2AuthorizeSessionCommon(std::uint32_t session, std::uint32_t target_session, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    RequestBuilder request(221, mask_session(session), kSessionReservedWord);
    auto block = request.block(24);
    put_session_prefix(block, mask_session(session));
    put_be32(block, 20, target_session);
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2LogoutHSMCommon(std::uint32_t session, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    RequestBuilder request(14, mask_session(session), kSessionReservedWord);
    put_session_prefix(request.block(20), mask_session(session));
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2GetPartitionInfoCommon(std::uint32_t session, std::optional<std::string_view> partition_name,
                                         encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !partition_name) return ERR_INVALID_INPUT_PARAMS;
    if (partition_name->empty() || partition_name->size() > 15) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(162, mask_session(session), kSessionReservedWord);
    auto block = request.block(36);
    put_session_prefix(block, mask_session(session));
    auto name = partition_name->substr(0, partition_name->find('\0'));
    std::copy(name.begin(), name.end(), block.begin() + 20);
    request.output(264);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2GetHSMInfoCommon(std::uint32_t session, encoded_request* record, std::uint32_t selector,
                                   std::uint16_t opcode) {
  return detail::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(opcode, mask_session(session), kSessionReservedWord);
    request.output(748);
    auto& d = request.descriptor();
    d.param1 = static_cast<std::uint16_t>(selector & 3);
    d.param2 = 748;
    d.input_length = 0;
    d.output_length = 748;
    return request.send(record);
  });
}

std::uint32_t Qox2LoginHSMCommon(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes signature, std::uint8_t trailing_byte, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!password || !user_name) return ERR_INVALID_INPUT_PARAMS;
    if (auto rc = check_user_name(user_name)) return rc;
    if (wrong_size(signature, kSignatureSize)) return ERR_INVALID_INPUT_PARAMS;
    // A fixed 549 input bytes whatever the password length: user block,
    // password, signature, zero padding to 484 secret bytes, trailing byte.
    const std::int64_t padding =
        484 - static_cast<std::int64_t>(password->size()) - (signature ? static_cast<std::int64_t>(kSignatureSize) : 0);
    if (padding < 0) return codes::ONDREL_INVALID_MSG;
    std::uint32_t flags = 0x10000010;
    if (signature || user_type == kKv2faCryptoUser) flags |= 0x40000000;
    const std::uint32_t sent_type = user_type == kKv2faCryptoUser ? kLoginKvCryptoUser : user_type;
    RequestBuilder request(13, mask_session(session), kSessionReservedWord);
    add_user_block(request, flags, mask_session(session), sent_type, *user_name,
                   static_cast<std::uint32_t>(password->size()));
    if (!password->empty()) request.input(*password);
    add_if_given(request, signature);
    request.block(static_cast<std::uint32_t>(padding));
    request.block(1)[0] = trailing_byte;
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2CreateUser2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                              OptBytes public_key, OptBytes signature, encoded_request* record) {
  return Qox2CreateUserCommon(session, user_type, user_name, password, public_key, signature, std::nullopt, 0,
                              std::nullopt, record);
}

std::uint32_t Qox2CreateUserCommon(std::uint32_t session, std::uint32_t user_type, OptBytes user_name,
                                   OptBytes password, OptBytes public_key, OptBytes signature,
                                   OptBytes attribute_template, std::uint32_t attribute_count, SecondName second_name,
                                   encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!user_name || user_name->size() > 31) return ERR_INVALID_INPUT_PARAMS;
    if (auto rc = check_user_name(user_name)) return rc;
    if (!password || bad_second_name(second_name)) return ERR_INVALID_INPUT_PARAMS;
    if (!std::all_of(user_name->begin(), user_name->end(), valid_name_character)) return RET_INVALID_INPUT;
    if (wrong_size(public_key, kPublicKeyBlockSize) || wrong_size(signature, kSignatureSize)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    const std::uint32_t flags =
        (public_key || signature ? 0x40000000 : 0) | trailing_flags(attribute_template, second_name);
    RequestBuilder request(3, mask_session(session), kSessionReservedWord);
    add_user_block(request, flags, mask_session(session), user_type, *user_name,
                   static_cast<std::uint32_t>(password->size()));
    if (!password->empty()) request.input(*password);
    add_if_given(request, public_key);
    add_if_given(request, signature);
    add_trailing_blocks(request, attribute_template, attribute_count, second_name);
    if (request.inputs_total() > kMaxInput) return ERR_INPUT_TOO_BIG;
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2ChangeUserPswd2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                  OptBytes public_key, OptBytes signature, encoded_request* record,
                                  std::uint8_t flag_byte, SecondName second_name) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!user_name || !password || password->empty() || bad_second_name(second_name)) return ERR_INVALID_INPUT_PARAMS;
    if (auto rc = check_user_name(user_name)) return rc;
    if (wrong_size(public_key, kPublicKeyBlockSize) || wrong_size(signature, kSignatureSize)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    const std::uint32_t flags =
        (public_key ? 0x40000000 : (flag_byte != 0 ? 0x20 : 0)) | trailing_flags(std::nullopt, second_name);
    RequestBuilder request(9, mask_session(session), kSessionReservedWord);
    add_user_block(request, flags, mask_session(session), user_type, *user_name,
                   static_cast<std::uint32_t>(password->size()));
    request.input(*password);
    add_if_given(request, public_key);
    add_if_given(request, signature);
    add_trailing_blocks(request, std::nullopt, 0, second_name);
    if (request.inputs_total() > kMaxInput) return ERR_INPUT_TOO_BIG;
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2DeleteUserCommon(std::uint32_t session, std::uint32_t user_type, OptBytes user_name,
                                   encoded_request* record, SecondName second_name) {
  return detail::guarded([&]() -> std::uint32_t {
    if (auto rc = check_user_name(user_name)) return rc;
    if (bad_second_name(second_name)) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(161, mask_session(session), kSessionReservedWord);
    auto block = add_user_block(request, trailing_flags(std::nullopt, second_name), mask_session(session), user_type,
                                *user_name, 0);
    // This command carries the name length as a single byte.
    put_be32(block, 24, 0);
    block[24] = static_cast<std::uint8_t>(user_name->size());
    add_trailing_blocks(request, std::nullopt, 0, second_name);
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2ListUsersCommon(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count,
                                  encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (start_index > 1024 || count == nullptr || *count > 200) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(253, mask_session(session), kSessionReservedWord);
    auto block = request.block(28);
    put_session_prefix(block, mask_session(session));
    put_be32(block, 20, start_index);
    put_be32(block, 24, *count);
    request.output(24);
    request.output(44 * *count);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2RegisterMofNKey2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes token,
                                   OptBytes public_key, OptBytes signature, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!token || token->empty() || !user_name || user_name->empty()) return ERR_INVALID_INPUT_PARAMS;
    if (auto rc = check_user_name(user_name)) return rc;
    if (wrong_size(public_key, kPublicKeyBlockSize) || wrong_size(signature, kSignatureSize)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    RequestBuilder request(9, mask_session(session), kSessionReservedWord);
    add_user_block(request, 0x10, mask_session(session), user_type, *user_name,
                   static_cast<std::uint32_t>(token->size()));
    request.input(*token);
    add_if_given(request, public_key);
    add_if_given(request, signature);
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

}  // namespace quillon::wire
