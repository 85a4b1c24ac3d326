/*
 * Answers DescribeClusters requests from a list of clusters held in memory. ClusterApi::answer
 * takes a request through fixed stages: operation and content type, signature, queued fault, JSON
 * body, filters, then paging; the first stage that objects decides the reply. The clusters, faults
 * and last refusal live in one State behind a mutex, shared by copies of ClusterApi and by the
 * responders made from them. parse_cluster_api_spec stands apart from this and fills options and
 * clusters from a JSON description.
 */
#include "fake/cluster_api.hpp"

#include "fake/request_signature.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <mutex>

namespace quillon::webfake {

using nlohmann::json;

// The options are written only by the ClusterApi constructor; the other members change later and
// are touched only with the mutex held.
struct ClusterApi::State {
  ClusterApiOptions options;
  mutable std::mutex mutex;
  std::vector<FakeCluster> clusters;
  std::deque<ClusterApiFault> faults;
  std::string last_refusal;
  std::size_t served = 0;
};

namespace {

Reply json_reply(std::uint16_t status, const json& body, std::size_t request_number) {
  Reply r;
  r.status = status;
  r.headers = {{"content-type", "application/x-oxq-json-1.1"},
               {"x-oxqn-requestid", "fake-request-" + std::to_string(request_number)}};
  r.body = body.dump();
  return r;
}

Reply error_reply(std::uint16_t status, std::string type, std::string message, std::size_t n) {
  return json_reply(status, json{{"__type", std::move(type)}, {"message", std::move(message)}}, n);
}

Reply fault_reply(ClusterApiFault fault, std::size_t n) {
  switch (fault) {
    case ClusterApiFault::AccessDenied:
      return error_reply(400, "com.tessel#QuillonAccessDeniedException", "The caller may not describe clusters.", n);
    case ClusterApiFault::InternalFailure:
      return error_reply(500, "QuillonInternalFailureException", "The service failed internally.", n);
    case ClusterApiFault::InvalidRequest:
      return error_reply(400, "QuillonInvalidRequestException", "The request was not valid.", n);
    // The error code travels only in the header, followed by a colon and a URL, and the body has
    // "Message" but no "__type". A client must therefore read the header and cut the code off at
    // the colon.
    case ClusterApiFault::ServiceException: {
      Reply r = json_reply(400, json{{"Message", "The service refused the request."}}, n);
      r.headers.emplace_back("x-oxqn-errortype", "QuillonServiceException:http://internal.test/");
      return r;
    }
    case ClusterApiFault::TagException: return error_reply(400, "QuillonTagException", "A tag was not valid.", n);
    case ClusterApiFault::Throttling: return error_reply(400, "ThrottlingException", "Rate exceeded", n);
    case ClusterApiFault::UnknownCode: return error_reply(400, "QuillonBrandNewException", "Something new.", n);
    case ClusterApiFault::MalformedBody: {
      // Built as a normal success first, so the status and headers look right and only the body is
      // broken.
      Reply r = json_reply(200, json::object(), n);
      r.body = R"({"Clusters": [{"ClusterId": "clu)";
      return r;
    }
    case ClusterApiFault::EmptyBody: {
      Reply r = json_reply(200, json::object(), n);
      r.body.clear();
      return r;
    }
    case ClusterApiFault::NotJson: {
      // Built without json_reply, so it carries neither the JSON content type nor a request id,
      // like a page from a proxy in between.
      Reply r;
      r.status = 502;
      r.headers = {{"content-type", "text/html"}};
      r.body = "<html><body>Bad Gateway</body></html>";
      return r;
    }
  }
  // Reached only for a value that is none of the enumerators.
  return error_reply(500, "QuillonInternalFailureException", "unknown fault", n);
}

json cluster_json(const FakeCluster& c) {
  json hsms = json::array();
  for (const auto& h : c.hsms) {
    hsms.push_back({{"HsmId", h.hsm_id},
                    {"ClusterId", c.cluster_id},
                    {"TevoIp", h.ip},
                    {"State", h.state},
                    {"AvailabilityZone", "zone-a"}});
  }
  json out{{"ClusterId", c.cluster_id},
           {"State", c.state},
           {"Hsms", std::move(hsms)},
           {"HsmType", "hsm2m.medium"},
           {"CreateTimestamp", 1.7e9}};
  if (c.pre_co_password) out["PreCoPassword"] = *c.pre_co_password;
  return out;
}

// The filters of the request, or why they cannot be read.
std::optional<std::string> read_filters(const json& body, std::map<std::string, std::vector<std::string>>& filters) {
  if (!body.contains("Filters")) return std::nullopt;
  const json& f = body["Filters"];
  if (!f.is_object()) return "Filters must be an object.";
  for (const auto& [name, values] : f.items()) {
    if (!values.is_array()) return "Filter " + name + " must be a list.";
    // The entry is created even when the list is empty, so a known filter with no values stays in
    // the map and matches no cluster.
    auto& into = filters[name];
    for (const auto& v : values) {
      if (!v.is_string()) return "Filter values must be strings.";
      into.push_back(v.get<std::string>());
    }
  }
  return std::nullopt;
}

// Values within one filter are alternatives, while the filters must all hold: clusterIds [a, b]
// with states [ACTIVE] selects a and b only where they are ACTIVE. Filters with other names are
// ignored, and no filters at all selects everything.
bool matches(const FakeCluster& c, const std::map<std::string, std::vector<std::string>>& filters) {
  for (const auto& [name, values] : filters) {
    const std::string& field = name == "clusterIds" ? c.cluster_id : name == "states" ? c.state : std::string();
    if (name != "clusterIds" && name != "states") continue;
    if (std::find(values.begin(), values.end(), field) == values.end()) return false;
  }
  return true;
}

}  // namespace

