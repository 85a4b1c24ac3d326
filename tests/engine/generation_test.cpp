// Hosts of the 1.0.2 and 1.1.x generations, played by a fake libcrypto that
// exports those generations' function names. The engine is driven through
// its exported entry points, as such a host's dynamic-engine loader would.
#include "tests/engine/engine_exports.hpp"
#include "tests/engine/fake_host/fake_libcrypto.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

namespace export_name = quillon::testing::export_name;

// Drives the engine's exported v_check, bind and destroy entry points against a fake libcrypto
// that plays either a 1.1.1 or a 1.0.2 host. The fake's state is global: a test resets it with the
// two version numbers it should report, lets v_check choose the generation, binds, then reads back
// call counts, pushed errors and the ENGINE's fields. The engine library keeps a loaded state as
// well, so v_check is accepted again only after destroy. The fixture opens the library, owns one
// ENGINE per test and undoes both at the end.
constexpr const char* kEnginePath = QUILLON_ENGINE_PATH;
constexpr unsigned long kHost111 = 0x1010117fUL;
constexpr unsigned long kHost102u = 0x1000214fUL;

// Reads a T at a byte offset of a method record whose struct type is not declared here. The memcpy
// avoids alignment and aliasing trouble; T must be trivially copyable and the offset must be right
// for the platform's pointer size.
template <class T>
T field(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

class Generations : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, then with engine_ still
    // null.
    ASSERT_EQ(exports_.open(kEnginePath), "");
    engine_ = fake_host_engine_new();
  }
  void TearDown() override {
    // Every test leaves the engine unloaded, whatever bind did (a test that
    // destroyed it already gets 0 here).
    exports_.destroy(engine_);
    // The ENGINE is freed only after destroy has received it, and the library is closed last
    // because destroy is code inside it.
    fake_host_engine_free(engine_);
    exports_.close();
  }

  void* exported(std::string_view name) const { return exports_.exported(name); }
  // Looks the fields up through engine_ on each call, so it follows a test that swaps in another
  // ENGINE.
  const FakeEngine& engine() const { return *fake_host_engine_fields(engine_); }

  // The RSA method the engine set, in the 1.0.2 layout both fakes use.
  void expect_engine_rsa_method() const {
    // The offsets assume 8-byte pointers: the name at 0, then one function per 8 bytes, so 24 is
    // the fourth slot. The int flags at 72 are padded to 80, which puts sign at 88.
    const void* method = engine().rsa_method;
    ASSERT_NE(method, nullptr);
    EXPECT_STREQ(field<const char*>(method, 0), "Quillon RSA method");
    EXPECT_EQ(field<int>(method, 72), 0x400);
    EXPECT_EQ(field<void*>(method, 24), exported(export_name::quillon_rsa_private_encrypt));
    EXPECT_EQ(field<void*>(method, 32), exported(export_name::quillon_rsa_private_decrypt));
    EXPECT_EQ(field<void*>(method, 40), exported(export_name::quillon_rsa_mod_exp));
    EXPECT_EQ(field<void*>(method, 56), exported(export_name::quillon_rsa_init));
    EXPECT_EQ(field<void*>(method, 64), exported(export_name::quillon_rsa_finish));
    EXPECT_EQ(field<void*>(method, 88), exported(export_name::quillon_rsa_sign));
    EXPECT_EQ(field<void*>(method, 104), exported(export_name::quillon_rsa_key_pair_generation));
  }

  quillon::testing::EngineExports<ENGINE> exports_;
  ENGINE* engine_ = nullptr;
};

