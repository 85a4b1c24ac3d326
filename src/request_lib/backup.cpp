/*
 * Builds and sends the backup and restore requests, including those for users and for KBK. Each
 * function follows one path inside `guarded`: check the arguments, create a Request with its
 * opcode and the masked session, fill the parameter block at fixed offsets, attach inputs and
 * outputs, then sum_params and send. Multi-byte fields are big-endian. The answer's spans are read
 * after the send, mostly just when the code allows it. Many public functions are thin forms of a
 * Common function that fix some of its arguments.
 */
#include "request_lib/backup.hpp"

#include "request_lib/common_values.hpp"
#include "wire/return_values.hpp"

#include <algorithm>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::partition_of;
using request_lib::Request;

// Used where the block has one byte for the partition. Requests with a four-byte field write the
// result of partition_of directly instead.
std::uint8_t partition_byte(std::uint32_t session, std::uint32_t partition) {
  return static_cast<std::uint8_t>(partition_of(mask_session(session), partition));
}

// The size negotiation of the backup reads: the required size (bytes 16-19
// of output 0) goes to the caller's capacity word.
std::uint32_t negotiate(std::uint32_t status, std::span<const std::uint8_t> answer, std::uint32_t* capacity) {
  // On any other status the answer is not looked at and the caller's capacity stays as it was.
  if (status != 0 && status != kResultSize) return status;
  const std::uint32_t required = get_be32(answer, 16);
  // Compared before the capacity is overwritten. A capacity of 100 with 300 required becomes 300
  // and gives ERR_BUFFER_TOO_SMALL, or kResultSize if that was the status. A capacity of 300 with
  // 100 required becomes 100, the length of the data, and the status passes through.
  const bool small = *capacity < required;
  *capacity = required;
  if (small) return status == kResultSize ? kResultSize : codes::ERR_BUFFER_TOO_SMALL;
  return status;
}

// Shared by backup and restore, which differ in opcode and in whether a precursor goes in, comes
// back, or both.
std::uint32_t begin(std::uint16_t opcode, std::uint32_t session, std::uint32_t partition, std::uint32_t flags,
                    const backup_precursor* precursor, backup_precursor* returned) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(opcode, mask_session(session));
    auto block = request.parameter_block(192, flags);
    block[24] = partition_byte(session, partition);
    // Copied into the block before the send, so `precursor` and `returned` may be the same object,
    // as they are for a backup.
    if (precursor != nullptr) std::copy(precursor->begin(), precursor->end(), block.begin() + 28);
    auto answer = request.output(180);
    request.sum_params();
    const std::uint32_t result = request.code_or_result(request.send(nullptr));
    // The 180-byte answer is 16 bytes followed by the 164 that go back to the caller. On an error
    // the caller's precursor is left alone.
    if (result == 0 && returned != nullptr) std::copy_n(answer.begin() + 16, 164, returned->begin());
    return result;
  });
}

// Common path of the reads that return a size and data. `fill` writes the fields that differ
// between them; it runs before this function returns, so the callers' lambdas can capture by
// reference.
std::uint32_t backup_read(std::uint16_t opcode, std::uint32_t session, std::uint32_t block_size,
                          const std::function<void(MutableBytes)>& fill, OptOut buffer, std::uint32_t* capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // A buffer is required even by a caller who only wants to learn the size.
    if (!buffer || capacity == nullptr) return ERR_INVALID_ARGUMENTS;
    Request request(opcode, mask_session(session));
    fill(request.parameter_block(block_size));
    // The 20-byte answer is attached before the data buffer, and negotiate takes the required size
    // from its last four bytes.
    auto answer = request.output(20);
    request.output(buffer, *capacity);
    request.sum_params();
    return negotiate(request.status(request.send(nullptr)), answer, capacity);
  });
}

// Comes last in each caller, after the block is filled and all inputs and outputs are attached,
// because it sends the request.
std::uint32_t result_only(Request& request) {
  request.sum_params();
  return request.code_or_result(request.send(nullptr));
}

}  // namespace

