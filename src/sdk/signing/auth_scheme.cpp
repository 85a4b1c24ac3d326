#include "sdk/signing/auth_scheme.hpp"

#include "log/log.hpp"
#include "sdk/runtime/query.hpp"
#include "sdk/signing/event_stream.hpp"
#include "sdk/types/fault.hpp"

namespace quillon::sdk::signing {

namespace {
constexpr std::string_view kAuthSchemeTarget = "ywk_runtime::auth::sigv4";

}  // namespace

void debug_fmt(Formatter& f, HttpSignatureType v) {
  f.write(v == HttpSignatureType::HttpRequestHeaders ? "HttpRequestHeaders" : "HttpRequestQueryParams");
}

void SigningOptions::debug(Formatter& f) const {
  f.debug_struct("SigningOptions")
      .field("double_uri_encode", double_uri_encode)
      .field("content_sha256_header", content_sha256_header)
      .field("normalize_uri_path", normalize_uri_path)
      .field("omit_session_token", omit_session_token)
      .field("payload_override", payload_override)
      .field("signature_type", signature_type)
      .field("signing_optional", signing_optional)
      .field("expires_in", OptionalNanosForm{expires_in})
      .finish();
}

void SigV4OperationSigningConfig::debug(Formatter& f) const {
  f.debug_struct("SigV4OperationSigningConfig")
      .field("region", region)
      .field("region_set", region_set)
      .field("name", name)
      .field("signing_options", signing_options)
      .finish();
}

SignableBody SigningPayloadOverride::to_signable_body() const {
  switch (kind) {
    case Kind::UnsignedPayload: return SignableBody::unsigned_payload();
    case Kind::Precomputed: return SignableBody::precomputed(hash);
    case Kind::StreamingUnsignedPayloadTrailer: return SignableBody::streaming_unsigned_payload_trailer();
  }
  return SignableBody::unsigned_payload();
}

void SigningPayloadOverride::debug(Formatter& f) const {
  switch (kind) {
    case Kind::UnsignedPayload: f.write("UnsignedPayload"); return;
    case Kind::Precomputed: f.debug_tuple("Precomputed").field(std::string_view(hash)).finish(); return;
    case Kind::StreamingUnsignedPayloadTrailer: f.write("StreamingUnsignedPayloadTrailer"); return;
  }
}

void SigV4SigningError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig: f.write("missing operation signing config"); return;
    case Kind::MissingSigningRegion: f.write("missing signing region"); return;
    case Kind::MissingSigningName: f.write("missing signing name"); return;
    case Kind::WrongIdentityType:
      f.write_fmt("wrong identity type for SigV4/sigV4a. Expected YWK credentials but got `{}`", held_);
      return;
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      f.write_fmt("unexpected type for `{}` in endpoint auth scheme config", held_);
      return;
  }
}

void SigV4SigningError::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig: f.write("MissingOperationSigningConfig"); return;
    case Kind::MissingSigningRegion: f.write("MissingSigningRegion"); return;
    case Kind::MissingSigningName: f.write("MissingSigningName"); return;
    case Kind::WrongIdentityType: f.write_fmt("WrongIdentityType({})", held_); return;
    case Kind::BadTypeInEndpointAuthSchemeConfig: f.write_fmt("BadTypeInEndpointAuthSchemeConfig({:?})", held_); return;
  }
}

namespace {

std::expected<std::optional<std::string>, SigV4SigningError> extract_text(const Document* config,
                                                                          std::string_view key) {
  if (config == nullptr) return std::nullopt;
  const Document::Object* obj = config->as_object();
  if (obj == nullptr || obj->empty()) return std::nullopt;
  const Document* v = config->get(key);
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->as_string()) return *s;
  return std::unexpected(
      SigV4SigningError(SigV4SigningError::Kind::BadTypeInEndpointAuthSchemeConfig, std::string(key)));
}

}  // namespace

std::expected<std::optional<config::SigningName>, SigV4SigningError> extract_endpoint_auth_scheme_signing_name(
    const Document* config) {
  auto v = extract_text(config, "signingName");
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  return config::SigningName{std::move(**v)};
}

std::expected<std::optional<config::SigningRegion>, SigV4SigningError> extract_endpoint_auth_scheme_signing_region(
    const Document* config) {
  auto v = extract_text(config, "signingRegion");
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  return config::SigningRegion{std::move(**v)};
}

VoidResult apply_signing_instructions(SigningInstructions instructions, http::Request& request) {
  for (auto& h : instructions.headers) {
    auto value = http::header_value(std::move(h.value));
    if (!value) return std::unexpected(box_error(std::move(value.error())));
    http::HeaderValue v = h.sensitive ? std::move(*value).sensitive() : std::move(*value);
    request.headers_mut().insert(h.name, std::move(v));
  }
  if (!instructions.params.empty()) {
    auto writer = http::QueryWriter::new_from_string(request.uri().as_string());
    if (!writer) return std::unexpected(box_error(std::move(writer.error())));
    for (const auto& [k, v] : instructions.params) writer->insert(k, v);
    const std::string text = std::move(*writer).build_uri().to_string();
    auto uri = http::Uri::parse(text);
    if (!uri) return std::unexpected(box_error(std::move(uri.error())));
    request.uri_mut() = std::move(*uri);
  }
  return {};
}

