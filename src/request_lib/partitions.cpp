#include "request_lib/partitions.hpp"

#include "request_lib/common_values.hpp"
#include "wire/return_values.hpp"

#include <algorithm>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::size_t kPrivateChunk = 8140;

// The name must be present and its length match, at most 15 characters.
bool name_matches(const OptName& name, std::uint32_t length) {
  if (!name) return false;
  const std::size_t counted = request_lib::counted_length(*name, 16);
  return counted <= 15 && counted == length;
}

void put_name(MutableBytes block, std::size_t offset, std::string_view name, std::size_t length) {
  std::copy_n(name.begin(), length, block.begin() + static_cast<std::ptrdiff_t>(offset));
}

// One input block and one output; the result only.
std::uint32_t prepare_partition_cmds(std::uint32_t session, std::uint16_t opcode, std::uint32_t block_size,
                                     std::uint32_t flags, const std::function<void(MutableBytes)>& fill,
                                     std::uint32_t output) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(opcode, mask_session(session));
    fill(request.parameter_block(block_size, flags));
    request.output(output);
    request.sum_params();
    return request.code_or_result(request.send(nullptr));
  });
}

constexpr auto kHsmGroups = std::to_array<std::uint32_t>({280, 104, 24, 152, 7416, 2972});
constexpr auto kPartitionGroups = std::to_array<std::uint32_t>({216, 72, 64, 76});

}  // namespace

std::uint32_t Qox2CreatePartitionCommon(std::uint32_t session, OptName name, std::uint8_t name_length,
                                        std::uint32_t word1, std::uint32_t word2, std::uint32_t word3,
                                        std::uint8_t flags, OptName label, std::uint32_t label_length,
                                        std::uint8_t option, std::uint8_t bit2_option, std::int8_t partition_class,
                                        std::uint8_t extra_switch) {
  if (!name) return ERR_INVALID_INPUT_PARAMS;
  if (partition_class > 3 || partition_class < -1 || !name_matches(name, name_length)) return ERR_INVALID_INPUT_PARAMS;
  if (extra_switch != 0 && (partition_class != 0 || extra_switch != 1)) return ERR_INVALID_INPUT_PARAMS;
  if (bit2_option > 1) return ERR_INVALID_INPUT_PARAMS;
  if (label && (label_length > 15 || label_length > label->size())) return codes::ERR_INVALID_STRING_OP;
  std::uint8_t class_byte = extra_switch != 0 ? 0x10 : 0;
  if (partition_class >= 0) class_byte |= static_cast<std::uint8_t>((partition_class | 4) << 5);
  return prepare_partition_cmds(
      session, 158, 72, 0,
      [&](MutableBytes block) {
        put_name(block, 20, *name, name_length);
        put_be32(block, 36, word1);
        put_be32(block, 40, word2);
        put_be32(block, 44, word3);
        put_be32(block, 48, (flags & 0x13u) | (std::uint32_t{bit2_option} << 2));
        if (label) put_name(block, 52, *label, label_length);
        block[68] = option;
        block[69] = class_byte;
      },
      32);
}

