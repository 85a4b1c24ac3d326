#pragma once
// The request library's whole-HSM administration commands: initialisation
// from a configuration block (opcode 1) and its completion (149), single
// configuration items (228), the pre-generated key cache (310 to 312), the
// firmware version (152), the audit log (208, 209, 213, 214, 223, sub-type
// 7), the node id (47), and the partition and HSM information entries.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon::request_lib {

// The 168-byte HSM configuration block (big-endian words).
using hsm_config_block = std::array<std::uint8_t, 168>;

// The group password the initialise request carries; a setting whose
// default is the vendor's fixed value. At most 10 characters.
void set_hsm_init_group_password(std::string password);

std::uint32_t Qox2InitHSMCommon(std::uint32_t session, const hsm_config_block* block);
std::uint32_t Qox2InitHSM(std::uint32_t session, std::optional<std::string_view> path);
std::uint32_t Qox2InitHSMNew(std::uint32_t session, std::span<const std::string_view> options);
std::uint32_t Qox2InitHSMCloudSec(std::uint32_t session, const hsm_config_block* block);
// Builds the block from key/value option pairs; 0 or 0x4000021C.
std::uint32_t hsm_config_from_options(std::span<const std::string_view> options, hsm_config_block& block);

std::uint32_t Qox2InitHSMDoneCommon(std::uint32_t session, std::uint8_t teardown);
std::uint32_t Qox2InitHSMDone(std::uint32_t session);
std::uint32_t Qox2InitHSMDone2(std::uint32_t session, std::uint8_t teardown);

struct hsm_config_item {
  std::uint32_t session = 0;
  std::uint32_t item = 0;
  std::uint32_t value = 0;
};
std::uint32_t Qox2SetHSMConfig(hsm_config_item* record);

struct pregen_cache_set {
  std::uint32_t session = 0;
  OptBytes template_bytes;
};
struct pregen_cache_get {
  std::uint32_t session = 0;
  std::uint32_t buffer_size = 0;
  OptOut buffer;
  std::uint32_t flag = 0;
};
std::uint32_t Qox2SetConfigPreGenCacheSize(pregen_cache_set* record);
std::uint32_t Qox2GetConfigPreGenCacheSize(pregen_cache_get* record);

std::uint32_t Qox2FWVersion(std::uint32_t session, OptOut buffer, const std::uint32_t* size);

struct audit_log_info {
  std::uint32_t session = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;
  std::uint8_t flag = 0;
};
std::uint32_t Qox2GetAuditLogInfo(audit_log_info* record);

struct audit_log_read {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t session = 0;
  std::uint32_t count = 0;  // at most 68
  std::uint32_t request_mode = 0;
  std::uint8_t end_flag = 0;
  std::uint32_t request_id = 0;
  std::uint32_t returned = 0;
  std::array<std::uint8_t, 24> response{};
  // Request mode 1: the caller's 24-byte response area.
  OptOut caller_response;
  OptOut log_buffer;  // 128 bytes per entry
};
std::uint32_t Qox2GetAuditLogs(audit_log_read* record);

std::uint32_t Qox2GetAuditSign(std::uint32_t session, std::uint8_t flag, std::uint64_t sequence, OptOut digest,
                               OptOut signature, std::uint64_t* trailer);
std::uint32_t Qox2AckAuditSign(std::uint32_t session, OptBytes digest, OptBytes signature);
std::uint32_t Qox2FinalizeLogs(std::uint32_t session, std::optional<std::string_view> name, std::uint8_t name_length);
std::uint32_t Qox2SetNodeId(std::uint32_t session, std::uint32_t node_id);

std::uint32_t Qox2GetPartitionInfo(std::uint32_t session, std::optional<std::string_view> name,
                                   std::uint32_t name_length, encoded_request* packet);
std::uint32_t Qox2GetPartitionInfo2(std::uint32_t session, std::optional<std::string_view> name,
                                    std::uint32_t name_length, encoded_request* packet);
std::uint32_t Qox2GetHSMInfo(std::uint32_t device_index, encoded_request* packet);
std::uint32_t Qox2GetHSMInfo2(std::uint32_t session, encoded_request* packet);
std::uint32_t Qox2GetHSMInfoNew(std::uint32_t session, encoded_request* packet);
std::uint32_t Qox2GetHSMInfoWithoutTempRead(std::uint32_t session, encoded_request* packet);
std::uint32_t Qox2GetHSMInfoWithFlags(std::uint32_t session, encoded_request* packet, std::uint32_t flags);

}  // namespace quillon::request_lib
