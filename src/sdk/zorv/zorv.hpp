/*
 * Declares plain input and output structs for two calls, the functions that write and read their
 * wire forms, and a client whose fluent builders gather an input and send it. The client owns one
 * shared handle and copies the pointer into each builder it hands out, so a builder keeps the
 * handle alive even if the client goes first. Builder setters consume the builder and return it,
 * forming a chain that ends in send(). Optional members keep "not set" apart from an empty text,
 * an empty list or zero.
 */
#pragma once
// The token service client: AssumeRole and AssumeRoleWithWebIdentity as
// form-encoded POSTs, their XML answers and XML error documents, the
// service's endpoint rules, and the client built from the shared
// configuration. Credentials and web-identity tokens are held in wiped
// memory; the request body that carries a token is a wiped buffer too.

#include "sdk/endpoints/partition.hpp"
#include "sdk/runtime/errors.hpp"
#include "sdk/service/client.hpp"
#include "sdk/service/errors.hpp"
#include "sdk/types/date_time.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::zorv {

// A view of a string literal, which lives as long as the program, so it may be passed on and kept
// without a copy.
inline constexpr std::string_view kRedacted = "*** Sensitive Data Redacted ***";

struct PolicyDescriptorType {
  std::optional<std::string> arn;
  void debug(Formatter& f) const { f.debug_struct("PolicyDescriptorType").field("arn", arn).finish(); }
};
// Unlike the optional members around it, key and value are plain strings here, so an unset one
// cannot be told from an empty one.
struct Tag {
  std::string key;
  std::string value;
  void debug(Formatter& f) const { f.debug_struct("Tag").field("key", key).field("value", value).finish(); }
};
struct ProvidedContext {
  std::optional<std::string> provider_arn;
  std::optional<std::string> context_assertion;
  void debug(Formatter& f) const {
    f.debug_struct("ProvidedContext")
        .field("provider_arn", provider_arn)
        .field("context_assertion", context_assertion)
        .finish();
  }
};

// Every member is optional and the struct checks nothing, so a half-filled input is a valid
// object. The list members have three states: unset, set but empty, and filled. The fluent builder
// sets only some members and input() is const, so the rest, such as tags or serial_number, can be
// set only on a struct filled directly.
struct AssumeRoleInput {
  std::optional<std::string> role_arn;
  std::optional<std::string> role_session_name;
  std::optional<std::vector<PolicyDescriptorType>> policy_arns;
  std::optional<std::string> policy;
  // Stored as given: zero or a negative number is not refused at this point.
  std::optional<std::int32_t> duration_seconds;
  std::optional<std::vector<Tag>> tags;
  std::optional<std::vector<std::string>> transitive_tag_keys;
  std::optional<std::string> external_id;
  std::optional<std::string> serial_number;
  std::optional<std::string> token_code;
  std::optional<std::string> source_identity;
  std::optional<std::vector<ProvidedContext>> provided_contexts;
  void debug(Formatter& f) const;
};

struct AssumeRoleWithWebIdentityInput {
  std::optional<std::string> role_arn;
  std::optional<std::string> role_session_name;
  // The one member of this input held as a SecretString. Copying its text into an ordinary string
  // would leave a copy that nothing wipes.
  std::optional<support::SecretString> web_identity_token;
  std::optional<std::string> provider_id;
  std::optional<std::vector<PolicyDescriptorType>> policy_arns;
  std::optional<std::string> policy;
  std::optional<std::int32_t> duration_seconds;
  void debug(Formatter& f) const;
};

// The service's temporary credentials; the secret key and the session token
// live in wiped memory.
struct Credentials {
  std::string access_key_id;
  support::SecretString secret_access_key;
  support::SecretString session_token;
  // Not optional, so whoever holds a Credentials can compare its expiry without first testing
  // whether there is one.
  DateTime expiration;
  void debug(Formatter& f) const;
};

// Holds the same four members as Credentials, each optional, so they can be filled in any order.
// Credentials itself has no unset state, so build() is the step between the two and reports
// failure as a BuildError value. It is rvalue-qualified: write std::move(builder).build(), and
// treat the builder as spent afterwards.
struct CredentialsBuilder {
  std::optional<std::string> access_key_id;
  std::optional<support::SecretString> secret_access_key;
  std::optional<support::SecretString> session_token;
  std::optional<DateTime> expiration;
  std::expected<Credentials, BuildError> build() &&;
};

struct AssumedRoleUser {
  std::string assumed_role_id;
  std::string arn;
  void debug(Formatter& f) const {
    f.debug_struct("AssumedRoleUser").field("assumed_role_id", assumed_role_id).field("arn", arn).finish();
  }
};

