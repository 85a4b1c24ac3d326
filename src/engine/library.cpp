// Load and unload of the shared library. The private OpenSSL is set up before
// anything can use it, without reading any configuration file (the host's
// openssl.cnf may name this very engine), and without an exit handler of its
// own: its clean-up runs here, while the library is still mapped, once
// everything that uses it is gone (library_lifetime.hpp).
#include "engine/library_lifetime.hpp"

#include <openssl/crypto.h>

namespace {

__attribute__((constructor)) void load_library() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
  quillon::engine::on_library_load();
}

__attribute__((destructor)) void unload_library() {
  // Then the private OpenSSL's thread-local state, which would otherwise be
  // released by code that is gone.
  if (quillon::engine::on_library_unload()) OPENSSL_cleanup();
}

}  // namespace
