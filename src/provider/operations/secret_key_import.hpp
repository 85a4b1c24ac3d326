#pragma once
// A secret key value the client holds becomes a key of the cluster: an HSM
// wraps it under its import key, then the wrapped bytes are imported with the
// template. For the operations that make a key's value on the client.

#include "core/key_generation_errors.hpp"
#include "provider/key_templates.hpp"
#include "provider/keys/key_creation.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace quillon::provider {

class TavrinSession;

// Creates the key on the HSM the import reaches; it is not replicated. A
// `Value` left in the template is wiped and dropped: the value travels only
// wrapped. `key_data` is wiped whatever the outcome.
boost::asio::awaitable<std::expected<CreatedKey, core::KeyImportError>> import_secret_key_value(
    std::shared_ptr<TavrinSession> session, support::SecretVec key_data, KeyTemplate key_template);

}  // namespace quillon::provider
