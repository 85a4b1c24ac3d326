#pragma once
// What the block-cipher session operations share while they set up: where
// the key is, whether the cluster wants it probed first, and how a probe's
// refusal and an HSM's or builder's refusal read in the family's errors.

#include "core/common_errors.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/rsa_tasks.hpp"

#include <utility>

namespace quillon::provider::operations {

// A probe's refusal in a block-cipher family's error: the same family and
// kind, what the family cannot carry as an internal failure.
template <class E>
E from_key_probe_error(const ValidateKeyError& error) {
  using V = ValidateKeyError;
  if (const auto* c = error.get_if<V::Authentication>()) return E(c->error);
  if (const auto* c = error.get_if<V::Device>()) return E(c->error);
  if (const auto* c = error.get_if<V::KeyUsage>()) return E(c->error);
  if (const auto* c = error.get_if<V::Provider>()) return E(c->error);
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// The HSM's refusals of block-cipher requests. Kinds without a row are
// carried whole as an internal failure.
inline constexpr FirmwareRow kBlockCipherRows[] = {
    {MapRowKind::FunctionFailed, Mapped::FunctionFailed},
    {MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted},
    {MapRowKind::DeviceFailure, Mapped::DeviceError},
    {MapRowKind::BadArguments, Mapped::ArgumentsBad},
    {MapRowKind::UserNotLoggedIn, Mapped::UserNotLoggedIn},
    {MapRowKind::InvalidKey, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyNotFound, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyTypeInconsistent, Mapped::KeyTypeInconsistent},
};
// AES-ECB names no argument fault; its decryption names the key size.
inline constexpr FirmwareRow kAesEcbRows[] = {
    {MapRowKind::FunctionFailed, Mapped::FunctionFailed},
    {MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted},
    {MapRowKind::DeviceFailure, Mapped::DeviceError},
    {MapRowKind::UserNotLoggedIn, Mapped::UserNotLoggedIn},
    {MapRowKind::InvalidKey, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyNotFound, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyTypeInconsistent, Mapped::KeyTypeInconsistent},
};
inline constexpr FirmwareRow kAesEcbDecryptExtraRows[] = {{MapRowKind::InvalidInputData, Mapped::DataInvalid},
                                                          {MapRowKind::InvalidKeyLength, Mapped::KeySizeRange},
                                                          {MapRowKind::KeySize, Mapped::KeySizeRange}};
// A triple-DES key that reached its usage limit, when it is not re-used.
inline constexpr FirmwareRow kDes3EncryptExtraRows[] = {{MapRowKind::TooManyRecords, Mapped::KeyExhausted}};

}  // namespace quillon::provider::operations
