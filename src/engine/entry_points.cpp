#include "engine/entry_points.hpp"

#include "engine/context.hpp"
#include "engine/export_guard.hpp"
#include "engine/sdk/logger.hpp"
#include "engine/stderr_message.hpp"
#include "log/log.hpp"

#include <optional>
#include <string>

namespace quillon::engine {
namespace {

constexpr std::string_view kBindTarget = "quillon_openssl_engine::bind";
constexpr std::string_view kBindingFunctionTarget = "quillon_openssl_engine::bind::binding_function";

// Host error-queue codes: libraries, functions and reasons as OpenSSL numbers them.
constexpr int kLibEngine = 38;
constexpr int kLibRsa = 4;
constexpr int kLibEc = 16;
constexpr int kFuncBind = 182;
constexpr int kFuncInit = 119;
constexpr int kFuncRsaSign = 117;
constexpr int kFuncEcSign = 254;
constexpr int kReasonVersionIncompatibility = 145;
constexpr int kReasonInvalidArgument = 143;
constexpr int kReasonIdOrNameMissing = 108;
constexpr int kReasonNotLoaded = 112;
constexpr int kReasonInitFailed = 109;
constexpr int kReasonRsaUnknownAlgorithm = 117;
constexpr int kReasonOperationFail = 0xC0107;
constexpr int kReasonInternalError = 0xC0103;

constexpr unsigned long kMinimumHostVersion = 0x100020BF;

// Operations with HSM keys come with the key lookup; until then the
// callbacks that need one end here, after the engine context came up.
constexpr std::string_view kHsmKeysUnavailable =
    "operations with HSM keys are not available in this build of the engine";

void push_error(const FunctionTable& table, int lib, int func, int reason) {
  table.ERR_put_error(lib, func, reason, nullptr, 0);
}

// The host function table, or the ERROR event that there is none.
std::optional<SharedFunctionTable> function_table_or_log(std::string_view target) {
  auto table = openssl_context().function_table();
  if (!table) {
    log::error(target, "{}", table.error().to_string());
    return std::nullopt;
  }
  return std::move(*table);
}

bool already_initialized(const InitializationError& error) {
  return error.is<InitializationError::AlreadyInitialized>();
}

// Brings the context up unless it is; another thread finishing first counts
// as ready. `already` is told when that happened.
std::expected<void, InitializationError> ensure_initialized(bool* already = nullptr) {
  auto& context = openssl_context();
  if (context.is_initialized()) return {};
  auto initialized = context.initialize();
  if (!initialized && already_initialized(initialized.error())) {
    if (already) *already = true;
    return {};
  }
  return initialized;
}

}  // namespace

unsigned long v_check(unsigned long version) noexcept {
  return run_export<unsigned long>("v_check", kBindTarget, 0, [&]() -> unsigned long {
    auto& context = openssl_context();
    auto type = loaded_openssl_version(version, context.symbol_source_factory());
    if (!type) {
      write_stderr_line("v_check failed. Internal Error: " + type.error().to_string());
      return 0;
    }
    if (auto recorded = context.set_version(*type); !recorded) {
      write_stderr_line("v_check failed. Internal Error: " + recorded.error().to_string());
      return 0;
    }
    return interface_version(*type);
  });
}

int bind_engine(ENGINE* e, const char* id, const EngineCallbacks& callbacks) noexcept {
  return run_export<int>("bind_engine", kBindTarget, 0, [&]() -> int {
    auto& context = openssl_context();
    if (auto loaded = context.load(); !loaded) {
      write_stderr_line("Failed to load Engine. Internal Error: " + loaded.error().to_string());
      return 0;
    }
    auto table = function_table_or_log(kBindTarget);
    if (!table) return 0;
    const FunctionTable& host = **table;
    unsigned long host_version = host.OpenSSL_version_num();
    if (host_version < kMinimumHostVersion) {
      write_stderr_line("Minimum supported OpenSSL version is 1.0.2");
      push_error(host, kLibEngine, kFuncBind, kReasonVersionIncompatibility);
      return 0;
    }
    // Removes the mark v_check left on a 3.x host's error queue.
    if (host_version > 0x2FFFFFFF) host.ERR_pop_to_mark();
    if (e == nullptr) {
      write_stderr_line("[Internal Error] Do not expect Engine to be NULL");
      push_error(host, kLibEngine, kFuncBind, kReasonInvalidArgument);
      return 0;
    }
    if (id == nullptr) {
      write_stderr_line("[Internal Error] Do not expect Engine ID to be NULL");
      push_error(host, kLibEngine, kFuncBind, kReasonIdOrNameMissing);
      return 0;
    }
    if (auto bound = bind_engine_helper(e, id, host, callbacks); !bound) {
      write_stderr_line(bound.error());
      push_error(host, kLibEngine, kFuncBind, kReasonNotLoaded);
      return 0;
    }
    return 1;
  });
}

int init_engine(ENGINE*) noexcept {
  return run_export<int>("init_engine", kBindingFunctionTarget, 0, [&]() -> int {
    auto& context = openssl_context();
    auto table = function_table_or_log(kBindingFunctionTarget);
    if (!table) return 0;
    const FunctionTable& host = **table;
    // A trial start-up: everything comes up once to prove the configuration,
    // the cluster and the login, then goes down again; the first crypto
    // callback brings the engine up for real.
    auto initialized = context.initialize();
    if (initialized) {
      log::info(kBindingFunctionTarget, "OpenSSL engine is initialized");
    } else if (already_initialized(initialized.error())) {
      log::info(kBindingFunctionTarget, "OpenSSL engine is already initialized");
    } else {
      write_stderr_line("Failed to initialize OpenSSL engine, Internal Error: " + initialized.error().to_string());
      push_error(host, kLibEngine, kFuncInit, kReasonInitFailed);
      return 0;
    }
    switch (context.finalize()) {
      case FinalizeOutcome::Finalized: return 1;
      case FinalizeOutcome::NotLoaded: write_stderr_line("Engine is not loaded"); break;
      case FinalizeOutcome::NothingToFinalize:
        write_stderr_line("UX000: Expect Engine to be initialized, but it's not initialized");
        break;
    }
    push_error(host, kLibEngine, kFuncInit, kReasonInitFailed);
    return 0;
  });
}

int finish_engine(ENGINE*) noexcept {
  return run_export<int>(
      "finish_engine", kBindingFunctionTarget, 0,
      [&]() -> int {
        if (openssl_context().finalize() == FinalizeOutcome::NotLoaded) write_stderr_line("Engine is not loaded");
        return 1;
      },
      FailureEvent::None);
}

int destroy_engine(ENGINE* e) noexcept {
  return run_export<int>("destroy_engine", kBindingFunctionTarget, 0, [&]() -> int {
    auto& context = openssl_context();
    auto table = function_table_or_log(kBindingFunctionTarget);
    if (!table) return 0;
    const FunctionTable& host = **table;
    if (const RSA_METHOD* rsa = host.ENGINE_get_RSA(e)) host.RSA_meth_free(const_cast<RSA_METHOD*>(rsa));
    if (const EC_KEY_METHOD* ec = host.ENGINE_get_EC(e)) host.EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(ec));
    context.unload();
    finalize_logging();
    return 1;
  });
}

