#pragma once
// The request library's partition commands (opcodes 158 to 160, 165, 184,
// 189), partition private data (192 to 194) and statistics. A partition
// name has at most 15 characters and its length argument must match it.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::request_lib {

using OptName = std::optional<std::string_view>;

std::uint32_t Qox2CreatePartitionCommon(std::uint32_t session, OptName name, std::uint8_t name_length,
                                        std::uint32_t word1, std::uint32_t word2, std::uint32_t word3,
                                        std::uint8_t flags, OptName label, std::uint32_t label_length,
                                        std::uint8_t option, std::uint8_t bit2_option, std::int8_t partition_class,
                                        std::uint8_t extra_switch);
std::uint32_t Qox2CreatePartition(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                  std::uint32_t word2, std::uint32_t word3, std::uint8_t flags);
std::uint32_t Qox2CreatePartition2(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                   std::uint32_t word2, std::uint32_t word3, std::uint8_t flags, OptName label,
                                   std::uint32_t label_length);
std::uint32_t Qox2CreatePartition3(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                   std::uint32_t word2, std::uint32_t word3, std::uint8_t flags, OptName label,
                                   std::uint32_t label_length, std::uint8_t option);
std::uint32_t Qox2CreatePartitionNew(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                     std::uint32_t word2, std::uint32_t word3, std::uint8_t flags, OptName label,
                                     std::uint32_t label_length, std::uint8_t option);
struct create_partition_record {
  std::uint32_t session = 0;
  std::uint8_t name_length = 0;
  std::uint32_t word1 = 0, word2 = 0, word3 = 0;
  std::uint32_t label_length = 0;
  std::uint8_t flags = 0;
  std::uint8_t option = 0;
  std::uint8_t bit2_option = 0;
  std::int8_t partition_class = -1;
  std::uint8_t class_present = 0;
  OptName name;
  OptName label;
  std::uint8_t extra_switch = 0;
};
std::uint32_t QoxCreatePartition(const create_partition_record* record);
std::uint32_t Qox2DeletePartitionCommon(std::uint32_t session, OptName name, std::uint8_t name_length,
                                        std::uint32_t force);
std::uint32_t Qox2DeletePartition(std::uint32_t session, OptName name, std::uint8_t name_length);
std::uint32_t Qox2DeletePartition2(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t force);
std::uint32_t Qox2ResizePartition(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                  std::uint8_t byte1, std::uint32_t word2, std::uint8_t byte2, std::uint32_t word3,
                                  std::uint8_t byte3, std::uint32_t flag);

struct partition_table_scalars {
  std::uint8_t* byte_a = nullptr;
  std::uint8_t* byte_b = nullptr;
  std::uint32_t* word1 = nullptr;
  std::uint32_t* word2 = nullptr;
  std::uint32_t* word3 = nullptr;
  std::uint32_t* word4 = nullptr;
  std::uint8_t* byte_c = nullptr;
  std::uint8_t* byte_d = nullptr;
};
std::uint32_t Qox2GetAllPartitionInfo(std::uint32_t session, OptOut table, const partition_table_scalars& scalars);

struct partition_counts {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 33> names{};
  std::array<std::uint32_t, 33> words1{}, words2{}, words3{};
};
std::uint32_t Qox2GetPartitionCount(std::uint32_t session, partition_counts* out);
std::uint32_t Qox2GetHSMLabel(std::uint32_t session, std::string* label);
std::uint32_t Qox2GetHSMLabel1(std::uint32_t session, OptOut buffer, std::uint8_t size);
std::uint32_t Qox2PartitionInfo(OptOut buffer, std::uint32_t* flag);
std::uint32_t Qox2TranslatePartitionInfo(OptOut output, OptBytes input);

std::uint32_t Qox2UpdatePartnPriveDataChunk(std::uint32_t session, OptName name, std::uint8_t name_length,
                                            OptBytes chunk, std::uint32_t total, std::uint32_t offset,
                                            std::uint32_t chunk_flags);
std::uint32_t Qox2GetPartnPriveDatachunk(std::uint32_t session, OptName name, std::uint8_t name_length, OptOut buffer,
                                         std::uint32_t* capacity, std::uint32_t offset);
std::uint32_t Qox2DeletePartnPriveData(std::uint32_t session, OptName name, std::uint8_t name_length);
std::uint32_t Qox2UpdatePartnPriveData(std::uint32_t session, OptName name, std::uint8_t name_length, OptBytes data,
                                       std::uint32_t offset);
std::uint32_t Qox2GetPartnPriveData(std::uint32_t session, OptName name, std::uint8_t name_length, OptOut buffer,
                                    std::uint32_t* capacity, std::uint32_t offset);

std::uint32_t get_hsm_stats_v1_group_len(std::uint32_t group);
std::uint32_t get_partition_stats_v1_group_len(std::uint32_t group);
std::uint32_t get_hsm_stats_group_len(std::uint32_t version, std::uint32_t group);
std::uint32_t get_partition_stats_group_len(std::uint32_t version, std::uint32_t group);

struct stats_record {
  OptOut buffer;
  std::uint32_t* capacity = nullptr;
  std::uint32_t session = 0;
  std::uint32_t version = 0;
  std::uint8_t group_count = 0;
  std::array<std::uint8_t, 5> groups{};
};
std::uint32_t Qox2GetHSMStats(const stats_record* record);
std::uint32_t Qox2GetPartitionStats(const stats_record* record);

}  // namespace quillon::request_lib
