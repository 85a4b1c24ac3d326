#include "engine/host/function_table.hpp"

#include "engine/context.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quillon::engine {
namespace {

// The host process as a table of names; it remembers every name asked for.
class MapSymbols final : public SymbolSource {
 public:
  std::map<std::string, void*> symbols;
  mutable std::vector<std::string> asked;

  std::expected<void*, std::string> find(const char* name) const override {
    asked.push_back(name);
    auto it = symbols.find(name);
    if (it == symbols.end()) return std::unexpected(std::string("undefined symbol: ") + name);
    return it->second;
  }
};

template <class F>
void* address_of(F function) {
  void* address;
  std::memcpy(&address, &function, sizeof address);
  return address;
}

void unused_host_function() {}

int g_bn_freed = 0;
void counting_bn_free(BIGNUM*) {
  ++g_bn_freed;
}

unsigned char g_host_default_ecdsa[48];
void* host_default_ecdsa() {
  return g_host_default_ecdsa;
}
const void* g_ecdsa_given_to_host = nullptr;
int host_set_ecdsa(ENGINE*, const void* method) {
  g_ecdsa_given_to_host = method;
  return 1;
}

constexpr const char* kV10HostNames[] = {"ENGINE_set_id",
                                         "ENGINE_set_name",
                                         "ENGINE_set_init_function",
                                         "ENGINE_set_finish_function",
                                         "ENGINE_set_destroy_function",
                                         "ENGINE_set_RSA",
                                         "ENGINE_get_RSA",
                                         "ERR_put_error",
                                         "ERR_pop_to_mark",
                                         "BN_bn2bin",
                                         "BN_num_bits",
                                         "BN_bin2bn",
                                         "BN_get_word",
                                         "BN_dup",
                                         "BN_new",
                                         "BN_free",
                                         "BN_clear_free",
                                         "BN_CTX_new",
                                         "BN_CTX_start",
                                         "BN_CTX_get",
                                         "BN_CTX_end",
                                         "BN_CTX_free",
                                         "RSA_get_default_method",
                                         "EC_KEY_get0_group",
                                         "EC_KEY_get0_private_key",
                                         "EC_KEY_set_public_key",
                                         "EC_KEY_set_private_key",
                                         "EC_GROUP_dup",
                                         "EC_GROUP_free",
                                         "EC_GROUP_get_order",
                                         "i2d_ECPKParameters",
                                         "EC_POINT_new",
                                         "EC_POINT_free",
                                         "EC_POINT_oct2point",
                                         "EC_GROUP_get_curve_GFp",
                                         "i2d_ECDSA_SIG",
                                         "ECDSA_SIG_new",
                                         "ECDSA_SIG_free",
                                         "EC_KEY_get0_public_key",
                                         "EC_GROUP_get_curve_name",
                                         "i2o_ECPublicKey"};

std::shared_ptr<MapSymbols> host_102() {
  auto symbols = std::make_shared<MapSymbols>();
  for (const char* name : kV10HostNames) symbols->symbols[name] = address_of(&unused_host_function);
  symbols->symbols["BN_free"] = address_of(&counting_bn_free);
  symbols->symbols["ECDSA_get_default_method"] = address_of(&host_default_ecdsa);
  symbols->symbols["ENGINE_set_ECDSA"] = address_of(&host_set_ecdsa);
  return symbols;
}

template <class T>
T read(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}
template <class T>
void write(void* record, std::size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

TEST(FunctionTable, BuildingStopsAtTheFirstMissingNameAndNamesIt) {
  auto empty = std::make_shared<MapSymbols>();
  auto table = get_new_function_table_v11(empty);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().to_string(),
            "Failed to initialize function table for ENGINE_set_id. Internal Error: undefined symbol: ENGINE_set_id");
  EXPECT_EQ(empty->asked, std::vector<std::string>{"ENGINE_set_id"});

  // The 1.0.2 table asks only for what that generation has.
  auto symbols = host_102();
  ASSERT_TRUE(get_new_function_table_v10(symbols));
  EXPECT_EQ(symbols->asked.size(), 41U);
}

TEST(FunctionTable, The102RsaMethodOperationsWorkOnThatReleasesLayout) {
  auto table = get_new_function_table_v10(host_102()).value();
  unsigned char nameless[112] = {};
  EXPECT_EQ(table->RSA_meth_dup(reinterpret_cast<RSA_METHOD*>(nameless)), nullptr);

  unsigned char host_default[112] = {};
  write(host_default, 0, "host default");
  write<int>(host_default, 72, 0x77);
  RSA_METHOD* copy = table->RSA_meth_dup(reinterpret_cast<RSA_METHOD*>(host_default));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(read<const char*>(copy, 0), read<const char*>(host_default, 0));
  EXPECT_STREQ(read<const char*>(copy, 0), "host default");
  EXPECT_EQ(table->RSA_meth_set1_name(copy, "Quillon RSA method"), 1);
  EXPECT_EQ(table->RSA_meth_set_flags(copy, 0x400), 1);
  EXPECT_STREQ(read<const char*>(copy, 0), "Quillon RSA method");
  EXPECT_EQ(read<int>(copy, 72), 0x400);
  EXPECT_EQ(read<int>(host_default, 72), 0x77);
  EXPECT_EQ(table->RSA_meth_set_flags(nullptr, 0x400), 0);
  table->RSA_meth_free(copy);
}

TEST(FunctionTable, The102RsaKeySettersKeepTheKeyWhenAPartIsMissing) {
  auto table = get_new_function_table_v10(host_102()).value();
  unsigned char rsa[96] = {};
  auto* key = reinterpret_cast<RSA*>(rsa);
  auto* d = reinterpret_cast<BIGNUM*>(0x1000);
  g_bn_freed = 0;
  EXPECT_EQ(table->RSA_set0_key(key, nullptr, nullptr, d), 0);
  EXPECT_EQ(read<void*>(rsa, 48), nullptr);

  auto* n = reinterpret_cast<BIGNUM*>(0x2000);
  auto* e = reinterpret_cast<BIGNUM*>(0x3000);
  EXPECT_EQ(table->RSA_set0_key(key, n, e, d), 1);
  EXPECT_EQ(table->RSA_get0_n(key), n);
  EXPECT_EQ(table->RSA_get0_e(key), e);
  EXPECT_EQ(table->RSA_get0_d(key), d);
  EXPECT_EQ(g_bn_freed, 3);  // the three empty old parts, freed as the host frees them
  EXPECT_EQ(table->RSA_get0_d(nullptr), nullptr);
}

TEST(FunctionTable, The102EcKeyMethodLivesInTheEnginesRecordOverACopiedEcdsaMethod) {
  auto table = get_new_function_table_v10(host_102()).value();
  EXPECT_TRUE(table->default_ec_key_method_is_owned());
  const EC_KEY_METHOD* host_default = table->EC_KEY_get_default_method();
  ASSERT_NE(host_default, nullptr);
  EC_KEY_METHOD* method = table->EC_KEY_METHOD_new(host_default);
  table->EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(host_default));
  auto sign_setup = reinterpret_cast<EcSignSetupFunction>(0x10);
  auto sign_sig = reinterpret_cast<EcSignSigFunction>(0x20);
  table->EC_KEY_METHOD_set_sign(method, nullptr, sign_setup, sign_sig);

