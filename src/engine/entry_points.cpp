/*
 * Answers the host's calls over the life of a dynamic engine, plus the RSA method entries that
 * sign nothing. The life-cycle entries share the process-wide context and move it along in order:
 * v_check records the host generation, bind_engine loads the function table, init_engine starts
 * everything and stops it again, and destroy_engine unloads. The host error queue can be reached
 * only through that table, so failures before it is loaded go to standard error alone. Each body
 * runs inside run_export.
 */
#include "engine/entry_points.hpp"

#include "engine/base/stderr_message.hpp"
#include "engine/callback_preamble.hpp"
#include "engine/context.hpp"
#include "engine/export_guard.hpp"
#include "engine/export_list.hpp"
#include "engine/host_key_record.hpp"
#include "engine/runtime/logger.hpp"
#include "log/log.hpp"
#include "support/async/process_exit.hpp"

#include <optional>
#include <string>

namespace quillon::engine {
namespace {

constexpr std::string_view kBindTarget = "quillon_openssl_engine::bind";
constexpr std::string_view kBindingFunctionTarget = "quillon_openssl_engine::bind::binding_function";

// Host error-queue codes: libraries, functions and reasons as OpenSSL numbers them.
constexpr int kLibEngine = 38;
constexpr int kFuncBind = 182;
constexpr int kFuncInit = 119;
constexpr int kReasonVersionIncompatibility = 145;
constexpr int kReasonInvalidArgument = 143;
constexpr int kReasonIdOrNameMissing = 108;
constexpr int kReasonNotLoaded = 112;
constexpr int kReasonInitFailed = 109;

// In OpenSSL's version layout this is 1.0.2 with patch number 0x0B, the letter k, as a release. An
// earlier letter such as 0x100020AF compares lower and is refused too.
constexpr unsigned long kMinimumHostVersion = 0x100020BF;

void push_error(const FunctionTable& table, int lib, int func, int reason) {
  table.ERR_put_error(lib, func, reason, nullptr, 0);
}

}  // namespace

// Zero tells OpenSSL's dynamic loader that the versions do not match, and it then gives up the
// load.
unsigned long v_check(unsigned long version) noexcept {
  return run_export<unsigned long>(export_name::v_check, kBindTarget, 0, [&]() -> unsigned long {
    auto& context = openssl_context();
    auto type = loaded_openssl_version(version, context.symbol_source_factory());
    if (!type) {
      write_stderr_line("v_check failed. Internal Error: " + type.error().to_string());
      return 0;
    }
    // Refused while the engine is loaded, because the bound function table belongs to the
    // generation recorded before it.
    if (auto recorded = context.set_version(*type); !recorded) {
      write_stderr_line("v_check failed. Internal Error: " + recorded.error().to_string());
      return 0;
    }
    return interface_version(*type);
  });
}

int bind_engine(ENGINE* e, const char* id, const EngineCallbacks& callbacks) noexcept {
  return run_export<int>(export_name::bind_engine, kBindTarget, 0, [&]() -> int {
    auto& context = openssl_context();
    if (auto loaded = context.load(); !loaded) {
      write_stderr_line("Failed to load Engine. Internal Error: " + loaded.error().to_string());
      return 0;
    }
    auto table = function_table_or_log(kBindTarget);
    if (!table) return 0;
    const FunctionTable& host = **table;
    // The host's own number, not the one v_check was given, decides both tests below. 1.1.1w
    // (0x1010117F) passes the minimum and skips the pop; 3.0.0 (0x30000000) takes it.
    unsigned long host_version = host.OpenSSL_version_num();
    if (host_version < kMinimumHostVersion) {
      write_stderr_line("Minimum supported OpenSSL version is 1.0.2");
      push_error(host, kLibEngine, kFuncBind, kReasonVersionIncompatibility);
      return 0;
    }
    // Removes the mark v_check left on a 3.x host's error queue.
    if (host_version > 0x2FFFFFFF) host.ERR_pop_to_mark();
    // Tested only after the pop, which discards everything above the mark: an error pushed earlier
    // would be lost with it.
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
    register_host_key_records(*table);
    if (auto bound = bind_engine_helper(e, id, host, callbacks); !bound) {
      write_stderr_line(bound.error());
      push_error(host, kLibEngine, kFuncBind, kReasonNotLoaded);
      return 0;
    }
    return 1;
  });
}

int init_engine(ENGINE*) noexcept {
  return run_export<int>(export_name::init_engine, kBindingFunctionTarget, 0, [&]() -> int {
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
      // There is no return here, so an engine that was already up also goes through finalize()
      // below and is taken down.
      log::info(kBindingFunctionTarget, "OpenSSL engine is already initialized");
    } else {
      // The configuration is read before logging exists: what is wrong with
      // it is told here or nowhere. Told at every ENGINE_init the host asks
      // for, unlike the start-ups callbacks run themselves. A start-up the
      // exit refused or cut is no fault: the host's error queue says why, as
      // a callback's does, and neither the log nor standard error tells it as
      // a failure.
      const std::string reason = start_up_failure_text(initialized.error());
      if (support::caused_by_stop(initialized.error())) {
        note_export_failed_for_exit();
      } else {
        write_stderr_line(reason);
      }
      push_error(host, kLibEngine, kFuncInit, kReasonInitFailed);
      add_error_line(host, reason);
      return 0;
    }
    // initialize() and finalize() each take the life-cycle lock for themselves. Another thread's
    // finish_engine can come between them; this call then finds nothing to finalize and reports a
    // failed init.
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

// NothingToFinalize passes silently, since init_engine leaves the engine down until a callback
// starts it. The function table stays loaded, so the host can init again.
int finish_engine(ENGINE*) noexcept {
  return run_export<int>(
      export_name::finish_engine, kBindingFunctionTarget, 0,
      [&]() -> int {
        if (openssl_context().finalize() == FinalizeOutcome::NotLoaded) write_stderr_line("Engine is not loaded");
        return 1;
      },
      FailureEvent::None);
}

int destroy_engine(ENGINE* e) noexcept {
  return run_export<int>(export_name::destroy_engine, kBindingFunctionTarget, 0, [&]() -> int {
    auto& context = openssl_context();
    auto table = function_table_or_log(kBindingFunctionTarget);
    if (!table) return 0;
    const FunctionTable& host = **table;
    // The getters return const pointers but the free functions take mutable ones, hence the casts.
    // Once unload() has succeeded, a repeated call finds no table and returns before it could free
    // the methods twice.
    if (const RSA_METHOD* rsa = host.ENGINE_get_RSA(e)) host.RSA_meth_free(const_cast<RSA_METHOD*>(rsa));
    if (const EC_KEY_METHOD* ec = host.ENGINE_get_EC(e)) host.EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(ec));
    // At exit this can leave the context as it was; the host still gets 1.
    context.unload();
    // Last, so that logging outlasts the shut-down of the context.
    finalize_logging();
    return 1;
  });
}

// The host runs this for each RSA object made with the method; a zero here would make creating the
// key fail.
int rsa_init(RSA* rsa) noexcept {
  return run_export<int>(export_name::quillon_rsa_init, "quillon_openssl_engine::rsa::init", 0, [rsa] {
    give_host_key_record(rsa);
    return 1;
  });
}

int rsa_finish(RSA*) noexcept {
  return run_export<int>(export_name::quillon_rsa_finish, "quillon_openssl_engine::rsa::finish", 0, [] { return 1; });
}

// Zero is failure for this method, so the host's operation fails instead of falling back to
// software.
int rsa_mod_exp(BIGNUM*, const BIGNUM*, RSA*, BN_CTX*) noexcept {
  return run_export<int>(export_name::quillon_rsa_mod_exp, "quillon_openssl_engine::rsa::mod_exp", 0, [] {
    write_stderr_line("rsa_mod_exp is not supported by Quillon OpenSSL Engine");
    return 0;
  });
}

// Fails with -1 and not 0, because a decrypt returns the plaintext length and 0 can be a valid
// one.
int rsa_private_decrypt(int, const unsigned char*, unsigned char*, RSA*, int) noexcept {
  return run_export<int>(export_name::quillon_rsa_private_decrypt, "quillon_openssl_engine::rsa::private_decrypt", -1,
                         [] {
                           write_stderr_line("RSA private decrypt is not supported by Quillon OpenSSL Engine");
                           return -1;
                         });
}

}  // namespace quillon::engine
