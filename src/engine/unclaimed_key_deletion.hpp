#pragma once
// A key of a pair the engine generated that no host object refers to (the
// pair's public key, and the private key once its key file could not be
// made): removed again as a key nobody got, which leaves its number free on
// its HSMs. A removal that failed is told at WARN, for an operator to delete
// the key by hand; one the stop cut off at DEBUG, as no fault of an HSM's.

#include "core/key.hpp"
#include "core/session/async.hpp"
#include "core/session/key_object_families.hpp"

#include <memory>

namespace quillon::engine {

core::Async<void> delete_key_from_hsm_unchecked(std::shared_ptr<core::DeleteObject> session, core::SharedKey key);

}  // namespace quillon::engine