std::uint32_t Qox2BackupBeginWithPrecursor(std::uint32_t session, std::uint32_t partition, std::uint32_t flags,
                                           backup_precursor* precursor) {
  // The same object is sent and, on success, overwritten with the returned one. Null leaves out
  // both steps.
  return begin(168, session, partition, flags, precursor, precursor);
}

std::uint32_t Qox2RestoreBeginWithPrecursor(std::uint32_t session, std::uint32_t partition, std::uint32_t flags,
                                            const backup_precursor* precursor) {
  // Bit 0 of `flags` says that a precursor is present. With the bit set one must be given; with it
  // clear, a precursor passed anyway is not sent.
  if ((flags & 1) != 0 && precursor == nullptr) return ERR_INVALID_ARGUMENTS;
  return begin(176, session, partition, flags, (flags & 1) != 0 ? precursor : nullptr, nullptr);
}

std::uint32_t Qox2BackupBegin(std::uint32_t session, std::uint32_t partition, std::uint8_t flag) {
  // Any nonzero `flag` becomes 1. With a null precursor, none is sent and the returned one is
  // dropped.
  return Qox2BackupBeginWithPrecursor(session, partition, flag != 0 ? 1 : 0, nullptr);
}

std::uint32_t Qox2RestoreBegin() {
  // A fixed code, with no request sent. The form that takes a session and a partition is
  // Qox2RestoreBeginWithPrecursor.
  return 0x40000110;
}

std::uint32_t Qox2BackupConfig(std::uint32_t session, std::uint32_t partition, OptOut buffer, std::uint32_t* capacity) {
  return backup_read(
      170, session, 24, [&](MutableBytes b) { b[20] = partition_byte(session, partition); }, buffer, capacity);
}

std::uint32_t Qox2BackupHSMConfig(std::uint32_t session, OptOut buffer, std::uint32_t* capacity, std::uint8_t option) {
  return backup_read(
      171, session, 24, [&](MutableBytes b) { b[20] = option; }, buffer, capacity);
}

std::uint32_t Qox2BackupObject(std::uint32_t session, std::uint32_t partition, std::uint8_t byte1, std::uint8_t byte2,
                               OptOut buffer, std::uint32_t* capacity) {
  return backup_read(
      203, session, 24,
      [&](MutableBytes b) {
        // The partition takes a whole word at 16 to 19 here, which leaves bytes 20 and 21 for the
        // caller's two bytes. They are passed on unchecked.
        put_be32(b, 16, partition_of(mask_session(session), partition));
        b[20] = byte1;
        b[21] = byte2;
      },
      buffer, capacity);
}

// Has its own path instead of backup_read because the buffer is optional. Without one, a capacity
// of 0 asks for the size: the call stores the required size in `*capacity` and returns
// ERR_INVALID_ARGUMENTS.
std::uint32_t Qox2BackupKey(std::uint32_t session, std::uint32_t partition, std::uint64_t key, OptOut buffer,
                            std::uint32_t* capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (capacity == nullptr) return kInvalidInput;
    Request request(187, mask_session(session));
    auto block = request.parameter_block(32);
    put_be32(block, 16, partition_of(mask_session(session), partition));
    put_be64(block, 24, key);
    auto answer = request.output(20);
    // Attached second, behind the fixed 20-byte answer, and left out when the caller has no
    // buffer.
    if (buffer) request.output(buffer, *capacity);
    request.sum_params();
    // Any nonzero code returns here, before `*capacity` is touched.
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    const std::uint32_t required = get_be32(answer, 16);
    const bool small = *capacity < required;
    *capacity = required;
    // A short capacity gives the same code as bad arguments do elsewhere, so a caller recognises
    // it by the new value in `*capacity`.
    return small ? ERR_INVALID_ARGUMENTS : 0;
  });
}

