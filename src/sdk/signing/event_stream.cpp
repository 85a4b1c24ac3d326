/*
 * Signs event-stream messages by wrapping each one in an outer message that carries its signature
 * and date as headers. Both entry points lead to one helper, which takes the previous signature as
 * input and returns the new one beside the wrapper. The caller must pass that signature to the
 * next call and sign in stream order, since each signature depends on the one before.
 */
#include "sdk/signing/event_stream.hpp"

#include "log/log.hpp"
#include "sdk/runtime/event_frame.hpp"
#include "sdk/signing/core.hpp"
#include "sdk/types/fault.hpp"

#include <chrono>

namespace quillon::sdk::signing {

namespace {

constexpr std::string_view kEventStreamTarget = "ywk_sigv4::event_stream";

std::expected<SignedMessage, SigningError> sign_payload(std::vector<std::uint8_t> payload,
                                                        std::string_view previous_signature,
                                                        const SigningParams& params) {
  // Cut to whole seconds once, so the hashed date header, the time stamp, the scope and the header
  // on the wrapper all state the same moment.
  const SystemTime t = std::chrono::floor<std::chrono::seconds>(params.time);
  const config::Credentials* creds = params.credentials();
  if (creds == nullptr) return std::unexpected(SigningError::unsupported_identity_type());

  std::vector<std::uint8_t> date_header;
  const std::vector<event_stream::Header> date{{":date", DateTime::from(t)}};
  if (!event_stream::frame::write_headers_to(date, date_header)) internal_fault("date header always encodes");

  std::string sts = "YWK4-HMAC-SHA256-PAYLOAD\n";
  sts += format_date_time(t);
  sts += '\n';
  sts += signing_scope(t, params.region, params.name);
  sts += '\n';
  sts += previous_signature;
  sts += '\n';
  // The encoded date header is hashed, so the wrapper below must carry the same name and value.
  sts += sha256_hex(date_header);
  sts += '\n';
  // The hash must be taken before the payload is moved into the wrapper.
  sts += sha256_hex(payload);

  std::string signature;
  {
    // The inner block ends the key's life, and so wipes it, as soon as the signature exists.
    const SigningKey key = generate_signing_key(creds->secret_access_key(), t, params.region, params.name);
    signature = calculate_signature(key, sts);
  }
  // The payload (the message's content) is never logged, like every
  // canonical request.
  if (log::enabled(log::Level::Trace, kEventStreamTarget)) {
    log::trace(kEventStreamTarget, "calculated signing parameters canonical_request=** redacted ** string_to_sign={}",
               debug_string(std::vector<unsigned>(sts.begin(), sts.end())));
  }

  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < 32; ++i) {
    // Relies on the lower-case digits that calculate_signature writes. "a7" becomes 10 * 16 + 7 =
    // 167, so 64 characters give the 32 raw bytes of the header.
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    raw[i] = static_cast<std::uint8_t>(nibble(signature[2 * i]) << 4 | nibble(signature[2 * i + 1]));
  }
  auto wrapper = event_stream::Message(Bytes(std::move(payload)))
                     .add_header({":chunk-signature", Bytes(std::move(raw))})
                     .add_header({":date", DateTime::from(t)});
  return SignedMessage{std::move(wrapper), std::move(signature)};
}

}  // namespace

std::expected<SignedMessage, SigningError> sign_message(const event_stream::Message& message,
                                                        std::string_view previous_signature,
                                                        const SigningParams& params) {
  std::vector<std::uint8_t> payload;
  // The messages come from the stream's own writer, which only makes
  // messages it can encode.
  if (!event_stream::frame::write_message_to(message, payload)) internal_fault("event-stream message must encode");
  // The whole encoded message, headers included, becomes the payload of the outer one.
  return sign_payload(std::move(payload), previous_signature, params);
}

std::expected<SignedMessage, SigningError> sign_empty_message(std::string_view previous_signature,
                                                              const SigningParams& params) {
  // An empty payload still gets a date and a signature chained to the previous one; its hash is
  // that of zero bytes.
  return sign_payload({}, previous_signature, params);
}

}  // namespace quillon::sdk::signing
