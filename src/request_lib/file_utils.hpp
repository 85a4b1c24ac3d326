#pragma once
// File, hash-file and byte utilities of the request library, and the
// end-to-end record submission (opcode 0x300D) with the command classes.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::request_lib {

using OptPathText = std::optional<std::string_view>;

int is_valid_file_name(std::string_view name);
int is_accessible_file(std::string_view path);
std::uint32_t clear_file(OptPathText path);
std::uint32_t write_file(OptPathText path, ByteSpan data);
std::uint32_t append_file(OptPathText path, ByteSpan data);
// Reads the whole file into `buffer`; `*length` gets its size (0 on failure).
std::uint32_t read_file(OptPathText path, OptOut buffer, std::uint32_t* length);
std::uint32_t read_user_file(OptPathText path, std::vector<std::uint8_t>& contents);

// "<dir>/hash" or "<dir>/partition_<n>/hash"; 0 or -1.
int ReadHash(std::string_view directory, std::span<std::uint8_t> buffer, std::uint32_t* length, std::uint32_t partition,
             bool with_partition);
// The partition directory is created with permissions 0666 under the umask.
int SaveHash(ByteSpan data, std::uint8_t with_partition, std::string_view directory, std::uint8_t partition);
// "<dir>/signature", exactly 256 bytes.
int SaveSig(ByteSpan data, std::string_view directory);

int cmpstring_nodeid(std::string_view a, std::string_view b);
std::uint32_t byte2hex(ByteSpan bytes, std::span<char> text);
void hex_dump();
std::uint32_t verify_and_remove_aes_padding(ByteSpan data, std::uint32_t* length);
void add_padding(std::span<std::uint8_t> buffer, std::uint32_t count);

struct sm_app_diag_info {
  ByteSpan data;
};
std::uint32_t dump_smAppDiagInfo(const sm_app_diag_info& record, OptPathText path);
void print_smAppStatus();

// End-to-end record submission; `extra` words (non-zero) only in the Err form.
std::uint32_t Qox2E2ESubmitRecord(std::uint32_t session, std::uint32_t request_mode, OptBytes record_header,
                                  OptBytes record_body, std::uint16_t record_length, OptOut result_header,
                                  OptOut result_body, std::uint16_t result_length, std::uint32_t timeout,
                                  std::uint32_t* request_id);
std::uint32_t Qox2E2ESubmitRecordErr(std::uint32_t session, std::uint32_t request_mode, OptBytes record_header,
                                     OptBytes record_body, std::uint16_t record_length, OptOut result_header,
                                     OptOut result_body, std::uint16_t result_length, std::uint64_t first_extra,
                                     std::uint64_t second_extra, std::uint32_t timeout, std::uint32_t* request_id);
int is_crypto_cmd(std::uint8_t msg_type);
int get_cmd_op_type(std::uint8_t msg_type, std::uint16_t opcode);

}  // namespace quillon::request_lib
