// The RSA method's key-generation entry. The HSMs generate the pair; the
// host's RSA object becomes an engine key: n read back from the HSMs, e a
// copy of the host's, d the reference of the new private key, the factors
// and CRT values zero. The private key is a token key that stays on the
// HSMs; the public key is a session key deleted again before returning.

#include "core/key_search_errors.hpp"
#include "engine/callback_preamble.hpp"
#include "engine/entry_points.hpp"
#include "engine/export_guard.hpp"
#include "engine/export_list.hpp"
#include "engine/host_key_record.hpp"
#include "engine/hsm_key_getter.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/signature_generator.hpp"
#include "engine/unclaimed_key_deletion.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon::engine {
namespace {

constexpr std::string_view kRsaKeyGenerationTarget =
    "quillon_openssl_engine::rsa::key_pair_generation::key_pair_generation";
constexpr std::string_view kKeyPairGenerationUtilTarget =
    "quillon_openssl_engine::rsa::key_pair_generation::key_pair_generation_util";
constexpr std::string_view kKeyManagementTarget = "quillon_openssl_engine::util::key_management";
// The host's error-queue codes of a failed generation: the RSA library, its
// built-in key generation, and the common reason "operation fail".
constexpr int kKeyGenerationLibRsa = 4;
constexpr int kKeyGenerationFuncRsa = 129;
constexpr int kReasonKeyGenerationFailed = 0xC0107;

using Bytes = std::vector<std::uint8_t>;
// An RsaKeyPairGenerationError, by its text.
using GenerationFailure = std::string;

std::expected<void, std::string> add_attributes(
    std::expected<std::reference_wrapper<core::AttributeTemplate>, core::AddAttributeTemplateError> target,
    std::vector<core::Attribute> attributes) {
  if (!target) return std::unexpected("Failed to get template builder. Internal Error: " + target.error().to_string());
  for (auto& attribute : attributes) {
    if (auto added = target->get().add_attribute(std::move(attribute)); !added) {
      return std::unexpected("Failed to add Attribute. Internal Error: " + added.error().to_string());
    }
  }
  return {};
}

core::AsyncResult<core::KeyPair, GenerationFailure> build_rsa_key_pair(core::SharedSession session,
                                                                       std::vector<core::Attribute> private_list,
                                                                       std::vector<core::Attribute> public_list) {
  auto builder = session->generate_rsa_key_pair_builder(std::nullopt);
  if (!builder) {
    co_return std::unexpected("Failed to set up key pair builder. Internal Error: " + builder.error().to_string());
  }
  if (auto added = add_attributes((*builder)->get_private_template(), std::move(private_list)); !added) {
    co_return std::unexpected("Failed add private attributes to RSA key pair builder. Internal Error: " +
                              added.error());
  }
  if (auto added = add_attributes((*builder)->get_public_template(), std::move(public_list)); !added) {
    co_return std::unexpected("Failed add public attributes to RSA key pair builder. Internal Error: " + added.error());
  }
  auto pair = co_await std::move(**builder).generate();
  if (!pair) co_return std::unexpected("Failed to generate RSA key. Internal Error: " + pair.error().to_string());
  co_return std::move(*pair);
}

// The modulus of `key`, read back from the HSMs.
core::AsyncResult<Bytes, GenerationFailure> read_modulus(core::SharedSession session, core::SharedKey key) {
  const std::string prefix = "Failed to get attributes for RSA private key. Internal Error: ";
  auto builder = session->build_get_attribute_collection_builder(*key);
  if (!builder) {
    co_return std::unexpected(
        prefix + "Failed to set up get attribute builder for key. Internal Error: " + builder.error().to_string());
  }
  if (auto added = (*builder)->add_attribute(core::Attribute::Modulus(core::BigEndianUnsignedBigInteger())); !added) {
    co_return std::unexpected(prefix + "Failed to add Attribute. Internal Error: " + added.error().to_string());
  }
  auto results = co_await std::move(**builder).fetch();
  if (!results) co_return std::unexpected(prefix + results.error().to_string());
  if (results->size() != 1) {
    co_return std::unexpected(prefix + fmt::format("Unexpected number of attributes received in query. Expected "
                                                   "{}, got {}",
                                                   1, results->size()));
  }
  auto& first = results->front();
  if (auto* refused = std::get_if<core::GetAttributeErrorResponse>(&first)) {
    co_return std::unexpected("Received an error while getting attribute. Error: " + refused->error.to_string());
  }
  const core::Attribute& attribute = std::get<core::GetAttributeResponse>(first).attribute;
  const auto* modulus = attribute.get<core::AttributeKind::Modulus>();
  if (modulus == nullptr) {
    co_return std::unexpected("Received an unexpected attribute while parsing attributes: " + attribute.to_string());
  }
  co_return Bytes(modulus->bytes().begin(), modulus->bytes().end());
}

// Fills the host's RSA object; d is returned (now the object's).
core::AsyncResult<const BIGNUM*, std::string> set_rsa_struct_data(SharedFunctionTable table,
                                                                  core::SharedSession session, RSA* rsa,
                                                                  core::SharedKey key, Bytes modulus, const BIGNUM* e) {
  const std::string prefix = "Failed to set RSA struct data. Internal Error: ";
  auto reference = co_await session->get_reference_file(*key, modulus.size());
  if (!reference) {
    log::error(kKeyPairGenerationUtilTarget, "{}", reference.error().to_string());
    co_return std::unexpected(prefix + "Failed to set RSA key info");
  }
  if (modulus.size() > static_cast<std::size_t>(INT_MAX)) {
    co_return std::unexpected(prefix + "Failed to convert usize value into c_int: modulus length");
  }
  if (reference->size() > static_cast<std::size_t>(INT_MAX)) {
    co_return std::unexpected(prefix + "Failed to convert usize value into c_int: private exponent length");
  }
  const FunctionTable& host = *table;
  BIGNUM* n = host.BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  if (n == nullptr) co_return std::unexpected(prefix + "Failed to convert modulus value into BIGNUM");
  BIGNUM* d = host.BN_bin2bn(reference->data(), static_cast<int>(reference->size()), nullptr);
  if (d == nullptr) {
    host.BN_free(n);
    co_return std::unexpected(prefix + "Failed to convert private exponent value into BIGNUM");
  }
  BIGNUM* e_copy = host.BN_dup(e);
  if (e_copy == nullptr) {
    host.BN_free(n);
    host.BN_free(d);
    co_return std::unexpected(prefix + "Failed to duplicate public exponent BIGNUM");
  }
  if (host.RSA_set0_key(rsa, n, e_copy, d) == 0) {
    host.BN_free(n);
    host.BN_free(e_copy);
    host.BN_free(d);
    co_return std::unexpected(prefix + "Failed to set RSA key info");
  }
  BIGNUM* zeros[5] = {};
  for (auto& number : zeros) {
    number = host.BN_new();
    if (number == nullptr) {
      for (BIGNUM* made : zeros)
        if (made) host.BN_free(made);
      co_return std::unexpected(prefix + "BN_new returned NULL");
    }
  }
  if (host.RSA_set0_factors(rsa, zeros[0], zeros[1]) == 0) {
    for (BIGNUM* made : zeros) host.BN_free(made);
    co_return std::unexpected(prefix + "Failed to set p & q default values");
  }
  if (host.RSA_set0_crt_params(rsa, zeros[2], zeros[3], zeros[4]) == 0) {
    for (int i = 2; i < 5; ++i) host.BN_free(zeros[i]);
    co_return std::unexpected(prefix + "Failed to set crt default values");
  }
  co_return d;
}

// The key enters bound to the modulus the HSMs gave and the exponent they
// were asked to generate it with: the public half its host key was just
// given, which every HSM is asked for, as for a key found by its reference.
// A key no HSM shows so is not entered: its first use looks it up, and is
// refused there if it still does not match. The host key object is bound to
// the entry it matches, which it holds until the host frees it: its first
// signature compares nothing, and the entry lives as long as the object.
core::AsyncResult<void, GenerationFailure> insert_into_key_cache(SharedFunctionTable table, core::SharedSession session,
                                                                 const RSA* rsa, const BIGNUM* d, core::SharedKey key,
                                                                 RsaPublicHalf public_half) {
  auto bytes = big_number_bytes(*table, d);
  if (!bytes) {
    co_return std::unexpected(
        std::string("Private exponent was invalid: Failed to convert private exponent into big-endian bytes"));
  }
  auto cache = openssl_context().key_cache();
  if (!cache) {
    const bool loaded = openssl_context().function_table().has_value();
    co_return std::unexpected(std::string("Failed to get a reference to the key cache: Internal Error: ") +
                              (loaded ? "Engine is not initialized, unable to get key cache"
                                      : "Engine is not loaded, unable to get key cache"));
  }
  auto bound = co_await session->bind_public_half(*key, std::move(public_half));
  if (!bound) {
    log::warn(kRsaKeyGenerationTarget, "The new key is not entered in the key cache: {}", bound.error().to_string());
    co_return std::expected<void, GenerationFailure>{};
  }
  if (!bound->key || !bound->public_half) {
    log::warn(kRsaKeyGenerationTarget, "The new key is not entered in the key cache: no HSM shows its public half");
    co_return std::expected<void, GenerationFailure>{};
  }
  auto entry = std::make_shared<const CachedKey>(std::move(*bytes), core::SharedKey(std::move(bound->key)),
                                                 std::move(*bound->public_half));
  // A stale entry of an earlier key under the same reference stays until a
  // use finds that it does not match; the object is bound only to its own.
  if (cache->insert(entry) == entry) {
    if (HostKeyRecord* record = host_key_record(*table, rsa)) record->bind(entry, *cache, host_key_parts(*table, rsa));
  }
  co_return std::expected<void, GenerationFailure>{};
}

core::AsyncResult<void, GenerationFailure> do_key_pair_generation(SharedFunctionTable table,
                                                                  core::SharedSession session, RSA* rsa, int bits,
                                                                  const BIGNUM* e) {
  log::trace(kRsaKeyGenerationTarget, "Doing RSA key pair generation");
  const unsigned long word = table->BN_get_word(e);
  if (word > 0xFFFFFFFFUL) co_return std::unexpected(std::string("Invalid public exponent, cannot convert to u32"));
  std::vector<core::Attribute> private_list{
      core::Attribute::Token(true),      core::Attribute::Sign(true),        core::Attribute::Private(true),
      core::Attribute::Sensitive(true),  core::Attribute::Unwrap(true),      core::Attribute::Decrypt(true),
      core::Attribute::Modifiable(true), core::Attribute::Extractable(true), core::Attribute::Destroyable(true)};
  std::vector<core::Attribute> public_list{
      core::Attribute::ModulusBits(static_cast<std::uint32_t>(bits)),
      core::Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(static_cast<std::uint32_t>(word))),
      core::Attribute::Token(false)};
  auto pair = co_await build_rsa_key_pair(session, std::move(private_list), std::move(public_list));
  if (!pair) co_return std::unexpected(std::move(pair.error()));
  core::SharedKey public_key(std::move(pair->public_key));
  core::SharedKey private_key(std::move(pair->private_key));
  log::trace(kRsaKeyGenerationTarget, "RSA keypair generated");