  EcSignSetupFunction got_setup = nullptr;
  EcSignSigFunction got_sig = nullptr;
  table->EC_KEY_METHOD_get_sign(method, nullptr, &got_setup, &got_sig);
  EXPECT_EQ(got_setup, sign_setup);
  EXPECT_EQ(got_sig, sign_sig);
  EXPECT_EQ(read<void*>(g_host_default_ecdsa, 8), nullptr);

  auto* one = reinterpret_cast<ENGINE*>(0x100);
  auto* other = reinterpret_cast<ENGINE*>(0x200);
  EXPECT_EQ(table->ENGINE_set_EC(one, method), 1);
  EXPECT_NE(g_ecdsa_given_to_host, g_host_default_ecdsa);
  EXPECT_EQ(read<EcSignSigFunction>(g_ecdsa_given_to_host, 8), sign_sig);
  EXPECT_EQ(table->ENGINE_get_EC(other), method);
  table->EC_KEY_METHOD_free(method);
  EXPECT_EQ(table->ENGINE_get_EC(one), nullptr);
}

struct RecordedError {
  int calls = 0;
  const char* function = nullptr;
  int lib = 0;
  int reason = 0;
  const char* format = "unset";
} g_error;
void fake_err_new() {
  ++g_error.calls;
}
void fake_err_set_debug(const char*, int, const char* function) {
  g_error.function = function;
}
void fake_err_set_error(int lib, int reason, const char* format, ...) {
  g_error.lib = lib;
  g_error.reason = reason;
  g_error.format = format;
}

