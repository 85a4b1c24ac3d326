#pragma once
// The road every signing callback takes once it has checked the host's
// arguments, written once for the three schemes (RSA PKCS#1 v1.5 of a
// DigestInfo, the RSA private encrypt with or without padding, ECDSA of a
// digest):
//
//   before_session -> one read-write session of its own on the provider
//   connection (closed on every path once opened) -> the host key's HSM key
//   -> key_found -> attempt -> verifies? -> the output
//                                       \-> sign again (below) or fail
//
// A signature that does not verify against the host key's public half is
// never handed on: the session is told (verified_signature.hpp), and while
// another HSM still holds the key the scheme's attempt is made once more
// there and checked as the first was; otherwise the call fails with the
// reason, wrapped by the scheme. That loop is a coroutine of its own, reached
// only when a check fails, so the signing frames do not grow.
//
// A scheme gives only its own steps, and its error type the cases the front
// raises:
//
//   Output, Error                    what a signature yields, and why not
//   before_session()                 checks and preparation before any session
//   table()                          the host function table
//   find_key(HsmKeyGetter)           the host key's HSM key (RSA or EC)
//   key_found(key)                   checks that need the key, and its log line
//   attempt(session, key)            one signature, a coroutine taking its
//                                    arguments by value; it drops the key's
//                                    cache entry when the HSM fails it
//   verifies(entry, output)          the output checked against the host key
//   not_verified(reason)             the call's failure when none verified
//   verified()                       the log line of a first signature that did
//   Error::of(Kind, inner)           ProviderConnection and OpenSession
//   Error::from_lookup(error)        a failed key look-up

#include "core/session/async.hpp"
#include "core/session/session.hpp"
#include "engine/context.hpp"
#include "engine/hsm_key_getter.hpp"
#include "engine/signature_generator.hpp"
#include "engine/verified_signature.hpp"

#include <fmt/format.h>

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::engine {

// A callback error's text: its kind's row (engine/rsa_sign_errors.def,
// ec_sign_errors.def) with the text of what it carries where the row says "{}".
template <class Kind>
std::string sign_error_message(Kind kind, std::string_view inner) {
  return fmt::format(fmt::runtime(sign_error_text(kind)), inner);
}

template <class S, class Session>
concept SigningScheme = requires(S scheme, const S& held, std::shared_ptr<Session> session, HsmPrivateKey key,
                                 HsmKeyGetter getter, const typename S::Output& output, std::string reason) {
  { scheme.before_session() } -> std::same_as<std::expected<void, typename S::Error>>;
  { held.table() } -> std::convertible_to<SharedFunctionTable>;
  { held.find_key(std::move(getter)) } -> std::same_as<core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError>>;
  { held.key_found(key) } -> std::same_as<std::expected<void, typename S::Error>>;
  { scheme.attempt(session, key) } -> std::same_as<core::AsyncResult<typename S::Output, typename S::Error>>;
  { held.verifies(*key.entry, output) } -> std::same_as<bool>;
  { held.not_verified(std::move(reason)) } -> std::same_as<typename S::Error>;
  held.verified();
  { S::Error::of(S::Error::Kind::ProviderConnection, reason) } -> std::same_as<typename S::Error>;
  { S::Error::of(S::Error::Kind::OpenSession, reason) } -> std::same_as<typename S::Error>;
  { S::Error::from_lookup(GetHsmPrivateKeyError{}) } -> std::same_as<typename S::Error>;
};

template <class Scheme>
using SchemeResult = core::AsyncResult<typename Scheme::Output, typename Scheme::Error>;

// After a first signature with `key` that did not verify.
template <class Session, class Scheme>
SchemeResult<Scheme> sign_again(std::shared_ptr<Session> session, Scheme scheme, HsmPrivateKey key) {
  std::string earlier;
  for (;;) {
    AfterUnverified after = co_await after_unverified_signature(session, key, std::move(earlier));
    if (!after.sign_again) co_return std::unexpected(scheme.not_verified(std::move(after.reason)));
    earlier = std::move(after.hsm);
    auto output = co_await scheme.attempt(session, key);
    if (!output) co_return output;
    if (scheme.verifies(*key.entry, *output)) co_return output;
  }
}

// The steps on an open session: the key, the signature, its check. `cache`
// is the engine's key cache, or none when the context was not initialised.
template <class Session, class Scheme>
requires SigningScheme<Scheme, Session> SchemeResult<Scheme> sign_with_session(std::shared_ptr<Session> session,
                                                                               std::shared_ptr<KeyCache> cache,
                                                                               Scheme scheme) {
  using Error = typename Scheme::Error;
  HsmKeyGetter getter{scheme.table(), session, session, std::move(cache)};
  auto key = co_await scheme.find_key(std::move(getter));
  if (!key) co_return std::unexpected(Error::from_lookup(key.error()));
  auto ready = scheme.key_found(*key);
  if (!ready) co_return std::unexpected(std::move(ready).error());
  auto output = co_await scheme.attempt(session, *key);
  if (!output) co_return output;
  if (!scheme.verifies(*key->entry, *output)) {
    co_return co_await sign_again(std::move(session), std::move(scheme), std::move(*key));
  }
  scheme.verified();
  co_return output;
}

// One signature of a callback, run on the host thread's loop: the scheme's
// preparation, then a session of its own for the steps above.
template <class Scheme>
requires SigningScheme<Scheme, core::Session> SchemeResult<Scheme> sign_in_own_session(Scheme scheme) {
  using Error = typename Scheme::Error;
  auto prepared = scheme.before_session();
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  auto connection = provider_connection_from_context();
  if (!connection)
    co_return std::unexpected(Error::of(Error::Kind::ProviderConnection, connection.error().to_string()));
  auto opened = co_await (*connection)->open_session(core::SessionType::ReadWrite);
  connection->reset();
  if (!opened) co_return std::unexpected(Error::of(Error::Kind::OpenSession, opened.error().to_string()));
  core::SharedSession session = std::move(*opened);
  auto result = co_await sign_with_session(session, openssl_context().key_cache(), std::move(scheme));
  co_await close_provider_session_unchecked(session);
  co_return result;
}

}  // namespace quillon::engine
