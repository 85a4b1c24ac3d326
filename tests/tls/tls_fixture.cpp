/*
 * Runs the outside half of the TLS tests: it creates the test certificates on first use, starts
 * `openssl s_server` as a child process and makes one HTTPS request to it. A server is ready once
 * its constructor returns, because that waits for the line naming the port. Setup problems are
 * thrown as exceptions, while TLS failures in the handshake or the request's write come back as
 * values a test can inspect.
 */
#include "tests/tls/tls_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// POSIX leaves this declaration to the program; passing it on gives the child the test's
// environment.
extern char** environ;

namespace quillon::tls::test {

namespace {

// A negative stdout_fd leaves the child's standard input and output as inherited. Otherwise output
// goes to that descriptor and input comes from /dev/null, so the child cannot take the test's own
// input.
pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value here, not errno. The argument pointers borrow from argv,
  // which outlives the call.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

const std::string& pki_dir() {
  // The static runs this once per process, even with several threads calling. If it throws, the
  // next call tries again.
  static const std::string dir = [] {
    std::string path = QUILLON_TLS_PKI_DIR;
    if (!std::filesystem::exists(path + "/done")) {
      pid_t pid = spawn({"bash", QUILLON_TLS_PKI_SCRIPT, path}, -1);
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("make_pki.sh failed");
    }
    return path;
  }();
  return dir;
}

std::string pki(const std::string& name) {
  return pki_dir() + "/" + name;
}

Child::Child(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = spawn(argv, fds[1]);
  // While the parent held this write end open, reading would never reach end of file, even after
  // the child had exited.
  close(fds[1]);
  out_ = fds[0];
}

Child::~Child() {
  if (pid_ > 0) {
    // The signal has to come first, since waiting on a server that runs until stopped would block.
    // The wait then reaps the process.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

// Lines before the match are discarded, and bytes after it stay buffered for the next call. A last
// line without a newline is not returned.
std::string Child::wait_for_line(const std::string& prefix) {
  for (;;) {
    auto end = buffered_.find('\n');
    while (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      if (line.rfind(prefix, 0) == 0) return line;
      end = buffered_.find('\n');
    }
    char chunk[512];
    ssize_t got = read(out_, chunk, sizeof(chunk));
    if (got <= 0) return "";
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

SServer::SServer(const std::vector<std::string>& options)
    : child_([&] {
        // Port 0 lets the kernel pick a free port, so servers running in parallel do not collide.
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-no_ticket"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
      }()) {
  std::string line = child_.wait_for_line("ACCEPT");
  auto colon = line.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("s_server did not start");
  port_ = std::atoi(line.c_str() + colon + 1);
}

int tcp_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return fd;
}

// The descriptor stays with this function, which closes it before each return.
std::expected<Exchange, TlsError> https_get(const ClientContext& context, int port, const std::string& host) {
  int fd = tcp_connect(port);
  auto connection = Connection::connect(context, fd, host);
  if (!connection) {
    close(fd);
    return std::unexpected(connection.error());
  }
  Exchange out{connection->version(), connection->cipher(), connection->group(), {}};
  // Under HTTP/1.0 the server closes after its answer, which is what ends the read loop.
  std::string request = "GET / HTTP/1.0\r\n\r\n";
  auto sent = connection->write({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
  if (!sent) {
    close(fd);
    return std::unexpected(sent.error());
  }
  std::vector<std::uint8_t> buffer(16384);
  for (;;) {
    auto got = connection->read(buffer);
    if (!got || *got == 0) break;
    out.response.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  close(fd);
  return out;
}

}  // namespace quillon::tls::test
