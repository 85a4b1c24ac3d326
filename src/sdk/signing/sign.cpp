/*
 * Computes a request's signature and packs it as headers or query parameters. sign() derives a
 * canonical request, hashes it into the string to sign, and signs that with a key scoped to time,
 * region and name. The canonical request also supplies most values copied into the output, so
 * signing and sending draw on one source. The destructors wipe secrets held by the returned
 * instructions.
 */
#include "sdk/signing/sign.hpp"

#include "crypto/api/wipe.hpp"
#include "log/log.hpp"
#include "sdk/signing/canonical_request.hpp"
#include "sdk/signing/core.hpp"

namespace quillon::sdk::signing {

namespace {
constexpr std::string_view kSignTarget = "ywk_sigv4::http_request::sign";
}  // namespace

// The wipe covers the capacity, not just the size, so bytes left past the end of a shortened value
// go too. A move copies the flag, so a moved-from token entry also clears its remaining buffer.
HeaderInstruction::~HeaderInstruction() {
  if (sensitive) crypto::wipe(value.data(), value.capacity());
}

// Names are left alone, and the headers are handled by their own destructor.
SigningInstructions::~SigningInstructions() {
  for (auto& [k, v] : params) crypto::wipe(v.data(), v.capacity());
}

std::expected<SigningOutput, SigningError> sign(SignableRequest request, const SigningParams& params) {
  // Checked first so that the two debug strings are built only when tracing is on.
  if (log::enabled(log::Level::Trace, kSignTarget)) {
    log::trace(kSignTarget, "signing request request={} params={}", debug_string(request), debug_string(params));
  }
  const config::Credentials* creds = params.credentials();
  if (creds == nullptr) return std::unexpected(SigningError::unsupported_identity_type());

  auto creq = CanonicalRequest::from(request, params);
  if (!creq) return std::unexpected(SigningError::failed_to_create_canonical_request(std::move(creq.error())));
  const WipedString canonical = creq->to_string();
  const std::string sts =
      string_to_sign(kAlgorithm, params.time, params.region, params.name, sha256_hex(std::string_view(canonical)));
  std::string signature;
  {
    // The inner block ends the key's life as soon as the signature exists.
    const SigningKey key = generate_signing_key(creds->secret_access_key(), params.time, params.region, params.name);
    signature = calculate_signature(key, sts);
  }
  // The canonical request is never logged: it holds every signed header
  // value. The string to sign carries only its hash.
  log::trace(kSignTarget, "calculated signing parameters canonical_request=** redacted ** string_to_sign={:?}", sts);

  const bool query_form = params.settings && params.settings->signature_location == SignatureLocation::QueryParams;
  // The conditional yields a temporary optional, which the const reference keeps alive until the
  // function returns.
  const std::optional<std::string>& override_name =
      params.settings ? params.settings->session_token_name_override : std::nullopt;
  SigningOutput out;
  if (query_form) {
    // std::get throws if the other form is held, so CanonicalRequest::from has to choose its form
    // by the same setting.
    const auto& q = std::get<QueryParamValues>(creq->values());
    auto& p = out.instructions.params;
    p.emplace_back("X-Oxq-Algorithm", q.algorithm);
    p.emplace_back("X-Oxq-Credential", q.credential);
    p.emplace_back("X-Oxq-Date", q.date_time);
    p.emplace_back("X-Oxq-Expires", q.expires);
    p.emplace_back("X-Oxq-SignedHeaders", q.signed_headers.formatted);
    // Copied, not moved: out.signature takes the string at the end.
    p.emplace_back("X-Oxq-Signature", signature);
    if (auto token = creds->session_token()) {
      p.emplace_back(override_name ? *override_name : std::string("X-Oxq-Security-Token"), std::string(*token));
    }
  } else {
    const auto& h = std::get<HeaderValues>(creq->values());
    auto& out_h = out.instructions.headers;
    out_h.push_back({"x-oxq-date", h.date_time, false});
    out_h.push_back({"authorization",
                     std::string(kAlgorithm) + " Credential=" + std::string(creds->access_key_id()) + "/" +
                         signing_scope(params.time, params.region, params.name) +
                         ", SignedHeaders=" + h.signed_headers.formatted + ", Signature=" + signature,
                     false});
    if (params.settings && params.settings->payload_checksum_kind == PayloadChecksumKind::XOxqSha256) {
      out_h.push_back({"x-oxq-content-sha256", h.content_sha256, false});
    }
    if (auto token = creds->session_token()) {
      out_h.push_back(
          {override_name ? *override_name : std::string("x-oxq-security-token"), std::string(*token), true});
    }
  }
  out.signature = std::move(signature);
  return out;
}

}  // namespace quillon::sdk::signing