// Body of the three Qox2BackupEnd forms. Trailer, signature and buffer are each optional, and
// which of them are present decides what is attached to the request.
std::uint32_t Qox2BackupEndCommon(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptOut buffer,
                                  std::uint32_t* capacity, OptBytes trailer, std::uint32_t trailer_length,
                                  OptOut signature, std::uint8_t option) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // A trailer must be declared as exactly 32 bytes and hold at least that many; without one the
    // length must be 0. `option` can only be 0 or 1.
    if ((trailer && (trailer_length != 32 || trailer->size() < 32)) || (!trailer && trailer_length != 0) ||
        option > 1) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    if (buffer && capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(whole_hsm ? 175 : 174, mask_session(session));
    auto block = request.parameter_block(24);
    // Written only when trailer and signature are both present: option 0 gives 1 and option 1
    // gives 3. Otherwise the word keeps what parameter_block put there.
    if (signature && trailer) put_be32(block, 16, 2u * option + 1);
    block[20] = partition_byte(session, partition);
    // Just the first 32 bytes travel, even if the caller's span is longer.
    if (trailer) request.input(trailer->first(32));
    if (signature) request.output(signature, 256);
    // Declared here so that it still exists when the response is written. It starts as zero, and a
    // word that is still zero after the send leaves the caller's `*capacity` unchanged.
    std::array<std::uint8_t, 4> size_word{};
    if (buffer) {
      // The outputs go in a fixed order: signature if any, then the size word, then the data.
      request.output(std::span<std::uint8_t>(size_word), 4);
      request.output(buffer, *capacity);
    }
    if (auto result = result_only(request)) return result;
    // The response writes the size word big-endian.
    if (buffer && !std::all_of(size_word.begin(), size_word.end(), [](auto b) { return b == 0; })) {
      *capacity = get_be32(size_word, 0);
    }
    return 0;
  });
}

std::uint32_t Qox2BackupEnd(std::uint32_t session, std::uint32_t partition, bool whole_hsm) {
  return Qox2BackupEndCommon(session, partition, whole_hsm, std::nullopt, nullptr, std::nullopt, 0, std::nullopt, 0);
}
std::uint32_t Qox2BackupEnd2(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptOut buffer,
                             std::uint32_t* capacity) {
  return Qox2BackupEndCommon(session, partition, whole_hsm, buffer, capacity, std::nullopt, 0, std::nullopt, 0);
}
// The argument order differs from the Common function: `option` stands fourth here and last there.
std::uint32_t Qox2BackupEnd3(std::uint32_t session, std::uint32_t partition, bool whole_hsm, std::uint8_t option,
                             OptBytes trailer, std::uint32_t trailer_length, OptOut buffer, std::uint32_t* capacity,
                             OptOut signature) {
  return Qox2BackupEndCommon(session, partition, whole_hsm, buffer, capacity, trailer, trailer_length, signature,
                             option);
}

std::uint32_t Qox2RestoreConfig(std::uint32_t session, std::uint32_t partition, OptBytes data) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // The data must be present and hold from 1 to kMaxManagementInput bytes.
    if (!data || data->empty() || data->size() > kMaxManagementInput) return ERR_INVALID_ARGUMENTS;
    Request request(178, mask_session(session));
    auto block = request.parameter_block(32);
    // The length goes to bytes 24 to 27, directly ahead of the partition byte at 28.
    put_be32(block, 24, static_cast<std::uint32_t>(data->size()));
    block[28] = partition_byte(session, partition);
    request.input(*data);
    // Attached as part of the request; its content is not read here.
    request.output(16);
    return result_only(request);
  });
}

