#include "request_lib/hsm_admin.hpp"

#include "request_lib/board_config.hpp"
#include "request_lib/daemon_client.hpp"
#include "request_lib/library_state.hpp"
#include "request_lib/tables.hpp"
#include "support/secret_vec.hpp"
#include "support/secure_wipe.hpp"
#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint16_t kAuditSubType = 7;

constexpr std::size_t kGroupPasswordField = 10;

std::mutex group_password_lock;
support::SecretString& group_password() {
  static support::SecretString password(std::string("MARSH_TOLV"));
  return password;
}

// A simple command: the parameter block with the session, output 0 the
// response header; the status.
std::uint32_t simple(std::uint16_t opcode, std::uint32_t session, std::uint32_t block_size,
                     const std::function<void(MutableBytes)>& fill, std::uint16_t sub_type = 0) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(opcode, mask_session(session), request_lib::kManagementTimeout, sub_type);
    fill(request.parameter_block(block_size));
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

// Signed decimal as the vendor's option parser reads it: leading space and a
// sign, digits up to the first other character, 0 without digits.
std::int64_t lenient_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < (std::int64_t{1} << 40)) {
    value = value * 10 + (text[at++] - '0');
  }
  return negative ? -value : value;
}

// Digits only and within 32 bits.
std::optional<std::uint32_t> strict_number(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void put_block_text(hsm_config_block& block, std::size_t offset, std::size_t field, std::string_view text) {
  std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(offset), field, std::uint8_t{0});
  std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

void set_hsm_init_group_password(std::string password) {
  support::SecretString secret(std::move(password));
  std::lock_guard lock(group_password_lock);
  group_password() = std::move(secret);
}

std::uint32_t Qox2InitHSMCommon(std::uint32_t session, const hsm_config_block* block) {
  if (block == nullptr) return ERR_INVALID_INPUT_PARAMS;
  // The field is copied out under the lock so that the send runs without
  // it; the copy is wiped on every path.
  std::array<char, kGroupPasswordField> password{};
  {
    std::lock_guard lock(group_password_lock);
    const std::string_view text = group_password().inner_secret();
    if (text.size() > password.size()) return ERR_INVALID_INPUT_PARAMS;
    std::copy(text.begin(), text.end(), password.begin());
  }
  const std::uint32_t code = simple(1, session, 220, [&](MutableBytes out) {
    std::copy(block->begin(), block->end(), out.begin() + 20);
    std::copy(password.begin(), password.end(), out.begin() + 188);
  });
  support::secure_wipe(password.data(), password.size());
  return code;
}

std::uint32_t Qox2InitHSM(std::uint32_t session, std::optional<std::string_view> path) {
  hsm_config_block block{};
  if (auto code = read_board_configuration(path, &block, nullptr, nullptr)) return code;
  return Qox2InitHSMCommon(session, &block);
}

std::uint32_t hsm_config_from_options(std::span<const std::string_view> options, hsm_config_block& block) {
  block.fill(0);
  put_be32(block, 0, 2);
  put_be32(block, 32, 20);
  put_be32(block, 36, 1);
  put_be32(block, 40, 1);
  put_be32(block, 52, 32);
  put_be32(block, 56, 8);
  put_be32(block, 60, 1);
  put_block_text(block, 64, 32, "group0");
  put_block_text(block, 96, 50, "tavrin");
  auto word = [&](std::size_t offset, std::string_view value) {
    put_be32(block, offset, static_cast<std::uint32_t>(lenient_number(value)));
  };
  for (std::size_t i = 0; i < options.size(); i += 2) {
    const std::string_view key = options[i];
    const std::string_view value = i + 1 < options.size() ? options[i + 1] : std::string_view{};
    if (key == "fips_state") {
      if (value != "0" && value != "2" && value != "3") return ERR_INVALID_INPUT_PARAMS;
      word(0, value);
    } else if (key == "login_fail_count") {
      word(32, value);
    } else if (key == "secret_key_wrap") {
      word(36, value);
    } else if (key == "secret_key_unwrap") {
      word(40, value);
    } else if (key == "max_password_length") {
      word(52, value);
    } else if (key == "min_password_length") {
      word(56, value);
    } else if (key == "cloning") {
      word(60, value);
    } else if (key == "group_id") {
      put_block_text(block, 64, 32, value.substr(0, 31));
    } else if (key == "label") {
      if (value.size() >= 50) return ERR_INVALID_INPUT_PARAMS;
      put_block_text(block, 96, 50, value);
    } else if (key == "kek_method") {
      word(148, value);
    } else if (key == "cert_auth") {
      block[152] = static_cast<std::uint8_t>(lenient_number(value));
    } else if (key == "node_id") {
      put_be32(block, 156, static_cast<std::uint32_t>(lenient_number(value)) & 0xFFFFF);
    } else if (key == "trovix") {
      word(160, value);
    } else if (key == "backup_by_mco") {
      block[31] = static_cast<std::uint8_t>((block[31] & ~1u) | (lenient_number(value) & 1));
    } else if (key == "block_delete_user") {
      block[31] = static_cast<std::uint8_t>((block[31] & ~2u) | ((lenient_number(value) & 1) << 1));
    } else if (key.starts_with("pfs_with_strong_crypto")) {
      const std::uint32_t bits = strict_number(value).value_or(0) & 0xF;
      block[31] = static_cast<std::uint8_t>((block[31] & ~0x3Cu) | (bits << 2));
    } else if (key == "eidas_policy") {
      const auto n = strict_number(value);
      if (!n) return ERR_INVALID_INPUT_PARAMS;
      block[31] = static_cast<std::uint8_t>((block[31] & ~0x40u) | ((*n & 1) << 6));
    } else if (key == "enable_3x_support") {
      const auto n = strict_number(value);
      if (!n || *n > 1) return ERR_INVALID_INPUT_PARAMS;
      block[30] = static_cast<std::uint8_t>((block[30] & ~0x20u) | (*n << 5));
    } else if (key.starts_with("ecc_caching_mode")) {
      const std::uint32_t mode = strict_number(value).value_or(0) & 3;
      block[30] = static_cast<std::uint8_t>((block[30] & 0x3Fu) | (mode << 6));
    } else if (key != "m_value") {
      return ERR_INVALID_INPUT_PARAMS;
    }
  }
  return 0;
}

std::uint32_t Qox2InitHSMNew(std::uint32_t session, std::span<const std::string_view> options) {
  if (options.data() == nullptr) return ERR_INVALID_INPUT_PARAMS;
  hsm_config_block block{};
  if (auto code = hsm_config_from_options(options, block)) return code;
  return Qox2InitHSMCommon(session, &block);
}

std::uint32_t Qox2InitHSMCloudSec(std::uint32_t session, const hsm_config_block* block) {
  return Qox2InitHSMCommon(session, block);
}

std::uint32_t Qox2InitHSMDoneCommon(std::uint32_t session, std::uint8_t teardown) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(149, mask_session(session));
    request.output(16);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0 && teardown != 0) {
      brel_ondrel_cli_delete_threads_table();
      auto state = request_lib::library_state();
      state->driver_handle[0] = -1;
      state->process_id = -1;
    }
    return status;
  });
}