  // Once the pair exists, any later failure deletes both keys again: no host
  // object refers to them, so nothing could ever use or remove them.
  std::expected<void, GenerationFailure> filled;
  auto modulus = co_await read_modulus(session, private_key);
  if (!modulus) {
    filled = std::unexpected(std::move(modulus.error()));
  } else {
    log::trace(kRsaKeyGenerationTarget, "Fetched private key attributes for newly generated key");
    log::trace(kRsaKeyGenerationTarget, "Fetched modulus and private exponent of private key");
    auto d = co_await set_rsa_struct_data(table, session, rsa, private_key, *modulus, e);
    if (!d) {
      filled = std::unexpected(std::move(d.error()));
    } else {
      log::trace(kRsaKeyGenerationTarget, "Set RSA struct with modulus and private exponent");
      const core::BigEndianUnsignedBigInteger exponent(static_cast<std::uint32_t>(word));
      RsaPublicHalf public_half{std::move(*modulus), Bytes(exponent.bytes().begin(), exponent.bytes().end())};
      filled = co_await insert_into_key_cache(table, session, rsa, *d, private_key, std::move(public_half));
      if (filled) log::trace(kRsaKeyGenerationTarget, "Inserted key into key cache");
    }
  }
  if (!filled) co_await delete_key_from_hsm_unchecked(session, private_key);
  co_await delete_key_from_hsm_unchecked(session, public_key);
  co_return filled;
}

