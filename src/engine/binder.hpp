#pragma once
// Naming the host's ENGINE and giving it the engine's RSA method and EC key
// method: copies of the host's defaults in which only the private-key
// operations are replaced.

#include "engine/host/function_table.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::engine {

inline constexpr const char* kEngineName = "Quillon OpenSSL Engine";
inline constexpr const char* kRsaMethodName = "Quillon RSA method";
// RSA_FLAG_EXT_PKEY: the host must not expect the private key's parts.
inline constexpr int kRsaMethodFlags = 0x400;

// The exported functions the ENGINE and its methods point to.
struct EngineCallbacks {
  EngineFunction init;
  EngineFunction finish;
  EngineFunction destroy;
  RsaObjectFunction rsa_init;
  RsaObjectFunction rsa_finish;
  RsaSignFunction rsa_sign;
  RsaPrivateFunction rsa_private_encrypt;
  RsaKeygenFunction rsa_key_pair_generation;
  RsaModExpFunction rsa_mod_exp;
  RsaPrivateFunction rsa_private_decrypt;
  EcSignFunction ec_sign;
  EcSignSetupFunction ec_sign_setup;
  EcSignSigFunction ec_sign_sig;
};

enum class RsaMethodCreationError {
  DefaultMethod,
  Allocation,
  Name,
  Flags,
  Init,
  Finish,
  ModExp,
  Sign,
  PrivateEncrypt,
  PrivateDecrypt,
  KeyGeneration,
};
std::string_view to_string(RsaMethodCreationError error);

enum class EcMethodCreationError { DefaultMethod, Allocation };
std::string_view to_string(EcMethodCreationError error);

// A new RSA method owned by the caller; nothing stays allocated on failure.
std::expected<RSA_METHOD*, RsaMethodCreationError> create_quillon_rsa_method(const FunctionTable& table,
                                                                             const EngineCallbacks& callbacks);

// The error is the operator message for standard error.
std::expected<void, std::string> bind_engine_helper(ENGINE* e, const char* id, const FunctionTable& table,
                                                    const EngineCallbacks& callbacks);

}  // namespace quillon::engine
