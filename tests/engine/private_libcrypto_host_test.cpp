// A host that loads libcrypto privately, as a scripting language's TLS module
// does: the program is not linked with it but opens it with
// dlopen(RTLD_LOCAL), so none of the host's functions is in the program's
// global namespace. It loads the engine through that libcrypto's dynamic
// ENGINE and signs with an HSM key, against three simulated HSMs in a child
// process. OpenSSL's headers give the types; every call goes through a
// pointer looked up in the private libcrypto.
#include "tests/common/key_reference.hpp"
#include "tests/common/simulator_program.hpp"
#include "tests/common/temp_dir.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The host functions the program calls, each looked up in the private
// libcrypto by its name.
struct PrivateLibcrypto {
  void* handle = nullptr;
#define QUILLON_PRIVATE_HOST_FUNCTION(name) decltype(&::name) name = nullptr;
// clang-format off
#define QUILLON_PRIVATE_HOST_FUNCTIONS(X)                                              \
  X(ENGINE_by_id) X(ENGINE_ctrl_cmd_string) X(ENGINE_init) X(ENGINE_finish)            \
  X(ENGINE_free) X(ENGINE_get_EC) X(d2i_EC_PUBKEY) X(EC_KEY_set_private_key)           \
  X(EC_KEY_set_method) X(EC_KEY_free) X(BN_bin2bn) X(BN_free) X(ECDSA_do_sign)         \
  X(ECDSA_do_verify) X(ECDSA_SIG_free) X(ERR_get_error) X(ERR_error_string_n)
  // clang-format on
  QUILLON_PRIVATE_HOST_FUNCTIONS(QUILLON_PRIVATE_HOST_FUNCTION)
#undef QUILLON_PRIVATE_HOST_FUNCTION

  // Empty on success, else what is missing.
  std::string open() {
    handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return ::dlerror();
#define QUILLON_PRIVATE_HOST_LOOKUP(name)                             \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (name == nullptr) return "libcrypto.so.3 has no " #name;
    QUILLON_PRIVATE_HOST_FUNCTIONS(QUILLON_PRIVATE_HOST_LOOKUP)
#undef QUILLON_PRIVATE_HOST_LOOKUP
    return {};
  }

  // The host's error queue, one text per entry.
  std::string drain_errors() const {
    std::string texts;
    while (unsigned long code = ERR_get_error()) {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      texts += std::string(text) + "\n";
    }
    return texts;
  }
};
#undef QUILLON_PRIVATE_HOST_FUNCTIONS

constexpr std::uint64_t kPrivateHostEcKeyHandle = 0x300;

TEST(PrivateLibcryptoHost, LoadsTheEngineThroughItsLibcryptoAndSignsWithAnHsmKey) {
  quillon::testing::TempDir temp{"quillon-private-libcrypto"};
  const fs::path pki = temp.path() / "pki";
  quillon::testing::SimulatorProgram simulator(
      QUILLON_SIMULATOR_PATH, 3,
      {"--dir", pki.string(), "--address-base", "127.0.0.2", "--crypto-user", "local_user:local-pass", "--ec-key",
       std::to_string(kPrivateHostEcKeyHandle)});
  ASSERT_TRUE(simulator.started()) << simulator.start_failure();
  const fs::path config = temp.path() / "cluster.cfg";
  std::ofstream(config) << R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": ")"
                        << (pki / "hsm-ca.pem").string() << R"(", "ca_cert_path": ")"
                        << (pki / "trust-anchors").string() << R"(", "client_cert_path": ")"
                        << (pki / "client-cert.pem").string() << R"(", "client_key_path": ")"
                        << (pki / "client-key.pem").string() << R"(", "servers": [)" << simulator.servers()
                        << R"(]}}], "logging": {"log_type": "file", "log_file": ")"
                        << (temp.path() / "engine.log").string() << R"(", "log_level": "info"}})";
  ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
  ::setenv("QUILLON_PIN", "local_user:local-pass", 1);

  PrivateLibcrypto host;
  ASSERT_EQ(host.open(), "");
  // What makes this host what it is: its libcrypto is not global.
  ASSERT_EQ(::dlsym(RTLD_DEFAULT, "OpenSSL_version_num"), nullptr);

  ENGINE* engine = host.ENGINE_by_id("dynamic");
  ASSERT_NE(engine, nullptr) << host.drain_errors();
  ASSERT_EQ(host.ENGINE_ctrl_cmd_string(engine, "SO_PATH", QUILLON_ENGINE_PATH, 0), 1);
  ASSERT_EQ(host.ENGINE_ctrl_cmd_string(engine, "ID", "quillon", 0), 1);
  ASSERT_EQ(host.ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0), 1) << host.drain_errors();
  ASSERT_EQ(host.ENGINE_init(engine), 1) << host.drain_errors();

  // The HSM key as a host key: its public half as the simulator wrote it,
  // its private value the key's reference (marker, handle in little-endian
  // order, markers up to the curve's 32 bytes).
  std::ifstream file(pki / ("ec-key-" + std::to_string(kPrivateHostEcKeyHandle) + ".der"), std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(der.empty());
  auto public_key = [&] {
    const unsigned char* p = der.data();
    return host.d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  };
  EC_KEY* key = public_key();
  EC_KEY* verifier = public_key();
  ASSERT_NE(key, nullptr);
  ASSERT_NE(verifier, nullptr);
  const std::vector<unsigned char> reference = ::quillon::testing::hsm_key_reference(kPrivateHostEcKeyHandle, 32);
  BIGNUM* d = host.BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr);
  ASSERT_EQ(host.EC_KEY_set_private_key(key, d), 1);
  host.BN_free(d);
  ASSERT_EQ(host.EC_KEY_set_method(key, host.ENGINE_get_EC(engine)), 1);

  // A signature made in software with the reference bytes would not verify
  // with the HSM key's public half.
  const unsigned char digest[32] = {0x51, 0x52, 0x53};
  ECDSA_SIG* signature = host.ECDSA_do_sign(digest, sizeof digest, key);
  ASSERT_NE(signature, nullptr) << host.drain_errors();
  EXPECT_EQ(host.ECDSA_do_verify(digest, sizeof digest, signature, verifier), 1);

  host.ECDSA_SIG_free(signature);
  host.EC_KEY_free(verifier);
  host.EC_KEY_free(key);
  EXPECT_EQ(host.ENGINE_finish(engine), 1);
  host.ENGINE_free(engine);
  ::unsetenv("QUILLON_PIN");
  ::unsetenv("QUILLON_CONFIG_FILENAME");
}

}  // namespace