std::uint32_t Qox2InitHSMDone(std::uint32_t session) {
  return Qox2InitHSMDoneCommon(session, 1);
}

std::uint32_t Qox2InitHSMDone2(std::uint32_t session, std::uint8_t teardown) {
  return Qox2InitHSMDoneCommon(session, teardown);
}

std::uint32_t Qox2SetHSMConfig(hsm_config_item* record) {
  if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t v = record->value;
  bool valid = false;
  switch (record->item) {
    case 1: valid = v == 1; break;
    case 3: valid = v >= 1 && v <= 20; break;
    case 6: valid = v >= 8 && v <= 32; break;
    case 7: valid = v >= 100 && v <= 260; break;
    case 8: valid = v <= 2; break;
    case 9: valid = v >= 94 && v <= 240; break;
    default: break;
  }
  if (!valid) return ERR_INVALID_INPUT_PARAMS;
  record->session = mask_session(record->session);
  return simple(228, record->session, 44, [&](MutableBytes out) {
    put_be32(out, 20, record->item);
    put_be32(out, 24, v);
  });
}

std::uint32_t Qox2SetConfigPreGenCacheSize(pregen_cache_set* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !record->template_bytes || record->template_bytes->empty()) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    std::uint32_t count = 0;
    if (auto code = validate_config_pregen_cache_template(*record->template_bytes, &count)) return code;
    record->session = mask_session(record->session);
    const auto size = static_cast<std::uint32_t>(record->template_bytes->size());
    Request request(310, record->session);
    request.parameter_block(52);
    auto header = request.block(12);
    put_be32(header, 4, count);
    put_be32(header, 8, size + 12);
    request.input(*record->template_bytes);
    request.output(16);
    request.sum_params();
    request.descriptor().param1 = 0;
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2GetConfigPreGenCacheSize(pregen_cache_get* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    record->session = mask_session(record->session);
    Request request(record->buffer ? 312 : 311, record->session);
    auto block = request.parameter_block(52);
    if (record->flag != 0) put_be32(block, 20, 1);
    auto answer = request.output(20);
    if (record->buffer) request.output(record->buffer, record->buffer_size);
    request.sum_params();
    request.descriptor().param1 = 0;
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0) return status;
    const std::uint32_t size = get_be32(answer, 16);
    const bool too_small = record->buffer && size != 0 && size > record->buffer_size;
    record->buffer_size = size;
    return too_small ? codes::ERR_BUFFER_TOO_SMALL : 0;
  });
}

