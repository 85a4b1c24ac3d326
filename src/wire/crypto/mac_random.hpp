#pragma once
// The MAC commands (opcode 0x607): HMAC, AES-CMAC sign and verify with the
// CMAC key probes; and the random-number command (opcode 5, message type
// 0x59). The MAC input is treated as secret.

#include "wire/crypto/cases.hpp"
#include "wire/request.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace quillon::wire {

namespace hmac {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::hmac";

}  // namespace hmac
namespace generate_random {

struct CreateRandomGenerationRequestErrorCases {
  using Internal = crypto::Boxed<"Internal", "FFI API call error, {}.", crypto::Answer::Yes, crypto::Answer::Yes>;
  // The code travels inside a text, shown quoted.
  struct FfiUnhandledRc {
    std::string message;
    static constexpr core::ErrorCase row{"FfiUnhandledRc", "Unhandled return code received from ondrix_api. Error: {}.",
                                         true, false};
    auto fields() const { return std::tie(message); }
    std::string text() const { return core::format_error_text(row.text, core::debug_quote(message)); }
  };
  using List = core::CaseList<Internal, FfiUnhandledRc>;
};

}  // namespace generate_random
}  // namespace quillon::wire

// The error types, from their table.
#include "wire/crypto/mac_random.gen.hpp"

namespace quillon::wire {
namespace hmac {

// The MAC is as long as the hash's output.
std::expected<HsmRequest, CreateHmacRequestError> create_hmac_request(std::uint32_t session_handle,
                                                                      std::uint64_t key_handle, crypto::Bytes message,
                                                                      core::HashAlgorithm algorithm);
// The whole payload.
std::expected<crypto::Bytes, FirmwareError> get_hmac_result(HsmResponse response);

}  // namespace hmac

namespace cmac::sign_verify {

inline constexpr std::string_view kSignInitTarget = "qv1_marshaling::cmac::sign_verify::sign_init";
inline constexpr std::string_view kVerifyInitTarget = "qv1_marshaling::cmac::sign_verify::verify_init";
inline constexpr std::size_t kMaxMac = 16;

// Messages up to 16000 bytes (the encoder refuses more, code 0x4000020F).
std::expected<HsmRequest, CreateCmacSignRequestError> create_cmac_sign_request(std::uint32_t session_handle,
                                                                               std::uint64_t key_handle,
                                                                               crypto::Bytes message);
// The MAC: at most 16 bytes.
std::expected<crypto::Bytes, ProcessCmacSignResponseError> process_cmac_sign_response(HsmResponse response);

// The probes are proven by RET_KEY_OPERATION_SANITY_OK alone.
struct CmacSignInit {
  static std::expected<HsmRequest, CreateCmacSignInitRequestError> create_request(std::uint32_t session_handle,
                                                                                  std::uint64_t key_handle);
  static std::expected<void, ProcessCmacSignInitResponseError> process_response(HsmResponse response);
};

// A wrong MAC arrives as a firmware error; its meaning is the caller's.
struct CmacVerify {
  static std::expected<HsmRequest, CreateCmacVerifyRequestError> create_request(std::uint32_t session_handle,
                                                                                std::uint64_t key_handle,
                                                                                crypto::Bytes message,
                                                                                crypto::Bytes mac);
  static std::expected<void, ProcessCmacVerifyResponseError> process_response(HsmResponse response);
};

struct CmacVerifyInit {
  static std::expected<HsmRequest, CreateCmacVerifyInitRequestError> create_request(std::uint32_t session_handle,
                                                                                    std::uint64_t key_handle);
  static std::expected<void, ProcessCmacVerifyInitResponseError> process_response(HsmResponse response);
};

}  // namespace cmac::sign_verify

namespace generate_random {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::generate_random";

std::expected<HsmRequest, CreateRandomGenerationRequestError> create_generate_random_request(
    std::uint32_t session_handle, std::uint16_t length);
// The whole payload, whatever its length.
std::expected<crypto::Bytes, FirmwareError> get_generate_random_response(HsmResponse response);

}  // namespace generate_random

}  // namespace quillon::wire
