#include "request_lib/daemon_client.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/library_state.hpp"
#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::request_lib {
namespace {

constexpr std::uint32_t kTimeout = 0x40000045;
constexpr std::uint32_t kPeerDown = 0x40000046;
constexpr std::uint32_t kLibInitialized = 0x4000021A;
constexpr std::size_t kThreadBuckets = 1000;
constexpr std::size_t kRequestBuckets = 100;
constexpr std::uint32_t kMaxDaemonId = 0x7FFFFFFE;

struct req_stat {
  std::uint32_t id = 0;
  std::uint32_t status = kRequestPending;
  std::vector<std::span<std::uint8_t>> outputs;
};

struct recv_state {
  bool partial = false;
  bool header_phase = true;
  std::size_t remaining = 0;
  std::size_t received = 0;
  std::array<std::uint8_t, korv_msg_fixed::kSize> header{};
  std::vector<std::uint8_t> body;
};

struct thread_info {
  std::uint64_t thread = 0;
  pid_t pid = 0;
  std::uint32_t sync_next_id = 0x40000000;
  std::uint32_t async_next_id = 0;
  int sock_fd = -1;
  std::array<std::list<req_stat>, kRequestBuckets> req_buckets;
  std::mutex req_lock;
  cli_unique_info unique;
  bool inherited_master = false;
  recv_state receive;
};

struct Bucket {
  std::mutex lock;
  std::list<std::unique_ptr<thread_info>> chain;
};

using ThreadsTable = std::array<Bucket, kThreadBuckets>;

// Guarded by table_lock: the table, the master socket and the unique info.
std::mutex free_lock;
std::mutex table_lock;
std::unique_ptr<ThreadsTable> threads_table;
int master_socket_fd = -1;
cli_unique_info global_cli_unique;
pid_t curr_process_id = 0;

std::mutex settings_lock;
DaemonLocations locations;
daemon_config a_conf;

// Requests carry passwords and key material and replies may too: the
// library's own copies are wiped before their memory goes back.
void wipe(std::vector<std::uint8_t>& bytes) {
  support::secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
}

std::uint64_t self_thread() {
  return static_cast<std::uint64_t>(pthread_self());
}

Bucket& bucket_of(ThreadsTable& table, std::uint64_t thread) {
  return table[thread % kThreadBuckets];
}

void close_record(thread_info& record) {
  if (record.sock_fd != -1) ::close(record.sock_fd);
  record.sock_fd = -1;
  wipe(record.receive.body);
}

// Frees the records of a detached table.
void del_all_thread_info(std::unique_ptr<ThreadsTable> table) {
  if (!table) return;
  for (auto& bucket : *table) {
    for (auto& record : bucket.chain) close_record(*record);
  }
}

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

// Reaped on thread exit: releases the thread's record, passing an inherited
// master socket on.
struct ThreadExit {
  bool registered = false;
  ~ThreadExit();
};
thread_local ThreadExit thread_exit;

void del_thread_info(std::uint64_t thread, bool on_exit) {
  std::unique_lock free(free_lock);
  std::unique_lock table(table_lock);
  if (!threads_table) return;
  auto& bucket = bucket_of(*threads_table, thread);
  std::unique_lock chain(bucket.lock);
  auto found = std::find_if(bucket.chain.begin(), bucket.chain.end(),
                            [&](const auto& record) { return record->thread == thread; });
  if (found == bucket.chain.end()) return;
  std::unique_ptr<thread_info> record = std::move(*found);
  bucket.chain.erase(found);
  if (on_exit && record->inherited_master) {
    master_socket_fd = record->sock_fd;
    record->inherited_master = false;
    record->sock_fd = -1;
  }
  close_record(*record);
  record->thread = 0;
  chain.unlock();
  table.unlock();
  std::unique_lock requests(record->req_lock);
  free.unlock();
}

ThreadExit::~ThreadExit() {
  if (registered) del_thread_info(self_thread(), true);
}

thread_info* find_own_record(ThreadsTable& table) {
  auto& bucket = bucket_of(table, self_thread());
  std::lock_guard chain(bucket.lock);
  for (auto& record : bucket.chain) {
    if (record->thread == self_thread() && record->pid == ::getpid()) return record.get();
  }
  return nullptr;
}

int connect_daemon(const daemon_config& config) {
  if (config.tcp_socket == 1) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(config.tcp_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy_n(config.socket_path.begin(), std::min(config.socket_path.size(), sizeof address.sun_path - 1),
              address.sun_path);
  address.sun_path[0] = '\0';
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void purge_other_processes() {
  const pid_t self = ::getpid();
  std::lock_guard free(free_lock);
  std::lock_guard table(table_lock);
  if (curr_process_id == self) return;
  curr_process_id = self;
  if (!threads_table) return;
  for (auto& bucket : *threads_table) {
    std::lock_guard chain(bucket.lock);
    std::erase_if(bucket.chain, [&](auto& record) {
      if (record->pid == self) return false;
      close_record(*record);
      return true;
    });
  }
}

}  // namespace

void set_daemon_locations(DaemonLocations given) {
  std::lock_guard lock(settings_lock);
  locations = std::move(given);
}

daemon_config current_daemon_config() {
  std::lock_guard lock(settings_lock);
  return a_conf;
}

int read_configuration(int mode) {
  std::string path;
  {
    std::lock_guard lock(settings_lock);
    path = locations.configuration_file;
  }
  std::ifstream file(path);
  if (!file) return -1;
  std::string line;
  while (std::getline(file, line)) {
    // The vendor reads 127 characters a line.
    if (line.size() > 127) line.resize(127);
    if (line.empty() || line[0] == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) return -1;
    const std::string_view key(line.data(), equals);
    const std::string_view value(line.data() + equals + 1, line.size() - equals - 1);
    std::lock_guard lock(settings_lock);
    if (mode == 1 && key == "SOCKET_TYPE" && value == "TCPSOCKET") a_conf.tcp_socket = 1;
    if (mode == 2 && key == "PORT") a_conf.tcp_port = static_cast<std::int32_t>(std::atoi(std::string(value).c_str()));
    if (mode == 0 && key == "DAEMON_ID") {
      const auto id = parse_decimal(value);
      if (!id || *id <= 0 || *id > kMaxDaemonId) return -1;
      a_conf.daemon_id = static_cast<std::uint32_t>(*id);
    }
  }
  return 0;
}

int brel_ondrel_cli_get_daemon_sock() {
  {
    std::lock_guard lock(settings_lock);
    a_conf = daemon_config{};
  }
  if (const char* kind = std::getenv("ondrel_daemon_socket_type")) {
    std::lock_guard lock(settings_lock);
    a_conf.tcp_socket = std::string_view(kind) == "TCPSOCKET" ? 1 : 0;
  } else {
    read_configuration(1);
  }
  if (current_daemon_config().tcp_socket == 1) {
    if (const char* port = std::getenv("ondrel_daemon_tcp_port")) {
      std::lock_guard lock(settings_lock);
      a_conf.tcp_port = std::atoi(port);
    } else {
      read_configuration(2);
    }
    std::lock_guard lock(settings_lock);
    if (a_conf.tcp_port == 0) a_conf.tcp_port = 1111;
  }
  if (const char* id = std::getenv("ondrel_daemon_id")) {
    const auto value = parse_decimal(id);
    if (!value || *value < 0 || *value > kMaxDaemonId) return -1;
    std::lock_guard lock(settings_lock);
    a_conf.daemon_id = static_cast<std::uint32_t>(*value);
  } else if (read_configuration(0) != 0) {
    return -1;
  }
  std::lock_guard lock(settings_lock);
  std::string path = locations.socket_prefix + std::to_string(a_conf.daemon_id);
  if (path.size() > 99) return -1;
  a_conf.socket_path = std::move(path);
  return 0;
}

std::uint32_t brel_ondrel_cli_recreate_threads_table(std::uint8_t force) {
  std::unique_ptr<ThreadsTable> old;
  {
    std::lock_guard free(free_lock);
    std::lock_guard table(table_lock);
    if (force == 0 && threads_table) {
      // A table of the process that initialised the library stays.
      if (::getpid() == request_lib::library_state()->process_id) return kLibInitialized;
    }
    std::unique_ptr<ThreadsTable> fresh;
    try {
      fresh = std::make_unique<ThreadsTable>();
    } catch (const std::bad_alloc&) {
      return codes::ONDREL_MALLOC_FAIL;
    }
    old = std::exchange(threads_table, std::move(fresh));
    global_cli_unique = {};
  }
  del_all_thread_info(std::move(old));
  return 0;
}

void brel_ondrel_cli_delete_threads_table() {
  std::unique_ptr<ThreadsTable> old;
  {
    std::lock_guard free(free_lock);
    std::lock_guard table(table_lock);
    global_cli_unique = {};
    old = std::move(threads_table);
    if (master_socket_fd != -1) ::close(master_socket_fd);
    master_socket_fd = -1;
  }
  del_all_thread_info(std::move(old));
}

bool brel_ondrel_cli_threads_table_exists() {
  std::lock_guard table(table_lock);
  return threads_table != nullptr;
}

int brel_ondrel_cli_register_thread() {
  auto record = std::make_unique<thread_info>();
  record->thread = self_thread();
  record->pid = ::getpid();
  {
    std::lock_guard table(table_lock);
    if (master_socket_fd != -1) {
      record->sock_fd = std::exchange(master_socket_fd, -1);
      record->inherited_master = true;
    }
  }
  if (record->sock_fd == -1) {
    record->sock_fd = connect_daemon(current_daemon_config());
    if (record->sock_fd == -1) return -1;
  }
  std::lock_guard table(table_lock);
  if (!threads_table) {
    if (record->inherited_master) {
      master_socket_fd = record->sock_fd;
    } else {
      ::close(record->sock_fd);
    }
    return -1;
  }
  record->unique = global_cli_unique;
  auto& bucket = bucket_of(*threads_table, record->thread);
  std::lock_guard chain(bucket.lock);
  bucket.chain.push_back(std::move(record));
  thread_exit.registered = true;
  return 0;
}

void brel_ondrel_cli_unregister_thread() {
  del_thread_info(self_thread(), false);
}

void brel_ondrel_cli_unregister_thread_new(std::uint64_t thread) {
  del_thread_info(thread, false);
}

int brel_ondrel_cli_thread_socket() {
  std::lock_guard table(table_lock);
  if (!threads_table) return -1;
  thread_info* record = find_own_record(*threads_table);
  return record != nullptr ? record->sock_fd : -1;
}

int brel_ondrel_cli_get_cli_unique_info(cli_unique_info* out) {
  if (out == nullptr) return -1;
  std::lock_guard table(table_lock);
  *out = global_cli_unique;
  return 0;
}

int brel_ondrel_cli_compare_cli_unique_info(const cli_unique_info* info) {
  if (info == nullptr) return -1;
  std::lock_guard table(table_lock);
  return *info == global_cli_unique ? 0 : 1;
}

int brel_ondrel_cli_update_interface(const cli_unique_info* info) {
  if (brel_ondrel_cli_compare_cli_unique_info(info) != 1) return -1;
  if (brel_ondrel_cli_recreate_threads_table(1) != 0) return -1;
  {
    std::lock_guard table(table_lock);
    if (brel_ondrel_cli_get_daemon_sock() != 0) {
      threads_table.reset();
      global_cli_unique = {};
      return -1;
    }
    global_cli_unique = *info;
  }
  if (brel_ondrel_cli_register_thread() != 0) {
    brel_ondrel_cli_delete_threads_table();
    return -1;
  }
  return 0;
}

request_id_step next_request_id(std::uint32_t counter, bool asynchronous) {
  if (asynchronous) {
    if (counter == 0x40000000) return {0, 0};
    return {counter, counter + 1};
  }
  if (counter == 0xFFFFFFFF) return {0x40000000, 0x40000000};
  return {counter, counter + 1};
}

std::uint32_t brel_ondrel_cli_send_daemon_new(const request_descriptor& d, std::uint8_t node, daemon_send_state& state,
                                              std::vector<std::uint8_t>* frame_out) {
  std::unique_lock free(free_lock);
  thread_info* record = nullptr;
  {
    std::unique_lock table(table_lock);
    if (!threads_table) return kConnectionError;
    table.unlock();
    {
      std::lock_guard again(table_lock);
      if (threads_table) record = find_own_record(*threads_table);
    }
    if (record == nullptr) {
      free.unlock();
      if (brel_ondrel_cli_register_thread() != 0) return kConnectionError;
      free.lock();
      std::lock_guard again(table_lock);
      if (threads_table) record = find_own_record(*threads_table);
      if (record == nullptr) return 0xFFFFFFFF;
    }
  }
  if (record->sock_fd == -1) return kConnectionError;
  std::unique_lock requests(record->req_lock);
  free.unlock();

  std::size_t inputs = 0;
  for (std::size_t i = 0; i < d.input_count; ++i) inputs += d.input_sizes[i];
  const std::size_t size =
      korv_msg_fixed::kSize + kRequestBodyHeaderSize + kBufferEntrySize * (d.input_count + d.output_count) + inputs;
  std::vector<std::uint8_t> frame;
  try {
    frame.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return codes::ONDREL_MALLOC_FAIL;
  }
  korv_msg_fixed header{};
  header.in_len = static_cast<std::uint16_t>(size - korv_msg_fixed::kSize);
  header.opcode = d.opcode;
  header.session_handle = d.session_handle;
  header.msg_type = msg_type_from_sub_type(d.sub_type);
  header.weights = record->unique.unique_word;
  header.aux_handle = record->unique.unique_value;
  header.msg_flags = node;
  header.req_type = static_cast<std::uint8_t>(state.request_mode);
  header.write_to(std::span<std::uint8_t, korv_msg_fixed::kSize>(frame.data(), korv_msg_fixed::kSize));
  MutableBytes body = std::span(frame).subspan(korv_msg_fixed::kSize);
  body[0] = static_cast<std::uint8_t>(d.dma_mode);
  body[1] = static_cast<std::uint8_t>(d.input_count);
  body[2] = static_cast<std::uint8_t>(d.output_count);
  put_le16(body, 4, d.param1);
  put_le16(body, 6, d.param2);
  put_le16(body, 8, d.input_length);
  put_le16(body, 10, d.output_length);
  put_le16(body, 12, d.sub_type);
  put_le32(body, 16, d.reserved);
  put_le32(body, 20, d.reserved_word);
  put_le64(body, 24, d.context_handle);
  put_le64(body, 32, d.key_handle);
  std::size_t at = kRequestBodyHeaderSize;
  for (std::size_t i = 0; i < d.input_count; ++i, at += kBufferEntrySize) {
    put_le16(body, at + 2, static_cast<std::uint16_t>(d.input_valid_sizes[i]));
    put_le16(body, at + 4, static_cast<std::uint16_t>(d.input_sizes[i]));
  }
  for (std::size_t i = 0; i < d.output_count; ++i, at += kBufferEntrySize) {
    body[at] = 1;
    put_le16(body, at + 2, static_cast<std::uint16_t>(d.output_valid_sizes[i]));
    put_le16(body, at + 4, static_cast<std::uint16_t>(d.output_sizes[i]));
  }
  for (std::size_t i = 0; i < d.input_count; ++i) {
    const auto source = d.input_buffers[i];
    const std::size_t n = std::min<std::size_t>(d.input_sizes[i], source.size());
    std::copy_n(source.begin(), n, body.begin() + static_cast<std::ptrdiff_t>(at));
    at += d.input_sizes[i];
  }

  std::uint32_t id = 0;
  if (state.request_mode == 1) {
    const request_id_step step = next_request_id(record->async_next_id, true);
    id = step.id;
    record->async_next_id = step.next;
    try {
      req_stat pending;
      pending.id = id;
      pending.outputs.assign(state.outputs.begin(), state.outputs.end());
      record->req_buckets[id % kRequestBuckets].push_back(std::move(pending));
    } catch (const std::bad_alloc&) {
      wipe(frame);
      return codes::ONDREL_MALLOC_FAIL;
    }
    state.result = kRequestPending;
  } else {
    const request_id_step step = next_request_id(record->sync_next_id, false);
    id = step.id;
    record->sync_next_id = step.next;
    state.result = 0;
  }
  state.request_id = id;
  if (frame_out != nullptr) {
    *frame_out = std::move(frame);
  } else {
    wipe(frame);
  }
  requests.unlock();
  if (::getpid() != curr_process_id) purge_other_processes();
  return 0;
}

std::optional<std::uint32_t> brel_ondrel_cli_request_status(std::uint32_t request_id) {
  std::lock_guard table(table_lock);
  if (!threads_table) return std::nullopt;
  thread_info* record = find_own_record(*threads_table);
  if (record == nullptr) return std::nullopt;
  std::lock_guard requests(record->req_lock);
  for (const auto& pending : record->req_buckets[request_id % kRequestBuckets]) {
    if (pending.id == request_id) return pending.status;
  }
  return std::nullopt;
}

std::uint32_t recv_timeout(int fd, std::span<std::uint8_t> buffer, std::uint32_t timeout_s, std::int32_t* got) {
  std::size_t done = 0;
  *got = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
    if (n == 0) return kPeerDown;
    if (n < 0 && errno != EINTR) return kTimeout;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      *got = static_cast<std::int32_t>(done);
      if (done == buffer.size()) return 0;
    }
    for (;;) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      timeval wait{static_cast<time_t>(timeout_s), 0};
      const int ready = ::select(fd + 1, &readable, nullptr, nullptr, &wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return kTimeout;
      if (ready < 0 || !FD_ISSET(fd, &readable)) return kPeerDown;
      break;
    }
  }
  return 0;
}