TEST(FunctionTable, The3xErrorPushIsBuiltFromTheNewerErrorFunctions) {
  // The fakes record into a global: a repeated or reordered run starts it clean.
  g_error = {};
  auto symbols = std::make_shared<MapSymbols>();
  for (const char* name : kV10HostNames) symbols->symbols[name] = address_of(&unused_host_function);
  for (const char* name : {"OpenSSL_version_num",
                           "RSA_get0_d",
                           "RSA_get0_n",
                           "RSA_set0_key",
                           "RSA_set0_factors",
                           "RSA_set0_crt_params",
                           "RSA_meth_dup",
                           "RSA_meth_set1_name",
                           "RSA_meth_set_flags",
                           "RSA_meth_set_init",
                           "RSA_meth_set_finish",
                           "RSA_meth_set_priv_enc",
                           "RSA_meth_set_sign",
                           "RSA_meth_set_keygen",
                           "RSA_meth_set_priv_dec",
                           "RSA_meth_set_mod_exp",
                           "RSA_meth_free",
                           "EC_KEY_get_default_method",
                           "EC_KEY_METHOD_new",
                           "EC_KEY_METHOD_free",
                           "EC_KEY_METHOD_set_keygen",
                           "EC_KEY_METHOD_set_sign",
                           "EC_KEY_METHOD_set_compute_key",
                           "EC_KEY_METHOD_get_sign",
                           "ECDSA_SIG_set0",
                           "ENGINE_set_EC",
                           "ENGINE_get_EC",
                           "RSA_get0_e",
                           "CRYPTO_get_ex_new_index",
                           "CRYPTO_get_ex_data",
                           "RSA_get_ex_data",
                           "RSA_set_ex_data",
                           "EC_KEY_get_ex_data",
                           "EC_KEY_set_ex_data",
                           "EC_KEY_METHOD_get_init",
                           "EC_KEY_METHOD_set_init"}) {
    symbols->symbols[name] = address_of(&unused_host_function);
  }
  symbols->symbols.erase("ERR_put_error");
  auto table = get_new_function_table_v3(symbols);
  ASSERT_TRUE(table) << table.error().to_string();

  symbols->symbols["ERR_new"] = address_of(&fake_err_new);
  symbols->symbols["ERR_set_debug"] = address_of(&fake_err_set_debug);
  symbols->symbols["ERR_set_error"] = address_of(&fake_err_set_error);
  (*table)->ERR_put_error(38, 182, 145, nullptr, 0);
  EXPECT_EQ(g_error.calls, 1);
  EXPECT_STREQ(g_error.function, "(quillon_openssl_dynamic_engine:182)");
  EXPECT_EQ(g_error.lib, 38);
  EXPECT_EQ(g_error.reason, 145);
  EXPECT_EQ(g_error.format, nullptr);

  // A missing function stops the push there, with an event; the host is not told.
  symbols->symbols.erase("ERR_set_error");
  g_error = {};
  testing::LogCapture capture;
  (*table)->ERR_put_error(38, 119, 109, nullptr, 0);
  EXPECT_EQ(g_error.calls, 1);
  EXPECT_EQ(g_error.lib, 0);
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Failed to initialize function table for ERR_set_error. Internal Error: undefined "
                               "symbol: ERR_set_error"));
}

unsigned long g_version = 0;
int g_marks = 0;
unsigned long fake_version() {
  return g_version;
}
int fake_set_mark() {
  ++g_marks;
  return 1;
}

TEST(HostGeneration, IsToldByTheInterfaceVersionAndTheProcesssOpenSsl) {
  struct Case {
    unsigned long interface_version;
    unsigned long version_num;
    OpenSslVersionType expected;
    int marks;
  };
  const Case cases[] = {
      {0x10000, 0x30000000, OpenSslVersionType::Unsupported, 0}, {0x20000, 0x30000000, OpenSslVersionType::V10, 0},
      {0x30000, 0x30000130, OpenSslVersionType::V3, 1},          {0x30000, 0x1010117f, OpenSslVersionType::V11, 0},
      {0x30000, 0x1010006f, OpenSslVersionType::V10, 0},         {0x30000, 0x100020bf, OpenSslVersionType::V10, 0},
      {0x30000, 0x100020af, OpenSslVersionType::Unsupported, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version_num);
    g_version = c.version_num;
    g_marks = 0;
    int opened = 0;
    auto open = [&]() -> std::shared_ptr<const SymbolSource> {
      ++opened;
      auto symbols = std::make_shared<MapSymbols>();
      symbols->symbols["OpenSSL_version_num"] = address_of(&fake_version);
      symbols->symbols["ERR_set_mark"] = address_of(&fake_set_mark);
      return symbols;
    };
    auto type = loaded_openssl_version(c.interface_version, open);
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, c.expected);
    EXPECT_EQ(g_marks, c.marks);
    EXPECT_EQ(opened, c.interface_version >= 0x30000 ? 1 : 0);
  }

  auto missing = loaded_openssl_version(0x30000, [] { return std::make_shared<MapSymbols>(); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Failed to load symbol: Failed to load symbol \"OpenSSL_version_num\" with error: undefined symbol: "
            "OpenSSL_version_num");
}

}  // namespace
}  // namespace quillon::engine
