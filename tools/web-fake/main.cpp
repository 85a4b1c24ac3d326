// web-fake [--plain] [--http1-only] [--status N] [--body TEXT] [--ca-out FILE]
//          [--cluster-api FILE] [--help]
//
// Serves one scripted reply on loopback (every request gets it) and prints
//   url=<base url>
// then runs until SIGINT or SIGTERM. With --ca-out the test CA's PEM is
// written to FILE for clients to trust. With --cluster-api the cluster
// API answers DescribeClusters from the description in FILE (its format:
// parse_cluster_api_spec), checking request signatures when it lists
// credentials.

#include "fake/cluster_api.hpp"
#include "fake/web_fake.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: web-fake [--plain] [--http1-only] [--status N] [--body TEXT] [--ca-out FILE] [--cluster-api FILE]\n"
    "\n"
    "Serves HTTPS (or, with --plain, HTTP) on 127.0.0.1 at a free port and prints url=<base url>,\n"
    "then runs until SIGINT or SIGTERM.\n"
    "\n"
    "  --plain             plain HTTP instead of TLS\n"
    "  --http1-only        offer HTTP/1.1 alone in ALPN (no HTTP/2)\n"
    "  --status N          the status of the reply every request gets (default 200)\n"
    "  --body TEXT         the body of that reply\n"
    "  --ca-out FILE       write the test CA's certificate (PEM) to FILE, for clients to trust\n"
    "  --cluster-api FILE  answer DescribeClusters from the JSON description in FILE:\n"
    "                      {\"region\", \"credentials\": {id: secret}, \"page_size\",\n"
    "                       \"clusters\": [{\"ClusterId\", \"State\", \"Hsms\": [{\"HsmId\", \"TevoIp\", "
    "\"State\"}]}]}\n"
    "                      (region by default us-east-1; requests are signature-checked when it\n"
    "                      lists credentials)\n"
    "  --help              print this text and exit\n";

// The handler does nothing but set this flag, since volatile sig_atomic_t is a type that a signal
// handler may write portably; the wait loop at the end of main reads it.
volatile std::sig_atomic_t stop = 0;
void on_signal(int) {
  stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  quillon::webfake::Options options;
  quillon::webfake::Reply reply;
  std::string ca_out;
  std::string cluster_api_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the argument after the current option and advances the loop's own i, so the loop
    // doesn't read the value as an option. With "--status 404" at i = 1 it returns argv[2] and
    // leaves i at 2, and the loop goes on at 3. A value that starts with dashes is taken as it is:
    // "--body --plain" sets the body to "--plain".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--plain") {
      options.tls = false;
    } else if (arg == "--http1-only") {
      options.alpn = {"http/1.1"};
    } else if (arg == "--status") {
      const std::string text = value();
      unsigned status = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
      // from_chars stops at the first character that isn't a digit, so the end check turns down
      // "404x", which would otherwise pass as 404. Empty text, a sign or an overflow shows up in
      // ec. The upper bound also keeps the cast to 16 bits lossless.
      if (ec != std::errc() || end != text.data() + text.size() || status < 100 || status > 999) {
        std::fprintf(stderr, "web-fake: --status takes a status code from 100 to 999, not %s\n", text.c_str());
        return 2;
      }
      reply.status = static_cast<std::uint16_t>(status);
    } else if (arg == "--body") {
      reply.body = value();
    } else if (arg == "--ca-out") {
      ca_out = value();
    } else if (arg == "--cluster-api") {
      cluster_api_file = value();
    } else {
      std::fprintf(stderr, "web-fake: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  quillon::webfake::ClusterApiOptions api_options;
  std::vector<quillon::webfake::FakeCluster> clusters;
  if (!cluster_api_file.empty()) {
    std::ifstream in(cluster_api_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading through istreambuf_iterator leaves the stream's state flags alone, so reaching the
    // end of the file doesn't trip this test, while a failed open does.
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", cluster_api_file.c_str());
      return 2;
    }
    // An empty string means success. The description is parsed before the service starts, so a bad
    // one exits with 2 and no url= line is printed.
    if (std::string why = quillon::webfake::parse_cluster_api_spec(text, api_options, clusters); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 2;
    }
  }
  auto fake = quillon::webfake::WebFake::start(options);
  // Nothing is ever queued here, so this reply serves every request, or with --cluster-api those
  // the responder returns nothing for.
  fake->set_default_reply(reply);
  std::optional<quillon::webfake::ClusterApi> api;
  if (!cluster_api_file.empty()) {
    // The port is known only once the service is listening, so the API is built after start.
    api_options.host = "localhost:" + std::to_string(fake->port());
    api.emplace(api_options);
    api->set_clusters(std::move(clusters));
    fake->set_responder(api->responder());
  }
  if (!ca_out.empty()) std::ofstream(ca_out) << fake->ca_pem();
  std::printf("url=%s\n", fake->base_url().c_str());
  // Stdout into a pipe is usually block-buffered, and the process now waits; without the flush a
  // parent reading the pipe wouldn't see the url.
  std::fflush(stdout);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // With an empty mask no signal is blocked during the wait, so SIGINT and SIGTERM can both end
  // it.
  sigset_t none;
  sigemptyset(&none);
  while (stop == 0) sigsuspend(&none);
  return 0;
}