std::uint32_t read_conn_data(int fd, std::span<std::uint8_t> buffer) {
  if (buffer.data() == nullptr) return 0xFFFFFFFF;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
    if (n == 0) break;
    if (n < 0) return 0xFFFFFFFF;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::uint32_t>(done);
}

namespace {

// Receives the bytes of `out` after `offset`; on failure keeps the progress.
// A body of which nothing arrived still belongs to the header already read:
// forgetting it would make the next receive take the body for a header.
std::uint32_t receive_part(int fd, std::span<std::uint8_t> out, std::size_t offset, std::uint32_t timeout_s,
                           recv_state& state, bool header_phase) {
  std::int32_t got = 0;
  const std::uint32_t code = recv_timeout(fd, out.subspan(offset), timeout_s, &got);
  if (code != 0 && (!header_phase || offset + static_cast<std::size_t>(got) > 0)) {
    state.partial = true;
    state.header_phase = header_phase;
    state.received = offset + static_cast<std::size_t>(got);
    state.remaining = out.size() - state.received;
  }
  return code;
}

std::size_t body_length(const korv_msg_fixed& header) {
  const std::size_t high = static_cast<std::size_t>(header.asymm_weight) | (std::size_t{header.reserved} << 8);
  return high * 65536 + header.out_len;
}

// Copies an asynchronous reply into the areas registered for its request.
void deliver(thread_info& record, const korv_msg_fixed& header, const std::vector<std::uint8_t>& body) {
  std::lock_guard requests(record.req_lock);
  for (auto& pending : record.req_buckets[header.req_id % kRequestBuckets]) {
    if (pending.id != header.req_id) continue;
    if (body.empty()) {
      pending.outputs.clear();
    } else {
      std::size_t at = 0;
      for (auto& out : pending.outputs) {
        const std::size_t n = std::min(out.size(), body.size() - at);
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
        at += n;
      }
    }
    pending.status = header.status;
    return;
  }
}

}  // namespace

