#pragma once
// The request library's backup and restore sequence (opcodes 168 to 188,
// 203, 204) and the key-backup-key commands (166, 167, 217, 250, 251).
// A partition argument of 0 stands for the session's partition bits.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::request_lib {

using backup_precursor = std::array<std::uint8_t, 164>;

std::uint32_t Qox2BackupBeginWithPrecursor(std::uint32_t session, std::uint32_t partition, std::uint32_t flags,
                                           backup_precursor* precursor);
std::uint32_t Qox2RestoreBeginWithPrecursor(std::uint32_t session, std::uint32_t partition, std::uint32_t flags,
                                            const backup_precursor* precursor);
std::uint32_t Qox2BackupBegin(std::uint32_t session, std::uint32_t partition, std::uint8_t flag);
std::uint32_t Qox2RestoreBegin();

std::uint32_t Qox2BackupConfig(std::uint32_t session, std::uint32_t partition, OptOut buffer, std::uint32_t* capacity);
std::uint32_t Qox2BackupHSMConfig(std::uint32_t session, OptOut buffer, std::uint32_t* capacity, std::uint8_t option);
std::uint32_t Qox2BackupKey(std::uint32_t session, std::uint32_t partition, std::uint64_t key, OptOut buffer,
                            std::uint32_t* capacity);
std::uint32_t Qox2BackupObject(std::uint32_t session, std::uint32_t partition, std::uint8_t byte1, std::uint8_t byte2,
                               OptOut buffer, std::uint32_t* capacity);

// The trailer, when given, has exactly 32 bytes.
std::uint32_t Qox2BackupEndCommon(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptOut buffer,
                                  std::uint32_t* capacity, OptBytes trailer, std::uint32_t trailer_length,
                                  OptOut signature, std::uint8_t option);
std::uint32_t Qox2BackupEnd(std::uint32_t session, std::uint32_t partition, bool whole_hsm);
std::uint32_t Qox2BackupEnd2(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptOut buffer,
                             std::uint32_t* capacity);
std::uint32_t Qox2BackupEnd3(std::uint32_t session, std::uint32_t partition, bool whole_hsm, std::uint8_t option,
                             OptBytes trailer, std::uint32_t trailer_length, OptOut buffer, std::uint32_t* capacity,
                             OptOut signature);

std::uint32_t Qox2RestoreConfig(std::uint32_t session, std::uint32_t partition, OptBytes data);
std::uint32_t Qox2RestoreHSMConfig(std::uint32_t session, OptBytes data, std::uint32_t count, std::uint32_t word_a,
                                   std::uint32_t word_b, std::uint32_t word_c, std::string_view label);

struct restore_key_record {
  std::uint32_t session = 0;
  std::uint32_t partition = 0;
  std::uint8_t flags = 0;
  OptBytes data;
  std::uint64_t* handle = nullptr;
};
std::uint32_t Qox2RestoreKeyCommon(const restore_key_record* record);
std::uint32_t Qox2RestoreKey(std::uint32_t session, std::uint32_t partition, std::uint8_t flag, OptBytes data,
                             std::uint64_t* handle);
std::uint32_t Qox2RestoreKey2(const restore_key_record* record);
std::uint32_t Qox2RestoreObject(std::uint32_t session, std::uint32_t partition, std::uint8_t byte1, std::uint8_t byte2,
                                OptBytes data);
std::uint32_t Qox2RestoreEndCommon(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptBytes data);
std::uint32_t Qox2RestoreEnd(std::uint32_t session, std::uint32_t partition, bool whole_hsm);
std::uint32_t Qox2RestoreEnd2(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptBytes data);

std::uint32_t Qox2BackupUsersCommon(std::uint32_t session, std::uint32_t partition, std::uint32_t* start_index,
                                    OptOut buffer, std::uint32_t* capacity, std::uint32_t* count, std::uint32_t option);
std::uint32_t Qox2BackupUsersFromIndex(std::uint32_t session, std::uint32_t partition, std::uint32_t* start_index,
                                       OptOut buffer, std::uint32_t* capacity, std::uint32_t* count,
                                       std::uint32_t option);
std::uint32_t Qox2BackupUsers(std::uint32_t session, std::uint32_t partition, OptOut buffer, std::uint32_t* capacity,
                              std::uint32_t* count, std::uint32_t option);
std::uint32_t Qox2BackupHSMUsersCommon(std::uint32_t session, std::uint32_t* start_index, OptOut buffer,
                                       std::uint32_t* capacity, std::uint32_t* count, std::uint8_t kind,
                                       std::uint8_t option);
std::uint32_t Qox2BackupHSMUsersFromIndex(std::uint32_t session, std::uint32_t* start_index, OptOut buffer,
                                          std::uint32_t* capacity, std::uint32_t* count, std::uint8_t kind,
                                          std::uint8_t option);
std::uint32_t Qox2BackupHSMUsers(std::uint32_t session, OptOut buffer, std::uint32_t* capacity, std::uint32_t* count,
                                 std::uint8_t kind, std::uint8_t option);
// `data` holds the entries back to back, `entry_size` bytes each.
std::uint32_t Qox2RestoreUsersCommon(std::uint32_t session, std::uint32_t partition, OptBytes data,
                                     std::uint32_t entry_size, std::uint32_t* next, std::uint32_t count,
                                     std::uint8_t option);
std::uint32_t Qox2RestoreUsersFromIndex(std::uint32_t session, std::uint32_t partition, OptBytes data,
                                        std::uint32_t entry_size, std::uint32_t* next, std::uint32_t count,
                                        std::uint8_t option);
std::uint32_t Qox2RestoreUsers(std::uint32_t session, std::uint32_t partition, OptBytes data, std::uint32_t entry_size,
                               std::uint32_t count, std::uint8_t option);
std::uint32_t Qox2RestoreHSMUsersCommon(std::uint32_t session, OptBytes data, std::uint32_t* next, std::uint32_t count,
                                        std::uint8_t option, std::uint32_t word);
std::uint32_t Qox2RestoreHSMUsersFromIndex(std::uint32_t session, OptBytes data, std::uint32_t* next,
                                           std::uint32_t count, std::uint8_t option, std::uint32_t word);
std::uint32_t Qox2RestoreHSMUsers(std::uint32_t session, OptBytes data, std::uint32_t count, std::uint8_t option,
                                  std::uint32_t word);

// Mode 0 is the three-blob form.
std::uint32_t Qox2ImportKBK(std::uint32_t session, OptBytes blob1, OptBytes blob2, OptBytes blob3,
                            std::uint32_t partition, std::uint32_t mode);
std::uint32_t Qox2ExportKBK(std::uint32_t session, OptOut buffer, std::uint32_t* capacity, std::uint32_t* word2,
                            std::uint32_t* word3, std::uint32_t partition, std::uint32_t mode);
std::uint32_t Qox2SetKBKPrimary(std::uint32_t session, std::uint32_t slot);
using kbk_slot_info = std::array<std::uint8_t, 966>;
std::uint32_t Qox2GetKBKSlotInfo(std::uint32_t session, std::uint32_t slot, std::uint32_t word, kbk_slot_info* record);
std::uint32_t Qox2StoreKBKShare1(std::uint32_t session, std::uint32_t word, std::uint8_t byte1, std::uint8_t byte2,
                                 OptBytes share, OptBytes second);
std::uint32_t Qox2StoreKBKShare(std::uint32_t session, std::uint32_t word, std::uint8_t byte2, OptBytes share,
                                OptBytes second);

}  // namespace quillon::request_lib
