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

struct CreateHmacRequestErrorCases {
  using ImplementationError =
      crypto::Reason<"ImplementationError", "Error in implementation of Hmac request creation. Error: {}", true>;
  using UnsupportedAlgorithm = crypto::Reason<"UnsupportedAlgorithm", "Unsupported Hmac Algorithm: {}">;
  using DataBufferTooLarge = crypto::Unit<
      "DataBufferTooLarge",
      "While creating the Qox2Hmac packet in CreateHmacRequestError, the data_buffer could not be cast to u16.", true,
      true>;
  using Internal =
      crypto::Boxed<"Internal", "invoke_qox2_api_fn in create_hmac_request returned this FffiApiCallError, {}.",
                    crypto::Answer::Yes, crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<ImplementationError, UnsupportedAlgorithm, DataBufferTooLarge, Internal, FfiUnhandledRc>;
};
class CreateHmacRequestError : public core::CaseError<CreateHmacRequestError, CreateHmacRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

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

struct CreateCmacSignRequestErrorCases {
  using DataBufferTooLarge =
      crypto::Unit<"DataBufferTooLarge",
                   "While creating the Qox2Mac packet in create_cmac_sign_request, the data_buffer length could not be "
                   "cast to the expected type.",
                   true>;
  using Internal = crypto::Boxed<"Internal", "Failed to create Cmac Sign request. Error: {}">;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<DataBufferTooLarge, Internal, FfiUnhandledRc>;
};
class CreateCmacSignRequestError : public core::CaseError<CreateCmacSignRequestError, CreateCmacSignRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CreateCmacVerifyRequestErrorCases {
  using SignatureBufferTooLarge =
      crypto::Length<"SignatureBufferTooLarge", "Could not convert signature length {} to u32 type.">;
  using MessageBufferTooLarge =
      crypto::Length<"MessageBufferTooLarge", "Could not convert message length {} to u32 type.">;
  using Internal = crypto::Boxed<"Internal", "Failed to create Cmac Verify request. Error: {}">;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<SignatureBufferTooLarge, MessageBufferTooLarge, Internal, FfiUnhandledRc>;
};
class CreateCmacVerifyRequestError
    : public core::CaseError<CreateCmacVerifyRequestError, CreateCmacVerifyRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProcessCmacResponseErrorCases {
  using UnexpectedFailure = crypto::Reason<"UnexpectedFailure", "Unexpected failure: {}", true>;
  using FirmwareError = crypto::Firmware<>;
  using List = core::CaseList<UnexpectedFailure, FirmwareError>;
};
class ProcessCmacSignResponseError
    : public core::CaseError<ProcessCmacSignResponseError, ProcessCmacResponseErrorCases> {
 public:
  using CaseError::CaseError;
};
class ProcessCmacVerifyResponseError
    : public core::CaseError<ProcessCmacVerifyResponseError, ProcessCmacResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProbeRequestErrorCases {
  using Internal = core::WrapCase<"Internal", HsmRequestFfiError>;
  using List = core::CaseList<Internal>;
};
class CreateCmacSignInitRequestError : public core::CaseError<CreateCmacSignInitRequestError, ProbeRequestErrorCases> {
 public:
  using CaseError::CaseError;
};
class CreateCmacVerifyInitRequestError
    : public core::CaseError<CreateCmacVerifyInitRequestError, ProbeRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProcessCmacSignInitResponseErrorCases {
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedSignSuccess =
      crypto::Unit<"UnexpectedSignSuccess", "Unexpected success received for Cmac sign init", true>;
  using List = core::CaseList<FirmwareError, UnexpectedSignSuccess>;
};
class ProcessCmacSignInitResponseError
    : public core::CaseError<ProcessCmacSignInitResponseError, ProcessCmacSignInitResponseErrorCases> {
 public:
  using CaseError::CaseError;
};
struct ProcessCmacVerifyInitResponseErrorCases {
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedVerifySuccess =
      crypto::Unit<"UnexpectedVerifySuccess", "Unexpected success received for Cmac verify init", true>;
  using List = core::CaseList<FirmwareError, UnexpectedVerifySuccess>;
};
class ProcessCmacVerifyInitResponseError
    : public core::CaseError<ProcessCmacVerifyInitResponseError, ProcessCmacVerifyInitResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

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
class CreateRandomGenerationRequestError
    : public core::CaseError<CreateRandomGenerationRequestError, CreateRandomGenerationRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

std::expected<HsmRequest, CreateRandomGenerationRequestError> create_generate_random_request(
    std::uint32_t session_handle, std::uint16_t length);
// The whole payload, whatever its length.
std::expected<crypto::Bytes, FirmwareError> get_generate_random_response(HsmResponse response);

}  // namespace generate_random

}  // namespace quillon::wire

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::wire::hmac::CreateHmacRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacSignRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacVerifyRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacSignResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacVerifyResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacSignInitRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacVerifyInitRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacSignInitResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacVerifyInitResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::generate_random::CreateRandomGenerationRequestError>;
