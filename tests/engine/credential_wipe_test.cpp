// The password read from the environment must not survive in freed memory:
// not in the strategy, not in the credentials and PIN copies it hands out,
// whether asked directly or through the asynchronous operations. Nor must the
// private value of a host's own software key, which the engine reads to tell
// whether it refers to an HSM key.

#include "core/key_search_errors.hpp"
#include "core/session/search_families.hpp"
#include "engine/host/host_table.hpp"
#include "engine/hsm_key_getter.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/pin_authentication.hpp"
#include "support/secure_wipe.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::engine {
namespace {

constexpr std::string_view kPassword = "pw-M4rker-of-the-engine-login-that-must-not-leak";

TEST(CredentialWipe, NoCopyOfThePasswordIsFreedUnwiped) {
  ::setenv("QUILLON_PIN", ("crypto_user:" + std::string(kPassword)).c_str(), 1);
  ASSERT_TRUE(initialize_runtime());
  {
    testing::FreedBlockScan scan(kPassword);
    {
      auto strategy = EnvVariablePinBasedAuthentication::create(core::Role::CryptoUser(), kPinVariable);
      ASSERT_TRUE(strategy);
      auto credential = strategy->user_credential();
      auto pin = strategy->user_pin();
      auto asked = block_on(strategy->to_user_credential());
      ASSERT_TRUE(asked && *asked);
      auto asked_pin = block_on(strategy->to_user_pin());
      ASSERT_TRUE(asked_pin && *asked_pin);
    }
    EXPECT_EQ(scan.found(), 0);
    // The scan does see a copy that is freed as it was.
    { std::string plain(kPassword); }
    EXPECT_EQ(scan.found(), 1);
  }
  finalize_runtime();
  ::unsetenv("QUILLON_PIN");
}

// The private value of a software EC key the host holds.
constexpr std::string_view kSoftwarePrivateValue = "sk-M4rker-of-a-host-software-key-never-to-be-left-in-memory";

struct HostNumber {
  std::string_view bytes;
};
HostNumber g_software_private_value{kSoftwarePrivateValue};
int g_host_key_object = 0;

const BIGNUM* host_ec_key_get0_private_key(const EC_KEY*) {
  return reinterpret_cast<const BIGNUM*>(&g_software_private_value);
}
int host_bn_num_bits(const BIGNUM* number) {
  return static_cast<int>(reinterpret_cast<const HostNumber*>(number)->bytes.size() * 8);
}
int host_bn_bn2bin(const BIGNUM* number, unsigned char* to) {
  const std::string_view bytes = reinterpret_cast<const HostNumber*>(number)->bytes;
  std::memcpy(to, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}
void host_function_not_called() {}

template <class F>
void* host_address(F function) {
  void* address;
  std::memcpy(&address, &function, sizeof address);
  return address;
}

// A host whose key functions are the three above.
class SoftwareKeyHost final : public SymbolSource {
 public:
  std::expected<void*, std::string> find(const char* name) const override {
    const std::map<std::string_view, void*> key_functions{
        {"EC_KEY_get0_private_key", host_address(&host_ec_key_get0_private_key)},
        {"BN_num_bits", host_address(&host_bn_num_bits)},
        {"BN_bn2bin", host_address(&host_bn_bn2bin)},
    };
    auto it = key_functions.find(name);
    return it != key_functions.end() ? it->second : host_address(&host_function_not_called);
  }
};

// Finds that the bytes are no key reference and, as every holder of a secret
// must, wipes its own copy before letting it go; what stays unwiped is the
// engine's. The lookup asks for nothing else.
class NoReferenceSession final : public core::FindKeys {
 public:
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_private_number(core::Bytes private_number,
                                                                                    std::uint8_t) override {
    support::secure_wipe(private_number.data(), private_number.size());
    co_return std::unexpected(core::FindKeysError(core::FindKeysError::KeyReferenceParsing{
        "Key reference does not begin with expected pattern. This key is not created in HSM"}));
  }
  std::expected<std::unique_ptr<core::FindKeysBuilder>, core::FindKeysBuilderError> create_find_keys_builder()
      override {
    std::abort();
  }
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_reference(core::Bytes) override { std::abort(); }
};

TEST(SoftwareKeyWipe, TheHostsPrivateValueIsNotFreedUnwipedByTheKeyLookup) {
  ASSERT_TRUE(initialize_runtime());
  auto table = get_new_function_table_v11(std::make_shared<SoftwareKeyHost>());
  ASSERT_TRUE(table);
  const auto* host_key = reinterpret_cast<const EC_KEY*>(&g_host_key_object);
  for (const bool with_cache : {false, true}) {
    SCOPED_TRACE(with_cache ? "with the key cache" : "without a key cache");
    testing::FreedBlockScan scan(kSoftwarePrivateValue);
    {
      // The search refuses the bytes: no attribute is read.
      HsmKeyGetter getter{*table, std::make_shared<NoReferenceSession>(), nullptr,
                          with_cache ? std::make_shared<KeyCache>() : nullptr};
      auto found = block_on(get_hsm_ec_private_key(std::move(getter), host_key));
      ASSERT_TRUE(found);
      ASSERT_FALSE(*found);
      EXPECT_EQ(found->error().kind, GetHsmPrivateKeyError::Kind::ImportNotSupported);
    }
    EXPECT_EQ(scan.found(), 0);
  }
  finalize_runtime();
}

}  // namespace
}  // namespace quillon::engine