std::uint32_t Qox2CreatePartition(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                  std::uint32_t word2, std::uint32_t word3, std::uint8_t flags) {
  return Qox2CreatePartitionCommon(session, name, name_length, word1, word2, word3, flags, std::nullopt, 0, 0, 0, -1,
                                   0);
}
std::uint32_t Qox2CreatePartition2(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                   std::uint32_t word2, std::uint32_t word3, std::uint8_t flags, OptName label,
                                   std::uint32_t label_length) {
  return Qox2CreatePartitionCommon(session, name, name_length, word1, word2, word3, flags, label, label_length, 0, 0,
                                   -1, 0);
}
std::uint32_t Qox2CreatePartition3(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                   std::uint32_t word2, std::uint32_t word3, std::uint8_t flags, OptName label,
                                   std::uint32_t label_length, std::uint8_t option) {
  return Qox2CreatePartitionCommon(session, name, name_length, word1, word2, word3, flags, label, label_length, option,
                                   0, -1, 0);
}
std::uint32_t Qox2CreatePartitionNew(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                     std::uint32_t word2, std::uint32_t word3, std::uint8_t flags, OptName label,
                                     std::uint32_t label_length, std::uint8_t option) {
  return Qox2CreatePartition3(session, name, name_length, word1, word2, word3, flags, label, label_length, option);
}
std::uint32_t QoxCreatePartition(const create_partition_record* r) {
  if (r == nullptr) return codes::ERR_INVALID_ARGUMENTS;
  const std::int8_t partition_class = r->class_present != 0 ? r->partition_class : std::int8_t{-1};
  return Qox2CreatePartitionCommon(r->session, r->name, r->name_length, r->word1, r->word2, r->word3, r->flags,
                                   r->label, r->label_length, r->option, r->bit2_option, partition_class,
                                   r->extra_switch);
}

std::uint32_t Qox2DeletePartitionCommon(std::uint32_t session, OptName name, std::uint8_t name_length,
                                        std::uint32_t force) {
  if (!name_matches(name, name_length)) return ERR_INVALID_INPUT_PARAMS;
  return prepare_partition_cmds(
      session, 159, 36, force & 1, [&](MutableBytes block) { put_name(block, 20, *name, name_length); }, 16);
}
std::uint32_t Qox2DeletePartition(std::uint32_t session, OptName name, std::uint8_t name_length) {
  return Qox2DeletePartitionCommon(session, name, name_length, 0);
}
std::uint32_t Qox2DeletePartition2(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t force) {
  return Qox2DeletePartitionCommon(session, name, name_length, force);
}

std::uint32_t Qox2ResizePartition(std::uint32_t session, OptName name, std::uint8_t name_length, std::uint32_t word1,
                                  std::uint8_t byte1, std::uint32_t word2, std::uint8_t byte2, std::uint32_t word3,
                                  std::uint8_t byte3, std::uint32_t flag) {
  if (!name_matches(name, name_length)) return ERR_INVALID_INPUT_PARAMS;
  if (word1 == 0 && word2 == 0 && word3 == 0 && (flag & 0xFF) == 0) return ERR_INVALID_INPUT_PARAMS;
  return prepare_partition_cmds(
      session, 160, 60, flag & 0xFF,
      [&](MutableBytes block) {
        put_name(block, 20, *name, name_length);
        block[36] = byte1;
        put_be32(block, 40, word1);
        block[44] = byte2;
        put_be32(block, 48, word2);
        block[52] = byte3;
        put_be32(block, 56, word3);
      },
      28);
}

std::uint32_t Qox2GetAllPartitionInfo(std::uint32_t session, OptOut table, const partition_table_scalars& s) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!table) return ERR_INVALID_INPUT_PARAMS;
    Request request(165, mask_session(session));
    request.parameter_block(20);
    auto answer = request.output(8220);
    request.sum_params();
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    if (s.word1 != nullptr) *s.word1 = get_be32(answer, 16);
    if (s.word2 != nullptr) *s.word2 = get_be32(answer, 20);
    if (s.word3 != nullptr) *s.word3 = get_be32(answer, 24);
    if (s.word4 != nullptr) *s.word4 = get_be32(answer, 28);
    if (s.byte_c != nullptr) *s.byte_c = answer[32];
    if (s.byte_d != nullptr) *s.byte_d = answer[33];
    if (s.byte_a != nullptr) *s.byte_a = answer[34];
    if (s.byte_b != nullptr) *s.byte_b = answer[35];
    std::copy_n(answer.begin() + 36, std::min<std::size_t>(8184, table->size()), table->begin());
    return 0;
  });
}