ClusterApi::ClusterApi(ClusterApiOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

void ClusterApi::set_clusters(std::vector<FakeCluster> clusters) {
  std::lock_guard lock(state_->mutex);
  state_->clusters = std::move(clusters);
}

void ClusterApi::push_fault(ClusterApiFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(fault);
}

std::string ClusterApi::last_refusal() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_refusal;
}

WebFake::Responder ClusterApi::responder() const {
  // The lambda keeps a copy that shares the State, so the responder may outlive this object and
  // still sees later set_clusters and push_fault calls.
  ClusterApi self = *this;
  return [self](const RecordedRequest& request) -> std::optional<Reply> { return self.answer(request); };
}

Reply ClusterApi::answer(const RecordedRequest& request) const {
  // Held for the whole answer: the page is built from pointers into the cluster list, which
  // set_clusters would otherwise replace underneath it.
  std::lock_guard lock(state_->mutex);
  // Counted before any check, so refused requests use up a number for their request id as well.
  const std::size_t n = ++state_->served;
  // Runs with the mutex already held, so it writes the reason directly. A later success does not
  // clear that reason.
  auto refuse = [&](Reply r, std::string why) {
    state_->last_refusal = std::move(why);
    return r;
  };
  const std::string* target = request.header("x-oxq-target");
  if (request.method != "POST" || request.target != "/" || target == nullptr ||
      *target != "TesselApiService.DescribeClusters") {
    return refuse(error_reply(400, "UnknownOperationException", "Unknown operation.", n), "unknown operation");
  }
  const std::string* type = request.header("content-type");
  if (type == nullptr || *type != "application/x-oxq-json-1.1") {
    return refuse(error_reply(400, "SerializationException", "Unexpected content type.", n), "content type");
  }
  const ClusterApiOptions& o = state_->options;
  if (!o.secrets.empty()) {
    const SignatureCheck check{o.secrets, o.region, "quillon", o.host};
    if (std::string why = verify_request_signature(request, check); !why.empty()) {
      return refuse(error_reply(403, "InvalidSignatureException", why, n), "signature: " + why);
    }
  }
  // One fault is used per request, oldest first. A request refused above leaves the queue alone,
  // while one that gets here takes its fault whatever its body holds. An injected fault is not
  // recorded as a refusal.
  if (!state_->faults.empty()) {
    const ClusterApiFault fault = state_->faults.front();
    state_->faults.pop_front();
    return fault_reply(fault, n);
  }
  // With exceptions switched off, text that does not parse comes back as a discarded value, tested
  // next.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return refuse(error_reply(400, "SerializationException", "The body is not a JSON object.", n), "body");
  }
  std::map<std::string, std::vector<std::string>> filters;
  if (auto why = read_filters(body, filters)) {
    return refuse(error_reply(400, "QuillonInvalidRequestException", *why, n), *why);
  }
  std::size_t first = 0;
  if (body.contains("NextToken")) {
    const json& t = body["NextToken"];
    const std::string text = t.is_string() ? t.get<std::string>() : std::string();
    // The prefix is five characters long, so a size of 5 means no digits follow. "page-20" gives
    // 20, an index into the filtered list rather than a page number, so a client has to repeat the
    // same filters with the token.
    if (!text.starts_with("page-") || text.size() == 5 ||
        text.find_first_not_of("0123456789", 5) != std::string::npos) {
      return refuse(error_reply(400, "QuillonInvalidRequestException", "The next token is not valid.", n), "token");
    }
    first = std::stoul(text.substr(5));
  }
  // MaxResults overrides the configured page size; a limit of 0, possible only through the
  // options, puts everything left into one page.
  std::size_t limit = o.page_size;
  if (body.contains("MaxResults")) {
    const json& m = body["MaxResults"];
    if (!m.is_number_integer() || m.get<long long>() < 1 || m.get<long long>() > 100) {
      return refuse(error_reply(400, "QuillonInvalidRequestException", "MaxResults must be 1 to 100.", n),
                    "max results");
    }
    limit = static_cast<std::size_t>(m.get<long long>());
  }
  std::vector<const FakeCluster*> selected;
  for (const auto& c : state_->clusters) {
    if (matches(c, filters)) selected.push_back(&c);
  }
  json clusters = json::array();
  std::size_t i = first;
  // With five matches and a limit of 2, the replies hold indexes 0-1, 2-3 and 4, with the tokens
  // "page-2", "page-4" and none. A start past the end gives an empty list without a token.
  for (; i < selected.size() && (limit == 0 || i < first + limit); ++i) clusters.push_back(cluster_json(*selected[i]));
  json out{{"Clusters", std::move(clusters)}};
  if (i < selected.size()) out["NextToken"] = "page-" + std::to_string(i);
  return json_reply(200, out, n);
}