std::uint32_t Qox2RestoreHSMConfig(std::uint32_t session, OptBytes data, std::uint32_t count, std::uint32_t word_a,
                                   std::uint32_t word_b, std::uint32_t word_c, std::string_view label) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!data || data->empty() || count > 32) return ERR_INVALID_ARGUMENTS;
    // A nonzero count needs all three words to be nonzero. With a count of 0 they are sent as they
    // are.
    if (count != 0 && (word_a == 0 || word_b == 0 || word_c == 0)) return ERR_INVALID_ARGUMENTS;
    // Measuring up to 16 is enough to tell a label of 15 characters, the longest accepted, from a
    // longer one. The check applies even when the count is 0 and the label is not sent.
    if (request_lib::counted_length(label, 16) > 15) return codes::ERR_INVALID_STRING_OP;
    Request request(183, mask_session(session));
    auto block = request.parameter_block(72);
    put_be32(block, 20, static_cast<std::uint32_t>(data->size()));
    put_be32(block, 24, count);
    put_be32(block, 28, word_a);
    put_be32(block, 32, word_b);
    put_be32(block, 36, word_c);
    if (count != 0) {
      // At most 15 characters go to bytes 40 to 54, inside the 72-byte block.
      const auto text = label.substr(0, request_lib::counted_length(label, 15));
      std::copy(text.begin(), text.end(), block.begin() + 40);
    }
    request.input(*data);
    request.output(16);
    return result_only(request);
  });
}

// Sends a key back and stores the handle from the answer. The record's data and handle pointer are
// required, though the data may be empty. `*handle` is written only on success.
std::uint32_t Qox2RestoreKeyCommon(const restore_key_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !record->data || record->handle == nullptr || record->data->size() > kMaxManagementInput) {
      return kInvalidInput;
    }
    const std::uint8_t f = record->flags;
    // The request numbers the flags differently from the record: bit 0 stays, bit 2 moves to 1,
    // bit 3 to 2 and bit 1 to 3. A record value of 0x06, bits 1 and 2, becomes 8 + 2 = 0x0A. Bits
    // 4 to 7 are dropped.
    const std::uint32_t flags = (f & 1) | ((f >> 2 & 1) << 1) | ((f >> 3 & 1) << 2) | ((f >> 1 & 1) << 3);
    Request request(188, mask_session(record->session));
    auto block = request.parameter_block(28, flags);
    put_be32(block, 20, partition_of(mask_session(record->session), record->partition));
    put_be32(block, 24, static_cast<std::uint32_t>(record->data->size()));
    request.input(*record->data);
    // The handle is the last 8 of these 32 bytes, which is why it is read at offset 24.
    auto answer = request.output(32);
    if (auto result = result_only(request)) return result;
    *record->handle = get_be64(answer, 24);
    return 0;
  });
}

std::uint32_t Qox2RestoreKey(std::uint32_t session, std::uint32_t partition, std::uint8_t flag, OptBytes data,
                             std::uint64_t* handle) {
  // Keeps bit 0 of `flag` alone, so 0x07 is passed on as 1. The other record flags can be set only
  // through Qox2RestoreKey2.
  const restore_key_record record{session, partition, static_cast<std::uint8_t>(flag & 1), data, handle};
  return Qox2RestoreKeyCommon(&record);
}

std::uint32_t Qox2RestoreKey2(const restore_key_record* record) {
  // Tested here as well because this form reports a null record as ERR_INVALID_ARGUMENTS, where
  // the Common function returns kInvalidInput.
  if (record == nullptr) return ERR_INVALID_ARGUMENTS;
  return Qox2RestoreKeyCommon(record);
}

std::uint32_t Qox2RestoreObject(std::uint32_t session, std::uint32_t partition, std::uint8_t byte1, std::uint8_t byte2,
                                OptBytes data) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // Data is optional: without it the length field is 0 and no input is attached, but the request
    // is still sent.
    const std::size_t length = data ? data->size() : 0;
    if (length > kMaxManagementInput) return ERR_INVALID_ARGUMENTS;
    Request request(204, mask_session(session));
    auto block = request.parameter_block(32);
    put_be32(block, 16, partition_of(mask_session(session), partition));
    block[24] = byte1;
    block[25] = byte2;
    put_be32(block, 28, static_cast<std::uint32_t>(length));
    if (data) request.input(*data);
    request.output(16);
    return result_only(request);
  });
}