std::uint32_t Qox2GetPartitionCount(std::uint32_t session, partition_counts* out) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (out == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(184, mask_session(session));
    auto answer = request.output(432);
    request.sum_params();
    const std::uint32_t code = request.code_or_result(request.send(nullptr));
    const std::uint8_t count = answer[396];
    out->count = count;
    auto copy = [&] {
      for (std::size_t i = 0; i < std::min<std::size_t>(count, 33); ++i) {
        out->names[i] = answer[397 + i];
        out->words1[i] = get_be32(answer, 4 * i);
        out->words2[i] = get_be32(answer, 132 + 4 * i);
        out->words3[i] = get_be32(answer, 264 + 4 * i);
      }
    };
    if (code == 0) {
      if (count == 0 || count > 33) return 0xFFFFFFFF;
      copy();
      return 0;
    }
    if (count != 0) copy();
    return code;
  });
}

std::uint32_t Qox2GetHSMLabel(std::uint32_t session, std::string* label) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (label == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(189, mask_session(session));
    auto answer = request.output(50);
    request.sum_params();
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    const auto end = std::find(answer.begin(), answer.end(), 0);
    label->assign(answer.begin(), end);
    return 0;
  });
}

std::uint32_t Qox2GetHSMLabel1(std::uint32_t session, OptOut buffer, std::uint8_t size) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!buffer || size == 0) return ERR_INVALID_INPUT_PARAMS;
    Request request(189, mask_session(session));
    request.output(buffer, size);
    request.sum_params();
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2PartitionInfo(OptOut buffer, std::uint32_t* flag) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!buffer || flag == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(0, 0, request_lib::kCryptoTimeout, 0xFEFF);
    auto byte = request.output(1);
    request.output(buffer, 1024);
    request.sum_params();
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    *flag = byte[0];
    return 0;
  });
}

std::uint32_t Qox2TranslatePartitionInfo(OptOut output, OptBytes input) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(0, 0);
    request.set_operation(1);
    request.input(input.value_or(ByteSpan{}), 0, 0);
    request.output(output, 0);
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2UpdatePartnPriveDataChunk(std::uint32_t session, OptName name, std::uint8_t name_length,
                                            OptBytes chunk, std::uint32_t total, std::uint32_t offset,
                                            std::uint32_t chunk_flags) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!name_matches(name, name_length) || !chunk || chunk->empty()) return ERR_INVALID_INPUT_PARAMS;
    Request request(192, mask_session(session));
    auto block = request.parameter_block(52, 0, false);
    put_be32(block, 20, static_cast<std::uint32_t>(chunk->size()));
    put_be32(block, 24, total);
    put_be32(block, 28, offset);
    put_be32(block, 32, chunk_flags);
    put_name(block, 36, *name, name_length);
    request.input(*chunk);
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2GetPartnPriveDatachunk(std::uint32_t session, OptName name, std::uint8_t name_length, OptOut buffer,
                                         std::uint32_t* capacity, std::uint32_t offset) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!name_matches(name, name_length) || !buffer || capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(193, mask_session(session));
    auto block = request.parameter_block(44, 0, false);
    put_be32(block, 20, *capacity);
    put_be32(block, 24, offset);
    put_name(block, 28, *name, name_length);
    auto answer = request.output(16);
    request.output(buffer, *capacity);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0 && status != kResultSize) return status;
    const std::uint32_t size = get_be32(answer, 12);
    const bool enough = *capacity >= size;
    *capacity = size;
    if (status == kResultSize) return kResultSize;
    return enough ? 0 : codes::ERR_BUFFER_TOO_SMALL;
  });
}

std::uint32_t Qox2DeletePartnPriveData(std::uint32_t session, OptName name, std::uint8_t name_length) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!name_matches(name, name_length)) return ERR_INVALID_INPUT_PARAMS;
    Request request(194, mask_session(session));
    put_name(request.parameter_block(36, 0, false), 20, *name, name_length);
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2UpdatePartnPriveData(std::uint32_t session, OptName name, std::uint8_t name_length, OptBytes data,
                                       std::uint32_t offset) {
  if (!data || data->empty()) return ERR_INVALID_INPUT_PARAMS;
  const auto total = static_cast<std::uint32_t>(data->size());
  std::uint32_t result = 0;
  for (std::size_t sent = 0; sent < data->size(); sent += kPrivateChunk) {
    const std::size_t length = std::min(kPrivateChunk, data->size() - sent);
    const bool first = sent == 0;
    const bool last = sent + length == data->size();
    const std::uint32_t flags = (first ? 1u : 0u) | (last ? 2u : 0u);
    result = Qox2UpdatePartnPriveDataChunk(session, name, name_length, data->subspan(sent, length), total,
                                           offset + static_cast<std::uint32_t>(sent), flags);
    if (result != 0) return result;
  }
  return result;
}

