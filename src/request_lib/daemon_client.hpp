#pragma once
// The request library's client of a local request daemon: the connection
// settings (environment, then the application configuration file), the
// table of client threads (each with one socket to the daemon and its
// outstanding asynchronous requests), the framing of a request for the
// daemon with its request id, the reception of replies with time-outs and
// resumption, and the audit record that can lead a request's inputs.
//
// Lock order: the free lock, then the table lock, then a bucket lock; a
// thread record's request lock is taken while the free lock is held.

#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/packet_header.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon::request_lib {

// Where the daemon client looks; tests point these at their own files and
// socket names.
struct DaemonLocations {
  std::string configuration_file = "/opt/quillon/data/application.cfg";
  // The abstract socket name before the daemon id; its first character
  // stands for the leading NUL.
  std::string socket_prefix = "#/etc/tavrin/daemon_socket";
};
void set_daemon_locations(DaemonLocations locations);

struct daemon_config {
  std::uint32_t daemon_id = 0;
  std::uint8_t tcp_socket = 0;
  std::int32_t tcp_port = 0;
  std::string socket_path;
};
// A copy of the settings the last resolution produced.
daemon_config current_daemon_config();

struct cli_unique_info {
  std::uint16_t unique_word = 0;
  std::uint64_t unique_value = 0;
  friend bool operator==(const cli_unique_info&, const cli_unique_info&) = default;
};

// Resolves the settings: 0, or -1 for a bad daemon id or an over-long path.
int brel_ondrel_cli_get_daemon_sock();
// Mode 0 daemon id, 1 socket kind, 2 port: 0, or -1.
int read_configuration(int mode);

// 0; 0x4000021A when the table exists for this process and `force` is 0;
// 0x4000004A.
std::uint32_t brel_ondrel_cli_recreate_threads_table(std::uint8_t force);
void brel_ondrel_cli_delete_threads_table();
bool brel_ondrel_cli_threads_table_exists();

// Opens the calling thread's socket to the daemon and records it: 0 or -1.
int brel_ondrel_cli_register_thread();
void brel_ondrel_cli_unregister_thread();
void brel_ondrel_cli_unregister_thread_new(std::uint64_t thread);
// The calling thread's socket, or -1 when it has no record.
int brel_ondrel_cli_thread_socket();

int brel_ondrel_cli_get_cli_unique_info(cli_unique_info* out);
int brel_ondrel_cli_compare_cli_unique_info(const cli_unique_info* info);
int brel_ondrel_cli_update_interface(const cli_unique_info* info);

// What a framed daemon request records of its descriptor.
struct daemon_send_state {
  std::uint32_t request_mode = 0;
  std::uint32_t request_id = 0;
  std::uint32_t result = 0;
  // The reply areas of an asynchronous request.
  std::span<const std::span<std::uint8_t>> outputs;
};
// The id a thread's counter hands out and the counter's next value. Blocking
// ids run from 0x40000000 to 0xFFFFFFFF and start again at 0x40000000;
// asynchronous ones run from 0, and a counter at 0x40000000 hands out 0 and
// starts again from 0.
struct request_id_step {
  std::uint32_t id = 0;
  std::uint32_t next = 0;
};
request_id_step next_request_id(std::uint32_t counter, bool asynchronous);

// Frames the request for node `node` under the calling thread's record and
// assigns its request id; 0, 0x40000040, 0x4000004A or 0xFFFFFFFF. The
// frame is handed to `frame_out` when given.
std::uint32_t brel_ondrel_cli_send_daemon_new(const request_descriptor& descriptor, std::uint8_t node,
                                              daemon_send_state& state, std::vector<std::uint8_t>* frame_out = nullptr);
// The status of an outstanding asynchronous request of the calling thread;
// 0x40000080 while pending, nothing when unknown.
std::optional<std::uint32_t> brel_ondrel_cli_request_status(std::uint32_t request_id);

struct daemon_conn {
  std::uint32_t wait_id = 0;
  std::uint32_t timeout_s = 0;
  int sock_fd = -1;
  std::uint32_t no_min_timeout = 0;
};
// Receives replies on the calling thread's socket until the one for
// `wait_id`: 0 with its body (empty for an empty body); 0x40000045,
// 0x40000046 or 0x4000004A.
std::uint32_t socket_recv(const daemon_conn& conn, std::vector<std::uint8_t>& body);
std::uint32_t recv_timeout(int fd, std::span<std::uint8_t> buffer, std::uint32_t timeout_s, std::int32_t* got);
std::uint32_t read_conn_data(int fd, std::span<std::uint8_t> buffer);

// Stamps the node id of a reply into the key handles of its payload.
void update_buffer_resp_ekp(std::uint16_t opcode, std::span<std::uint8_t> payload, const korv_msg_fixed& header);
bool ondrel_error_code(std::uint32_t code);

struct audit_udd {
  std::uint32_t length = 0;
  std::array<std::uint8_t, 32> data{};
};
std::uint32_t Qox2GetAuditUDD(audit_udd* buffer);
std::uint32_t Qox2SetAuditUDD(const audit_udd* udd);
std::uint32_t Qox2GetPEK(std::span<std::uint8_t> buffer);
std::uint32_t Qox2GetPEK2(std::span<std::uint8_t> buffer, std::uint32_t length);
std::uint32_t Qox2GetClusterInfo(std::span<std::uint8_t> buffer);
// The audit record: BE length + 16, 0, BE length, the data, DE AD DE AD 0 0 0 0.
std::vector<std::uint8_t> create_AuditUDD_tlv(const audit_udd& udd);

// Leads a request's inputs with the audit record of the user-defined audit
// data: 0 with nothing done for sub-type 0xA001; 0x80 with a full input
// table or sub-type 0xEEE0; else `Qox2GetAuditUDD`'s code, or 0 with the
// record (kept in `record`, which must outlive the descriptor) in input 0.
std::uint32_t insert_extra_info_in_request_buffer(request_descriptor& descriptor, std::vector<std::uint8_t>& record);

}  // namespace quillon::request_lib
