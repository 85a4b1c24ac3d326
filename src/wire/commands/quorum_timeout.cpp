/*
 * Encodes the requests that read and write the quorum token timeouts and decodes their replies. In
 * both namespaces `create_request` hands a lambda to `HsmRequest::from_qox2_fn`, which lets the
 * encoder fill the record, and an encoder failure is turned into that namespace's own
 * `RequestError`. `process_response` verifies the reply's headers before anything else; only the
 * get reply carries data to decode after that. No state is kept between a request and its reply.
 */
#include "wire/commands/quorum_timeout.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/commands/expected_try.hpp"
#include "wire/encoders/quorum.hpp"
#include "wire/response_header.hpp"

namespace quillon::wire {

namespace get_token_timeout {
namespace {

// Takes the sub-header only to move the reader past it; the two big-endian words behind it are the
// timeouts. A payload too short for any of the three reads gives the conversion error.
std::expected<GetTokenTimeoutResponse, support::ConversionError> read_timeouts(support::ByteReader& reader) {
  GetTokenTimeoutResponse timeouts;
  std::span<const std::uint8_t> sub_header;
  QUILLON_TRY(sub_header, reader.take(ResponseHeader::kSize));
  QUILLON_TRY(timeouts.first_timeout, reader.read_u32_be());
  QUILLON_TRY(timeouts.second_timeout, reader.read_u32_be());
  return timeouts;
}

}  // namespace

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle) {
  log::trace(kLogTarget, "Creating get quorum token timeout request packet");
  // Named locals because the encoder takes their addresses; they must stay alive until
  // `from_qox2_fn` returns.
  const std::uint32_t first = 0;
  const std::uint32_t second = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GetTokenTimeout2(session_handle, &first, &second, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

std::expected<GetTokenTimeoutResponse, FirmwareError> process_response(const HsmResponse& response) {
  if (auto checked = verify_response_headers(response, "get quorum token timeout"); !checked) {
    return std::unexpected(checked.error());
  }
  support::ByteReader reader(response.payload());
  auto timeouts = read_timeouts(reader);
  if (!timeouts) return std::unexpected(FirmwareError::from(timeouts.error()));
  return *timeouts;
}

}  // namespace get_token_timeout

namespace set_token_timeout {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::chrono::nanoseconds timeout,
                                                       TokenTimeoutKind kind) {
  log::trace(kLogTarget, "Creating set token timeout request packet");
  // The cast drops the fraction: 1.9 s is sent as 1, while 999 ms becomes 0 and is refused below,
  // as is any negative duration.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  const std::uint64_t seconds = whole < 0 ? 0 : static_cast<std::uint64_t>(whole);
  // Nanoseconds in 64 bits can reach about 9.2 billion seconds, so this check must come before the
  // narrowing to `int32_t`.
  if (seconds > kMaxTimeoutSeconds) return std::unexpected(RequestError(RequestError::TimeoutTooLarge{seconds}));
  if (seconds == 0) return std::unexpected(RequestError(RequestError::InvalidTimeout{0, 1}));
  const auto value = static_cast<std::int32_t>(seconds);
  // The slot not chosen is sent as 0. With 30 seconds, `Kind1` gives first 30, second 0, flags 4;
  // `Kind0` gives first 0, second 30, flags 8.
  const bool first_slot = kind == TokenTimeoutKind::Kind1;
  const std::int32_t first = first_slot ? value : 0;
  const std::int32_t second = first_slot ? 0 : value;
  const std::uint32_t flags = first_slot ? 4 : 8;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2SetTokenTimeout2(session_handle, first, second, flags, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "set quorum token timeout");
}

}  // namespace set_token_timeout

}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/commands/quorum_timeout.gen.inc"