std::uint32_t Qox2GetPartnPriveData(std::uint32_t session, OptName name, std::uint8_t name_length, OptOut buffer,
                                    std::uint32_t* capacity, std::uint32_t offset) {
  if (!buffer || capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t wanted = std::min<std::uint32_t>(*capacity, static_cast<std::uint32_t>(buffer->size()));
  std::uint32_t total = 0;
  std::uint32_t result = 0;
  while (total < wanted) {
    std::uint32_t piece = std::min<std::uint32_t>(wanted - total, kPrivateChunk);
    const std::uint32_t asked = piece;
    result =
        Qox2GetPartnPriveDatachunk(session, name, name_length, buffer->subspan(total, piece), &piece, offset + total);
    if (result != 0) break;
    total += piece;
    if (piece < asked) break;
  }
  *capacity = total;
  return result;
}

std::uint32_t get_hsm_stats_v1_group_len(std::uint32_t group) {
  return group < kHsmGroups.size() ? kHsmGroups[group] : 0;
}
std::uint32_t get_partition_stats_v1_group_len(std::uint32_t group) {
  return group < kPartitionGroups.size() ? kPartitionGroups[group] : 0;
}
std::uint32_t get_hsm_stats_group_len(std::uint32_t version, std::uint32_t group) {
  return (version & 0xFF) > 1 && ((version >> 8) & 0xFF) > 5 ? get_hsm_stats_v1_group_len(group) : 0;
}
std::uint32_t get_partition_stats_group_len(std::uint32_t version, std::uint32_t group) {
  const bool v1 = (version & 0xFF) > 1 && ((version >> 8) & 0xFF) > 5 && ((version >> 16) & 0xFF) == 1;
  return v1 ? get_partition_stats_v1_group_len(group) : 0;
}

std::uint32_t Qox2GetHSMStats(const stats_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || record->group_count > 5 || record->capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
    std::uint64_t needed = 0;
    for (std::size_t i = 0; i < record->group_count; ++i) {
      if (record->groups[i] > 5) return ERR_INVALID_INPUT_PARAMS;
      needed += get_hsm_stats_group_len(record->version, record->groups[i]) + 4;
    }
    if (*record->capacity < needed) return ERR_INVALID_INPUT_PARAMS;
    Request request(0, mask_session(record->session), request_lib::kManagementTimeout, 8);
    auto block = request.block(36);
    put_be32(block, 20, *record->capacity);
    put_le32(block, 24, record->version);
    block[28] = record->group_count;
    std::copy_n(record->groups.begin(), record->group_count, block.begin() + 29);
    auto answer = request.output(20);
    request.output(record->buffer, *record->capacity);
    request.sum_params();
    request.descriptor().param1 = 36;
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0 || status == kResultSize) *record->capacity = get_be32(answer, 16);
    return status;
  });
}

std::uint32_t Qox2GetPartitionStats(const stats_record* record) {
  if (record == nullptr || record->group_count > 5 || record->capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < record->group_count; ++i) {
    if (record->groups[i] >= 4) return ERR_INVALID_INPUT_PARAMS;
    needed += get_partition_stats_group_len(record->version, record->groups[i]);
  }
  if (needed > *record->capacity) return ERR_INVALID_INPUT_PARAMS;
  // The library never sends this request.
  return codes::ERR_INVALID_STRING_OP;
}

}  // namespace quillon::request_lib
