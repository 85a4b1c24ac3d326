#pragma once
// What the signing callbacks do with a signature the HSMs returned that does
// not verify against the host key's public half (the cache entry's check):
// it is never handed to the host. The session leaves the HSM that made it
// out of the key's holders and asks the others that served the key again;
// when one of them still holds the host key's key the signature is made once
// more there, and otherwise (or when that one does not verify either) the
// call fails with a reason naming the key and the HSMs, and the key's cache
// entry goes, so that the next call looks the key up afresh.

#include "core/key.hpp"
#include "core/session/async.hpp"
#include "core/session/session.hpp"
#include "engine/hsm_key_getter.hpp"

#include <string>

namespace quillon::engine {

struct AfterUnverified {
  bool sign_again = false;
  // The HSM that made the signature, as the texts name it.
  std::string hsm;
  // Why the call fails, when it is not signed again.
  std::string reason;
};

// After a signature with `key` did not verify; `earlier` names the HSM of an
// earlier signature of the same call that did not verify either (empty for
// the first), and the call then fails.
core::Async<AfterUnverified> after_unverified_signature(std::shared_ptr<core::BindPublicHalf> session,
                                                        HsmPrivateKey key, std::string earlier);

// "key 768": the HSM key by its handle, as the provider's logs name it.
std::string key_name(const core::Key& key);

}  // namespace quillon::engine