TEST_F(Generations, A11HostGetsItsOwnMethodsThroughItsFunctions) {
  // The first number is what OpenSSL_version_num reports, the second what SSLeay reports.
  fake_host_reset(kHost111, 0);
  EXPECT_EQ(exports_.v_check(0x30000), 0x30000UL);
  EXPECT_EQ(fake_host_calls("ERR_set_mark"), 0);
  ASSERT_EQ(exports_.bind(engine_, "quillon", nullptr), 1);

  EXPECT_STREQ(engine().id, "quillon");
  EXPECT_STREQ(engine().name, "Quillon OpenSSL Engine");
  EXPECT_EQ(reinterpret_cast<void*>(engine().init), exported(export_name::init_engine));
  EXPECT_EQ(reinterpret_cast<void*>(engine().finish), exported(export_name::finish_engine));
  EXPECT_EQ(reinterpret_cast<void*>(engine().destroy), exported(export_name::destroy_engine));
  EXPECT_EQ(fake_host_calls("RSA_meth_dup"), 1);
  expect_engine_rsa_method();

  const auto* ec = static_cast<const FakeEcKeyMethodView*>(engine().ec_key_method);
  ASSERT_NE(ec, nullptr);
  // Starting from the host's default keeps the entries the engine does not replace working.
  EXPECT_EQ(ec->copied_from_default, 1);
  EXPECT_EQ(reinterpret_cast<void*>(ec->sign), exported(export_name::quillon_ec_sign));
  EXPECT_EQ(reinterpret_cast<void*>(ec->sign_setup), exported(export_name::quillon_ec_sign_setup));
  EXPECT_EQ(reinterpret_cast<void*>(ec->sign_sig), exported(export_name::quillon_ec_sign_sig));
  EXPECT_EQ(fake_host_calls("ENGINE_set_ECDSA"), 0);
  EXPECT_EQ(fake_host_error_count(), 0);

  // Destroying here lets the release counts be read; TearDown's second destroy then finds nothing
  // loaded.
  EXPECT_EQ(exports_.destroy(engine_), 1);
  EXPECT_EQ(fake_host_calls("RSA_meth_free"), 1);
  EXPECT_EQ(fake_host_calls("EC_KEY_METHOD_free"), 1);
  // Unloaded now: the next v_check is accepted again.
  EXPECT_EQ(exports_.v_check(0x30000), 0x30000UL);
}

TEST_F(Generations, A102HostGetsMethodsTheEngineBuildsInItsLayouts) {
  // Both version functions answer, with different generations, so the checks below can tell which
  // one the engine asked.
  fake_host_reset(kHost111, kHost102u);
  EXPECT_EQ(exports_.v_check(0x20000), 0x20000UL);
  EXPECT_EQ(fake_host_calls("OpenSSL_version_num"), 0);
  ASSERT_EQ(exports_.bind(engine_, "quillon", nullptr), 1);

  EXPECT_EQ(fake_host_calls("SSLeay"), 1);
  // None of the 1.1 method functions is asked for on a 1.0.2 host.
  EXPECT_EQ(fake_host_calls("RSA_meth_dup"), 0);
  EXPECT_EQ(fake_host_calls("EC_KEY_METHOD_new"), 0);
  EXPECT_EQ(fake_host_calls("ENGINE_set_EC"), 0);
  expect_engine_rsa_method();

  const void* ecdsa = engine().ecdsa_method;
  ASSERT_NE(ecdsa, nullptr);
  // The engine must install a copy: the name still reads as the default's, while the default's own
  // slot at 8 stays null. Writing into the default would redirect the host's other ECDSA keys too.
  EXPECT_NE(ecdsa, fake_host_default_ecdsa_method());
  EXPECT_STREQ(field<const char*>(ecdsa, 0), "fake default ECDSA");
  EXPECT_EQ(field<void*>(ecdsa, 8), exported(export_name::quillon_ec_sign_sig));
  EXPECT_EQ(field<void*>(ecdsa, 16), exported(export_name::quillon_ec_sign_setup));
  EXPECT_EQ(field<void*>(fake_host_default_ecdsa_method(), 8), nullptr);
  EXPECT_EQ(fake_host_error_count(), 0);
}