int rsa_init(RSA*) noexcept {
  return run_export<int>("quillon_rsa_init", "quillon_openssl_engine::rsa::init", 0, [] { return 1; });
}

int rsa_finish(RSA*) noexcept {
  return run_export<int>("quillon_rsa_finish", "quillon_openssl_engine::rsa::finish", 0, [] { return 1; });
}

int rsa_mod_exp(BIGNUM*, const BIGNUM*, RSA*, BN_CTX*) noexcept {
  return run_export<int>("quillon_rsa_mod_exp", "quillon_openssl_engine::rsa::mod_exp", 0, [] {
    write_stderr_line("rsa_mod_exp is not supported by Quillon OpenSSL Engine");
    return 0;
  });
}

int rsa_private_decrypt(int, const unsigned char*, unsigned char*, RSA*, int) noexcept {
  return run_export<int>("quillon_rsa_private_decrypt", "quillon_openssl_engine::rsa::private_decrypt", -1, [] {
    write_stderr_line("RSA private decrypt is not supported by Quillon OpenSSL Engine");
    return -1;
  });
}

int rsa_sign(int, const unsigned char*, unsigned int, unsigned char*, unsigned int*, const RSA*) noexcept {
  constexpr std::string_view kTarget = "quillon_openssl_engine::rsa::sign";
  return run_export<int>("quillon_rsa_sign", kTarget, 0, [&]() -> int {
    auto table = function_table_or_log(kTarget);
    if (!table) return 0;
    if (auto ready = ensure_initialized(); !ready) {
      push_error(**table, kLibRsa, kFuncRsaSign, kReasonRsaUnknownAlgorithm);
      log::error(kTarget,
                 "Error encountered when generating RSA Signature: Failed to initialize the OpenSSL engine. Internal "
                 "Error: {}",
                 ready.error().to_string());
      return 0;
    }
    push_error(**table, kLibRsa, kFuncRsaSign, kReasonOperationFail);
    log::error(kTarget, "Error encountered when generating RSA Signature: Received an unexpected error: {}",
               kHsmKeysUnavailable);
    return 0;
  });
}

