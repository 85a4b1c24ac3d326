#pragma once
// A web service on loopback for the web-service client's tests: HTTP/1.1
// and HTTP/2 over TLS with a generated test CA (or plain HTTP), scripted
// replies and faults. It shares no code with the client: it parses requests
// and frames replies with its own code, so a misreading on either side
// fails a test instead of being mirrored.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::webfake {

enum class Fault {
  None,
  StallBeforeHead,  // read the request, send nothing until released
  StallAfterHead,   // send the head, never the body until released
  TruncateBody,     // announce more body than is sent, then close
  ResetConnection,  // reset the connection instead of replying
  GoAway,           // HTTP/2: GOAWAY that excludes the request's stream
  RefusedStream,    // HTTP/2: reset the stream with REFUSED_STREAM
  CloseAfterReply,  // reply, then close the connection
};

struct Reply {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Fault fault = Fault::None;
  // Real time before the reply is sent (for the program; tests use stalls).
  std::chrono::milliseconds delay{0};
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string protocol;     // "h2" or "http/1.1"
  std::string server_name;  // the SNI the client sent, empty without one
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t connection_id = 0;

  const std::string* header(std::string_view name) const;
};

struct Options {
  bool tls = true;
  // The protocols offered in ALPN, in order of preference.
  std::vector<std::string> alpn = {"h2", "http/1.1"};
  // The names the server certificate carries.
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1"};
};

class WebFake {
 public:
  // Listens on 127.0.0.1 on a free port.
  static std::unique_ptr<WebFake> start(Options options = {});
  virtual ~WebFake() = default;

  virtual std::uint16_t port() const = 0;
  // "https://localhost:<port>" or "http://localhost:<port>".
  virtual std::string base_url() const = 0;
  // The PEM of the CA that issued the server certificate (one per process).
  virtual const std::string& ca_pem() const = 0;

  // Replies in order; when none is queued, the default reply.
  virtual void push_reply(Reply reply) = 0;
  virtual void set_default_reply(Reply reply) = 0;
  // A service that answers from the request itself, asked when no scripted
  // reply is queued; nothing from it falls to the default reply. It runs on
  // the fake's thread.
  using Responder = std::function<std::optional<Reply>(const RecordedRequest&)>;
  virtual void set_responder(Responder responder) = 0;
  // Ends every stall by closing its connection.
  virtual void release_stalls() = 0;

  virtual std::vector<RecordedRequest> requests() const = 0;
  // Blocks until `count` requests were received; false after a minute.
  virtual bool wait_for_requests(std::size_t count) const = 0;
  virtual std::size_t connections_accepted() const = 0;
  virtual std::size_t connections_closed() const = 0;
  virtual bool wait_for_closed(std::size_t count) const = 0;
};

}  // namespace quillon::webfake