std::uint32_t Qox2FWVersion(std::uint32_t session, OptOut buffer, const std::uint32_t* size) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!buffer || size == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(152, mask_session(session));
    request.output(buffer, *size);
    request.sum_params();
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2GetAuditLogInfo(audit_log_info* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(208, mask_session(record->session), request_lib::kManagementTimeout, kAuditSubType);
    request.parameter_block(20);
    auto answer = request.output(40);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0) return status;
    record->first = get_be64(answer, 16);
    record->last = get_be64(answer, 24);
    record->count = record->last == 0 ? 0 : static_cast<std::uint32_t>(record->last - record->first);
    record->value = get_be32(answer, 32);
    record->flag = answer[36];
    return 0;
  });
}

std::uint32_t Qox2GetAuditLogs(audit_log_read* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    if (record->request_mode == 1 && !record->caller_response) return ERR_INVALID_INPUT_PARAMS;
    const OptOut response = record->request_mode == 1 ? record->caller_response : OptOut(record->response);
    Request request(209, mask_session(record->session), request_lib::kManagementTimeout, kAuditSubType);
    auto block = request.parameter_block(48);
    auto put_end = [&] {
      if (record->end_flag == 0) return;
      put_be64(block, 24, record->end);
      block[44] = record->end_flag;
    };
    request.output(response, 24);
    if (record->count != 0) {
      if (record->count > 68 || !record->log_buffer) return ERR_INVALID_INPUT_PARAMS;
      if (record->end_flag != 0 && record->start < record->end) return ERR_INVALID_INPUT_PARAMS;
      put_end();
      put_be64(block, 32, record->start);
      put_be32(block, 40, record->count);
      request.output(record->log_buffer, 128 * record->count);
    } else {
      put_end();
    }
    request.sum_params();
    const std::uint32_t code = request.send(nullptr, record->request_mode != 0 ? 1 : 0, record->request_mode);
    if (record->request_mode == 1) {
      record->request_id = request.request_id();
      return request.code_or_result(code);
    }
    if (auto failed = request.code_or_result(code)) return failed;
    if (auto status = get_be32(record->response, 0)) return status;
    if (record->count != 0) record->returned = get_be32(record->response, 16);
    return 0;
  });
}