// Every member is optional, credentials included. A result that holds an output therefore does not
// prove that credentials came with it; test the member before reading it.
struct AssumeRoleOutput {
  std::optional<Credentials> credentials;
  std::optional<AssumedRoleUser> assumed_role_user;
  std::optional<std::int32_t> packed_policy_size;
  std::optional<std::string> source_identity;
  std::optional<std::string> request_id;
  void debug(Formatter& f) const;
};

// As with the other output, credentials must be tested before use. The texts are owned strings, so
// an output does not depend on the response body it was read from.
struct AssumeRoleWithWebIdentityOutput {
  std::optional<Credentials> credentials;
  std::optional<std::string> subject_from_web_identity_token;
  std::optional<AssumedRoleUser> assumed_role_user;
  std::optional<std::int32_t> packed_policy_size;
  std::optional<std::string> provider;
  std::optional<std::string> audience;
  std::optional<std::string> source_identity;
  std::optional<std::string> request_id;
  void debug(Formatter& f) const;
};

// The modelled exceptions of each operation.
struct AssumeRoleOps {
  // A span owns nothing, so the rows behind it must outlive every use of it. The struct has no
  // state: as a type argument it makes this operation's OperationError a type distinct from the
  // other operation's.
  static std::span<const service::ExceptionRow> rows();
};
struct AssumeRoleWithWebIdentityOps {
  static std::span<const service::ExceptionRow> rows();
};
using AssumeRoleError = service::OperationError<AssumeRoleOps>;
using AssumeRoleWithWebIdentityError = service::OperationError<AssumeRoleWithWebIdentityOps>;

// --- wire forms --------------------------------------------------------------

// "Action=AssumeRole&Version=2011-06-15" and the members in table order,
// form-encoded into a buffer that is wiped when released.
Bytes ser_assume_role_input(const AssumeRoleInput& input);
// The token leaves its SecretString here, so the returned Bytes should be moved along rather than
// copied into an ordinary string.
Bytes ser_assume_role_with_web_identity_input(const AssumeRoleWithWebIdentityInput& input);

// The body is only viewed, so it must stay valid for the length of the call.
std::expected<AssumeRoleOutput, AssumeRoleError> de_assume_role_http_response(std::uint16_t status,
                                                                              const http::Headers& headers,
                                                                              std::string_view body);
std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>
de_assume_role_with_web_identity_http_response(std::uint16_t status, const http::Headers& headers,
                                               std::string_view body);
// Has the same parameters and return type as de_assume_role_http_response, so a caller can hand
// the result of either one on unchanged.
std::expected<AssumeRoleOutput, AssumeRoleError> de_assume_role_http_error(std::uint16_t status,
                                                                           const http::Headers& headers,
                                                                           std::string_view body);
std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>
de_assume_role_with_web_identity_http_error(std::uint16_t status, const http::Headers& headers, std::string_view body);

// The code and message of an XML error document (any root, its "Error"
// children).
std::expected<metadata::Builder, BoxError> parse_error_metadata(std::string_view body);

// --- endpoint ----------------------------------------------------------------

struct Params {
  // Unset is a state of its own, distinct from an empty region name; the flags below start as
  // false, so a default Params asks for no special variant.
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  bool use_global_endpoint = false;
  void debug(Formatter& f) const;
};

// Only diag is taken by mutable reference; the parameters and the partition data are read. Failure
// comes back as a value.
std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions);

// --- client ------------------------------------------------------------------

extern const service::ServiceConstants kConstants;

class Client;

// Each setter works on an rvalue and returns a new builder by value, moving the handle, input and
// override across. A chain on a temporary just works; a named builder needs b =
// std::move(b).policy(p). Setting the same member twice keeps the later value.
class AssumeRoleFluentBuilder {
 public:
  explicit AssumeRoleFluentBuilder(std::shared_ptr<const service::Handle> handle) : handle_(std::move(handle)) {}
  AssumeRoleFluentBuilder role_arn(std::string v) && {
    input_.role_arn = std::move(v);
    return std::move(*this);
  }
  AssumeRoleFluentBuilder role_session_name(std::string v) && {
    input_.role_session_name = std::move(v);
    return std::move(*this);
  }
  // Takes an optional, so a caller can pass on a value it may not have; std::nullopt clears one
  // set earlier, which role_arn cannot do.
  AssumeRoleFluentBuilder set_external_id(std::optional<std::string> v) && {
    input_.external_id = std::move(v);
    return std::move(*this);
  }
  AssumeRoleFluentBuilder policy(std::string v) && {
    input_.policy = std::move(v);
    return std::move(*this);
  }
  AssumeRoleFluentBuilder duration_seconds(std::int32_t v) && {
    input_.duration_seconds = v;
    return std::move(*this);
  }
  // Settings for this call only, laid over the client's.
  AssumeRoleFluentBuilder config_override(service::ClientConfigBuilder over) && {
    config_override_ = std::move(over);
    return std::move(*this);
  }
  // The reference points into this builder, and the next setter or send() may move the contents
  // away, so read it before continuing the chain.
  const AssumeRoleInput& input() const noexcept { return input_; }
  // An Asio awaitable does nothing until it is awaited, so await it in the same expression as the
  // chain, while the temporary builder still exists.
  boost::asio::awaitable<std::expected<AssumeRoleOutput, SdkError<AssumeRoleError>>> send() &&;

