#pragma once
// How a refusal of the import that ends a client-side ECDH derivation reads
// as the derivation's error.

#include "core/key_derivation_errors.hpp"
#include "core/key_generation_errors.hpp"

namespace quillon::provider::operations {

// The common families and the creation shortfall keep their case and
// payload; an inner error is the provider's internal error. A read-only
// connection is no fault of the caller's session: it is kept whole as an
// internal error.
core::ecdh_key_derivation::EcdhDeriveKeyError from_key_import_error_to_ecdh_derive_key_error(
    core::KeyImportError error);

}  // namespace quillon::provider::operations
