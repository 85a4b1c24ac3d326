#pragma once
// How an HSM's refusal (a `FirmwareError`) reads as the error of the stream
// operation that sent the request: one table of rows per mechanism, each row
// naming a firmware kind and the common error it becomes. Kinds without a
// row are carried whole as an internal failure, so nothing the HSM said is
// lost.

#include "core/common_errors.hpp"
#include "core/signature_error.hpp"
#include "log/log.hpp"
#include "wire/firmware_error.hpp"

#include <span>
#include <string_view>

namespace quillon::provider::operations {

enum class Mapped : std::uint8_t {
  FunctionFailed,
  DeviceError,
  DataLenRange,
  DataInvalid,
  UserNotLoggedIn,
  KeyHandleInvalid,
  KeySizeRange,
  KeyTypeInconsistent,
  KeyFunctionNotPermitted,
  KeyNotFound,
  ArgumentsBad,
  SignatureInvalid,
  SignatureLenRange,
  KeyExhausted,
};

struct FirmwareRow {
  wire::FirmwareErrorKind kind;
  Mapped to;
};

using MapRowKind = wire::FirmwareErrorKind;

// The HSM operations' common reading (HMAC, CMAC and ECDSA requests).
inline constexpr FirmwareRow kMacRows[] = {
    {MapRowKind::FunctionFailed, Mapped::FunctionFailed},
    {MapRowKind::DeviceFailure, Mapped::DeviceError},
    {MapRowKind::InvalidLength, Mapped::DataLenRange},
    {MapRowKind::UserNotLoggedIn, Mapped::UserNotLoggedIn},
    {MapRowKind::InvalidObject, Mapped::KeyHandleInvalid},
    {MapRowKind::InvalidKey, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyNotFound, Mapped::KeyHandleInvalid},
    {MapRowKind::InvalidKeyLength, Mapped::KeySizeRange},
    {MapRowKind::KeySize, Mapped::KeySizeRange},
    {MapRowKind::KeyTypeInconsistent, Mapped::KeyTypeInconsistent},
};
// HMAC verify: data the HSM finds invalid is the caller's data.
inline constexpr FirmwareRow kHmacVerifyExtraRows[] = {{MapRowKind::InvalidInputData, Mapped::DataInvalid}};
// CMAC: a key without the usage flag is named as such.
inline constexpr FirmwareRow kCmacExtraRows[] = {{MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted}};
// CMAC and ECDSA verify: the HSM refuses a wrong signature as invalid input.
inline constexpr FirmwareRow kVerifyExtraRows[] = {{MapRowKind::InvalidInputData, Mapped::SignatureInvalid},
                                                   {MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted}};
inline constexpr FirmwareRow kEcdsaVerifyExtraRows[] = {{MapRowKind::InvalidInputData, Mapped::SignatureInvalid},
                                                        {MapRowKind::InvalidLength, Mapped::SignatureLenRange},
                                                        {MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted}};
// ECDSA sign: a key without the usage flag is named as such; data the HSM
// cannot sign is the caller's data.
inline constexpr FirmwareRow kEcdsaSignExtraRows[] = {{MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted},
                                                      {MapRowKind::InvalidInputData, Mapped::DataInvalid}};
// The symmetric ciphers' reading (AES-GCM, AES-CTR).
inline constexpr FirmwareRow kCipherRows[] = {
    {MapRowKind::FunctionFailed, Mapped::FunctionFailed},
    {MapRowKind::DeviceFailure, Mapped::DeviceError},
    {MapRowKind::BadArguments, Mapped::ArgumentsBad},
    {MapRowKind::UserNotLoggedIn, Mapped::UserNotLoggedIn},
    {MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted},
    {MapRowKind::InvalidKey, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyNotFound, Mapped::KeyNotFound},
    {MapRowKind::KeyTypeInconsistent, Mapped::KeyTypeInconsistent},
};
inline constexpr FirmwareRow kDecryptExtraRows[] = {{MapRowKind::InvalidInputData, Mapped::DataInvalid}};

namespace detail {

template <class E>
E internal_failure(const wire::FirmwareError& error) {
  auto boxed = core::box_error(error);
  if constexpr (requires { typename E::InternalError; }) {
    return E(typename E::InternalError{{std::move(boxed)}});
  } else {
    return E(core::CommonProviderError(core::CommonProviderError::InternalError{std::move(boxed)}));
  }
}

template <class E>
E mapped_error(Mapped to, const wire::FirmwareError& error) {
  using core::CommonKeyUsageError;
  switch (to) {
    case Mapped::FunctionFailed: return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case Mapped::DeviceError: return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case Mapped::DataLenRange: return E(core::CommonDataError(core::CommonDataError::DataLenRange));
    case Mapped::DataInvalid: return E(core::CommonDataError(core::CommonDataError::DataInvalid));
    case Mapped::UserNotLoggedIn:
      return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case Mapped::KeyHandleInvalid: return E(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
    case Mapped::KeySizeRange: return E(CommonKeyUsageError(CommonKeyUsageError::KeySizeRange{}));
    case Mapped::KeyTypeInconsistent: return E(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{}));
    case Mapped::KeyFunctionNotPermitted: return E(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{}));
    case Mapped::KeyNotFound: return E(CommonKeyUsageError(CommonKeyUsageError::KeyNotFound{}));
    case Mapped::KeyExhausted: return E(core::CommonDataError(core::CommonDataError::KeyExhausted));
    case Mapped::ArgumentsBad:
      if constexpr (requires { typename E::ArgumentsBad; }) return E(typename E::ArgumentsBad{});
      break;
    case Mapped::SignatureInvalid:
      if constexpr (requires { typename E::Signature; }) {
        return E(core::SignatureError(core::SignatureError::SignatureInvalid));
      }
      break;
    case Mapped::SignatureLenRange:
      if constexpr (requires { typename E::Signature; }) {
        return E(core::SignatureError(core::SignatureError::SignatureLenRange));
      } else if constexpr (requires { typename E::SignatureDataLenRange; }) {
        return E(typename E::SignatureDataLenRange{});
      }
      break;
  }
  return internal_failure<E>(error);
}

}  // namespace detail

// The first row of `extra`, then of `rows`, that names the error's kind.
// `log_target`: where the kinds without a row are logged as unexpected
// (none: not logged).
template <class E>
E map_firmware_error(const wire::FirmwareError& error, std::span<const FirmwareRow> rows,
                     std::span<const FirmwareRow> extra = {}, std::string_view log_target = {}) {
  for (auto table : {extra, rows}) {
    for (const auto& row : table) {
      if (error.kind() == row.kind) return detail::mapped_error<E>(row.to, error);
    }
  }
  if (!log_target.empty()) log::error(log_target, "Received unexpected FirmwareError {}", error.debug_string());
  return detail::internal_failure<E>(error);
}

}  // namespace quillon::provider::operations
