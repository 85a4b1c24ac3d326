#pragma once
// Signing of event-stream messages: each message's signature chains to the
// one before, starting from the signature of the request that opened the
// stream.

#include "sdk/body/event_stream.hpp"
#include "sdk/signing/settings.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::sdk::signing {

struct SignedMessage {
  event_stream::Message message;
  std::string signature;
};

// The wrapper's payload is the input message's whole frame; it carries
// ":chunk-signature" and then ":date".
std::expected<SignedMessage, SigningError> sign_message(const event_stream::Message& message,
                                                        std::string_view previous_signature,
                                                        const SigningParams& params);
// The end of the stream: an empty payload.
std::expected<SignedMessage, SigningError> sign_empty_message(std::string_view previous_signature,
                                                              const SigningParams& params);

}  // namespace quillon::sdk::signing
