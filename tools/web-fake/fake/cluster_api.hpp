#pragma once
// The cluster-management API on the web fake: DescribeClusters answered
// from a configurable set of clusters, with paging, the request signature
// checked with the fake's own verifier, and the service's error replies
// (each modeled exception, throttling, an unknown code, malformed and empty
// bodies) injected on demand. It reads the JSON request with its own code.

#include "fake/web_fake.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::webfake {

struct FakeHsm {
  std::string hsm_id;
  std::string ip;
  std::string state = "ACTIVE";
};

struct FakeCluster {
  std::string cluster_id;
  std::string state = "ACTIVE";
  std::vector<FakeHsm> hsms;
  // Written as "PreCoPassword" when set.
  std::optional<std::string> pre_co_password;
};

enum class ClusterApiFault {
  AccessDenied,      // 400, QuillonAccessDeniedException with a namespaced type
  InternalFailure,   // 500, QuillonInternalFailureException
  InvalidRequest,    // 400, QuillonInvalidRequestException
  ServiceException,  // 400, QuillonServiceException, code in the error-type header
  TagException,      // 400, QuillonTagException
  Throttling,        // 400, ThrottlingException
  UnknownCode,       // 400, a code no client models
  MalformedBody,     // 200, a body cut off inside the JSON
  EmptyBody,         // 200 with no body at all
  NotJson,           // 502 with an HTML page
};

struct ClusterApiOptions {
  // Access key id -> secret; empty: signatures are not checked.
  std::map<std::string, std::string, std::less<>> secrets;
  std::string region = "us-east-1";
  // The host the client addresses (for HTTP/2, which sends no Host header).
  std::string host;
  // Clusters per page when the request gives no MaxResults; 0: one page.
  std::size_t page_size = 0;
};

class ClusterApi {
 public:
  explicit ClusterApi(ClusterApiOptions options);
  void set_clusters(std::vector<FakeCluster> clusters);
  // The next requests (after the signature check) get these, in order.
  void push_fault(ClusterApiFault fault);
  // Why the last refused request was refused (empty: none was).
  std::string last_refusal() const;
  // Install with `WebFake::set_responder`; it shares this object's state.
  WebFake::Responder responder() const;

  // A reply to one request; exposed for the program and the tests.
  Reply answer(const RecordedRequest& request) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Reads a cluster API description ({"region", "credentials": {id: secret},
// "page_size", "clusters": [{"ClusterId", "State", "Hsms": [{"HsmId",
// "TevoIp", "State"}]}]}); empty text when it is valid, else why not.
std::string parse_cluster_api_spec(std::string_view text, ClusterApiOptions& options,
                                   std::vector<FakeCluster>& clusters);

}  // namespace quillon::webfake