// Ends a restore with opcode 181 for the whole HSM or 180 for one partition. The partition byte is
// filled in both cases.
std::uint32_t Qox2RestoreEndCommon(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptBytes data) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (data && data->size() > kMaxManagementInput) return ERR_INVALID_ARGUMENTS;
    Request request(whole_hsm ? 181 : 180, mask_session(session));
    request.parameter_block(24)[20] = partition_byte(session, partition);
    // Empty data is handled like missing data. Otherwise the length goes as an input of its own,
    // ahead of the data it describes.
    if (data && !data->empty()) {
      request.be32_input(static_cast<std::uint32_t>(data->size()));
      request.input(*data);
    }
    return result_only(request);
  });
}

std::uint32_t Qox2RestoreEnd(std::uint32_t session, std::uint32_t partition, bool whole_hsm) {
  return Qox2RestoreEndCommon(session, partition, whole_hsm, std::nullopt);
}
std::uint32_t Qox2RestoreEnd2(std::uint32_t session, std::uint32_t partition, bool whole_hsm, OptBytes data) {
  return Qox2RestoreEndCommon(session, partition, whole_hsm, data);
}

// Reads user entries in portions. `*start_index` says where to begin and receives the index from
// the answer, so a caller can repeat the call until the code is no longer kResultSize. The
// capacity goes in as the buffer's length and comes back as the size of one entry, so it must be
// set again before each call.
std::uint32_t Qox2BackupUsersCommon(std::uint32_t session, std::uint32_t partition, std::uint32_t* start_index,
                                    OptOut buffer, std::uint32_t* capacity, std::uint32_t* count,
                                    std::uint32_t option) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!buffer || capacity == nullptr || count == nullptr) return ERR_INVALID_ARGUMENTS;
    Request request(172, mask_session(session));
    auto block = request.parameter_block(28);
    if (start_index != nullptr) put_be32(block, 0, *start_index);
    put_be32(block, 4, 1);
    put_be32(block, 20, option);
    block[24] = partition_byte(session, partition);
    // Layout of the answer as read below: index at 4, entry size at 16, total at 20 and returned
    // entries at 24.
    auto answer = request.output(28);
    request.output(buffer, *capacity);
    request.sum_params();
    std::uint32_t code = request.code_or_result(request.send(nullptr));
    // `*count` is written whatever the code is, and so is `*start_index` when given; the capacity
    // changes only for 0 and kResultSize.
    const std::uint32_t returned = get_be32(answer, 24);
    *count = returned;
    if (code == 0 || code == kResultSize) {
      const std::uint32_t entry_size = get_be32(answer, 16);
      const std::uint32_t total = get_be32(answer, 20);
      // The product is taken in 64 bits so that it cannot wrap. Five entries of 100 bytes against
      // a capacity of 400 give 500 > 400, too small. The test has to come before the capacity is
      // overwritten.
      if (std::uint64_t{entry_size} * returned > *capacity && code == 0) code = codes::ERR_BUFFER_TOO_SMALL;
      *capacity = entry_size;
      // More entries exist than were returned. This replaces the code set above, so kResultSize is
      // what the caller sees in that case.
      if (total > returned) code = kResultSize;
    }
    if (start_index != nullptr) *start_index = get_be32(answer, 4);
    return code;
  });
}

std::uint32_t Qox2BackupUsersFromIndex(std::uint32_t session, std::uint32_t partition, std::uint32_t* start_index,
                                       OptOut buffer, std::uint32_t* capacity, std::uint32_t* count,
                                       std::uint32_t option) {
  return Qox2BackupUsersCommon(session, partition, start_index, buffer, capacity, count, option);
}
std::uint32_t Qox2BackupUsers(std::uint32_t session, std::uint32_t partition, OptOut buffer, std::uint32_t* capacity,
                              std::uint32_t* count, std::uint32_t option) {
  // Without a start index the caller does not learn where to go on; a list that needs several
  // calls calls for Qox2BackupUsersFromIndex.
  return Qox2BackupUsersCommon(session, partition, nullptr, buffer, capacity, count, option);
}