VoidResult SigV4Signer::sign_http_request(http::Request& request, const Identity& identity,
                                          const Document* auth_scheme_endpoint_config,
                                          const RuntimeComponents& components, const ConfigBag& cfg) const {
  const config::Credentials* creds = identity.data<config::Credentials>();
  if (creds == nullptr) {
    return std::unexpected(
        box_error(SigV4SigningError(SigV4SigningError::Kind::WrongIdentityType, debug_string(identity))));
  }
  const SigV4OperationSigningConfig* stored = cfg.load<SigV4OperationSigningConfig>();
  if (stored == nullptr) {
    return std::unexpected(box_error(SigV4SigningError(SigV4SigningError::Kind::MissingOperationSigningConfig)));
  }
  auto name = extract_endpoint_auth_scheme_signing_name(auth_scheme_endpoint_config);
  if (!name) return std::unexpected(box_error(std::move(name.error())));
  if (!*name) {
    if (const auto* n = cfg.load<config::SigningName>()) *name = *n;
  }
  auto region = extract_endpoint_auth_scheme_signing_region(auth_scheme_endpoint_config);
  if (!region) return std::unexpected(box_error(std::move(region.error())));
  if (!*region) {
    if (const auto* r = cfg.load<config::SigningRegion>()) *region = *r;
  }
  SigV4OperationSigningConfig op = *stored;
  if (*region) op.region = **region;
  if (*name) op.name = **name;

  const SharedTimeSource time_source = components.time_source().value_or(SharedTimeSource::default_source());
  const SystemTime now = time_source.now();

  const SigningOptions& o = op.signing_options;
  SigningSettings settings = SigningSettings::defaults();
  settings.percent_encoding_mode = o.double_uri_encode ? PercentEncodingMode::Double : PercentEncodingMode::Single;
  settings.payload_checksum_kind =
      o.content_sha256_header ? PayloadChecksumKind::XOxqSha256 : PayloadChecksumKind::NoHeader;
  settings.uri_path_normalization_mode =
      o.normalize_uri_path ? UriPathNormalizationMode::Enabled : UriPathNormalizationMode::Disabled;
  settings.session_token_mode = o.omit_session_token ? SessionTokenMode::Exclude : SessionTokenMode::Include;
  settings.signature_location = o.signature_type == HttpSignatureType::HttpRequestHeaders
                                    ? SignatureLocation::Headers
                                    : SignatureLocation::QueryParams;
  settings.expires_in = o.expires_in;
  if (const auto* token_name = cfg.load<SigV4TokenNameOverride>()) {
    auto chosen = token_name->callback(settings, cfg);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    settings.session_token_name_override = std::move(*chosen);
  }

  if (settings.expires_in && creds->expires_after() && now + *settings.expires_in > *creds->expires_after()) {
    log::warn(kAuthSchemeTarget,
              "Presigned request will expire before the given `expires_in` duration because the credentials used to "
              "sign it will expire first.");
  }

  if (!op.region) return std::unexpected(box_error(SigV4SigningError(SigV4SigningError::Kind::MissingSigningRegion)));
  if (!op.name) return std::unexpected(box_error(SigV4SigningError(SigV4SigningError::Kind::MissingSigningName)));

  const SigningParams params{&identity, op.region->value, op.name->value, now, settings};

  std::optional<SignableBody> body = o.payload_override;
  if (!body) {
    if (auto bytes = request.body().bytes()) {
      body = SignableBody::bytes(*bytes);
    } else {
      body = SignableBody::unsigned_payload();
    }
  }
  if (const auto* over = cfg.load<SigningPayloadOverride>()) {
    log::trace(kAuthSchemeTarget, "payload signing was overridden, now set to {}", debug_string(*over));
    body = over->to_signable_body();
  }

  std::vector<std::pair<std::string_view, std::string_view>> headers;
  request.headers().for_each(
      [&](std::string_view n, const http::HeaderValue& v) { headers.emplace_back(n, v.as_str()); });
  auto signable = SignableRequest::create(request.method().as_str(), request.uri().as_string(), std::move(headers),
                                          std::move(*body));
  if (!signable) return std::unexpected(box_error(std::move(signable.error())));
  auto output = sign(std::move(*signable), params);
  if (!output) return std::unexpected(box_error(std::move(output.error())));

  if (const auto* deferred = cfg.load<DeferredSignerSenderItem>()) {
    auto signer = std::make_unique<SigV4MessageSigner>(output->signature, identity, config::Region(op.region->value),
                                                       *op.name, time_source);
    if (!deferred->sender.send(std::move(signer))) internal_fault("failed to send deferred signer");
  }
  return apply_signing_instructions(std::move(output->instructions), request);
}

void SigV4MessageSigner::debug(Formatter& f) const {
  f.debug_struct("SigV4MessageSigner")
      .field("last_signature", std::string_view(last_signature_))
      .field("identity", identity_)
      .field("signing_region", region_)
      .field("signing_name", name_)
      .field("time", time_)
      .finish();
}

std::expected<event_stream::Message, BoxError> SigV4MessageSigner::sign(event_stream::Message message) {
  const SigningParams params{&identity_, region_.as_str(), name_.value, time_.now(), std::nullopt};
  auto signed_message = sign_message(message, last_signature_, params);
  if (!signed_message) return std::unexpected(box_error(std::move(signed_message.error())));
  last_signature_ = std::move(signed_message->signature);
  return std::move(signed_message->message);
}

std::optional<std::expected<event_stream::Message, BoxError>> SigV4MessageSigner::sign_empty() {
  const SigningParams params{&identity_, region_.as_str(), name_.value, time_.now(), std::nullopt};
  auto signed_message = sign_empty_message(last_signature_, params);
  if (!signed_message) return std::nullopt;
  last_signature_ = std::move(signed_message->signature);
  return std::expected<event_stream::Message, BoxError>(std::move(signed_message->message));
}

}  // namespace quillon::sdk::signing
