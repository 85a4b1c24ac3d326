#pragma once
// Reply packets: the 56-byte header followed by `in_len` payload bytes (a
// payload whose length equals `out_len` is accepted as well).

#include "support/secret_vec.hpp"
#include "wire/dispatcher_strategy_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/packet_errors.hpp"
#include "wire/packet_header.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quillon::wire {

class SecretHsmResponse;

// The reply interface: the header status folded into a firmware error
// category (0, 149 and 156 are success).
class VerifiableHsmResponse {
 public:
  virtual ~VerifiableHsmResponse() = default;
  virtual FirmwareResult verify_header() const = 0;

 protected:
  VerifiableHsmResponse() = default;
  VerifiableHsmResponse(const VerifiableHsmResponse&) = default;
  VerifiableHsmResponse(VerifiableHsmResponse&&) = default;
  VerifiableHsmResponse& operator=(const VerifiableHsmResponse&) = default;
  VerifiableHsmResponse& operator=(VerifiableHsmResponse&&) = default;
};

class HsmResponse final : public VerifiableHsmResponse {
 public:
  HsmResponse(const korv_msg_fixed& header, std::vector<std::uint8_t> payload)
      : header_(header), payload_(std::move(payload)) {}

  // The reply in the bytes of one whole received packet.
  static std::expected<HsmResponse, HsmResponseProcessingError> from_slice(std::span<const std::uint8_t> packet);
  // `from_slice` for the link's reader, with its errors folded into the
  // dispatcher's.
  static std::expected<HsmResponse, DispatcherStrategyError> deserializer(std::span<const std::uint8_t> packet);
  // The same for a packet read as its header and its payload, which the
  // reply takes over without a copy.
  static std::expected<HsmResponse, DispatcherStrategyError> deserializer(std::span<const std::uint8_t> header,
                                                                          std::vector<std::uint8_t> payload);
  // The payload length announced by the header at the start of `bytes`.
  static std::expected<std::uint16_t, DispatcherStrategyError> payload_len(std::span<const std::uint8_t> bytes);

  const korv_msg_fixed& header() const { return header_; }
  std::span<const std::uint8_t> payload() const { return payload_; }
  std::vector<std::uint8_t>& payload_mut() { return payload_; }

  FirmwareResult verify_header() const override;

  // Moves the payload into a secret buffer.
  SecretHsmResponse into_secret_response() &&;

  // `HsmResponse { header: …, payload: [...] }`.
  std::string debug_string() const;

 private:
  static std::expected<HsmResponse, HsmResponseProcessingError> from_parts(std::span<const std::uint8_t> header,
                                                                           std::vector<std::uint8_t> payload);

  korv_msg_fixed header_;
  std::vector<std::uint8_t> payload_;
};

// A reply whose payload holds secrets; it has no debug form.
class SecretHsmResponse final : public VerifiableHsmResponse {
 public:
  SecretHsmResponse(const korv_msg_fixed& header, support::SecretVec payload)
      : header_(header), payload_(std::move(payload)) {}

  const korv_msg_fixed& header() const { return header_; }
  std::span<const std::uint8_t> payload() const { return payload_.inner_secret(); }
  const support::SecretVec& secret_payload() const { return payload_; }
  // Replaces the payload; the previous one is wiped.
  void set_payload(support::SecretVec payload) { payload_ = std::move(payload); }

  FirmwareResult verify_header() const override;

 private:
  korv_msg_fixed header_;
  support::SecretVec payload_;
};

}  // namespace quillon::wire

template <>
struct fmt::formatter<quillon::wire::HsmResponse> : fmt::formatter<std::string_view> {
  auto format(const quillon::wire::HsmResponse& r, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(r.debug_string(), ctx);
  }
};
