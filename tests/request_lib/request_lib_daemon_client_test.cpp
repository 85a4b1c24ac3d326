// The daemon client against a fake daemon of the test's own: the settings
// from environment and configuration file, the thread table with one socket
// per thread, the framing of a request with its ids, and the reception of
// replies with time-outs, resumption and delivery of asynchronous answers.

#include "request_lib/daemon_client.hpp"
#include "request_lib/library_state.hpp"
#include "support/gcc_access_warnings.hpp"
#include "support/secure_wipe.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::request_lib {
namespace {

constexpr std::array<const char*, 3> kVariables{"ondrel_daemon_socket_type", "ondrel_daemon_tcp_port",
                                                "ondrel_daemon_id"};

// A listening socket standing in for the daemon; connections queue in its
// backlog, so the client's connect completes before the test accepts.
class VendorDaemonClientFakeDaemon {
 public:
  // An abstract Unix name bound with the full address length, as the client
  // connects: every unused byte of the name is a zero.
  static VendorDaemonClientFakeDaemon unix_named(const std::string& path_with_placeholder) {
    VendorDaemonClientFakeDaemon daemon(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path_with_placeholder.begin() + 1, path_with_placeholder.end(), address.sun_path + 1);
    daemon.listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return daemon;
  }
  static VendorDaemonClientFakeDaemon tcp_loopback() {
    VendorDaemonClientFakeDaemon daemon(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    daemon.listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(daemon.fd_, reinterpret_cast<sockaddr*>(&address), &length);
    daemon.port = ntohs(address.sin_port);
    return daemon;
  }
  VendorDaemonClientFakeDaemon(VendorDaemonClientFakeDaemon&& other) noexcept
      : port(other.port), fd_(std::exchange(other.fd_, -1)), listening_(other.listening_) {}
  ~VendorDaemonClientFakeDaemon() {
    if (fd_ != -1) ::close(fd_);
  }
  bool listening() const { return listening_; }
  // The server end of the next queued connection.
  int accept_client() const { return ::accept(fd_, nullptr, nullptr); }

  int port = 0;

 private:
  explicit VendorDaemonClientFakeDaemon(int fd) : fd_(fd) {}
  void listen_on(const sockaddr* address, socklen_t length) {
    listening_ = fd_ != -1 && ::bind(fd_, address, length) == 0 && ::listen(fd_, 8) == 0;
  }
  int fd_;
  bool listening_ = false;
};

void send_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// A reply as the daemon frames it: the header with the body length split
// over out_len and the u16 at bytes 54-55, then the body.
std::vector<std::uint8_t> reply_frame(std::uint32_t req_id, std::uint8_t req_type, std::uint32_t status,
                                      std::vector<std::uint8_t> body) {
  korv_msg_fixed header{};
  header.req_id = req_id;
  header.req_type = req_type;
  header.status = status;
  header.out_len = static_cast<std::uint16_t>(body.size());
  header.asymm_weight = static_cast<std::uint8_t>(body.size() >> 16);
  header.reserved = static_cast<std::uint8_t>(body.size() >> 24);
  const auto bytes = header.to_bytes();
  std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
  // GCC 12 misreads growing the vector here as an access past its old block (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  frame.insert(frame.end(), body.begin(), body.end());
  QUILLON_GCC_ACCESS_WARNINGS_ON
  return frame;
}

class DaemonClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    prefix_ = "#quillon-test-daemon-" + std::to_string(::getpid()) + "-";
    // Test programs run side by side: each needs a file of its own.
    config_ = ::testing::TempDir() + "daemon-application-" + std::to_string(::getpid()) + ".cfg";
    std::remove(config_.c_str());
    set_daemon_locations({config_, prefix_});
    ASSERT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
  }
  void TearDown() override {
    brel_ondrel_cli_delete_threads_table();
    set_daemon_locations({});
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  void write_config(const std::string& text) const { std::ofstream(config_) << text; }

  // Settings for daemon `id`, a daemon listening there and this thread
  // registered with it; the daemon's end of the connection.
  int connect_thread(VendorDaemonClientFakeDaemon& daemon) {
    EXPECT_TRUE(daemon.listening());
    EXPECT_EQ(brel_ondrel_cli_register_thread(), 0);
    return daemon.accept_client();
  }

  std::string prefix_;
  std::string config_;
  int registered_after_release_ = 0;
  std::map<std::string, std::string> saved_;
};

TEST_F(DaemonClientTest, SettingsComeFromTheEnvironmentThenTheConfigurationFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::map<std::string, std::string> environment;
    int result;
    std::uint8_t tcp = 0;
    std::int32_t port = 0;
    std::uint32_t id = 0;
  };
  const std::vector<Case> cases{
      {"id from the file", "# comment\n\nDAEMON_ID=7\n", {}, 0, 0, 0, 7},
      {"last line wins", "DAEMON_ID=3\nDAEMON_ID=4\n", {}, 0, 0, 0, 4},
      {"environment over the file", "DAEMON_ID=3\n", {{"ondrel_daemon_id", "9"}}, 0, 0, 0, 9},
      {"zero id allowed from the environment", std::nullopt, {{"ondrel_daemon_id", "0"}}, 0, 0, 0, 0},
      {"highest id", "DAEMON_ID=2147483646\n", {}, 0, 0, 0, 0x7FFFFFFE},
      {"tcp without a port", "SOCKET_TYPE=TCPSOCKET\nDAEMON_ID=1\n", {}, 0, 1, 1111, 1},
      {"tcp port from the file", "SOCKET_TYPE=TCPSOCKET\nPORT=3333\nDAEMON_ID=1\n", {}, 0, 1, 3333, 1},
      {"tcp from the environment",
       "PORT=3333\nDAEMON_ID=1\n",
       {{"ondrel_daemon_socket_type", "TCPSOCKET"}, {"ondrel_daemon_tcp_port", "2222"}},
       0,
       1,
       2222,
       1},
      {"environment kind overrides the file",
       "SOCKET_TYPE=TCPSOCKET\nPORT=3333\nDAEMON_ID=1\n",
       {{"ondrel_daemon_socket_type", "UNIX"}},
       0,
       0,
       0,
       1},
      {"other socket kinds are Unix", "SOCKET_TYPE=tcp\nPORT=3333\nDAEMON_ID=1\n", {}, 0, 0, 0, 1},
      {"no file and no id", std::nullopt, {}, -1},
      {"file without an id", "SOCKET_TYPE=TCPSOCKET\n", {}, 0, 1, 1111, 0},
      {"line without equals", "DAEMON_ID=1\ngarbage\n", {}, -1},
      {"zero id in the file", "DAEMON_ID=0\n", {}, -1},
      {"id out of range", "DAEMON_ID=2147483647\n", {}, -1},
      {"negative id in the environment", "DAEMON_ID=1\n", {{"ondrel_daemon_id", "-1"}}, -1},
      {"id too big in the environment", std::nullopt, {{"ondrel_daemon_id", "2147483647"}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(config_.c_str());
    if (c.file) write_config(*c.file);
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : c.environment) ::setenv(name.c_str(), value.c_str(), 1);
    ASSERT_EQ(brel_ondrel_cli_get_daemon_sock(), c.result);
    if (c.result != 0) continue;
    const auto config = current_daemon_config();
    EXPECT_EQ(config.tcp_socket, c.tcp);
    EXPECT_EQ(config.tcp_port, c.port);
    EXPECT_EQ(config.daemon_id, c.id);
    EXPECT_EQ(config.socket_path, prefix_ + std::to_string(c.id));
  }
}

TEST_F(DaemonClientTest, ASocketPathOverNinetyNineCharactersIsRefused) {
  ::setenv("ondrel_daemon_id", "12345", 1);
  set_daemon_locations({config_, "#" + std::string(93, 'p')});  // 94 + 5 digits
  EXPECT_EQ(brel_ondrel_cli_get_daemon_sock(), 0);
  set_daemon_locations({config_, "#" + std::string(94, 'p')});
  EXPECT_EQ(brel_ondrel_cli_get_daemon_sock(), -1);
}

TEST_F(DaemonClientTest, ThreadsRegisterOverTheAbstractSocketOrLoopbackTcp) {
  ::setenv("ondrel_daemon_id", "7", 1);
  ASSERT_EQ(brel_ondrel_cli_get_daemon_sock(), 0);
  // Nobody listening yet.
  EXPECT_EQ(brel_ondrel_cli_register_thread(), -1);
  EXPECT_EQ(brel_ondrel_cli_thread_socket(), -1);

  auto daemon = VendorDaemonClientFakeDaemon::unix_named(prefix_ + "7");
  const int server = connect_thread(daemon);
  ASSERT_NE(server, -1);
  EXPECT_NE(brel_ondrel_cli_thread_socket(), -1);
  // Unregistering closes the thread's socket: the daemon reads its end.
  brel_ondrel_cli_unregister_thread();
  EXPECT_EQ(brel_ondrel_cli_thread_socket(), -1);
  std::array<std::uint8_t, 1> byte{};
  EXPECT_EQ(::recv(server, byte.data(), byte.size(), 0), 0);
  ::close(server);

  // Without a table a registration is refused and its socket closed.
  brel_ondrel_cli_delete_threads_table();
  EXPECT_EQ(brel_ondrel_cli_register_thread(), -1);
  const int refused = daemon.accept_client();
  ASSERT_NE(refused, -1);
  EXPECT_EQ(::recv(refused, byte.data(), byte.size(), 0), 0);
  ::close(refused);

  ASSERT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
  auto tcp = VendorDaemonClientFakeDaemon::tcp_loopback();
  ::setenv("ondrel_daemon_socket_type", "TCPSOCKET", 1);
  ::setenv("ondrel_daemon_tcp_port", std::to_string(tcp.port).c_str(), 1);
  ASSERT_EQ(brel_ondrel_cli_get_daemon_sock(), 0);
  const int tcp_server = connect_thread(tcp);
  ASSERT_NE(tcp_server, -1);
  // Deleting the table closes every thread's socket.
  brel_ondrel_cli_delete_threads_table();
  EXPECT_EQ(::recv(tcp_server, byte.data(), byte.size(), 0), 0);
  ::close(tcp_server);
}

TEST_F(DaemonClientTest, EachThreadHasItsOwnSocketAndAnotherThreadCanReleaseIt) {
  ::setenv("ondrel_daemon_id", "8", 1);
  ASSERT_EQ(brel_ondrel_cli_get_daemon_sock(), 0);
  auto daemon = VendorDaemonClientFakeDaemon::unix_named(prefix_ + "8");
  const int mine = connect_thread(daemon);
  ASSERT_NE(mine, -1);

  std::promise<std::pair<std::uint64_t, int>> registered;
  std::promise<void> released;
  std::thread other([&] {
    const int result = brel_ondrel_cli_register_thread();
    registered.set_value(
        {static_cast<std::uint64_t>(::pthread_self()), result == 0 ? brel_ondrel_cli_thread_socket() : -1});
    released.get_future().wait();
    registered_after_release_ = brel_ondrel_cli_thread_socket();
  });
  const auto [thread, socket] = registered.get_future().get();
  EXPECT_NE(socket, -1);
  EXPECT_NE(socket, brel_ondrel_cli_thread_socket());
  const int theirs = daemon.accept_client();
  ASSERT_NE(theirs, -1);

  // Released by id from this thread: the other thread's socket closes and
  // this thread's stays.
  brel_ondrel_cli_unregister_thread_new(thread);
  std::array<std::uint8_t, 1> byte{};
  EXPECT_EQ(::recv(theirs, byte.data(), byte.size(), 0), 0);
  released.set_value();
  other.join();
  EXPECT_EQ(registered_after_release_, -1);
  EXPECT_NE(brel_ondrel_cli_thread_socket(), -1);
  const std::array<std::uint8_t, 1> ping{7};
  send_all(mine, ping);
  EXPECT_EQ(::recv(brel_ondrel_cli_thread_socket(), byte.data(), byte.size(), 0), 1);
  ::close(theirs);
  ::close(mine);
}

TEST_F(DaemonClientTest, TheTableOfTheInitialisingProcessIsKeptUnlessForced) {
  request_lib::library_state()->process_id = static_cast<std::int32_t>(::getpid());
  EXPECT_EQ(brel_ondrel_cli_recreate_threads_table(0), 0x4000021Au);
  EXPECT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
  request_lib::library_state()->process_id = -1;
  EXPECT_EQ(brel_ondrel_cli_recreate_threads_table(0), 0u);
  brel_ondrel_cli_delete_threads_table();
  EXPECT_FALSE(brel_ondrel_cli_threads_table_exists());
  EXPECT_EQ(brel_ondrel_cli_recreate_threads_table(0), 0u);
  EXPECT_TRUE(brel_ondrel_cli_threads_table_exists());
}

TEST_F(DaemonClientTest, ANewClientIdentityReplacesTheTableAndLeadsEveryFrame) {
  ::setenv("ondrel_daemon_id", "3", 1);
  auto daemon = VendorDaemonClientFakeDaemon::unix_named(prefix_ + "3");
  ASSERT_TRUE(daemon.listening());
  const cli_unique_info info{0xBEEF, 0x0102030405060708};
  cli_unique_info seen{1, 1};
  EXPECT_EQ(brel_ondrel_cli_get_cli_unique_info(&seen), 0);
  EXPECT_EQ(seen, cli_unique_info{});
  EXPECT_EQ(brel_ondrel_cli_compare_cli_unique_info(&info), 1);
  EXPECT_EQ(brel_ondrel_cli_compare_cli_unique_info(nullptr), -1);
  EXPECT_EQ(brel_ondrel_cli_get_cli_unique_info(nullptr), -1);
  EXPECT_EQ(brel_ondrel_cli_update_interface(nullptr), -1);

  ASSERT_EQ(brel_ondrel_cli_update_interface(&info), 0);
  const int server = daemon.accept_client();
  ASSERT_NE(server, -1);
  EXPECT_EQ(brel_ondrel_cli_compare_cli_unique_info(&info), 0);
  EXPECT_EQ(brel_ondrel_cli_update_interface(&info), -1);  // already this client

  request_descriptor d;
  daemon_send_state state;
  std::vector<std::uint8_t> frame;
  ASSERT_EQ(brel_ondrel_cli_send_daemon_new(d, 2, state, &frame), 0u);
  const auto header = korv_msg_fixed::from_slice(frame).value();
  EXPECT_EQ(header.weights, 0xBEEF);
  EXPECT_EQ(header.aux_handle, 0x0102030405060708u);

  // A fresh table forgets the identity; settings that fail leave no table.
  ASSERT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
  EXPECT_EQ(brel_ondrel_cli_compare_cli_unique_info(&info), 1);
  ::setenv("ondrel_daemon_id", "-5", 1);
  EXPECT_EQ(brel_ondrel_cli_update_interface(&info), -1);
  EXPECT_FALSE(brel_ondrel_cli_threads_table_exists());
  ::close(server);
}

TEST_F(DaemonClientTest, FramesCarryTheDescriptorAndPerThreadRequestIds) {
  request_descriptor d;
  daemon_send_state state;
  // No table: nothing to send on.
  brel_ondrel_cli_delete_threads_table();
  EXPECT_EQ(brel_ondrel_cli_send_daemon_new(d, 0, state), 0x40000040u);
  ASSERT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
  ::setenv("ondrel_daemon_id", "5", 1);
  ASSERT_EQ(brel_ondrel_cli_get_daemon_sock(), 0);
  // No daemon: the implicit registration fails.
  EXPECT_EQ(brel_ondrel_cli_send_daemon_new(d, 0, state), 0x40000040u);

  auto daemon = VendorDaemonClientFakeDaemon::unix_named(prefix_ + "5");
  ASSERT_TRUE(daemon.listening());
  const std::array<std::uint8_t, 3> first{1, 2, 3};
  const std::array<std::uint8_t, 5> second{4, 5, 6, 7, 8};
  d.input_buffers[0] = first;
  d.input_buffers[1] = second;
  d.input_sizes = {3, 5};
  d.input_valid_sizes = {2, 5};
  d.output_sizes = {16};
  d.output_valid_sizes = {12};
  d.input_count = 2;
  d.output_count = 1;
  d.dma_mode = 1;
  d.opcode = 0x1234;
  d.param1 = 0x1111;
  d.param2 = 0x2222;
  d.input_length = 8;
  d.output_length = 16;
  d.sub_type = 9;
  d.reserved = 0x33333333;
  d.session_handle = 0x40000005;
  d.reserved_word = 120;
  d.context_handle = 0x0A0B0C0D0E0F1011;
  d.key_handle = 0x8000005;
  std::vector<std::uint8_t> frame;
  // The first request registers the thread on its own.
  ASSERT_EQ(brel_ondrel_cli_send_daemon_new(d, 0x1D, state, &frame), 0u);
  const int server = daemon.accept_client();
  ASSERT_NE(server, -1);
  ASSERT_EQ(frame.size(), 56u + 40 + 6 * 3 + 8);
  const auto header = korv_msg_fixed::from_slice(frame).value();
  EXPECT_EQ(header.in_len, frame.size() - 56);
  EXPECT_EQ(header.opcode, 0x1234);
  EXPECT_EQ(header.session_handle, 0x40000005u);
  EXPECT_EQ(header.msg_type, 0x58);
  EXPECT_EQ(header.msg_flags, 0x1D);
  EXPECT_EQ(header.req_type, 0);
  EXPECT_EQ(header.req_id, 0u);
  EXPECT_EQ(header.out_len, 0);
  const Bytes body = std::span<const std::uint8_t>(frame).subspan(56);
  const std::vector<std::uint8_t> sub_header(body.begin(), body.begin() + 4);
  EXPECT_EQ(sub_header, (std::vector<std::uint8_t>{1, 2, 1, 0}));
  EXPECT_EQ(get_le16(body, 4), 0x1111);
  EXPECT_EQ(get_le16(body, 6), 0x2222);
  EXPECT_EQ(get_le16(body, 8), 8);
  EXPECT_EQ(get_le16(body, 10), 16);
  EXPECT_EQ(get_le16(body, 12), 9);
  EXPECT_EQ(get_le32(body, 16), 0x33333333u);
  EXPECT_EQ(get_le32(body, 20), 120u);
  EXPECT_EQ(get_le64(body, 24), 0x0A0B0C0D0E0F1011u);
  EXPECT_EQ(get_le64(body, 32), 0x8000005u);
  const std::vector<std::uint8_t> entries(body.begin() + 40, body.begin() + 58);
  EXPECT_EQ(entries, (std::vector<std::uint8_t>{0, 0, 2, 0, 3, 0, 0, 0, 5, 0, 5, 0, 1, 0, 12, 0, 16, 0}));
  const std::vector<std::uint8_t> inputs(body.begin() + 58, body.end());
  EXPECT_EQ(inputs, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // Blocking ids count from 0x40000000, asynchronous ones from 0; only an
  // asynchronous request is kept as pending.
  EXPECT_EQ(state.request_id, 0x40000000u);
  EXPECT_EQ(state.result, 0u);
  ASSERT_EQ(brel_ondrel_cli_send_daemon_new(d, 0, state), 0u);
  EXPECT_EQ(state.request_id, 0x40000001u);
  EXPECT_FALSE(brel_ondrel_cli_request_status(0x40000001).has_value());
  state.request_mode = 1;
  for (std::uint32_t expected : {0u, 1u}) {
    ASSERT_EQ(brel_ondrel_cli_send_daemon_new(d, 0, state, &frame), 0u);
    EXPECT_EQ(state.request_id, expected);
    EXPECT_EQ(state.result, 0x40000080u);
    EXPECT_EQ(korv_msg_fixed::from_slice(frame).value().req_type, 1);
    EXPECT_EQ(brel_ondrel_cli_request_status(expected), 0x40000080u);
  }
  ::close(server);
}

TEST(DaemonRequestIds, EachKindOfCounterStartsAgainAtItsEnd) {
  struct Case {
    std::uint32_t counter;
    bool asynchronous;
    request_id_step step;
  };
  const std::vector<Case> cases{
      {0x40000000, false, {0x40000000, 0x40000001}}, {0xFFFFFFFE, false, {0xFFFFFFFE, 0xFFFFFFFF}},
      {0xFFFFFFFF, false, {0x40000000, 0x40000000}}, {0, true, {0, 1}},
      {0x3FFFFFFF, true, {0x3FFFFFFF, 0x40000000}},  {0x40000000, true, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.counter << (c.asynchronous ? " asynchronous" : " blocking"));
    const request_id_step step = next_request_id(c.counter, c.asynchronous);
    EXPECT_EQ(step.id, c.step.id);
    EXPECT_EQ(step.next, c.step.next);
  }
}

// A registered thread, the daemon's end of its socket and the receive
// context for the reply to `wait_id`.
class ReceiveTest : public DaemonClientTest {
 protected:
  void SetUp() override {
    DaemonClientTest::SetUp();
    ::setenv("ondrel_daemon_id", "11", 1);
    ASSERT_EQ(brel_ondrel_cli_get_daemon_sock(), 0);
    daemon_.emplace(VendorDaemonClientFakeDaemon::unix_named(prefix_ + "11"));
    server_ = connect_thread(*daemon_);
    ASSERT_NE(server_, -1);
    conn_.sock_fd = brel_ondrel_cli_thread_socket();
    conn_.wait_id = 0x40000000;
    conn_.timeout_s = 60;
  }
  void TearDown() override {
    if (server_ != -1) ::close(server_);
    DaemonClientTest::TearDown();
  }
  // Replies already queued, or a receive that must give up at once.
  daemon_conn at_once() const {
    daemon_conn conn = conn_;
    conn.timeout_s = 0;
    conn.no_min_timeout = 1;
    return conn;
  }
  // An asynchronous request whose reply fills `areas`.
  std::uint32_t pending(std::span<const std::span<std::uint8_t>> areas) {
    request_descriptor d;
    daemon_send_state state;
    state.request_mode = 1;
    state.outputs = areas;
    EXPECT_EQ(brel_ondrel_cli_send_daemon_new(d, 0, state), 0u);
    return state.request_id;
  }

  std::optional<VendorDaemonClientFakeDaemon> daemon_;
  int server_ = -1;
  daemon_conn conn_;
};

TEST_F(ReceiveTest, TheAwaitedReplyIsReturnedAndAsynchronousOnesAreDelivered) {
  std::array<std::uint8_t, 3> head{};
  std::array<std::uint8_t, 4> tail{};
  const std::array<std::span<std::uint8_t>, 2> areas{head, tail};
  const std::uint32_t async_id = pending(areas);
  std::array<std::uint8_t, 2> unused{9, 9};
  const std::array<std::span<std::uint8_t>, 1> empty_areas{unused};
  const std::uint32_t empty_id = pending(empty_areas);

  send_all(server_, reply_frame(async_id, 1, 0x77, {1, 2, 3, 4, 5, 6, 7}));
  send_all(server_, reply_frame(999, 1, 5, {1}));                // nobody waits for it
  send_all(server_, reply_frame(0x40000005, 0, 0, {1, 2}));      // another blocking id
  send_all(server_, reply_frame(empty_id, 1, 0x12, {}));         // empty: areas untouched
  send_all(server_, reply_frame(0x40000000, 0, 0, {0xA, 0xB}));  // the awaited one
  std::vector<std::uint8_t> body;
  ASSERT_EQ(socket_recv(conn_, body), 0u);
  EXPECT_EQ(body, (std::vector<std::uint8_t>{0xA, 0xB}));
  EXPECT_EQ(brel_ondrel_cli_request_status(async_id), 0x77u);
  EXPECT_EQ(head, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(tail, (std::array<std::uint8_t, 4>{4, 5, 6, 7}));
  EXPECT_EQ(brel_ondrel_cli_request_status(empty_id), 0x12u);
  EXPECT_EQ(unused, (std::array<std::uint8_t, 2>{9, 9}));

  // The empty reply took the request's areas away: a later body for it lands
  // nowhere. Then an empty body for the awaited id, and a body longer than
  // 16 bits.
  send_all(server_, reply_frame(empty_id, 1, 0x13, {7, 7}));
  send_all(server_, reply_frame(0x40000000, 0, 0, {}));
  body = {1};
  ASSERT_EQ(socket_recv(conn_, body), 0u);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(brel_ondrel_cli_request_status(empty_id), 0x13u);
  EXPECT_EQ(unused, (std::array<std::uint8_t, 2>{9, 9}));
  std::vector<std::uint8_t> large(65536 + 3, 0x5A);
  large.back() = 0x01;
  send_all(server_, reply_frame(0x40000000, 0, 0, large));
  ASSERT_EQ(socket_recv(conn_, body), 0u);
  EXPECT_EQ(body, large);
}

TEST_F(ReceiveTest, ACutOffReplyIsFinishedByTheNextReceive) {
  std::array<std::uint8_t, 4> area{};
  const std::array<std::span<std::uint8_t>, 1> areas{area};
  const std::uint32_t async_id = pending(areas);
  std::vector<std::uint8_t> body;

  // Twenty bytes of a header, then nothing.
  const auto cut = reply_frame(async_id, 1, 0x21, {1, 2, 3, 4});
  send_all(server_, std::span(cut).first(20));
  EXPECT_EQ(socket_recv(at_once(), body), 0x40000045u);
  // A complete header whose body has not begun to arrive.
  send_all(server_, std::span(cut).subspan(20, 36));
  EXPECT_EQ(socket_recv(at_once(), body), 0x40000045u);
  // Half the body.
  send_all(server_, std::span(cut).subspan(56, 2));
  EXPECT_EQ(socket_recv(at_once(), body), 0x40000045u);
  EXPECT_EQ(brel_ondrel_cli_request_status(async_id), 0x40000080u);

  send_all(server_, std::span(cut).subspan(58));
  send_all(server_, reply_frame(0x40000000, 0, 0, {0xC}));
  ASSERT_EQ(socket_recv(conn_, body), 0u);
  EXPECT_EQ(body, std::vector<std::uint8_t>{0xC});
  EXPECT_EQ(brel_ondrel_cli_request_status(async_id), 0x21u);
  EXPECT_EQ(area, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));

  // A blocking reply finished late is dropped: its caller has given up.
  const auto late = reply_frame(0x40000000, 0, 0, {0xD});
  send_all(server_, std::span(late).first(10));
  EXPECT_EQ(socket_recv(at_once(), body), 0x40000045u);
  send_all(server_, std::span(late).subspan(10));
  send_all(server_, reply_frame(0x40000000, 0, 0, {0xE}));
  ASSERT_EQ(socket_recv(conn_, body), 0u);
  EXPECT_EQ(body, std::vector<std::uint8_t>{0xE});

  // The daemon going away.
  ::close(std::exchange(server_, -1));
  EXPECT_EQ(socket_recv(conn_, body), 0x40000046u);
}

// Requests carry passwords and keys, replies may: the client's own copies
// of both are wiped before their memory is freed; only what it hands to the
// caller is the caller's to wipe.
TEST_F(ReceiveTest, TheClientsCopiesOfRequestsAndRepliesAreWiped) {
  constexpr std::string_view kSecret = "daemon-secret-M4rker-0123456789";
  const std::vector<std::uint8_t> secret(kSecret.begin(), kSecret.end());
  std::vector<std::uint8_t> longer(secret);
  longer.insert(longer.end(), {1, 2, 3, 4});
  std::array<std::uint8_t, 31> area{};
  const std::array<std::span<std::uint8_t>, 1> areas{area};
  const std::uint32_t async_id = pending(areas);
  // The test's own frames are built, and freed, outside the scan.
  const auto delivered = reply_frame(async_id, 1, 0, secret);
  const auto unclaimed = reply_frame(4242, 1, 0, secret);
  const auto awaited = reply_frame(0x40000000, 0, 0, secret);
  const auto cut = reply_frame(async_id + 1, 1, 0, longer);
  request_descriptor d;
  d.input_buffers[0] = secret;
  d.input_sizes[0] = static_cast<std::uint32_t>(secret.size());
  d.input_count = 1;
  daemon_send_state sync_state;
  std::vector<std::uint8_t> body;
  body.reserve(64);

  quillon::testing::FreedBlockScan scan(kSecret);
  ASSERT_EQ(brel_ondrel_cli_send_daemon_new(d, 0, sync_state), 0u);
  EXPECT_EQ(scan.found(), 0);
  {
    // The scan does see a frame freed unwiped.
    std::vector<std::uint8_t> frame;
    ASSERT_EQ(brel_ondrel_cli_send_daemon_new(d, 0, sync_state, &frame), 0u);
  }
  EXPECT_EQ(scan.found(), 1);

  send_all(server_, delivered);
  send_all(server_, unclaimed);
  send_all(server_, awaited);
  ASSERT_EQ(socket_recv(conn_, body), 0u);
  EXPECT_TRUE(body == secret);
  EXPECT_TRUE(std::equal(secret.begin(), secret.end(), area.begin()));
  support::secure_wipe(body.data(), body.size());
  body = {};

  // A reply cut off after the secret is kept until the thread's record goes.
  send_all(server_, std::span(cut).first(56 + secret.size()));
  EXPECT_EQ(socket_recv(at_once(), body), 0x40000045u);
  brel_ondrel_cli_delete_threads_table();
  EXPECT_EQ(scan.found(), 1);
}

TEST_F(ReceiveTest, ReceivingNeedsARegisteredThread) {
  brel_ondrel_cli_unregister_thread();
  std::vector<std::uint8_t> body;
  EXPECT_EQ(socket_recv(conn_, body), 0x40000040u);
}

TEST(DaemonReads, CountedAndTimedReceives) {
  std::array<int, 2> pair{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  send_all(pair[1], bytes);
  std::array<std::uint8_t, 8> buffer{};
  std::int32_t got = -1;
  // Five of eight bytes, then silence.
  EXPECT_EQ(recv_timeout(pair[0], buffer, 0, &got), 0x40000045u);
  EXPECT_EQ(got, 5);
  send_all(pair[1], bytes);
  EXPECT_EQ(recv_timeout(pair[0], std::span(buffer).first(5), 0, &got), 0u);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(read_conn_data(pair[0], std::span<std::uint8_t>()), 0xFFFFFFFFu);
  send_all(pair[1], bytes);
  EXPECT_EQ(read_conn_data(pair[0], std::span(buffer).first(2)), 2u);
  ::close(pair[1]);
  // The peer closed after the rest.
  EXPECT_EQ(read_conn_data(pair[0], buffer), 3u);
  EXPECT_EQ(recv_timeout(pair[0], buffer, 0, &got), 0x40000046u);
  EXPECT_EQ(got, 0);
  ::close(pair[0]);
}

TEST(DaemonReplies, TheNodeIdIsStampedIntoReturnedHandles) {
  struct Case {
    std::uint16_t opcode;
    std::size_t size;
    std::vector<std::uint8_t> expected_16_to_32;
  };
  const std::vector<std::uint8_t> original{0x01, 0x02, 0x03, 0x04, 0xF5, 0xF6, 0xF7, 0xF8,
                                           0x11, 0x12, 0x13, 0x14, 0x05, 0x06, 0x07, 0x08};
  const std::vector<std::uint8_t> single{0xA9, 0x02, 0x03, 0x04, 0,    0,    0,    0,
                                         0x11, 0x12, 0x13, 0x14, 0x05, 0x06, 0x07, 0x08};
  const std::vector<std::uint8_t> pair{0, 0, 0, 0, 0xFD, 0xF6, 0xF7, 0xF8, 0, 0, 0, 0, 0xAD, 0x06, 0x07, 0x08};
  const std::vector<Case> cases{
      {15, 32, single}, {23, 32, single},   {27, 24, single},   {155, 32, single},
      {25, 32, pair},   {24, 32, original}, {25, 31, original}, {15, 23, original},
  };
  korv_msg_fixed header{};
  header.msg_flags = 0x35;  // only the low five bits fit: 0x15 << 27
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opcode);
    std::vector<std::uint8_t> payload(32, 0xEE);
    std::copy(original.begin(), original.end(), payload.begin() + 16);
    payload.resize(c.size);
    update_buffer_resp_ekp(c.opcode, payload, header);
    EXPECT_TRUE(std::all_of(payload.begin(), payload.begin() + 16, [](auto b) { return b == 0xEE; }));
    const std::size_t compared = std::min<std::size_t>(c.size - 16, 16);
    EXPECT_TRUE(std::equal(payload.begin() + 16, payload.begin() + 16 + static_cast<std::ptrdiff_t>(compared),
                           c.expected_16_to_32.begin()));
  }
}

TEST(DaemonReplies, DaemonErrorCodesAndLocalQueries) {
  for (const auto& [code, daemon] : std::vector<std::pair<std::uint32_t, bool>>{{0x4000003F, false},
                                                                                {0x40000040, true},
                                                                                {0x40000056, true},
                                                                                {0x40000057, false},
                                                                                {0x40000058, true},
                                                                                {0x4000005F, true},
                                                                                {0x40000060, false},
                                                                                {0, false}}) {
    EXPECT_EQ(ondrel_error_code(code), daemon) << std::hex << code;
  }
  audit_udd udd;
  std::array<std::uint8_t, 32> buffer{};
  udd.length = 33;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> queries{
      {Qox2GetAuditUDD(nullptr), codes::ERR_INVALID_INPUT_PARAMS},
      {Qox2GetAuditUDD(&udd), codes::ONDREL_INVALID_OPERATION},
      {Qox2SetAuditUDD(nullptr), codes::ERR_INVALID_INPUT_PARAMS},
      {Qox2SetAuditUDD(&udd), codes::ERR_INVALID_INPUT_PARAMS},
      {Qox2GetPEK({}), codes::ERR_INVALID_INPUT_PARAMS},
      {Qox2GetPEK(buffer), codes::ONDREL_INVALID_OPERATION},
      {Qox2GetPEK2({}, 32), codes::ERR_INVALID_INPUT_PARAMS},
      {Qox2GetPEK2(buffer, 31), codes::ERR_INVALID_INPUT_PARAMS},
      {Qox2GetPEK2(buffer, 32), codes::ONDREL_INVALID_OPERATION},
      {Qox2GetClusterInfo({}), codes::ERR_INVALID_INPUT_PARAMS},
      {Qox2GetClusterInfo(buffer), codes::ONDREL_INVALID_OPERATION},
  };
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(queries[i].first, queries[i].second) << "query " << i;
  udd.length = 32;
  EXPECT_EQ(Qox2SetAuditUDD(&udd), codes::ONDREL_INVALID_OPERATION);
}

TEST(DaemonReplies, TheAuditRecordFramesItsData) {
  audit_udd udd;
  udd.length = 3;
  udd.data = {0xA1, 0xA2, 0xA3, 0xFF};
  EXPECT_EQ(create_AuditUDD_tlv(udd),
            (std::vector<std::uint8_t>{0,    0,    0,    19,   0,    0,    0,    0, 0, 0, 0, 3,
                                       0xA1, 0xA2, 0xA3, 0xDE, 0xAD, 0xDE, 0xAD, 0, 0, 0, 0}));
  udd.length = 0;
  EXPECT_EQ(create_AuditUDD_tlv(udd),
            (std::vector<std::uint8_t>{0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xDE, 0xAD, 0, 0, 0, 0}));
  // A length word above the 32 data bytes never reads past them.
  udd.length = 1000;
  const auto record = create_AuditUDD_tlv(udd);
  ASSERT_EQ(record.size(), 52u);
  EXPECT_EQ(get_be32(record, 0), 48u);
  EXPECT_EQ(get_be32(record, 8), 32u);
}

}  // namespace
}  // namespace quillon::request_lib
