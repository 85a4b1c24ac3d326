#pragma once
// The HMAC and CMAC stream tasks. The update steps only gather the message
// (and, for verification, the MAC to check) within their limits; the final
// step sends one request over everything gathered. HMAC verification asks
// the HSM for the HMAC and compares in the client, in constant time; CMAC
// verification is the HSM's, and a wrong MAC comes back as its refusal.

#include "core/hash_algorithm.hpp"
#include "core/mac_errors.hpp"
#include "core/message_streams.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/request_support.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider::operations {

inline constexpr std::string_view kHmacSignTarget = "quillon_provider::qv1::session::hmac::hmac_sign";
inline constexpr std::string_view kHmacVerifyTarget = "quillon_provider::qv1::session::hmac::hmac_verify";
inline constexpr std::string_view kHmacErrorTarget = "quillon_provider::qv1::session::hmac::hmac_error";
inline constexpr std::string_view kCmacSignTarget = "quillon_provider::qv1::session::cmac::cmac_sign";
inline constexpr std::string_view kCmacVerifyTarget = "quillon_provider::qv1::session::cmac::cmac_verify";

inline constexpr std::size_t kCmacMessageLimit = 16000;
inline constexpr std::size_t kCmacSignatureLimit = 16;

using HmacSignStreamError = core::hmac::HmacSignStreamError;
using HmacVerifyStreamError = core::hmac::HmacVerifyStreamError;
using CmacSignStreamError = core::cmac::CmacSignStreamError;
using CmacVerifyStreamError = core::cmac::CmacVerifyStreamError;

// The HMAC's hash from the session interface's selector (0 SHA-1 .. 4
// SHA-512); none for another value.
std::optional<core::HashAlgorithm> hmac_algorithm(std::uint8_t selector);
// The message limit the HSM's HMAC request leaves for a hash.
std::size_t hmac_maximum_message_length(core::HashAlgorithm algorithm);
std::size_t hmac_length(core::HashAlgorithm algorithm);

struct HmacState {
  SharedPendingBuffer message = make_pending_buffer();
  SharedPendingBuffer signature = make_pending_buffer();  // verify only
  std::size_t maximum_length = 0;
  KeyOnHsm key;
  core::HashAlgorithm algorithm = core::HashAlgorithm::Sha256;
};

struct CmacState {
  SharedPendingBuffer message = make_pending_buffer();
  SharedPendingBuffer signature = make_pending_buffer();  // verify only
  KeyOnHsm key;
};

using HmacSignTaskEnds = core::MessageStreamsTaskEnds<Bytes, core::SignStatus<Bytes>, HmacSignStreamError>;
using HmacVerifyTaskEnds =
    core::MessageStreamsTaskEnds<core::HmacVerifyInputData, core::VerifyStatus, HmacVerifyStreamError>;
using CmacSignTaskEnds = core::MessageStreamsTaskEnds<Bytes, core::SignStatus<Bytes>, CmacSignStreamError>;
using CmacVerifyTaskEnds =
    core::MessageStreamsTaskEnds<core::VerifyInputData, core::VerifyStatus, CmacVerifyStreamError>;

void start_hmac_sign_task(const asio::any_io_executor& executor, HmacSignTaskEnds ends,
                          std::shared_ptr<HmacState> state);
void start_hmac_verify_task(const asio::any_io_executor& executor, HmacVerifyTaskEnds ends,
                            std::shared_ptr<HmacState> state);
void start_cmac_sign_task(const asio::any_io_executor& executor, CmacSignTaskEnds ends,
                          std::shared_ptr<CmacState> state);
void start_cmac_verify_task(const asio::any_io_executor& executor, CmacVerifyTaskEnds ends,
                            std::shared_ptr<CmacState> state);

}  // namespace quillon::provider::operations
