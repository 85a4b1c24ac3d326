#include "request_lib/file_utils.hpp"

#include "request_lib/common_values.hpp"
#include "wire/return_values.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;

constexpr std::uint32_t kReadFile = 0x4000022A;
constexpr std::uint32_t kByteError = 129;

std::string hash_directory(std::string_view directory, bool with_partition, std::uint32_t partition) {
  std::string path(directory);
  if (with_partition) path += "/partition_" + std::to_string(partition);
  return path;
}

std::uint32_t submit(std::uint32_t session, std::uint32_t request_mode, const OptBytes& record_header,
                     const OptBytes& record_body, std::uint16_t record_length, const OptOut& result_header,
                     const OptOut& result_body, std::uint16_t result_length, std::uint32_t timeout,
                     std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!record_header || !record_body || !result_header || !result_body) return codes::ERR_INVALID_ARGUMENTS;
    if (request_mode == 1 && request_id == nullptr) return codes::ERR_INVALID_ARGUMENTS;
    // A record shorter than its 8-byte header would wrap the length field.
    if (record_length < 8) return codes::ERR_INVALID_ARGUMENTS;
    request_lib::Request request(0x300D, request_lib::mask_session(session), timeout, 0xEEE0);
    request.input(*record_header, 8, 8);
    request.input(*record_body, record_length, record_length);
    request.output(result_header, 8, 8);
    request.output(result_body, result_length, result_length);
    auto& d = request.descriptor();
    d.param1 = static_cast<std::uint16_t>(record_length - 8);
    d.param2 = 0x20A7;
    d.input_length = static_cast<std::uint16_t>(record_length + 8);
    d.output_length = static_cast<std::uint16_t>(result_length + 8);
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    return request.code_or_result(code);
  });
}

}  // namespace

int is_valid_file_name(std::string_view name) {
  return name.starts_with("-") ? 0 : 1;
}

int is_accessible_file(std::string_view path) {
  struct stat info {};
  const std::string p(path);
  return ::access(p.c_str(), R_OK) == 0 && ::stat(p.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

std::uint32_t clear_file(OptPathText path) {
  if (!path) return ERR_INVALID_INPUT_PARAMS;
  return open_file(*path, "wb+") ? 0 : kOpenFile;
}

std::uint32_t write_file(OptPathText path, ByteSpan data) {
  if (!path || (data.data() == nullptr && !data.empty())) return ERR_INVALID_INPUT_PARAMS;
  auto file = open_file(*path, "wb+");
  if (!file) return kOpenFile;
  return std::fwrite(data.data(), 1, data.size(), file.get()) == data.size() ? 0 : kWriteFile;
}

std::uint32_t append_file(OptPathText path, ByteSpan data) {
  if (!path || data.data() == nullptr) return ERR_INVALID_INPUT_PARAMS;
  auto file = open_file(*path, "a");
  if (!file) return kOpenFile;
  // One item of the whole length: an empty item is not written.
  return data.empty() || std::fwrite(data.data(), data.size(), 1, file.get()) != 1 ? kWriteFile : 0;
}

std::uint32_t read_file(OptPathText path, OptOut buffer, std::uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (!path || !buffer) return ERR_INVALID_INPUT_PARAMS;
  auto file = open_file(*path, "rb");
  if (!file) return kOpenFile;
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > buffer->size()) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  std::size_t total = 0;
  for (;;) {
    std::array<std::uint8_t, 100> chunk{};
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // The file grew past the buffer while it was read.
    if (n > buffer->size() - total) return codes::ERR_INVALID_MEMCPY_OP;
    std::copy_n(chunk.begin(), n, buffer->begin() + static_cast<std::ptrdiff_t>(total));
    total += n;
    if (n < chunk.size()) break;
  }
  if (total == 0 || std::ferror(file.get())) return kReadFile;
  if (length != nullptr) *length = static_cast<std::uint32_t>(total);
  return 0;
}

std::uint32_t read_user_file(OptPathText path, std::vector<std::uint8_t>& contents) {
  contents.clear();
  if (!path) return kInvalidArguments;
  struct stat info {};
  if (::stat(std::string(*path).c_str(), &info) != 0) return kInvalidArguments;
  if (info.st_size == 0) return ERR_INVALID_INPUT_PARAMS;
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return codes::ERR_MEMORY_ALLOC_FAILURE;
  }
  std::uint32_t length = 0;
  if (read_file(path, std::span<std::uint8_t>(buffer), &length) != 0 || length != buffer.size()) return kOpenFile;
  contents = std::move(buffer);
  return 0;
}

int ReadHash(std::string_view directory, std::span<std::uint8_t> buffer, std::uint32_t* length, std::uint32_t partition,
             bool with_partition) {
  if (length == nullptr) return -1;
  const std::string path = hash_directory(directory, with_partition, partition) + "/hash";
  if (path.size() >= 256) return -1;
  auto file = open_file(path, "rb");
  if (!file) return -1;
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) != 0 || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) > std::min<std::uint64_t>(*length, buffer.size())) {
    return -1;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (std::fread(buffer.data(), 1, size, file.get()) != size) return -1;
  *length = static_cast<std::uint32_t>(size);
  return 0;
}

