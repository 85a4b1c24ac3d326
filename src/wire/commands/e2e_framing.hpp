#pragma once
// Framing of requests and replies that travel inside the end-to-end channel.
//
// For one request: `prepare_packet_data_wrapper` turns the request's vendor
// body into packet data (the plaintext of one inner TLS record) and reports
// the two expected reply fragment lengths; the channel encrypts it;
// `create_e2e_encrypt_record` wraps the TLS record into the outer request. For
// the reply: `prepare_e2e_response_for_decrypt` rebuilds the TLS record and
// returns its sequence number; the channel decrypts it; and
// `create_e2e_decrypt_record` puts the command's own status and payload in
// place for the command's parser.

#include "support/secret_vec.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::wire::e2e_channel {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::e2e_channel";
inline constexpr std::uint8_t kE2eMessage = 2;
inline constexpr std::uint8_t kTlsApplicationData = 0x17;
inline constexpr std::size_t kTlsRecordHeaderSize = 5;
inline constexpr std::size_t kE2eEncRecordSize = 28;
inline constexpr std::uint32_t kMaxPayloadLength = 2147483647;

// ---------------------------------------------------------------------------
// Errors

}  // namespace quillon::wire::e2e_channel

// The error types, from their table.
#include "wire/commands/e2e_framing.gen.hpp"

namespace quillon::wire::e2e_channel {

// ---------------------------------------------------------------------------
// Requests

// A framed request and the lengths of the two reply fragments it expects.
template <class Request>
struct FramedRequest {
  Request request;
  std::uint32_t frag0_len = 0;
  std::uint32_t frag1_len = 0;
};

// The payload length as the framing counts it; above 2147483647 bytes the
// request cannot be framed.
std::expected<std::uint32_t, PreparePacketDataError> get_payload_len(std::span<const std::uint8_t> payload);

// The request with its vendor body replaced by packet data and `req_type` 1.
// The given request is left unchanged.
std::expected<FramedRequest<HsmRequest>, PreparePacketDataError> prepare_packet_data_wrapper(const HsmRequest& request);
// The same for a request that carries secrets: every copy of the body and the
// packet data live in locked, wiped memory.
std::expected<FramedRequest<SecretHsmRequest>, PreparePacketDataError> prepare_packet_data_wrapper_into_secret_vec(
    const SecretHsmRequest& request);

// The 28-byte record that heads the outer request's payload, followed by
// `data` (the TLS record body). Nothing when `data` does not fit a u32 length.
std::optional<std::vector<std::uint8_t>> new_e2e_enc_record(std::uint64_t sequence_number, std::uint64_t reserved,
                                                            std::uint32_t rlength, std::uint32_t frag1_len,
                                                            std::span<const std::uint8_t> data);

// The outer request carrying one TLS application-data record (5-byte header
// included) written at `sequence_number`.
std::expected<HsmRequest, PrepareEncryptRecordError> create_e2e_encrypt_record(
    const HsmRequestT& framed, std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
    std::span<const std::uint8_t> tls_record, std::uint64_t sequence_number);

// ---------------------------------------------------------------------------
// Replies

// Checks an encrypted reply, replaces its payload by the TLS record it
// carries and returns the record's sequence number. On failure the reply is
// unchanged.
std::expected<std::uint64_t, PrepareE2eResponseError> prepare_e2e_response_for_decrypt(HsmResponse& response);

// Puts the command's status and reply payload, de-framed from the decrypted
// packet data, into the reply. On failure the reply is unchanged.
std::expected<void, PrepareE2eResponseError> create_e2e_decrypt_record(HsmResponse& response,
                                                                       std::span<const std::uint8_t> plaintext);
std::expected<void, PrepareE2eResponseError> create_secret_e2e_decrypt_record(SecretHsmResponse& response,
                                                                              std::span<const std::uint8_t> plaintext);

}  // namespace quillon::wire::e2e_channel
