#pragma once
// Request packets: the 56-byte header, an optional extended header and the
// payload, sent in that order with no gap. `in_len` always equals the length
// of extended header plus payload, at most 65535.
//
// `HsmRequest` carries an ordinary payload; `SecretHsmRequest` keeps its
// payload in a `SecretVec` (locked, wiped on release) and has no debug form.
// Requests are normally made by running a vendor encoder through
// `from_qox2_fn`, which adopts the encoder's header and body.
//
// Whoever builds an `HsmRequest` states whether its body carries a secret
// (`BodySecrecy`): the packet cannot tell from its bytes, and a command that
// forgot would have its password logged and left in freed memory.

#include "core/common_errors.hpp"
#include "error/inner_error.hpp"
#include "support/secret_vec.hpp"
#include "support/zeroize_on_drop_box.hpp"
#include "wire/dispatcher_strategy_error.hpp"
#include "wire/encoder_core.hpp"
#include "wire/ffi_error.hpp"
#include "wire/packet_errors.hpp"
#include "wire/packet_header.hpp"
#include "wire/return_values.hpp"

#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::wire {

// A request whose length could not be written into its header.
class HsmRequestCreationError
    : public core::VariantError<HsmRequestCreationError, packet_error_cases::HeaderUpdateWithPayloadLengthFailed> {
 public:
  using VariantError::VariantError;
  using HeaderUpdateWithPayloadLengthFailed = packet_error_cases::HeaderUpdateWithPayloadLengthFailed;

  // This error, boxed as the internal-error case of the common provider
  // errors, inside the calling operation's error type `E`.
  template <class E>
  E map_common_errors() const {
    return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(*this)}));
  }
};

// Whether a request body holds a password, a PIN or plaintext key bytes. A
// secret body is wiped whenever the request gives up its storage and is shown
// in logs by its length only.
enum class BodySecrecy : bool { Plain, Secret };

// The wire bytes of one request, as the link hands them to TLS. They are
// wiped before they are freed whatever the request carried, so the link needs
// no knowledge of which commands hold secrets.
using PacketBytes = support::ZeroizeOnDropBox;

// The interface over both request kinds. The last four operations are shared
// and written in terms of the first four.
class HsmRequestT {
 public:
  virtual ~HsmRequestT() = default;

  virtual const korv_msg_fixed& header() const = 0;
  virtual korv_msg_fixed& header_mut() = 0;
  virtual std::span<const std::uint8_t> extended_header_slice() const = 0;
  virtual std::span<const std::uint8_t> payload_slice() const = 0;

  std::uint32_t session_handle() const { return header().session_handle; }
  void set_session_handle(std::uint32_t handle) { header_mut().session_handle = handle; }
  // Stores the length of extended header plus payload in `in_len`; on failure
  // the header is unchanged.
  std::expected<void, RequestUpdateLengthError> update_packet_header_with_payload_length();
  std::expected<std::uint16_t, RequestPayloadLengthCalculationError> get_total_expected_payload_length() const;

 protected:
  HsmRequestT() = default;
  HsmRequestT(const HsmRequestT&) = default;
  HsmRequestT(HsmRequestT&&) = default;
  HsmRequestT& operator=(const HsmRequestT&) = default;
  HsmRequestT& operator=(HsmRequestT&&) = default;
};

namespace detail {
// The seam's steps before and after the encoder runs (shared by both kinds).
void log_invoking_encoder();
void log_invoked_encoder();
HsmRequestFfiError map_encoder_code(std::uint32_t code);
// Runs the encoder call, mapping an allocation failure inside it to
// ONDREL_MALLOC_FAIL: no exception leaves the seam.
template <class F>
std::uint32_t run_encoder(F& call, encoded_request* record) noexcept {
  try {
    return call(record);
  } catch (const std::bad_alloc&) {
    return codes::ONDREL_MALLOC_FAIL;
  }
}
template <class F>
concept EncoderCall = std::is_invocable_r_v<std::uint32_t, F&, encoded_request*>;
}  // namespace detail

// Told when the link has handed a request to its writer: from then on the
// request is on its way to its HSM, and the wait for its answer is the HSM's,
// whatever kept it on its host before (a thread of a starved host that did
// not run between making the request and sending it).
class RequestWritten {
 public:
  virtual void written() noexcept = 0;

 protected:
  RequestWritten() = default;
  RequestWritten(const RequestWritten&) = default;
  RequestWritten& operator=(const RequestWritten&) = default;
  ~RequestWritten() = default;
};

class HsmRequest final : public HsmRequestT {
 public:
  // Sets `in_len` from the parts; every other header field is kept.
  static std::expected<HsmRequest, HsmRequestCreationError> create(const korv_msg_fixed& header,
                                                                   std::vector<std::uint8_t> extended_header,
                                                                   std::vector<std::uint8_t> payload,
                                                                   BodySecrecy secrecy);

  // Runs a vendor encoder (`call` receives an empty `encoded_request*` and
  // returns the encoder's code) and adopts its header and body.
  template <detail::EncoderCall F>
  static std::expected<HsmRequest, HsmRequestFfiError> from_qox2_fn(BodySecrecy secrecy, F&& call) {
    encoded_request record{};
    detail::log_invoking_encoder();
    const std::uint32_t code = detail::run_encoder(call, &record);
    detail::log_invoked_encoder();
    return adopt(code, std::move(record), secrecy);
  }