std::uint32_t Qox2BackupHSMUsersCommon(std::uint32_t session, std::uint32_t* start_index, OptOut buffer,
                                       std::uint32_t* capacity, std::uint32_t* count, std::uint8_t kind,
                                       std::uint8_t option) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // `kind` must be 1 or 2. It travels in byte 21 beside `option` in byte 20, and no partition is
    // sent.
    if (!buffer || capacity == nullptr || count == nullptr || (kind != 1 && kind != 2)) return ERR_INVALID_ARGUMENTS;
    Request request(173, mask_session(session));
    auto block = request.parameter_block(24);
    if (start_index != nullptr) put_be32(block, 0, *start_index);
    put_be32(block, 4, 1);
    block[20] = option;
    block[21] = kind;
    request.output(buffer, *capacity);
    request.output(0);
    request.sum_params();
    const std::uint32_t code = request.code_or_result(request.send(nullptr));
    if (code == 0 || code == kResultSize) *capacity = 0;
    *count = 0;
    if (start_index != nullptr) *start_index = 0;
    return code;
  });
}

std::uint32_t Qox2BackupHSMUsersFromIndex(std::uint32_t session, std::uint32_t* start_index, OptOut buffer,
                                          std::uint32_t* capacity, std::uint32_t* count, std::uint8_t kind,
                                          std::uint8_t option) {
  return Qox2BackupHSMUsersCommon(session, start_index, buffer, capacity, count, kind, option);
}
std::uint32_t Qox2BackupHSMUsers(std::uint32_t session, OptOut buffer, std::uint32_t* capacity, std::uint32_t* count,
                                 std::uint8_t kind, std::uint8_t option) {
  return Qox2BackupHSMUsersCommon(session, nullptr, buffer, capacity, count, kind, option);
}

// Sends up to 30 entries of equal size, taken from the front of `data`. When more are to follow,
// the caller passes the rest in further calls; `*next` receives an index from the answer for that.
std::uint32_t Qox2RestoreUsersCommon(std::uint32_t session, std::uint32_t partition, OptBytes data,
                                     std::uint32_t entry_size, std::uint32_t* next, std::uint32_t count,
                                     std::uint8_t option) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (entry_size < 1 || entry_size > kMaxManagementInput || !data || count > 1024) return ERR_INVALID_ARGUMENTS;
    // Nothing to restore returns 222 without sending. The argument checks come first, so bad
    // arguments are reported even for a count of 0.
    if (count == 0) return 222;
    // For a count of 70 this request carries 30 entries, and the data must hold at least 30 times
    // entry_size. The count field still says 70.
    const std::uint32_t n = std::min<std::uint32_t>(count, 30);
    // The data must hold every entry the request carries.
    if (data->size() < std::size_t{entry_size} * n) return ERR_INVALID_ARGUMENTS;
    Request request(179, mask_session(session));
    auto block = request.parameter_block(32);
    put_be32(block, 0, 1);
    block[20] = option;
    put_be32(block, 24, count);
    block[28] = partition_byte(session, partition);
    // One length word per entry goes ahead of the data, all with the same value because the
    // entries share one size.
    for (std::uint32_t i = 0; i < n; ++i) request.be32_input(entry_size);
    // Cuts the data to the entries announced by the length words, so extra bytes in the caller's
    // span are not sent.
    request.input(data->first(std::size_t{entry_size} * n));
    auto answer = request.output(16);
    if (auto result = result_only(request)) return result;
    if (next != nullptr) *next = get_be32(answer, 4);
    return 0;
  });
}

std::uint32_t Qox2RestoreUsersFromIndex(std::uint32_t session, std::uint32_t partition, OptBytes data,
                                        std::uint32_t entry_size, std::uint32_t* next, std::uint32_t count,
                                        std::uint8_t option) {
  return Qox2RestoreUsersCommon(session, partition, data, entry_size, next, count, option);
}
std::uint32_t Qox2RestoreUsers(std::uint32_t session, std::uint32_t partition, OptBytes data, std::uint32_t entry_size,
                               std::uint32_t count, std::uint8_t option) {
  // Passes no place for the next index, so it suits lists of at most 30 entries.
  return Qox2RestoreUsersCommon(session, partition, data, entry_size, nullptr, count, option);
}

