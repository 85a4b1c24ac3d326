// The hsm-simulator program: prints one machine-readable line per HSM, serves
// them, and stops cleanly on SIGTERM.

#include "simulator_fixture.hpp"

#include <signal.h>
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

TEST(ProgramTest, RejectsBadArguments) {
  for (const char* args : {"--hsms 0 --dir /tmp/x", "--dir /tmp/x", "--hsms 2", "--hsms 2 --dir /tmp/x --bogus 1",
                           "--hsms 2 --dir /tmp/x --port-base 70000"}) {
    const std::string command = std::string(HSM_SIMULATOR_PROGRAM) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
}  // namespace quillon::simulator::testing
