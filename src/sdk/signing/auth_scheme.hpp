/*
 * Declares what an operation needs to have its requests signed: option types that travel in the
 * config bag, an error type, the scheme object with the signer it owns, and a signer for single
 * event-stream messages. The scheme finds an identity resolver through the runtime components and
 * hands out its signer by reference. The request signer is const and has no fields, while the
 * message signer carries the last signature along with everything else it signs with. The two
 * extract functions read a signing name or region from an endpoint's document, and
 * apply_signing_instructions puts a finished result on the request.
 */
#pragma once
// The "sigv4" auth scheme and its request signer: the bridge between an
// operation's attempt and the signing core. The signer gathers the signing
// configuration from the config bag and the endpoint, signs, and writes the
// result onto the request; for event streams it hands a chained message
// signer to the stream.

#include "sdk/config/types.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/runtime/event_frame.hpp"
#include "sdk/signing/settings.hpp"
#include "sdk/signing/sign.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillon::sdk::signing {

// One id serves two purposes: SigV4AuthScheme reports it as its own and looks up the identity
// resolver with it, so a resolver has to be registered under this same text.
inline constexpr std::string_view kSigV4SchemeId = "sigv4";

enum class HttpSignatureType { HttpRequestHeaders, HttpRequestQueryParams };
void debug_fmt(Formatter& f, HttpSignatureType v);

struct SigningOptions {
  bool double_uri_encode = true;
  bool content_sha256_header = false;
  bool normalize_uri_path = true;
  bool omit_session_token = false;
  std::optional<SignableBody> payload_override;
  HttpSignatureType signature_type = HttpSignatureType::HttpRequestHeaders;
  bool signing_optional = false;
  // When the canonical request is built in query form, its settings must hold an expiry or it
  // stops with an internal fault. The value is written there in whole seconds, with the fraction
  // cut off.
  std::optional<std::chrono::nanoseconds> expires_in;
  void debug(Formatter& f) const;
};

// Region, region set and name are optional, so "not set" stays distinct from an empty text. The
// error kinds below tell a missing configuration apart from a missing region or name.
struct SigV4OperationSigningConfig {
  using Storer = StoreReplace<SigV4OperationSigningConfig>;
  static constexpr std::string_view type_name = "SigV4OperationSigningConfig";
  std::optional<config::SigningRegion> region;
  std::optional<std::string> region_set;
  std::optional<config::SigningName> name;
  SigningOptions signing_options;
  void debug(Formatter& f) const;
};

// An aggregate: the factories fill it by brace list in member order, kind and then hash, so
// swapping the members or adding a constructor would break them. The factories give a hash only to
// Precomputed and leave it empty for the other kinds.
class SigningPayloadOverride {
 public:
  using Storer = StoreReplace<SigningPayloadOverride>;
  static constexpr std::string_view type_name = "SigningPayloadOverride";
  enum class Kind { UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer };
  static SigningPayloadOverride unsigned_payload() { return {Kind::UnsignedPayload, {}}; }
  static SigningPayloadOverride precomputed(std::string hash) { return {Kind::Precomputed, std::move(hash)}; }
  static SigningPayloadOverride streaming_unsigned_payload_trailer() {
    return {Kind::StreamingUnsignedPayloadTrailer, {}};
  }
  SignableBody to_signable_body() const;
  void debug(Formatter& f) const;

  Kind kind;
  std::string hash;
};

// Chooses the session-token name from the settings built so far.
struct SigV4TokenNameOverride {
  using Storer = StoreReplace<SigV4TokenNameOverride>;
  static constexpr std::string_view type_name = "SigV4TokenNameOverride";
  // The result has three outcomes: an error, no name, or a name. When the settings hold no
  // override, the canonical request falls back to its own default token name, which differs
  // between the header form and the query form.
  std::function<std::expected<std::optional<std::string>, BoxError>(const SigningSettings&, const ConfigBag&)> callback;
  void debug(Formatter& f) const { f.write("SigV4TokenNameOverride"); }
};

// Holds the sending half when the operation streams events.
struct DeferredSignerSenderItem {
  using Storer = StoreReplace<DeferredSignerSenderItem>;
  static constexpr std::string_view type_name = "DeferredSignerSender";
  event_stream::DeferredSignerSender sender;
  void debug(Formatter& f) const { f.write("DeferredSignerSender"); }
};

class SigV4SigningError final : public Error {
 public:
  enum class Kind {
    MissingOperationSigningConfig,
    MissingSigningRegion,
    MissingSigningName,
    WrongIdentityType,
    BadTypeInEndpointAuthSchemeConfig
  };
  explicit SigV4SigningError(Kind kind, std::string held = {}) : kind_(kind), held_(std::move(held)) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Kind kind_;
  std::string held_;  // the identity's debug form, or the property name
};

class SigV4Signer final : public Sign {
 public:
  void debug(Formatter& f) const override { f.write("SigV4Signer"); }
  VoidResult sign_http_request(http::Request& request, const Identity& identity,
                               const Document* auth_scheme_endpoint_config, const RuntimeComponents& components,
                               const ConfigBag& cfg) const override;
};

class SigV4AuthScheme final : public AuthScheme {
 public:
  void debug(Formatter& f) const override { f.debug_struct("SigV4AuthScheme").field("signer", signer_).finish(); }
  AuthSchemeId scheme_id() const override { return {kSigV4SchemeId}; }
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& components) const override {
    return components.identity_resolver({kSigV4SchemeId});
  }
  // The reference points into this object, so it is valid only as long as the scheme lives.
  const Sign& signer() const override { return signer_; }

 private:
  SigV4Signer signer_;
};

// The nested result keeps two cases apart: the outer level reports a failure, the inner one says
// whether there is a name at all.
std::expected<std::optional<config::SigningName>, SigV4SigningError> extract_endpoint_auth_scheme_signing_name(
    const Document* config);
std::expected<std::optional<config::SigningRegion>, SigV4SigningError> extract_endpoint_auth_scheme_signing_region(
    const Document* config);
VoidResult apply_signing_instructions(SigningInstructions instructions, http::Request& request);

// Owns its identity, region, name and time source by value, so it holds no reference to the
// request or config bag it was set up from. The signing methods are not const, unlike the request
// signer's, so sharing one object between streams or threads would mix their state.
class SigV4MessageSigner final : public event_stream::SignMessage {
 public:
  SigV4MessageSigner(std::string last_signature, Identity identity, config::Region region, config::SigningName name,
                     SharedTimeSource time)
      : last_signature_(std::move(last_signature)),
        identity_(std::move(identity)),
        region_(std::move(region)),
        name_(std::move(name)),
        time_(std::move(time)) {}
  void debug(Formatter& f) const override;
  std::expected<event_stream::Message, BoxError> sign(event_stream::Message message) override;
  // An empty optional means there is no closing message, which differs from a closing message that
  // failed to sign.
  std::optional<std::expected<event_stream::Message, BoxError>> sign_empty() override;
  const std::string& last_signature() const noexcept { return last_signature_; }

 private:
  std::string last_signature_;
  Identity identity_;
  config::Region region_;
  config::SigningName name_;
  SharedTimeSource time_;
};

}  // namespace quillon::sdk::signing