std::uint32_t Qox2RestoreHSMUsersCommon(std::uint32_t session, OptBytes data, std::uint32_t* next, std::uint32_t count,
                                        std::uint8_t option, std::uint32_t word) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!data || data->empty()) return ERR_INVALID_ARGUMENTS;
    // One length word per entry: more than 30 do not fit the request.
    if (count > 30) return ERR_INVALID_ARGUMENTS;
    Request request(182, mask_session(session));
    auto block = request.parameter_block(32);
    // Both words are passed on as given. A count of 0 is not refused here and still sends the
    // request, unlike in Qox2RestoreUsersCommon.
    put_be32(block, 20, count);
    put_be32(block, 24, word);
    block[28] = option;
    for (std::uint32_t i = 0; i < count; ++i) request.be32_input(static_cast<std::uint32_t>(data->size()));
    request.input(*data);
    auto answer = request.output(16);
    if (auto result = result_only(request)) return result;
    if (next != nullptr) *next = get_be32(answer, 4);
    return 0;
  });
}

std::uint32_t Qox2RestoreHSMUsersFromIndex(std::uint32_t session, OptBytes data, std::uint32_t* next,
                                           std::uint32_t count, std::uint8_t option, std::uint32_t word) {
  return Qox2RestoreHSMUsersCommon(session, data, next, count, option, word);
}
std::uint32_t Qox2RestoreHSMUsers(std::uint32_t session, OptBytes data, std::uint32_t count, std::uint8_t option,
                                  std::uint32_t word) {
  return Qox2RestoreHSMUsersCommon(session, data, nullptr, count, option, word);
}

// Mode 0 takes three blobs, all required and not empty. Any other mode uses the first alone and
// ignores the other two, even if they are given.
std::uint32_t Qox2ImportKBK(std::uint32_t session, OptBytes blob1, OptBytes blob2, OptBytes blob3,
                            std::uint32_t partition, std::uint32_t mode) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const bool three = mode == 0;
    if (!blob1 || blob1->empty()) return ERR_INVALID_ARGUMENTS;
    if (three && (!blob2 || blob2->empty() || !blob3 || blob3->empty())) return ERR_INVALID_ARGUMENTS;
    Request request(167, mask_session(session));
    auto block = request.parameter_block(40);
    put_be32(block, 20, three ? 0 : mode);
    put_be32(block, 24, partition_of(mask_session(session), partition));
    put_be32(block, 28, static_cast<std::uint32_t>(blob1->size()));
    request.input(*blob1);
    // Lengths go to bytes 28, 32 and 36 in the order in which the blobs are attached, and the two
    // orders have to stay the same.
    if (three) {
      put_be32(block, 32, static_cast<std::uint32_t>(blob2->size()));
      put_be32(block, 36, static_cast<std::uint32_t>(blob3->size()));
      request.input(*blob2);
      request.input(*blob3);
    }
    request.output(16);
    return result_only(request);
  });
}

