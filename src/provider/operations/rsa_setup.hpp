#pragma once
// The set-up every RSA operation of the session shares: find the key's HSM,
// settle the modulus length (the HSM's answer to the key's probe when keys
// are validated at set-up, the assumed 512 bytes otherwise), and the
// length calculators the caller receives.

#include "core/message_streams.hpp"
#include "log/log.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/operations/rsa_tasks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>

namespace quillon::provider::operations {

inline constexpr std::string_view kRsaSetUpTarget = "quillon_provider::qv1::session::rsa";

struct RsaKeyContext {
  KeyOnHsm key;
  std::uint64_t modulus_size = kAssumedModulusSize;
  // Set when the probe ran at set-up; otherwise the key is tried later.
  bool validated = false;
};

// `E`: the operation's error type.
template <class E>
asio::awaitable<std::expected<RsaKeyContext, E>> set_up_rsa_key(std::shared_ptr<TavrinSession> session,
                                                                std::unique_ptr<core::Key> key, RsaProbe probe) {
  auto found =
      co_await find_key_on_hsm(session, std::move(key), {.target = kRsaSetUpTarget, .handle = "HSM key handle is {}"});
  if (!found) co_return std::unexpected(from_key_lookup_failure<E>(found.error()));
  auto host = session->provider_connection_arc();
  if (!host) {
    co_return std::unexpected(
        from_key_lookup_failure<E>(KeyLookupFailure{KeyLookupFailure::Kind::Connection, host.error(), 0}));
  }
  const bool validate_at_init = (*host)->key_operation_options().validate_key_at_init;
  host->reset();
  RsaKeyContext context{std::move(*found)};
  if (validate_at_init) {
    auto modulus = co_await validate_rsa_key(context.key, probe);
    if (!modulus) co_return std::unexpected(from_validate_key_error<E>(modulus.error()));
    context.modulus_size = *modulus;
    context.validated = true;
  }
  const bool signing = probe == RsaProbe::Sign;
  log::trace(kRsaSetUpTarget, "Successfully retrieved the modulus size for {} operation.",
             signing ? "sign" : (probe == RsaProbe::Verify ? "verify" : "cipher"));
  co_return context;
}

// Answers the output length of a gathering operation: the gathered input
// plus what the caller announces must stay within the limit; the output
// comes with the final step only. Without a buffer no limit applies. With
// a key to probe, the verified query asks the HSM for the real length.
template <class E>
class RsaLengthCalculator final : public core::GetExpectedOutputLength<E> {
 public:
  RsaLengthCalculator(std::string name, SharedPendingBuffer pending, std::uint64_t limit, std::uint64_t output_length)
      : name_(std::move(name)), pending_(std::move(pending)), limit_(limit), output_length_(output_length) {}

  void probe_with(KeyOnHsm key, RsaProbe probe) {
    probe_key_ = std::move(key);
    probe_ = probe;
  }

  std::string debug_string() const override {
    return name_ + " { maximum_input_length: " + std::to_string(limit_) +
           ", modulus_size: " + std::to_string(output_length_) + ", pending_buffer: .. }";
  }

  boost::asio::awaitable<std::expected<std::size_t, E>> get_expected_output_length(std::size_t input_length,
                                                                                   bool is_final) override {
    if (pending_) {
      std::uint64_t gathered = 0;
      {
        auto guard = co_await pending_->lock.read();
        gathered = pending_->bytes.size();
      }
      if (input_length > std::numeric_limits<std::uint64_t>::max() - gathered) {
        co_return std::unexpected(E(core::CommonDataError(core::CommonDataError::DataLenRange)));
      }
      auto checked = ensure_data_size_u64_doesnt_exceed_limit(gathered + input_length, limit_);
      if (!checked) co_return std::unexpected(E(checked.error()));
    }
    const std::size_t answer = is_final ? static_cast<std::size_t>(output_length_) : 0u;
    log::trace(kRsaSetUpTarget, "Expected output length: {}, Expected Input Length: {}, is_final: {}", answer,
               input_length, is_final);
    co_return answer;
  }

  boost::asio::awaitable<std::optional<std::expected<std::size_t, E>>> get_expected_output_length_verified(
      bool is_final) override {
    if (!probe_key_) co_return co_await core::GetExpectedOutputLength<E>::get_expected_output_length_verified(is_final);
    std::size_t answer = 0;
    if (is_final) {
      auto modulus = co_await validate_rsa_key(*probe_key_, probe_);
      if (!modulus) {
        co_return std::expected<std::size_t, E>(
            std::unexpected(own_or_provider_internal<E>(core::box_error(modulus.error()))));
      }
      answer = static_cast<std::size_t>(*modulus);
    }
    log::trace(kRsaSetUpTarget, "Expected signature length: {}, is_final: {}", answer, is_final);
    co_return std::expected<std::size_t, E>(answer);
  }

 private:
  std::string name_;
  SharedPendingBuffer pending_;
  std::uint64_t limit_;
  std::uint64_t output_length_;
  std::optional<KeyOnHsm> probe_key_;
  RsaProbe probe_ = RsaProbe::Sign;
};

}  // namespace quillon::provider::operations
