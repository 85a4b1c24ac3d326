// The hsm-simulator program: prints one machine-readable line per HSM, serves
// them, stops cleanly on SIGTERM, and takes faults on its control socket.

#include "control.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/object_store.hpp"
#include "simulator/objects/objects.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/oracles.hpp"
#include "tests/common/simulator_program.hpp"
#include "tests/simulator/directory_snapshot.hpp"
#include "tests/simulator/simulator_fixture.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>

namespace quillon::simulator::testing {
namespace {

TEST(ProgramTest, ServesTheAnnouncedPortsUntilSigterm) {
  TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string files = (dir.path() / "pki").string();
  const std::string trace = (dir.path() / "trace.txt").string();
  const std::string trace_name = quillon::testing::current_test_name();
  const pid_t child = quillon::testing::spawn_simulator(
      {HSM_SIMULATOR_PROGRAM, "--hsms", "2", "--dir", files, "--trace", trace, "--trace-name", trace_name}, out[1],
      out[0]);
  ::close(out[1]);
  ASSERT_GE(child, 0);

  FILE* lines = ::fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);
  const std::regex format(R"(^hsm=(\d+) address=127\.0\.0\.1 port=(\d+)\n$)");
  std::vector<std::uint16_t> ports;
  char buffer[256];
  for (int i = 0; i < 2 && std::fgets(buffer, sizeof buffer, lines) != nullptr; ++i) {
    std::cmatch match;
    ASSERT_TRUE(std::regex_match(buffer, match, format)) << buffer;
    EXPECT_EQ(std::stoi(match[1]), i);
    ports.push_back(static_cast<std::uint16_t>(std::stoi(match[2])));
  }
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);

  const ClientConfig identity{files + "/hsm-ca.pem", files + "/client-cert.pem", files + "/client-key.pem"};
  for (std::uint16_t port : ports) {
    auto client = RawTlsClient::connect(port, identity);
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->write(build_request({.msg_type = 3, .inconnid = port})));
    auto reply = client->read_packet();
    ASSERT_TRUE(reply);
    EXPECT_EQ(id_of(*reply), port);
  }

  ASSERT_EQ(::kill(child, SIGTERM), 0);
  const auto status = quillon::testing::wait_for_child(child, kPatience);
  ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the program";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::fclose(lines);
  EXPECT_TRUE(std::filesystem::exists(trace));
}

bool accepts_on(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// As HSMs of one cluster do, each HSM can listen on an address of its own with
// one port for all, which is what a configuration written by `configure` names.
TEST(ProgramTest, EachHsmOnItsOwnAddress) {
  TempDir dir;
  SimulatorOptions options;
  options.hsm_count = 3;
  options.files_dir = dir.path() / "pki";
  options.address = "127.0.0.2";
  options.address_per_hsm = true;
  options.trace_name = quillon::testing::current_test_name();
  auto simulator = Simulator::start(options);
  ASSERT_TRUE(simulator) << simulator.error();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& hsm = (*simulator)->hsm(i);
    EXPECT_EQ(hsm.address(), "127.0.0." + std::to_string(2 + i));
    EXPECT_TRUE(accepts_on(hsm.address(), hsm.port())) << hsm.address();
  }
  (*simulator)->stop();

  options.hsm_count = 2;
  options.files_dir = dir.path() / "pki2";
  options.address = "255.255.255.255";
  auto past_the_end = Simulator::start(options);
  ASSERT_FALSE(past_the_end);
  EXPECT_EQ(past_the_end.error(), "2 HSM addresses from 255.255.255.255 do not all exist");
}