std::uint32_t socket_recv(const daemon_conn& conn, std::vector<std::uint8_t>& body) {
  thread_info* record = nullptr;
  {
    std::lock_guard table(table_lock);
    if (threads_table) record = find_own_record(*threads_table);
  }
  if (record == nullptr) return kConnectionError;
  recv_state& state = record->receive;
  std::uint32_t timeout_s = conn.timeout_s;
  if (timeout_s < 60 && conn.no_min_timeout == 0) timeout_s = 60;
  timeval limit{static_cast<time_t>(timeout_s), 5};
  ::setsockopt(conn.sock_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  body.clear();

  if (state.partial) {
    // Finish the reply a time-out cut off; only an asynchronous one is kept.
    if (state.header_phase) {
      if (auto code = receive_part(conn.sock_fd, state.header, state.received, timeout_s, state, true)) return code;
      const auto header = *korv_msg_fixed::from_slice(state.header);
      try {
        state.body.assign(body_length(header), 0);
      } catch (const std::bad_alloc&) {
        return codes::ONDREL_MALLOC_FAIL;
      }
      state.received = 0;
    }
    if (auto code = receive_part(conn.sock_fd, state.body, state.received, timeout_s, state, false)) return code;
    const auto header = *korv_msg_fixed::from_slice(state.header);
    if (header.req_type == 1) deliver(*record, header, state.body);
    wipe(state.body);
    state = recv_state{};
  }

  for (;;) {
    wipe(state.body);
    state = recv_state{};
    if (auto code = receive_part(conn.sock_fd, state.header, 0, timeout_s, state, true)) return code;
    const auto header = *korv_msg_fixed::from_slice(state.header);
    std::vector<std::uint8_t> reply;
    try {
      reply.assign(body_length(header), 0);
    } catch (const std::bad_alloc&) {
      return codes::ONDREL_MALLOC_FAIL;
    }
    if (auto code = receive_part(conn.sock_fd, reply, 0, timeout_s, state, false)) {
      if (state.partial) {
        state.body = std::move(reply);
      } else {
        wipe(reply);
      }
      return code;
    }
    if (header.req_id == conn.wait_id) {
      body = std::move(reply);
      return 0;
    }
    if (header.req_type == 1) deliver(*record, header, reply);
    wipe(reply);
  }
}

void update_buffer_resp_ekp(std::uint16_t opcode, std::span<std::uint8_t> payload, const korv_msg_fixed& header) {
  const std::uint32_t stamp = static_cast<std::uint32_t>(header.msg_flags) << 27;
  if (opcode == 15 || opcode == 23 || opcode == 27 || opcode == 155) {
    if (payload.size() < 24) return;
    put_be32(payload, 16, get_be32(payload, 16) | stamp);
    put_be32(payload, 20, 0);
  } else if (opcode == 25) {
    if (payload.size() < 32) return;
    for (std::size_t at : {16u, 24u}) {
      const std::uint64_t value = get_be64(payload, at);
      put_be64(payload, at, (value & 0xFFFFFFFF) | stamp);
    }
  }
}

bool ondrel_error_code(std::uint32_t code) {
  return code >= 0x40000040 && code <= 0x4000005F && code != 0x40000057;
}

// The daemon-local queries go to the serializer's daemon branch, which this
// system does not serve: it answers them as an invalid operation.
std::uint32_t Qox2GetAuditUDD(audit_udd* buffer) {
  return buffer == nullptr ? codes::ERR_INVALID_INPUT_PARAMS : codes::ONDREL_INVALID_OPERATION;
}
std::uint32_t Qox2SetAuditUDD(const audit_udd* udd) {
  if (udd == nullptr || udd->length > 32) return codes::ERR_INVALID_INPUT_PARAMS;
  return codes::ONDREL_INVALID_OPERATION;
}
std::uint32_t Qox2GetPEK(std::span<std::uint8_t> buffer) {
  return buffer.data() == nullptr ? codes::ERR_INVALID_INPUT_PARAMS : codes::ONDREL_INVALID_OPERATION;
}
std::uint32_t Qox2GetPEK2(std::span<std::uint8_t> buffer, std::uint32_t length) {
  if (buffer.data() == nullptr || length != 32) return codes::ERR_INVALID_INPUT_PARAMS;
  return codes::ONDREL_INVALID_OPERATION;
}
std::uint32_t Qox2GetClusterInfo(std::span<std::uint8_t> buffer) {
  return buffer.data() == nullptr ? codes::ERR_INVALID_INPUT_PARAMS : codes::ONDREL_INVALID_OPERATION;
}

std::vector<std::uint8_t> create_AuditUDD_tlv(const audit_udd& udd) {
  const std::uint32_t length = std::min<std::uint32_t>(udd.length, 32);
  std::vector<std::uint8_t> out(length + 20, 0);
  put_be32(out, 0, length + 16);
  put_be32(out, 8, length);
  std::copy_n(udd.data.begin(), length, out.begin() + 12);
  const std::array<std::uint8_t, 8> trailer{0xDE, 0xAD, 0xDE, 0xAD, 0, 0, 0, 0};
  std::copy(trailer.begin(), trailer.end(), out.begin() + 12 + length);
  return out;
}

std::uint32_t insert_extra_info_in_request_buffer(request_descriptor& descriptor, std::vector<std::uint8_t>& record) {
  constexpr std::uint32_t kNoRoom = 0x80;
  if (descriptor.sub_type == 0xA001) return 0;
  if (descriptor.input_count >= kMaxBuffers || descriptor.sub_type == 0xEEE0) return kNoRoom;
  audit_udd udd;
  if (auto code = Qox2GetAuditUDD(&udd)) return code;
  record = create_AuditUDD_tlv(udd);
  const auto size = static_cast<std::uint32_t>(record.size());
  const std::size_t n = descriptor.input_count;
  std::copy_backward(descriptor.input_buffers.begin(), descriptor.input_buffers.begin() + n,
                     descriptor.input_buffers.begin() + n + 1);
  std::copy_backward(descriptor.input_sizes.begin(), descriptor.input_sizes.begin() + n,
                     descriptor.input_sizes.begin() + n + 1);
  std::copy_backward(descriptor.input_valid_sizes.begin(), descriptor.input_valid_sizes.begin() + n,
                     descriptor.input_valid_sizes.begin() + n + 1);
  descriptor.input_buffers[0] = record;
  descriptor.input_sizes[0] = size;
  descriptor.input_valid_sizes[0] = size;
  descriptor.input_length = static_cast<std::uint16_t>(descriptor.input_length + size);
  ++descriptor.input_count;
  return 0;
}

}  // namespace quillon::request_lib