  // A secret payload is wiped before its storage is given up: by the
  // destructor, and by an assignment before it replaces the payload.
  HsmRequest(const HsmRequest& other) = default;
  HsmRequest(HsmRequest&& other) noexcept = default;
  HsmRequest& operator=(const HsmRequest& other);
  HsmRequest& operator=(HsmRequest&& other) noexcept;
  ~HsmRequest() override;

  const korv_msg_fixed& header() const override { return header_; }
  korv_msg_fixed& header_mut() override { return header_; }
  std::span<const std::uint8_t> extended_header_slice() const override { return extended_header_; }
  std::span<const std::uint8_t> payload_slice() const override { return payload_; }

  // Replaces the extended header by the one naming `key_handle`, sets the
  // extended-header flag and updates `in_len`.
  std::expected<void, ExtendedHeaderError> set_extended_header_from_key_handle(std::uint64_t key_handle);

  BodySecrecy body_secrecy() const { return secrecy_; }

  // Who is told when the link hands this request to its writer (none by
  // default). Not owned: it outlives the request's send. A copy tells the
  // same one, so a copy sent for someone else is given its own first.
  void tell_when_written(RequestWritten* listener) { written_ = listener; }
  RequestWritten* told_when_written() const { return written_; }

  // Checks that `in_len` matches the bytes that follow the header.
  std::expected<void, DispatcherStrategyError> verify() const;
  // The wire bytes: header, extended header, payload. Never fails.
  std::expected<PacketBytes, DispatcherStrategyError> prepare_packet_to_dispatch() &&;

  // `HsmRequest { header: …, extended_header_slice: [...], payload: [...] }`.
  // A secret payload is shown by its length only.
  std::string debug_string() const;

 private:
  HsmRequest(const korv_msg_fixed& header, std::vector<std::uint8_t> extended_header, std::vector<std::uint8_t> payload,
             BodySecrecy secrecy)
      : header_(header),
        extended_header_(std::move(extended_header)),
        payload_(std::move(payload)),
        secrecy_(secrecy) {}
  static std::expected<HsmRequest, HsmRequestFfiError> adopt(std::uint32_t code, encoded_request record,
                                                             BodySecrecy secrecy);
  // Frees the payload, wiping it first when it is secret.
  void release_payload() noexcept;

  korv_msg_fixed header_;
  std::vector<std::uint8_t> extended_header_;
  std::vector<std::uint8_t> payload_;
  BodySecrecy secrecy_;
  RequestWritten* written_ = nullptr;
};

class SecretHsmRequest final : public HsmRequestT {
 public:
  // Sets `in_len` from the parts; on failure the payload is wiped.
  static std::expected<SecretHsmRequest, HsmRequestCreationError> create(const korv_msg_fixed& header,
                                                                         std::vector<std::uint8_t> extended_header,
                                                                         support::SecretVec payload);

  // Runs a vendor encoder that writes its body straight into a locked buffer
  // of `body_length` bytes, the exact length the encoder will produce.
  template <detail::EncoderCall F>
  static std::expected<SecretHsmRequest, HsmRequestFfiError> from_qox2_fn(std::size_t body_length, F&& call) {
    if (body_length == 0) return from_qox2_fn(std::forward<F>(call));
    support::SecretVec body = support::SecretVec::with_capacity(body_length);
    body.resize(body_length);
    encoded_request record{};
    record.caller_body = body.inner_secret_mut();
    record.body_length = body_length;
    detail::log_invoking_encoder();
    const std::uint32_t code = detail::run_encoder(call, &record);
    detail::log_invoked_encoder();
    return adopt(code, std::move(record), body_length, std::move(body));
  }

  // The same, learning the body length first from a sizing call of the
  // encoder (which builds nothing).
  template <detail::EncoderCall F>
  static std::expected<SecretHsmRequest, HsmRequestFfiError> from_qox2_fn(F&& call) {
    std::uint8_t probe = 0;
    encoded_request sizing{};
    sizing.caller_body = std::span<std::uint8_t>(&probe, 1);
    sizing.body_length = 1;
    const std::uint32_t code = detail::run_encoder(call, &sizing);
    if (code != codes::ONDREL_INVALID_MSG || sizing.body_length <= 1) {
      // The encoder refused the call before it reached the serializer.
      return std::unexpected(detail::map_encoder_code(code == 0 ? codes::ONDREL_INVALID_MSG : code));
    }
    return from_qox2_fn(static_cast<std::size_t>(sizing.body_length), std::forward<F>(call));
  }

  const korv_msg_fixed& header() const override { return header_; }
  korv_msg_fixed& header_mut() override { return header_; }
  std::span<const std::uint8_t> extended_header_slice() const override { return extended_header_; }
  std::span<const std::uint8_t> payload_slice() const override { return payload_.inner_secret(); }
  const support::SecretVec& payload() const { return payload_; }

 private:
  SecretHsmRequest(const korv_msg_fixed& header, std::vector<std::uint8_t> extended_header, support::SecretVec payload)
      : header_(header), extended_header_(std::move(extended_header)), payload_(std::move(payload)) {}
  static std::expected<SecretHsmRequest, HsmRequestFfiError> adopt(std::uint32_t code, encoded_request record,
                                                                   std::size_t given_length, support::SecretVec body);

  korv_msg_fixed header_;
  std::vector<std::uint8_t> extended_header_;
  support::SecretVec payload_;
};

}  // namespace quillon::wire

template <>
struct fmt::formatter<quillon::wire::HsmRequest> : fmt::formatter<std::string_view> {
  auto format(const quillon::wire::HsmRequest& r, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(r.debug_string(), ctx);
  }
};

// The bodies of the error types, from their table.
#include "wire/request.gen.hpp"
