#pragma once
// What every key derivation shares around its mechanism: the builder handed
// to the caller (the key builder behind the mechanism's interface), the
// session it runs on, the base key's handle, and the key-creating step that
// checks the template, makes the key on one HSM and replicates it.
//
// A mechanism contributes its derive operation (its parameters and the
// request it sends); the rest runs here in one order.

#include "core/key.hpp"
#include "log/log.hpp"
#include "provider/key_builder_base.hpp"
#include "provider/key_templates.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/operations/derivation_support.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace quillon::provider::operations {

// What the builder hands to its derivation: the session's weak link, the
// caller's template and a copy of the base key. A mechanism adds its
// parameters beside them.
struct KeyDerivation {
  std::weak_ptr<TavrinSession> session;
  ProviderAttributeTemplateBuilder template_builder;
  std::unique_ptr<core::Key> base_key;
};

// The builder handed to the caller for one derivation mechanism. The
// mechanism adds its one derive operation.
template <class Interface>
class DeriveKeyBuilderBase : public KeyBuilderBase<Interface> {
 public:
  DeriveKeyBuilderBase(std::weak_ptr<TavrinSession> session, OperationMode mode)
      : KeyBuilderBase<Interface>(ProviderKeyBuilder(std::move(session), mode)) {}

 protected:
  // Everything the derivation needs moved out of the builder, so the future
  // it returns does not refer to this builder.
  KeyDerivation take_derivation(const core::Key& base_key) {
    ProviderKeyBuilder& builder = this->key_builder();
    return {builder.provider_session(), std::move(builder.attribute_template_builder()), base_key.clone_box()};
  }
};

// The session a derivation runs on: still open, and one that may make keys.
template <class E>
std::expected<std::shared_ptr<TavrinSession>, E> derivation_session(const std::weak_ptr<TavrinSession>& weak,
                                                                    std::string_view target) {
  using S = core::CommonSessionError;
  auto session = weak.lock();
  if (!session) return std::unexpected(E(S(S::SessionHandleInvalid)));
  log::trace(target, "Successfully retrieved provider session");
  if (session->session_type() == core::SessionType::ReadOnly) return std::unexpected(E(S(S::SessionReadOnly)));
  return session;
}

// The base key's handle under the availability rule, or why there is none.
template <class E>
boost::asio::awaitable<std::expected<std::uint64_t, E>> base_key_handle(std::shared_ptr<TavrinSession> session,
                                                                        HsmKey base, std::string_view target) {
  auto handle = co_await get_hsm_handle(session->key_session(), base);
  if (!handle)
    co_return std::unexpected(from_key_lookup_failure<E>({KeyLookupFailure::Kind::Connection, handle.error(), 0}));
  if (!*handle) {
    std::uint64_t reference = 0;
    for (std::uint8_t byte : base.key_reference()) reference = (reference << 8) | byte;
    co_return std::unexpected(
        from_key_lookup_failure<E>({KeyLookupFailure::Kind::Unavailable, std::nullopt, reference}));
  }
  log::trace(target, "Base HSM key handle is {}", **handle);
  co_return **handle;
}

// Makes the derived key from the checked template on one HSM.
template <class E>
using MakeDerivedKey = std::function<boost::asio::awaitable<std::expected<CreatedKey, E>>(KeyTemplate)>;

// The key-creating step: the template is checked before anything is sent,
// `create` makes the key from it on one HSM, and the key is replicated.
template <class E>
boost::asio::awaitable<std::expected<HsmKey, E>> create_derived_key(std::shared_ptr<TavrinSession> session,
                                                                    std::shared_ptr<KeyDerivation> derivation,
                                                                    MakeDerivedKey<E> create, std::string_view target) {
  KeyCreation<E> creation;
  creation.mgmt_opcode = static_cast<std::uint8_t>(MgmtOpcode::Derive);
  creation.prepare = [derivation, target]() -> boost::asio::awaitable<std::expected<void, E>> {
    co_return prepare_derived_key_template<E>(derivation->template_builder, target);
  };
  creation.create = [derivation, create = std::move(create)](std::shared_ptr<KeySession>) {
    return create(derivation->template_builder.take_template());
  };
  auto key = co_await create_and_try_replicate_key<E>(session->key_session(), std::move(creation));
  co_return key;
}

}  // namespace quillon::provider::operations