std::uint32_t Qox2GetAuditSign(std::uint32_t session, std::uint8_t flag, std::uint64_t sequence, OptOut digest,
                               OptOut signature, std::uint64_t* trailer) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!digest && !signature) return ERR_INVALID_INPUT_PARAMS;
    Request request(213, mask_session(session), request_lib::kManagementTimeout, kAuditSubType);
    auto block = request.parameter_block(40);
    if (flag != 0) {
      put_be64(block, 24, sequence);
      block[32] = 1;
    }
    if (signature) block[33] = 1;
    auto answer = request.output(312);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0) return status;
    if (digest) std::copy_n(answer.begin() + 16, std::min<std::size_t>(32, digest->size()), digest->begin());
    if (signature) std::copy_n(answer.begin() + 48, std::min<std::size_t>(256, signature->size()), signature->begin());
    if (trailer != nullptr) std::copy_n(answer.begin() + 304, 8, reinterpret_cast<std::uint8_t*>(trailer));
    return 0;
  });
}

std::uint32_t Qox2AckAuditSign(std::uint32_t session, OptBytes digest, OptBytes signature) {
  if (!digest && !signature) return ERR_INVALID_INPUT_PARAMS;
  return simple(
      214, session, 308,
      [&](MutableBytes out) {
        if (digest) std::copy_n(digest->begin(), std::min<std::size_t>(32, digest->size()), out.begin() + 20);
        if (signature) {
          std::copy_n(signature->begin(), std::min<std::size_t>(256, signature->size()), out.begin() + 52);
        }
      },
      kAuditSubType);
}

std::uint32_t Qox2FinalizeLogs(std::uint32_t session, std::optional<std::string_view> name, std::uint8_t name_length) {
  if (!name || name_length < 1 || name_length > 15 || name_length > name->size()) return ERR_INVALID_INPUT_PARAMS;
  return simple(
      223, session, 36, [&](MutableBytes out) { std::copy_n(name->begin(), name_length, out.begin() + 20); },
      kAuditSubType);
}

std::uint32_t Qox2SetNodeId(std::uint32_t session, std::uint32_t node_id) {
  return simple(47, session, 24, [&](MutableBytes out) { put_be32(out, 20, node_id); });
}

std::uint32_t Qox2GetPartitionInfo(std::uint32_t session, std::optional<std::string_view> name,
                                   std::uint32_t name_length, encoded_request* packet) {
  if (name && name_length != name->size()) return ERR_INVALID_INPUT_PARAMS;
  return Qox2GetPartitionInfoCommon(session, name, packet);
}

std::uint32_t Qox2GetPartitionInfo2(std::uint32_t session, std::optional<std::string_view> name,
                                    std::uint32_t name_length, encoded_request* packet) {
  return Qox2GetPartitionInfo(session, name, name_length, packet);
}

std::uint32_t Qox2GetHSMInfo(std::uint32_t device_index, encoded_request* packet) {
  return Qox2GetHSMInfoCommon(device_index << 30, packet, 0, 148);
}

std::uint32_t Qox2GetHSMInfo2(std::uint32_t session, encoded_request* packet) {
  return Qox2GetHSMInfoCommon(session, packet, 0, 148);
}

std::uint32_t Qox2GetHSMInfoNew(std::uint32_t session, encoded_request* packet) {
  return Qox2GetHSMInfoCommon(session, packet, 0, 148);
}

std::uint32_t Qox2GetHSMInfoWithoutTempRead(std::uint32_t session, encoded_request* packet) {
  return Qox2GetHSMInfoCommon(session, packet, 1, 148);
}

std::uint32_t Qox2GetHSMInfoWithFlags(std::uint32_t session, encoded_request* packet, std::uint32_t flags) {
  return Qox2GetHSMInfoCommon(session, packet, flags, 148);
}

}  // namespace quillon::request_lib