// Its standard output and error, and its exit status (-1 when it did not
// end by itself); `prefix` comes before the command, which it must run.
std::pair<int, std::string> run_program(const std::string& args, const std::string& prefix = "") {
  const std::string command =
      prefix + " timeout -s KILL 60 " + std::string(HSM_SIMULATOR_PROGRAM) + " " + args + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class TakenAddressTest : public SimulatorTest {};

// Whether a socket with SO_REUSEPORT, as servers that spread connections over
// workers set it, may bind beside the listener on 127.0.0.1 `port`.
bool shares_with_reuseport(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A second simulator on the address and port of a running one would share its
// connections with it, and a client would meet HSMs of two PKIs: it is
// refused before it serves anything, while the first listens, while it is
// down (its placeholder holds the port) and once it is back; nor does a
// listener share its port with another program's socket.
TEST_F(TakenAddressTest, ASecondSimulatorOnAHeldAddressAndPortIsRefused) {
  start(1);
  const std::uint16_t port = sim_->hsm(0).port();
  // A link closed before the outage and one open across it, both on the
  // HSM's port: the placeholder holds the port beside them.
  {
    auto closed = connect(0);
    ASSERT_TRUE(closed.write(build_request({.msg_type = 3, .inconnid = 1})));
    ASSERT_TRUE(closed.read_packet());
  }
  auto open = connect(0);
  ASSERT_TRUE(open.write(build_request({.msg_type = 3, .inconnid = 2})));
  ASSERT_TRUE(open.read_packet());
  const std::string args =
      "--hsms 1 --dir " + (dir_.path() / "second").string() + " --port-base " + std::to_string(port);
  const std::string refusal =
      "hsm-simulator: HSM 0: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n";
  // The first outage closes the open link from the HSM's side, whose socket
  // then lingers on the port, closing, through the second.
  for (const std::string phase : {"listening", "down", "back", "down again", "back again"}) {
    const bool down = phase.starts_with("down");
    if (down) sim_->hsm(0).go_down();
    if (phase.starts_with("back")) {
      ASSERT_EQ(sim_->hsm(0).come_back(), "");
    }
    const auto [status, output] = run_program(args);
    EXPECT_EQ(status, 1) << phase;
    EXPECT_EQ(output, refusal) << phase;
    // Only the outage's placeholder shares the port.
    if (!down) {
      EXPECT_FALSE(shares_with_reuseport(port)) << phase;
    }
  }
  // And the first one still serves all the connections.
  for (int i = 0; i < 4; ++i) {
    auto client = connect(0);
    ASSERT_TRUE(client.write(build_request({.msg_type = 3, .inconnid = 7})));
    auto reply = client.read_packet();
    ASSERT_TRUE(reply);
    EXPECT_EQ(id_of(*reply), 7u);
  }
}

class RefusedStartTest : public SimulatorTest {};

// A command prefix that runs its command with `dir` read-only, for root as
// for anyone: a read-only bind mount of it in a mount namespace of the
// command's own.
std::string with_read_only(const std::filesystem::path& dir) {
  const std::string mount_namespace = ::geteuid() == 0 ? "unshare -m" : "unshare --user --map-root-user -m";
  const std::string at = dir.string();
  return mount_namespace + " sh -c 'mount --bind " + at + " " + at + " && mount -o remount,bind,ro " + at +
         " && exec \"$@\"' read-only";
}

// A start refused for what it cannot write, on the directory a running
// simulator serves, its trace among its files as in the README's recipe:
// the refusal says why, ends with status 1 and announces no HSM, and the
// directory holds what it held, byte for byte, with nothing added, so the
// running simulator's clients still connect with its files.
TEST_F(RefusedStartTest, AStartRefusedForWhatItCannotWriteChangesNothingInTheServedDirectory) {
  const auto served = dir_.path();
  start(1, served / "trace.txt");
  {
    auto client = connect(0);
    exchange(client, {.msg_type = 3, .inconnid = 1});
  }
  const auto before = snapshot_of(served);
  ASSERT_FALSE(before.at("trace.txt").empty());

  const std::string d = served.string();
  const struct {
    const char* name;
    bool read_only;
    std::string environment;  // VARIABLE=VALUE of the start's own
    std::string args;
    std::string refusal;
  } cases[] = {
      {"a trace it cannot open", false, "", "--hsms 1 --dir " + d + " --trace " + d + "/hsm-ca.pem/trace.txt",
       "hsm-simulator: cannot open trace file " + d + "/hsm-ca.pem/trace.txt: Not a directory\n"},
      // The trace it opens first is the running simulator's, which it must
      // not empty, or one it made, which it must remove.
      {"a second trace it cannot open, after the running one's", false,
       std::string(kTraceDirVariable) + "=" + d + "/hsm-ca.pem/traces",
       "--hsms 1 --dir " + d + " --trace " + d + "/trace.txt",
       "hsm-simulator: cannot open trace file " + d + "/hsm-ca.pem/traces/hsm-simulator.trace: Not a directory\n"},
      {"a second trace it cannot open, after one it made", false,
       std::string(kTraceDirVariable) + "=" + d + "/hsm-ca.pem/traces",
       "--hsms 1 --dir " + d + " --trace " + d + "/new-trace.txt",
       "hsm-simulator: cannot open trace file " + d + "/hsm-ca.pem/traces/hsm-simulator.trace: Not a directory\n"},
      // Refused once it made the three: none of them is left.
      {"a trace it cannot open, after the nested directories it made", false, "",
       "--hsms 1 --dir " + d + "/a/b/c --trace " + d + "/hsm-ca.pem/trace.txt",
       "hsm-simulator: cannot open trace file " + d + "/hsm-ca.pem/trace.txt: Not a directory\n"},
      {"a directory it cannot write", true, "", "--hsms 1 --dir " + d + " --trace " + d + "/trace.txt",
       "hsm-simulator: cannot write " + d + "/hsm-ca.pem: Read-only file system\n"},
      {"a directory it cannot make", true, "", "--hsms 1 --dir " + d + "/pki",
       "hsm-simulator: cannot create " + d + "/pki: Read-only file system\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prefix = "env " + c.environment;
    if (c.read_only) {
      prefix += " " + with_read_only(served);
      const std::string probe = prefix + " true 2>&1";
      if (std::system(probe.c_str()) != 0) {
        QUILLON_ORACLE_MISSING() << "a read-only bind mount in a mount namespace of its own (" << prefix << ")";
      }
    }
    const auto [status, output] = run_program(c.args, prefix);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, c.refusal);
    EXPECT_EQ(changes_between(before, snapshot_of(served)), "");
  }
  auto client = connect(0);
  EXPECT_EQ(id_of(exchange(client, {.msg_type = 3, .inconnid = 2})), 2u);
}

TEST(ProgramTest, RejectsBadArguments) {
  for (const char* args : {"--hsms 0 --dir /tmp/x", "--dir /tmp/x", "--hsms 2", "--hsms 2 --dir /tmp/x --bogus 1",
                           "--hsms 2 --dir /tmp/x --port-base 70000", "--hsms 2 --dir /tmp/x --parent x"}) {
    // GCC 12 misreads the strings joined here as copies past their objects (a false positive).
    QUILLON_GCC_ACCESS_WARNINGS_OFF
    const std::string command = std::string(HSM_SIMULATOR_PROGRAM) + " " + args + " >/dev/null 2>&1";
    QUILLON_GCC_ACCESS_WARNINGS_ON
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
  // A parent that is not (or no longer) its parent: it would never be told
  // that the parent ended, so it does not start (one that did would run
  // until `timeout` killed it).
  TempDir dir;
  const std::string orphaned = "timeout -s KILL 60 " + std::string(HSM_SIMULATOR_PROGRAM) + " --hsms 1 --dir " +
                               (dir.path() / "pki").string() + " --parent 1 >/dev/null 2>&1";
  const int status = std::system(orphaned.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// The program started with `--control`, as a host's test drives it: the
// control socket, and the port of each HSM from the lines it printed.
class ControlledProgram {
 public:
  explicit ControlledProgram(const TempDir& dir)
      : files_((dir.path() / "pki").string()), socket_((dir.path() / "control.sock").string()) {}

  void start() {
    program_.emplace(HSM_SIMULATOR_PROGRAM, 2, std::vector<std::string>{"--dir", files_, "--control", socket_});
    ASSERT_TRUE(program_->started()) << program_->start_failure();
  }

  // Stops the program on SIGTERM: its wait status, none when it did not end.
  std::optional<int> stop() { return program_->stop(kPatience); }

  std::uint16_t port(std::size_t hsm) const { return static_cast<std::uint16_t>(program_->port(hsm)); }
  const std::string& socket_path() const { return socket_; }
  ClientConfig identity() const {
    return {files_ + "/hsm-ca.pem", files_ + "/client-cert.pem", files_ + "/client-key.pem"};
  }

 private:
  std::string files_;
  std::string socket_;
  std::optional<quillon::testing::SimulatorProgram> program_;
};

bool exited_cleanly(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// One connection to the control socket.
class ControlClient {
 public:
  explicit ControlClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  // Sends the bytes as they are, then reads one answer line (without its
  // line feed); empty when none came, or the control closed the connection.
  std::string send(std::string_view bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return {};
    return read_line();
  }
  std::string command(std::string_view line) { return send(std::string(line) + "\n"); }

  // Sends `bytes` over and over, without reading, until the socket takes no
  // more now; the bytes sent.
  std::size_t send_until_full(std::string_view bytes) {
    std::size_t sent = 0;
    for (;;) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return sent;
      sent += static_cast<std::size_t>(n);
    }
  }

  // True once the control has closed the connection, read or not.
  bool closed_by_the_control() {
    pollfd polled{fd_, POLLRDHUP, 0};
    return ::poll(&polled, 1, static_cast<int>(kPatience.count())) == 1 &&
           (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  std::string read_line() {
    std::string line;
    pollfd polled{fd_, POLLIN, 0};
    char c = 0;
    while (::poll(&polled, 1, static_cast<int>(kPatience.count())) == 1 && ::read(fd_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A keep-alive on a new link: the reply and how long it took from the
// request (the link's set-up not counted), or why none came within `timeout`.
struct Answered {
  RawPacket reply;
  std::chrono::steady_clock::duration took;
};
std::expected<Answered, ReadError> keep_alive(std::uint16_t port, const ClientConfig& identity,
                                              std::chrono::milliseconds timeout = kPatience) {
  auto client = RawTlsClient::connect(port, identity);
  if (!client) return std::unexpected(ReadError::Broken);
  const auto sent = std::chrono::steady_clock::now();
  if (!client->write(build_request({.msg_type = 3, .inconnid = 7}))) return std::unexpected(ReadError::Broken);
  auto reply = client->read_packet(timeout);
  if (!reply) return std::unexpected(reply.error());
  return Answered{std::move(*reply), std::chrono::steady_clock::now() - sent};
}

TEST(ProgramTest, ControlSocketRefusesMalformedCommands) {
  TempDir dir;
  ControlledProgram program(dir);
  ASSERT_NO_FATAL_FAILURE(program.start());
  struct stat info {};
  ASSERT_EQ(::stat(program.socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "anyone who may connect may take the cluster down";

  ControlClient control(program.socket_path());
  ASSERT_TRUE(control.connected());
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"", "error: empty command"},
      {"reboot 1", "error: unknown command 'reboot' (down, up, stall, slow)"},
      {"down", "error: usage: down HSM"},
      {"down 1 2", "error: usage: down HSM"},
      {"down 2", "error: no HSM 2 (the cluster has 2)"},
      {"down -1", "error: '-1' is no HSM index"},
      {"stall x", "error: 'x' is no HSM index"},
      {"slow 1", "error: usage: slow HSM MILLISECONDS [EVERY]"},
      {"slow 1 300 0", "error: '0' is no count of replies (1 to 1000)"},
      {"slow 1 300 2 2", "error: usage: slow HSM MILLISECONDS [EVERY]"},
      {"slow 1 fast", "error: 'fast' is no delay in milliseconds (0 to 600000)"},
      {"slow 1 600001", "error: '600001' is no delay in milliseconds (0 to 600000)"},
      {"slow-phases 1 100 250", "error: usage: slow-phases HSM MILLISECONDS LATE_MS ON_TIME_MS"},
      {"slow-phases 1 100 0 250", "error: '0' is no phase in milliseconds (1 to 600000)"},
      {"slow-phases 1 100 250 600001", "error: '600001' is no phase in milliseconds (1 to 600000)"},
      {"slow-phases 1 late 250 250", "error: 'late' is no delay in milliseconds (0 to 600000)"},
      {"DOWN 1", "error: unknown command 'DOWN' (down, up, stall, slow)"},
  };
  for (const auto& c : cases) EXPECT_EQ(control.command(c.line), c.answer) << "'" << c.line << "'";
  // A refused command changes nothing and leaves the connection usable.
  EXPECT_TRUE(keep_alive(program.port(0), program.identity()).has_value());
  EXPECT_EQ(control.send("up 1\r\nup 0\n"), "ok") << "a CRLF line is one command";
  EXPECT_EQ(control.read_line(), "ok") << "two lines in one write are two commands";

  // A line that never ends is answered once and dropped; others still get through.
  EXPECT_EQ(control.send(std::string(300, 'x')), "error: line longer than 256 bytes");
  EXPECT_EQ(control.read_line(), "");
  // So is a long line whose end comes in the same write: it is not run.
  ControlClient whole(program.socket_path());
  ASSERT_TRUE(whole.connected());
  EXPECT_EQ(whole.command("down 0" + std::string(300, ' ')), "error: line longer than 256 bytes");
  EXPECT_EQ(whole.read_line(), "");
  EXPECT_TRUE(keep_alive(program.port(0), program.identity()).has_value()) << "the long line was run";
  ControlClient again(program.socket_path());
  ASSERT_TRUE(again.connected());
  EXPECT_EQ(again.command("up 0"), "ok");

  EXPECT_TRUE(exited_cleanly(program.stop()));
  EXPECT_FALSE(std::filesystem::exists(program.socket_path())) << "the socket file outlived the program";
}

TEST(ProgramTest, ControlTakesAnHsmDownStallsAndSlowsItAndBringsItBack) {
  using namespace std::chrono;
  TempDir dir;
  ControlledProgram program(dir);
  ASSERT_NO_FATAL_FAILURE(program.start());
  const auto identity = program.identity();
  ControlClient control(program.socket_path());
  ASSERT_TRUE(control.connected());
  // A second client beside the first: a test's load and its faults may come from two places.
  ControlClient other(program.socket_path());
  ASSERT_TRUE(other.connected());

  auto open_link = RawTlsClient::connect(program.port(1), identity);
  ASSERT_TRUE(open_link) << open_link.error();
  ASSERT_EQ(control.command("down 1"), "ok");
  EXPECT_FALSE(accepts_on("127.0.0.1", program.port(1))) << "a downed HSM must refuse connections";
  auto dropped = open_link->read_packet(milliseconds(2000));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_NE(dropped.error(), ReadError::Timeout) << "a downed HSM must drop its open links";
  EXPECT_TRUE(keep_alive(program.port(0), identity).has_value()) << "the other HSM must go on";
  EXPECT_EQ(other.command("down 1"), "ok") << "taking a downed HSM down again is no error";
  ASSERT_EQ(other.command("up 1"), "ok");
  auto back = keep_alive(program.port(1), identity);
  ASSERT_TRUE(back.has_value()) << "the HSM must listen on its port again";
  EXPECT_EQ(id_of(back->reply), 7u);

  // A stalled HSM takes connections and requests but answers none; up ends it.
  ASSERT_EQ(control.command("stall 0"), "ok");
  // A reply that must never come is waited for a while, not for ever: a
  // stalled HSM passes whatever the machine's load, and the bound only decides
  // how soon a stall that answers after all is caught.
  auto stalled = keep_alive(program.port(0), identity, milliseconds(500));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), ReadError::Timeout);
  EXPECT_TRUE(keep_alive(program.port(1), identity).has_value()) << "a stall is one HSM's";
  ASSERT_EQ(control.command("up 0"), "ok");
  EXPECT_TRUE(keep_alive(program.port(0), identity).has_value()) << "up must lift the stall";

  // A slow HSM answers every request that much later. The delay is long
  // enough that a busy machine's own slowness cannot pass for it.
  constexpr auto kSlow = milliseconds(3000);
  ASSERT_EQ(control.command("slow 1 3000"), "ok");
  auto slow = keep_alive(program.port(1), identity);
  ASSERT_TRUE(slow.has_value());
  EXPECT_GE(slow->took, kSlow);
  // In phases: the first is late (for ten minutes, so the reply falls in it
  // whatever the load), and a plain delay of 0 ends them.
  ASSERT_EQ(control.command("slow-phases 1 3000 600000 1"), "ok");
  auto phased = keep_alive(program.port(1), identity);
  ASSERT_TRUE(phased.has_value());
  EXPECT_GE(phased->took, kSlow);
  ASSERT_EQ(control.command("slow 1 0"), "ok");
  auto lifted = keep_alive(program.port(1), identity);
  ASSERT_TRUE(lifted.has_value());
  EXPECT_LT(lifted->took, kSlow) << "slow 1 0 must end the phases";
  ASSERT_EQ(control.command("slow 1 3000"), "ok");
  // Only up lifts a stall: a new delay keeps it.
  ASSERT_EQ(control.command("stall 1"), "ok");
  ASSERT_EQ(control.command("slow 1 0"), "ok");
  auto still = keep_alive(program.port(1), identity, milliseconds(500));
  ASSERT_FALSE(still.has_value());
  EXPECT_EQ(still.error(), ReadError::Timeout) << "a new delay must not lift a stall";
  ASSERT_EQ(control.command("slow 1 3000"), "ok");
  ASSERT_EQ(control.command("up 1"), "ok");
  auto healthy = keep_alive(program.port(1), identity);
  ASSERT_TRUE(healthy.has_value());
  EXPECT_LT(healthy->took, kSlow) << "up must lift the delay";
}

// A client that sends and never reads its answers holds up neither the other
// clients nor the program's stop: once its answers pile up, it is dropped.
TEST(ProgramTest, AControlClientThatDoesNotReadIsDroppedAndHoldsUpNoOne) {
  TempDir dir;
  ControlledProgram program(dir);
  ASSERT_NO_FATAL_FAILURE(program.start());
  ControlClient idle(program.socket_path());
  ASSERT_TRUE(idle.connected());
  // Every two-byte line draws a 50-byte answer, so what the socket takes at
  // once asks for many socket buffers' worth of answers.
  std::string lines;
  for (int i = 0; i < 4096; ++i) lines += "x\n";
  EXPECT_GT(idle.send_until_full(lines), 0u);

  ControlClient other(program.socket_path());
  ASSERT_TRUE(other.connected());
  EXPECT_EQ(other.command("up 0"), "ok") << "a client that does not read held the others up";
  EXPECT_TRUE(idle.closed_by_the_control()) << "a client that does not read was not dropped";
  EXPECT_TRUE(exited_cleanly(program.stop())) << "SIGTERM did not end the program";
}

// A test killed at its time limit runs no destructor: the simulator it
// started ends with it all the same.
TEST(ProgramTest, EndsWithTheProcessThatStartedIt) {
  TempDir dir;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(report[0]);
    // Never destroyed: the process is killed, as the test runner kills a test.
    auto* program =
        new quillon::testing::SimulatorProgram(HSM_SIMULATOR_PROGRAM, 1, {"--dir", (dir.path() / "pki").string()});
    const pid_t simulator = program->started() ? program->pid() : -1;
    if (::write(report[1], &simulator, sizeof simulator) != sizeof simulator) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t simulator = -1;
  const bool reported = ::read(report[0], &simulator, sizeof simulator) == sizeof simulator;
  ::close(report[0]);
  // While the test process lives, its simulator cannot be reaped, so the pid
  // is still the simulator's.
  const int ended = reported && simulator > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, simulator, 0)) : -1;
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  ASSERT_TRUE(reported && simulator > 0) << "the simulator did not start";
  ASSERT_GE(ended, 0) << std::strerror(errno);

  pollfd polled{ended, POLLIN, 0};
  const bool gone = ::poll(&polled, 1, static_cast<int>(kPatience.count())) == 1;
  if (!gone) ::kill(simulator, SIGKILL);
  ::close(ended);
  EXPECT_TRUE(gone) << "the simulator outlived the process that started it";
}

// The shapes a real network makes, each for the next replies of one HSM:
// several in one segment, one in pieces, one with the HSM's close_notify or
// a packet of its own behind it.
TEST(ProgramTest, ControlWritesTheNextRepliesInTheShapesOfARealNetwork) {
  TempDir dir;
  ControlledProgram program(dir);
  ASSERT_NO_FATAL_FAILURE(program.start());
  ControlClient control(program.socket_path());
  ASSERT_TRUE(control.connected());
  const struct {
    const char* line;
    const char* answer;
  } refused[] = {
      {"together 0", "error: usage: together HSM COUNT"},
      {"together 0 1", "error: '1' is no count of replies (2 to 64)"},
      {"together 0 65", "error: '65' is no count of replies (2 to 64)"},
      {"together 2 2", "error: no HSM 2 (the cluster has 2)"},
      {"split 0 slowly", "error: 'slowly' is no pause in milliseconds (0 to 60000)"},
      {"split 0 1 2", "error: usage: split HSM [MILLISECONDS]"},
      {"close-behind", "error: usage: close-behind HSM"},
      {"own-behind 0 1", "error: usage: own-behind HSM"},
  };
  for (const auto& c : refused) EXPECT_EQ(control.command(c.line), c.answer) << "'" << c.line << "'";

  auto client = RawTlsClient::connect(program.port(0), program.identity());
  ASSERT_TRUE(client) << client.error();
  const auto ask = [&](std::uint64_t id) { return client->write(build_request({.msg_type = 3, .inconnid = id})); };
  // Held until the second is made, then both in one write.
  ASSERT_EQ(control.command("together 0 2"), "ok");
  ASSERT_TRUE(ask(7));
  // Waited for a while, not for ever: the bound only decides how soon a
  // reply that went out alone is caught.
  auto alone = client->read_packet(500ms);
  ASSERT_FALSE(alone.has_value()) << "the first of two replies went out alone";
  EXPECT_EQ(alone.error(), ReadError::Timeout);
  ASSERT_TRUE(ask(8));
  for (std::uint64_t id : {7u, 8u}) {
    auto reply = client->read_packet();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(id_of(*reply), id);
  }
  // In pieces, whole once read.
  ASSERT_EQ(control.command("split 0 5"), "ok");
  ASSERT_TRUE(ask(9));
  auto pieces = client->read_packet();
  ASSERT_TRUE(pieces.has_value());
  EXPECT_EQ(id_of(*pieces), 9u);
  // A packet of the HSM's own behind the reply: the cluster's information.
  ASSERT_EQ(control.command("own-behind 0"), "ok");
  ASSERT_TRUE(ask(10));
  auto answered = client->read_packet();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(id_of(*answered), 10u);
  auto own = client->read_packet();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->header[48], 85) << "the HSM's own packet is its cluster information";
  // The close_notify behind the reply ends the session cleanly.
  ASSERT_EQ(control.command("close-behind 0"), "ok");
  ASSERT_TRUE(ask(11));
  auto last = client->read_packet();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(id_of(*last), 11u);
  auto after = client->read_packet();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), ReadError::Closed);
}

// The SHA-256 of `bytes` in lowercase hex, with the system's OpenSSL.
std::string sha256_hex(const objects::Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// `keys I` lists what hosts left on HSM I, for a test to check key by key
// against their key files: each live private key with the hash of its public
// key, so that another key under a handle does not pass for it; no public
// key, nor one deleted (tombstoned). A list far past the 64 KiB of answers a
// client may leave unread arrives whole, and the client is served after it.
TEST(ProgramTest, ControlListsAnHsmsLivePrivateKeysWithTheHashOfEachPublicKey) {
  TempDir dir;
  SimulatorOptions options;
  options.hsm_count = 2;
  options.files_dir = dir.path() / "pki";
  options.trace_name = quillon::testing::current_test_name();
  auto simulator = Simulator::start(options);
  ASSERT_TRUE(simulator) << simulator.error();
  const auto kept = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  const auto other = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  const auto put = [&](std::size_t hsm, std::uint64_t handle, std::uint32_t object_class,
                       const objects::Bytes& material, bool tombstoned = false) {
    (*simulator)->hsm(hsm).device().with_state([&](DeviceState& state) {
      objects::KeyObject key;
      key.object_class = object_class;
      key.key_type = objects::kEc;
      key.material = material;
      key.tombstoned = tombstoned;
      objects::store_of(state).insert(std::move(key), handle, true);
    });
  };
  put(0, 768, objects::kPrivateKey, kept.private_key);
  put(0, 769, objects::kPublicKey, kept.public_key);
  put(0, 1024, objects::kPrivateKey, other.private_key, true);
  // HSM 1 holds another key under 768, and so many keys that their list
  // (420 KB) is past the 64 KiB and what a socket of the default size
  // (212,992 bytes here) takes at once.
  put(1, 768, objects::kPrivateKey, other.private_key);
  constexpr std::uint64_t kMany = 6000;
  for (std::uint64_t i = 0; i < kMany; ++i) put(1, 4096 + i, objects::kPrivateKey, kept.private_key);

  const auto socket = dir.path() / "control.sock";
  auto control = Control::open(**simulator, socket);
  ASSERT_TRUE(control) << control.error();
  (*control)->serve();
  ControlClient client(socket.string());
  ASSERT_TRUE(client.connected());
  const std::string kept_hash = sha256_hex(kept.public_key);
  ASSERT_EQ(kept_hash.size(), 64u);
  EXPECT_EQ(client.command("keys 0"), "ok 768:" + kept_hash);
  std::string expected = "ok 768:" + sha256_hex(other.public_key);
  for (std::uint64_t i = 0; i < kMany; ++i) expected += fmt::format(" {}:{}", 4096 + i, kept_hash);
  const std::string listed = client.command("keys 1");
  EXPECT_EQ(listed.size(), expected.size()) << "HSM 1's list, " << expected.size() << " bytes, came cut";
  EXPECT_TRUE(listed == expected) << listed.substr(0, 200);
  const struct {
    const char* line;
    const char* answer;
  } refused[] = {
      {"keys", "error: usage: keys HSM"},
      {"keys 0 1", "error: usage: keys HSM"},
      {"keys 2", "error: no HSM 2 (the cluster has 2)"},
      {"keys first", "error: 'first' is no HSM index"},
  };
  for (const auto& c : refused) EXPECT_EQ(client.command(c.line), c.answer) << "'" << c.line << "'";
}

}  // namespace
}  // namespace quillon::simulator::testing
