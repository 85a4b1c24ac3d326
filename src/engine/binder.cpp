/*
 * Binding runs as one straight sequence: bind_engine_helper names the ENGINE, sets its life-cycle
 * callbacks, then attaches an RSA method and last an EC key method. Both methods start as copies
 * of the host's defaults, so entries not set here keep the host's behaviour. Every host call goes
 * through the function table passed in, and the first refusal ends the sequence with a text for
 * the operator. Settings made on the ENGINE before a refusal are not undone here; a method the
 * ENGINE did not take is freed.
 */
#include "engine/binder.hpp"

#include "engine/host_key_record.hpp"

namespace quillon::engine {
namespace {

// Indexed by the enumerator's value, so the order must stay that of RsaMethodCreationError, not
// that of the setter calls: Sign is 7 and picks the eighth text. A new enumerator needs its text
// at the same position.
constexpr auto kRsaMethodCreationTexts = std::to_array<std::string_view>({
    "Failed to get default RSA method",
    "Failed to allocate memory for Quillon RSA method",
    "Failed to set name for Quillon RSA method",
    "Failed to set flags for Quillon RSA method",
    "Failed to set init function for Quillon RSA method",
    "Failed to set finish function for Quillon RSA method",
    "Failed to set rsa_mod_exp function for Quillon RSA method",
    "Failed to set sign function for Quillon RSA method",
    "Failed to set private encrypt function for Quillon RSA method",
    "Failed to set private decrypt function for Quillon RSA method",
    "Failed to set key generation function for Quillon RSA method",
});

// Same rule as above, with EcMethodCreationError: DefaultMethod is 0, Allocation is 1.
constexpr auto kEcMethodCreationTexts = std::to_array<std::string_view>({
    "Failed to get default EC_KEY method",
    "Failed to allocate memory for Quillon EC_KEY method",
});

// Stands alone when the ENGINE refuses the finished method; when the method could not be made, ":
// " and the reason follow.
constexpr std::string_view kRsaMethodFailure = "[Internal Error] Failed to set RSA method for Engine";
constexpr std::string_view kEcMethodFailure = "[Internal Error] Failed to set EC method for Engine";

}  // namespace

// The index is not checked, so the value must be one of the declared enumerators.
std::string_view to_string(RsaMethodCreationError error) {
  return kRsaMethodCreationTexts[static_cast<std::size_t>(error)];
}

std::string_view to_string(EcMethodCreationError error) {
  return kEcMethodCreationTexts[static_cast<std::size_t>(error)];
}

std::expected<RSA_METHOD*, RsaMethodCreationError> create_quillon_rsa_method(const FunctionTable& table,
                                                                             const EngineCallbacks& callbacks) {
  using E = RsaMethodCreationError;
  // The default stays the host's and is not freed here; only the duplicate is changed.
  const RSA_METHOD* default_method = table.RSA_get_default_method();
  if (default_method == nullptr) return std::unexpected(E::DefaultMethod);
  RSA_METHOD* method = table.RSA_meth_dup(default_method);
  if (method == nullptr) return std::unexpected(E::Allocation);

  // From here on each failure must leave through this lambda, which frees the duplicate; a plain
  // return would leak it.
  auto refused = [&](E error) -> std::expected<RSA_METHOD*, E> {
    table.RSA_meth_free(method);
    return std::unexpected(error);
  };
  // In this order; the first refusal ends the set-up.
  if (table.RSA_meth_set1_name(method, kRsaMethodName) != 1) return refused(E::Name);
  if (table.RSA_meth_set_flags(method, kRsaMethodFlags) != 1) return refused(E::Flags);
  if (table.RSA_meth_set_init(method, callbacks.rsa_init) != 1) return refused(E::Init);
  if (table.RSA_meth_set_finish(method, callbacks.rsa_finish) != 1) return refused(E::Finish);
  if (table.RSA_meth_set_sign(method, callbacks.rsa_sign) != 1) return refused(E::Sign);
  if (table.RSA_meth_set_priv_enc(method, callbacks.rsa_private_encrypt) != 1) return refused(E::PrivateEncrypt);
  if (table.RSA_meth_set_keygen(method, callbacks.rsa_key_pair_generation) != 1) return refused(E::KeyGeneration);
  if (table.RSA_meth_set_mod_exp(method, callbacks.rsa_mod_exp) != 1) return refused(E::ModExp);
  if (table.RSA_meth_set_priv_dec(method, callbacks.rsa_private_decrypt) != 1) return refused(E::PrivateDecrypt);
  return method;
}

std::expected<void, std::string> bind_engine_helper(ENGINE* e, const char* id, const FunctionTable& table,
                                                    const EngineCallbacks& callbacks) {
  if (table.ENGINE_set_id(e, id) != 1) return std::unexpected(std::string("[Internal Error] Failed to set Engine ID"));
  if (table.ENGINE_set_name(e, kEngineName) != 1) {
    return std::unexpected(std::string("[Internal Error] Failed to set Engine name"));
  }
  if (table.ENGINE_set_init_function(e, callbacks.init) != 1) {
    return std::unexpected(std::string("[Internal Error] Failed to set Engine init function"));
  }
  if (table.ENGINE_set_finish_function(e, callbacks.finish) != 1) {
    return std::unexpected(std::string("[Internal Error] Failed to set Engine finish function"));
  }
  if (table.ENGINE_set_destroy_function(e, callbacks.destroy) != 1) {
    return std::unexpected(std::string("[Internal Error] Failed to set Engine destroy function"));
  }

  // Up to this point a failure has nothing to free; from here each step has to settle who owns the
  // method.
  auto rsa_method = create_quillon_rsa_method(table, callbacks);
  if (!rsa_method)
    return std::unexpected(std::string(kRsaMethodFailure) + ": " + std::string(to_string(rsa_method.error())));
  // On success the ENGINE holds the method, so the EC failures below leave it alone. On refusal it
  // still belongs to this function and is freed.
  if (table.ENGINE_set_RSA(e, *rsa_method) != 1) {
    table.RSA_meth_free(*rsa_method);
    return std::unexpected(std::string(kRsaMethodFailure));
  }

  const EC_KEY_METHOD* default_ec = table.EC_KEY_get_default_method();
  if (default_ec == nullptr) {
    return std::unexpected(std::string(kEcMethodFailure) + ": " +
                           std::string(to_string(EcMethodCreationError::DefaultMethod)));
  }
  EC_KEY_METHOD* ec_method = table.EC_KEY_METHOD_new(default_ec);
  // Needs default_ec still alive, so it comes before the release below.
  if (ec_method != nullptr) set_ec_key_record_entries(table, ec_method, default_ec);
  // Where the table built the default for this call, it is given back here.
  if (table.default_ec_key_method_is_owned()) table.EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(default_ec));
  // Tested only after the release, so that an owned default is given back when the allocation
  // failed too.
  if (ec_method == nullptr) {
    return std::unexpected(std::string(kEcMethodFailure) + ": " +
                           std::string(to_string(EcMethodCreationError::Allocation)));
  }
  table.EC_KEY_METHOD_set_sign(ec_method, callbacks.ec_sign, callbacks.ec_sign_setup, callbacks.ec_sign_sig);
  // Offered to the ENGINE only once its signing entries are in place; the copy is freed here if
  // refused.
  if (table.ENGINE_set_EC(e, ec_method) != 1) {
    table.EC_KEY_METHOD_free(ec_method);
    return std::unexpected(std::string(kEcMethodFailure));
  }
  return {};
}

}  // namespace quillon::engine
