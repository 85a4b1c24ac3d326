// The hsm-simulator program: prints one machine-readable line per HSM, serves
// them, and stops cleanly on SIGTERM.

#include "support/gcc_access_warnings.hpp"
#include "tests/simulator/simulator_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(HSM_SIMULATOR_PROGRAM, "hsm-simulator", "--hsms", "2", "--dir", files.c_str(), "--trace", trace.c_str(),
            "--trace-name", trace_name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);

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
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

TEST(ProgramTest, RejectsBadArguments) {
  for (const char* args : {"--hsms 0 --dir /tmp/x", "--dir /tmp/x", "--hsms 2", "--hsms 2 --dir /tmp/x --bogus 1",
                           "--hsms 2 --dir /tmp/x --port-base 70000"}) {
    // GCC 12 misreads the strings joined here as copies past their objects (a false positive).
    QUILLON_GCC_ACCESS_WARNINGS_OFF
    const std::string command = std::string(HSM_SIMULATOR_PROGRAM) + " " + args + " >/dev/null 2>&1";
    QUILLON_GCC_ACCESS_WARNINGS_ON
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
}  // namespace quillon::simulator::testing