core::AsyncResult<void, GenerationFailure> rsa_key_generation_inner(SharedFunctionTable table, RSA* rsa, int bits,
                                                                    const BIGNUM* e) {
  if (bits < 0) co_return std::unexpected(std::string("Invalid modulus bits, cannot convert to other type"));
  if (e == nullptr) co_return std::unexpected(std::string("Public exponent was NULL"));
  if (rsa == nullptr) co_return std::unexpected(std::string("RSA key pair struct was NULL"));
  auto connection = provider_connection_from_context();
  if (!connection) co_return std::unexpected(connection.error().to_string());
  log::trace(kRsaKeyGenerationTarget, "Provider connection is retrieved from context");
  auto opened = co_await (*connection)->open_session(core::SessionType::ReadWrite);
  connection->reset();
  if (!opened) {
    co_return std::unexpected("Failed to establish a Session with the HSM. Internal Error: " +
                              opened.error().to_string());
  }
  log::trace(kRsaKeyGenerationTarget, "Provider session is opened");
  core::SharedSession session = std::move(*opened);
  auto result = co_await do_key_pair_generation(table, session, rsa, bits, e);
  co_await close_provider_session_unchecked(session);
  co_return result;
}

}  // namespace

core::Async<void> delete_key_from_hsm_unchecked(std::shared_ptr<core::DeleteObject> session, core::SharedKey key) {
  auto deleted = co_await session->delete_unclaimed_key(*key);
  if (deleted) co_return;
  // A removal the stop cut off is no fault of an HSM's: told at DEBUG.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const bool stopped = support::caused_by_stop(deleted.error(), executor);
  log::log(stopped ? log::Level::Debug : log::Level::Warn, kKeyManagementTarget,
           "Failed to delete key from HSM. Cause: {}", deleted.error().to_string());
}