int rsa_private_encrypt(int, const unsigned char*, unsigned char*, RSA*, int) noexcept {
  constexpr std::string_view kTarget = "quillon_openssl_engine::rsa::private_encrypt";
  return run_export<int>("quillon_rsa_private_encrypt", kTarget, -1, [&]() -> int {
    bool already = false;
    if (auto ready = ensure_initialized(&already); !ready) {
      log::error(kTarget, "Failed to initialize Engine context. Internal Error: {}", ready.error().to_string());
      return -1;
    }
    if (already) log::info(kTarget, "Engine already initialized.");
    auto table = function_table_or_log(kTarget);
    if (!table) return -1;
    log::error(kTarget, "RSA private encrypt Failed. Internal Error: {}", kHsmKeysUnavailable);
    return -1;
  });
}

int rsa_key_pair_generation(RSA*, int, BIGNUM*, BN_GENCB*) noexcept {
  constexpr std::string_view kTarget = "quillon_openssl_engine::rsa::key_pair_generation::key_pair_generation";
  return run_export<int>("quillon_rsa_key_pair_generation", kTarget, 0, [&]() -> int {
    auto table = function_table_or_log(kTarget);
    if (!table) return 0;
    if (auto ready = ensure_initialized(); !ready) {
      log::error(kTarget, "Failed to initialize engine. Cause: {}", ready.error().to_string());
      return 0;
    }
    log::error(kTarget, "Failed to generate RSA key. Internal error: {}", kHsmKeysUnavailable);
    return 0;
  });
}

namespace {

constexpr std::string_view kEcSignTarget = "quillon_openssl_engine::ec::sign";

// The start shared by the three EC callbacks: the context comes up, then the
// table is taken. Neither failure goes to the host's error queue.
std::optional<SharedFunctionTable> ec_preamble() {
  if (auto ready = ensure_initialized(); !ready) {
    log::error(kEcSignTarget, "Failed to initialize engine. Cause: {}", ready.error().to_string());
    return std::nullopt;
  }
  return function_table_or_log(kEcSignTarget);
}

void ec_sign_unavailable(const FunctionTable& table) {
  log::error(kEcSignTarget, "ECDSA Sign failed: {}", kHsmKeysUnavailable);
  push_error(table, kLibEc, kFuncEcSign, kReasonInternalError);
}

}  // namespace

int ec_sign(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
            EC_KEY*) noexcept {
  return run_export<int>("quillon_ec_sign", kEcSignTarget, 0, [&]() -> int {
    auto table = ec_preamble();
    if (!table) return 0;
    ec_sign_unavailable(**table);
    return 0;
  });
}

int ec_sign_setup(EC_KEY* eckey, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp) noexcept {
  return run_export<int>("quillon_ec_sign_setup", kEcSignTarget, 0, [&]() -> int {
    auto table = ec_preamble();
    if (!table) return 0;
    const FunctionTable& host = **table;
    const EC_KEY_METHOD* method = host.EC_KEY_get_default_method();
    if (method == nullptr) {
      log::error(kEcSignTarget, "UX000: Unable to get default EC method from OpenSSL");
      return 0;
    }
    EcSignSetupFunction default_setup = nullptr;
    host.EC_KEY_METHOD_get_sign(method, nullptr, &default_setup, nullptr);
    if (host.default_ec_key_method_is_owned()) host.EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(method));
    if (default_setup == nullptr) {
      log::error(kEcSignTarget, "UX000: Unable to get default ECDSA sign setup method from OpenSSL");
      return 0;
    }
    // The per-signature values never come from the HSM: the host computes them.
    log::info(kEcSignTarget, "ECDSA sign setup is not supported by Quillon, offloading to OpenSSL software");
    return default_setup(eckey, ctx_in, kinvp, rp);
  });
}

ECDSA_SIG* ec_sign_sig(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*) noexcept {
  return run_export<ECDSA_SIG*>("quillon_ec_sign_sig", kEcSignTarget, nullptr, [&]() -> ECDSA_SIG* {
    auto table = ec_preamble();
    if (!table) return nullptr;
    ec_sign_unavailable(**table);
    return nullptr;
  });
}

}  // namespace quillon::engine
