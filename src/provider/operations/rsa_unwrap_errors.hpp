#pragma once
// What the three RSA unwrap mechanisms (RSA-AES, RSA-OAEP, RSA PKCS#1 v1.5)
// share beyond the common unwrap procedure: the key kinds each one may
// create, the hash the caller names as a number, and the reading of an HSM
// refusal, which logs only the kinds that map to an error of their own (a
// kind passed on whole is reported by whoever receives it).

#include "core/hash_algorithm.hpp"
#include "core/key_type.hpp"
#include "core/object_class.hpp"
#include "core/session/async.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "provider/key_templates.hpp"
#include "wire/firmware_error.hpp"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace quillon::provider {
class TavrinSession;
}

namespace quillon::provider::operations {

// The common unwrap builder, refused for the key types in `refused` whatever
// the object class (the refusal names `mechanism`).
std::expected<ProviderKeyBuilder, core::UnwrapKeyBuilderError> create_rsa_unwrap_key_builder(
    std::shared_ptr<TavrinSession> session, core::KeyType key_type, core::ObjectClass object_class,
    core::ErrorWrapUnwrapMechanism mechanism, core::ShareUsers share_users,
    std::initializer_list<core::KeyType> refused);

// The hash a caller names by its number (Sha1 = 0 ... Sha512 = 4); a number
// past the last is refused as an invalid parameter of `mechanism`.
std::expected<core::HashAlgorithm, core::UnwrapKeyError> unwrap_hash_algorithm(std::uint8_t value,
                                                                               std::string_view mechanism);

// The OAEP hash and the hash of its mask generation function must be one.
std::expected<core::HashAlgorithm, core::UnwrapKeyError> unwrap_oaep_hash(std::uint8_t hash, std::uint8_t mgf_hash,
                                                                          std::string_view mechanism);

// An HSM refusal of an RSA unwrap. Kinds with a row of their own are logged
// at ERROR under `target` and mapped as every unwrap maps them; any other kind
// is carried whole as an internal error without an event.
core::UnwrapKeyError map_rsa_unwrap_firmware_error(const wire::FirmwareError& error, std::string_view target);

}  // namespace quillon::provider::operations