int rsa_key_pair_generation(RSA* rsa, int bits, BIGNUM* e, BN_GENCB*) noexcept {
  return run_export<int>(export_name::quillon_rsa_key_pair_generation, kRsaKeyGenerationTarget, 0, [&]() -> int {
    auto table = start_engine_for_callback(
        {kRsaKeyGenerationTarget, kKeyGenerationLibRsa, kKeyGenerationFuncRsa, "Failed to initialize engine. Cause: "});
    if (!table) return 0;
    // The host's progress callback is never called: the HSMs do the work.
    auto generated = block_on(rsa_key_generation_inner(*table, rsa, bits, e));
    if (!generated) {
      log::error(kRsaKeyGenerationTarget, "Failed to generate RSA key. Internal error: {}",
                 to_string(RuntimeError::NotInitialized));
      return 0;
    }
    if (!*generated) {
      // `openssl genpkey` shows the error queue, never the engine's log: the
      // reason (a size the HSMs refuse, say) goes there and to standard error.
      const std::string text = "Error encountered during RSA key generation: " + generated->error();
      log::error(kRsaKeyGenerationTarget, "{}", text);
      (*table)->ERR_put_error(kKeyGenerationLibRsa, kKeyGenerationFuncRsa, kReasonKeyGenerationFailed, nullptr, 0);
      report_callback_failure(**table, text);
      return 0;
    }
    return 1;
  });
}

}  // namespace quillon::engine