std::string parse_cluster_api_spec(std::string_view text, ClusterApiOptions& options,
                                   std::vector<FakeCluster>& clusters) {
  // Each field is optional and keeps the caller's value when absent. Clusters are appended to
  // those already in the vector, and whatever was read before an error stays in both outputs.
  json spec = json::parse(text, nullptr, false);
  if (spec.is_discarded() || !spec.is_object()) return "the cluster API description is not a JSON object";
  try {
    if (spec.contains("region")) options.region = spec["region"].get<std::string>();
    if (spec.contains("page_size")) options.page_size = spec["page_size"].get<std::size_t>();
    if (spec.contains("credentials")) {
      for (const auto& [id, secret] : spec["credentials"].items()) options.secrets[id] = secret.get<std::string>();
    }
    for (const auto& c : spec.value("clusters", json::array())) {
      // A missing ClusterId throws, as does a missing HsmId or TevoIp below, and the catch turns
      // that into the returned text; a missing State means ACTIVE. The password is always left
      // unset here.
      FakeCluster cluster{c.at("ClusterId").get<std::string>(), c.value("State", "ACTIVE"), {}, std::nullopt};
      for (const auto& h : c.value("Hsms", json::array())) {
        cluster.hsms.push_back(
            {h.at("HsmId").get<std::string>(), h.at("TevoIp").get<std::string>(), h.value("State", "ACTIVE")});
      }
      clusters.push_back(std::move(cluster));
    }
  } catch (const json::exception& e) {
    return std::string("the cluster API description is not valid: ") + e.what();
  }
  return {};
}

}  // namespace quillon::webfake