TEST_F(Generations, HostsOlderThan102kAreRefusedAfterTheTableWasBuilt) {
  struct Case {
    const char* name;
    unsigned long interface_version;
    unsigned long version_num;
    unsigned long ssleay;
  };
  // A 1.1.0 host has OpenSSL_version_num but counts as 1.0.2, whose version
  // function it lacks (here: answers 0).
  const Case cases[] = {{"1.0.2j", 0x20000, 0, 0x100020afUL}, {"1.1.0", 0x30000, 0x1010006fUL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_host_reset(c.version_num, c.ssleay);
    EXPECT_EQ(exports_.v_check(c.interface_version), 0x20000UL);  // both count as 1.0.2
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exports_.bind(engine_, "quillon", nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Minimum supported OpenSSL version is 1.0.2\n");
    ASSERT_EQ(fake_host_error_count(), 1);
    EXPECT_EQ(fake_host_error(0).lib, 38);
    EXPECT_EQ(fake_host_error(0).func, 182);
    EXPECT_EQ(fake_host_error(0).reason, 145);
    EXPECT_EQ(engine().id, nullptr);
    // Succeeds although bind failed, because v_check had already loaded the table. Without it the
    // second case's v_check would be refused.
    EXPECT_EQ(exports_.destroy(engine_), 1);
  }
}

TEST_F(Generations, RefusalsOfTheHostEndTheBindAndReleaseWhatWasMade) {
  struct Case {
    const char* refused;
    const char* message;
    int rsa_methods_freed;
    bool rsa_method_installed;
    int ec_methods_made;
  };
  // Listed in the order bind reaches the calls. An RSA method is freed at once only if it was made
  // but not installed; after ENGINE_set_RSA succeeds the count stays 0. The last column counts
  // calls, so a refused EC_KEY_METHOD_new still gives 1.
  const Case cases[] = {
      {"ENGINE_set_id", "[Internal Error] Failed to set Engine ID\n", 0, false, 0},
      {"RSA_meth_set_flags",
       "[Internal Error] Failed to set RSA method for Engine: Failed to set flags for Quillon RSA method\n", 1, false,
       0},
      {"ENGINE_set_RSA", "[Internal Error] Failed to set RSA method for Engine\n", 1, false, 0},
      {"EC_KEY_METHOD_new",
       "[Internal Error] Failed to set EC method for Engine: Failed to allocate memory for Quillon EC_KEY method\n", 0,
       true, 1},
      {"ENGINE_set_EC", "[Internal Error] Failed to set EC method for Engine\n", 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    fake_host_reset(kHost111, 0);
    fake_host_refuse(c.refused);
    ASSERT_EQ(exports_.v_check(0x30000), 0x30000UL);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exports_.bind(engine_, "quillon", nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    ASSERT_EQ(fake_host_error_count(), 1);
    EXPECT_EQ(fake_host_error(0).reason, 112);
    // Read before destroy, so only what the failing bind itself released is counted.
    EXPECT_EQ(fake_host_calls("RSA_meth_free"), c.rsa_methods_freed);
    EXPECT_EQ(engine().rsa_method != nullptr, c.rsa_method_installed);
    EXPECT_EQ(fake_host_calls("EC_KEY_METHOD_new"), c.ec_methods_made);
    // An EC method the host refused is released again, not left behind.
    if (std::string(c.refused) == "ENGINE_set_EC") {
      EXPECT_EQ(fake_host_calls("EC_KEY_METHOD_free"), 1);
    }
    EXPECT_EQ(exports_.destroy(engine_), 1);
    // A failed bind can leave an id or RSA method on the ENGINE, which would falsify the next
    // case's check of rsa_method. The new one is made before the old is freed, so it cannot reuse
    // its address; TearDown frees the last.
    ENGINE* fresh = fake_host_engine_new();
    fake_host_engine_free(engine_);
    engine_ = fresh;
  }
}

}  // namespace