int SaveHash(ByteSpan data, std::uint8_t with_partition, std::string_view directory, std::uint8_t partition) {
  const std::string dir = hash_directory(directory, with_partition != 0, partition);
  if (dir.size() > 305) return -1;
  struct stat info {};
  if (with_partition != 0 && ::stat(dir.c_str(), &info) != 0 && ::mkdir(dir.c_str(), 0666) != 0) return -1;
  const std::string path = dir + "/hash";
  if (path.size() > 337) return -1;
  auto file = open_file(path, "w");
  if (!file) return -1;
  return std::fwrite(data.data(), 1, data.size(), file.get()) == data.size() ? 0 : -1;
}

int SaveSig(ByteSpan data, std::string_view directory) {
  const std::string path = std::string(directory) + "/signature";
  if (path.size() > 337 || data.size() < 256) return -1;
  auto file = open_file(path, "w");
  if (!file) return -1;
  return std::fwrite(data.data(), 1, 256, file.get()) == 256 ? 0 : -1;
}

int cmpstring_nodeid(std::string_view a, std::string_view b) {
  auto name = [](std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  };
  // "key_<a>_<b>": the number after `skip` underscores past the prefix.
  auto number = [](std::string_view n, bool second) -> std::uint64_t {
    if (!n.starts_with("key_")) return 0;
    n.remove_prefix(4);
    if (second) {
      const auto underscore = n.find('_');
      if (underscore == std::string_view::npos) return 0;
      n.remove_prefix(underscore + 1);
    }
    std::uint64_t value = 0;
    for (char c : n) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  };
  const auto first = name(a);
  const bool two = std::count(first.begin(), first.end(), '_') == 2;
  return static_cast<int>(static_cast<std::int32_t>(number(first, two)) -
                          static_cast<std::int32_t>(number(name(b), two)));
}

std::uint32_t byte2hex(ByteSpan bytes, std::span<char> text) {
  if (bytes.data() == nullptr || text.data() == nullptr) return kByteError;
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  if (2 * bytes.size() + 1 > text.size()) return kByteError;
  std::size_t at = 0;
  for (std::uint8_t b : bytes) {
    text[at++] = kDigits[b >> 4];
    text[at++] = kDigits[b & 0xF];
  }
  text[at] = '\0';
  return 0;
}

void hex_dump() {}
void print_smAppStatus() {}

std::uint32_t verify_and_remove_aes_padding(ByteSpan data, std::uint32_t* length) {
  if (length == nullptr || *length == 0 || *length > data.size()) return kByteError;
  const std::uint8_t count = data[*length - 1];
  if (count < 1 || count > 8 || count > *length) return kByteError;
  const auto padding = data.subspan(*length - count, count);
  if (!std::all_of(padding.begin(), padding.end(), [&](std::uint8_t b) { return b == count; })) return kByteError;
  *length -= count;
  return 0;
}

void add_padding(std::span<std::uint8_t> buffer, std::uint32_t count) {
  const auto n = static_cast<std::uint8_t>(count);
  if (buffer.data() == nullptr || n == 0) return;
  std::fill_n(buffer.begin(), std::min<std::size_t>(n, buffer.size()), n);
}

std::uint32_t dump_smAppDiagInfo(const sm_app_diag_info& record, OptPathText path) {
  if (!path || record.data.empty()) return 0;
  return append_file(path, record.data);
}

std::uint32_t Qox2E2ESubmitRecord(std::uint32_t session, std::uint32_t request_mode, OptBytes record_header,
                                  OptBytes record_body, std::uint16_t record_length, OptOut result_header,
                                  OptOut result_body, std::uint16_t result_length, std::uint32_t timeout,
                                  std::uint32_t* request_id) {
  return submit(session, request_mode, record_header, record_body, record_length, result_header, result_body,
                result_length, timeout, request_id);
}

std::uint32_t Qox2E2ESubmitRecordErr(std::uint32_t session, std::uint32_t request_mode, OptBytes record_header,
                                     OptBytes record_body, std::uint16_t record_length, OptOut result_header,
                                     OptOut result_body, std::uint16_t result_length, std::uint64_t first_extra,
                                     std::uint64_t second_extra, std::uint32_t timeout, std::uint32_t* request_id) {
  if (first_extra == 0 || second_extra == 0) return codes::ERR_INVALID_ARGUMENTS;
  return submit(session, request_mode, record_header, record_body, record_length, result_header, result_body,
                result_length, timeout, request_id);
}

int is_crypto_cmd(std::uint8_t msg_type) {
  return msg_type == 0x57 || msg_type == 0x71 ? 1 : 0;
}

int get_cmd_op_type(std::uint8_t msg_type, std::uint16_t opcode) {
  if (!is_crypto_cmd(msg_type)) return 1;
  const std::uint32_t low = opcode & 0x7F;
  return low == 2 || low == 4 || low == 30 ? 2 : 0;
}

}  // namespace quillon::request_lib