 private:
  std::shared_ptr<const service::Handle> handle_;
  AssumeRoleInput input_;
  std::optional<service::ClientConfigBuilder> config_override_;
};

// Follows the same move-through chain as AssumeRoleFluentBuilder. It has no setter for provider_id
// or duration_seconds, so both stay unset in calls made this way.
class AssumeRoleWithWebIdentityFluentBuilder {
 public:
  explicit AssumeRoleWithWebIdentityFluentBuilder(std::shared_ptr<const service::Handle> handle)
      : handle_(std::move(handle)) {}
  AssumeRoleWithWebIdentityFluentBuilder role_arn(std::string v) && {
    input_.role_arn = std::move(v);
    return std::move(*this);
  }
  AssumeRoleWithWebIdentityFluentBuilder role_session_name(std::string v) && {
    input_.role_session_name = std::move(v);
    return std::move(*this);
  }
  // The token moves into wiped memory; the caller's text is wiped.
  AssumeRoleWithWebIdentityFluentBuilder web_identity_token(std::string v) && {
    // Pass the token with std::move: the parameter is taken by value, so a copied argument leaves
    // the caller's original string as it was.
    input_.web_identity_token = support::SecretString(std::move(v));
    return std::move(*this);
  }
  AssumeRoleWithWebIdentityFluentBuilder set_policy(std::optional<std::string> v) && {
    input_.policy = std::move(v);
    return std::move(*this);
  }
  // std::nullopt and an empty vector are stored as different states.
  AssumeRoleWithWebIdentityFluentBuilder set_policy_arns(std::optional<std::vector<PolicyDescriptorType>> v) && {
    input_.policy_arns = std::move(v);
    return std::move(*this);
  }
  // Settings for this call only, laid over the client's.
  AssumeRoleWithWebIdentityFluentBuilder config_override(service::ClientConfigBuilder over) && {
    config_override_ = std::move(over);
    return std::move(*this);
  }
  const AssumeRoleWithWebIdentityInput& input() const noexcept { return input_; }
  boost::asio::awaitable<std::expected<AssumeRoleWithWebIdentityOutput, SdkError<AssumeRoleWithWebIdentityError>>>
  send() &&;

 private:
  std::shared_ptr<const service::Handle> handle_;
  AssumeRoleWithWebIdentityInput input_;
  std::optional<service::ClientConfigBuilder> config_override_;
};

// The constructor from a handle is private, so a new client comes from create or from_conf, both
// of which can report failure. Copies share one handle. handle() and debug() dereference it
// without a test, so a moved-from client must not be used.
class Client {
 public:
  // The shared configuration through the client configuration builder; a
  // custom partition file that cannot be used, a missing behaviour version
  // or plugins that do not validate are errors.
  static std::expected<Client, BoxError> create(const config::SdkConfig& shared);
  // For a caller that already has a service configuration rather than the shared one.
  static std::expected<Client, BoxError> from_conf(service::ClientConfig conf);

  // Const, and each call starts a fresh builder with its own empty input, so one client can serve
  // many calls.
  AssumeRoleFluentBuilder assume_role() const { return AssumeRoleFluentBuilder(handle_); }
  AssumeRoleWithWebIdentityFluentBuilder assume_role_with_web_identity() const {
    return AssumeRoleWithWebIdentityFluentBuilder(handle_);
  }
  const service::Handle& handle() const noexcept { return *handle_; }
  void debug(Formatter& f) const { f.debug_struct("Client").field("handle", *handle_).finish(); }

 private:
  explicit Client(std::shared_ptr<const service::Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<const service::Handle> handle_;
};

}  // namespace quillon::sdk::zorv
