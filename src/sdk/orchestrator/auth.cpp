/*
 * Turns the outcome of choosing an auth scheme into text and finds a chosen scheme's settings in
 * the endpoint. Rejected options gather in an `ExploredList`, which `NoMatchingAuthSchemeError`
 * reads back to explain each refusal. The plugin at the end registers the parts that let an
 * operation pass through the same steps unsigned.
 */
#include "sdk/orchestrator/auth.hpp"

namespace quillon::sdk::orchestrator {

namespace {
// Where users read about endpoint auth configuration that leaves a scheme
// out.
constexpr std::string_view kMissingConfigPointer =
    " (see docs/sdk.md, \"Endpoint auth configuration\", for more details).";
}  // namespace

void debug_fmt(Formatter& f, ExploredOutcome outcome) {
  static constexpr std::string_view kNames[] = {"NotExplored", "NoAuthScheme", "NoIdentityResolver",
                                                "MissingEndpointConfig"};
  // Indexes by the enumerator's position, so the names must keep the enum's order, and a new
  // enumerator needs a name here or the read runs past the array.
  f.write(kNames[static_cast<int>(outcome)]);
}

void ExploredAuthOption::debug(Formatter& f) const {
  f.debug_struct("ExploredAuthOption").field("scheme_id", scheme_id).field("result", result).finish();
}

void ExploredList::push(AuthSchemeId scheme_id, ExploredOutcome result) {
  // A full list keeps its first eight options: a ninth push only sets the flag, and the size stays
  // 8.
  if (len_ >= kCapacity) {
    truncated_ = true;
    return;
  }
  items_[len_++] = ExploredAuthOption{scheme_id, result};
}

void ExploredList::debug(Formatter& f) const {
  // Copies the filled slots only, since the rest of the array holds default options that were
  // never pushed.
  std::vector<ExploredAuthOption> filled(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(len_));
  f.debug_struct("ExploredList").field("items", filled).field("truncated", truncated_).finish();
}

void NoMatchingAuthSchemeError::display(Formatter& f) const {
  const ExploredList& list = explored_;
  if (list.size() == 0) {
    f.write(
        "no auth options are available. This can happen if there's a problem with the service model, or if there is "
        "a codegen bug.");
    return;
  }
  bool all_unregistered = true;
  // Stays true for a list without entries, which is why the empty list returns earlier. One option
  // with another outcome is enough to move on to the option-by-option text.
  for (std::size_t i = 0; i < list.size(); ++i) all_unregistered &= list[i].result == ExploredOutcome::NoAuthScheme;
  if (all_unregistered) {
    f.write(
        "no auth schemes are registered. This can happen if there's a problem with the service model, or if there is "
        "a codegen bug.");
    return;
  }
  f.write("failed to select an auth scheme to sign the request with.");
  bool identity = false;
  bool defect = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    f.write_fmt(" \"{}\" wasn't a valid option because ", list[i].scheme_id.scheme_id);
    switch (list[i].result) {
      case ExploredOutcome::NotExplored: f.write("<unknown>"); break;
      case ExploredOutcome::NoAuthScheme:
        f.write("no auth scheme was registered for it.");
        defect = true;
        break;
      case ExploredOutcome::NoIdentityResolver:
        f.write("there was no identity resolver for it.");
        identity = true;
        break;
      case ExploredOutcome::MissingEndpointConfig:
        f.write("there is auth config in the endpoint config, but this scheme wasn't listed in it");
        f.write(kMissingConfigPointer);
        defect = true;
        break;
    }
  }
  // The identity hint wins over the bug hint. With one option lacking a scheme and another lacking
  // an identity resolver, both flags are set but only the advice to set an identity is written.
  if (identity) {
    f.write(
        " Be sure to set an identity, such as credentials, auth token, or other identity type that is required for "
        "this service.");
  } else if (defect) {
    f.write(" This is likely a bug.");
  }
  if (list.truncated()) f.write(" Note: there were other auth schemes that were evaluated that weren't listed here.");
}

void NoMatchingAuthSchemeError::debug(Formatter& f) const {
  f.debug_tuple("NoMatchingAuthSchemeError").field(explored_).finish();
}

void AuthOrchestrationError::display(Formatter& f) const {
  f.write(is_missing_endpoint_config() ? std::string_view("missing endpoint config") : message_);
}

void AuthOrchestrationError::debug(Formatter& f) const {
  if (is_missing_endpoint_config()) {
    f.write("MissingEndpointConfig");
  } else {
    f.debug_tuple("BadAuthSchemeEndpointConfig").field(message_).finish();
  }
}

std::expected<const Document*, AuthOrchestrationError> extract_endpoint_auth_scheme_config(const Endpoint& endpoint,
                                                                                           AuthSchemeId scheme_id) {
  // Leaves before the lookup, because an endpoint that lists only signing schemes would otherwise
  // end in the missing-config error for "no_auth".
  if (scheme_id.scheme_id == kNoAuthSchemeId) return nullptr;
  const Document* schemes = endpoint.property("authSchemes");
  // An endpoint without the property is no error; a property that lacks the wanted scheme is.
  if (schemes == nullptr) return nullptr;
  const Document::Array* list = schemes->as_array();
  if (list == nullptr) {
    return std::unexpected(AuthOrchestrationError::bad_auth_scheme_endpoint_config(
        "expected an array for `authSchemes` in endpoint config"));
  }
  for (const Document& entry : *list) {
    const Document::Object* object = entry.as_object();
    // Malformed entries are passed over, not reported: a list of a string and an empty object ends
    // in the missing-config error, as an empty list does.
    if (object == nullptr || object->empty()) continue;
    const Document* name = entry.get("name");
    // Hands out the address of the entry in place, so the result must not outlive the document
    // that holds it.
    if (name != nullptr && name->as_string() != nullptr && *name->as_string() == scheme_id.scheme_id) return &entry;
  }
  return std::unexpected(AuthOrchestrationError::missing_endpoint_config());
}

NoAuthRuntimePlugin::NoAuthRuntimePlugin()
    : builder_(RuntimeComponentsBuilder("NoAuthRuntimePlugin")
                   .with_identity_resolver({kNoAuthSchemeId}, SharedIdentityResolver::make(NoAuthIdentityResolver{}))
                   .with_auth_scheme(SharedAuthScheme::make(NoAuthScheme{}))) {}

void NoAuthRuntimePlugin::debug(Formatter& f) const {
  f.debug_tuple("NoAuthRuntimePlugin").field(builder_).finish();
}

}  // namespace quillon::sdk::orchestrator
