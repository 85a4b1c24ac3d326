#include "engine/verified_signature.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

namespace quillon::engine {

std::string key_name(const core::Key& key) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : key.key_reference()) value = (value << 8) | byte;
  return "key " + std::to_string(value);
}

core::Async<AfterUnverified> after_unverified_signature(std::shared_ptr<core::BindPublicHalf> session,
                                                        HsmPrivateKey key, std::string earlier) {
  core::UnverifiedSigner dropped = co_await session->drop_unverified_signer(*key.key);
  AfterUnverified after;
  after.hsm = dropped.hsm.empty() ? std::string("an HSM") : "HSM " + dropped.hsm;
  if (earlier.empty() && dropped.others_hold_key) {
    after.sign_again = true;
    co_return after;
  }
  // Nothing the cache holds for this key is to be trusted now: the next
  // call searches and binds it again.
  key.invalidate();
  const std::string name = key_name(*key.key);
  if (!earlier.empty()) {
    after.reason = fmt::format(
        "The signatures of {} that {} and {} made do not verify against the host key's public key, so none is "
        "returned",
        name, earlier, after.hsm);
  } else {
    after.reason = fmt::format(
        "The signature of {} that {} made does not verify against the host key's public key, so it is not returned, "
        "and no other HSM is seen to hold that key ({})",
        name, after.hsm, dropped.others.empty() ? std::string("no other HSM serves it") : dropped.others);
  }
  co_return after;
}

}  // namespace quillon::engine