// All three parts come back in one buffer, and the answer holds their lengths. In mode 0 the
// caller receives the three lengths separately, in `*capacity`, `*word2` and `*word3`.
std::uint32_t Qox2ExportKBK(std::uint32_t session, OptOut buffer, std::uint32_t* capacity, std::uint32_t* word2,
                            std::uint32_t* word3, std::uint32_t partition, std::uint32_t mode) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!buffer || capacity == nullptr) return ERR_INVALID_ARGUMENTS;
    if (mode == 0 && (word2 == nullptr || word3 == nullptr)) return ERR_INVALID_ARGUMENTS;
    Request request(166, mask_session(session));
    auto block = request.parameter_block(28);
    put_be32(block, 20, mode);
    put_be32(block, 24, partition_of(mask_session(session), partition));
    auto answer = request.output(28);
    request.output(buffer, *capacity);
    request.sum_params();
    const std::uint32_t code = request.code_or_result(request.send(nullptr));
    // Both 0 and kResultSize go on to report the lengths; for any other code the caller's words
    // stay unchanged.
    if (code != 0 && code != kResultSize) return code;
    // Held in 64 bits so that the sum of the three lengths below cannot wrap.
    const std::uint64_t first = get_be32(answer, 16);
    const std::uint64_t second = get_be32(answer, 20);
    const std::uint64_t third = get_be32(answer, 24);
    // Kept because the next step replaces the capacity, while the size check needs the original.
    const std::uint32_t given = *capacity;
    *capacity = static_cast<std::uint32_t>(first);
    if (mode == 0) {
      *word2 = static_cast<std::uint32_t>(second);
      *word3 = static_cast<std::uint32_t>(third);
    }
    // The buffer has to hold the sum of the parts. Lengths of 40, 16 and 16 need 72 bytes, so a
    // buffer of 64 is too small although `*capacity` now says 40. A caller who tries again must
    // allocate for the sum.
    if (given >= first + second + third) return code;
    return code == kResultSize ? kResultSize : codes::ERR_BUFFER_TOO_SMALL;
  });
}

std::uint32_t Qox2SetKBKPrimary(std::uint32_t session, std::uint32_t slot) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // Only the low byte is checked, for 1 to 3, while the request carries the low 16 bits: 0x0102
    // passes and is sent as 0x0102.
    const std::uint32_t low = slot & 0xFF;
    if (low < 1 || low > 3) return kInvalidInput;
    Request request(250, mask_session(session));
    put_be16(request.parameter_block(56, 0, false), 22, static_cast<std::uint16_t>(slot));
    return result_only(request);
  });
}

std::uint32_t Qox2GetKBKSlotInfo(std::uint32_t session, std::uint32_t slot, std::uint32_t word, kbk_slot_info* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // Besides slots 1 to 3, 255 is accepted here, which Qox2SetKBKPrimary refuses.
    if (slot != 1 && slot != 2 && slot != 3 && slot != 255) return kInvalidInput;
    if (record == nullptr) return ERR_INVALID_ARGUMENTS;
    Request request(251, mask_session(session));
    auto block = request.parameter_block(28, 0, false);
    put_be32(block, 20, word);
    put_be16(block, 26, static_cast<std::uint16_t>(slot));
    auto answer = request.output(992);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    // The record starts at byte 24 of the 992-byte answer, so it may be at most 968 bytes long. It
    // is filled only when the status is 0.
    if (status == 0) std::copy_n(answer.begin() + 24, record->size(), record->begin());
    return status;
  });
}

// Sends one or two optional parts. A missing part is announced with length 0 and attaches no
// input, so the call also goes out with neither.
std::uint32_t Qox2StoreKBKShare1(std::uint32_t session, std::uint32_t word, std::uint8_t byte1, std::uint8_t byte2,
                                 OptBytes share, OptBytes second) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(217, mask_session(session));
    auto block = request.parameter_block(52, 0, false);
    put_be32(block, 20, word);
    put_be32(block, 24, static_cast<std::uint32_t>(share ? share->size() : 0));
    put_be32(block, 28, static_cast<std::uint32_t>(second ? second->size() : 0));
    block[48] = byte1;
    block[49] = byte2;
    // The inputs follow the order of their length fields at 24 and 28.
    if (share) request.input(*share);
    if (second) request.input(*second);
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2StoreKBKShare(std::uint32_t session, std::uint32_t word, std::uint8_t byte2, OptBytes share,
                                OptBytes second) {
  // Fixes the first of the two bytes, at offset 48, to 0; the caller's byte goes to offset 49.
  return Qox2StoreKBKShare1(session, word, 0, byte2, share, second);
}

}  // namespace quillon::request_lib
