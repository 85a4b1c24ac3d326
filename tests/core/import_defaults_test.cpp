/*
 * Drives the inherited bodies of import_key, import_object, generate_csr, list_policy and two
 * DUKPT decrypt calls, which the fake session leaves to its base classes. Its factory overrides
 * write their name into an ImportLog and hand out a builder that refers to the same log. A test
 * can therefore read the chosen factory, the attributes the builder accepted and the final import
 * from one place, in the order they happened. Refusals are provoked either by setting a field on
 * the fake or by passing an unsuitable template.
 */
#include "core/session/admin_families.hpp"
#include "core/session/crypto_families.hpp"
#include "core/session/key_object_families.hpp"
#include "core/session/provider_records.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/core/fake_objects.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using testing::FakeCertificate;
using testing::FakeKey;
using testing::LogCapture;
using testing::run_awaitable;

// Shared record of one session and the builders it hands out. The calls are kept in order, so
// tests compare the whole vector and would notice an extra or repeated step.
struct ImportLog {
  std::vector<std::string> calls;
  std::vector<Attribute> added;
  // Attribute kind the builder turns down. While it is empty nothing is refused, because an empty
  // optional compares unequal to any kind.
  std::optional<AttributeKind> refuse;
};

class FakeImportBuilder final : public KeyImportBuilder {
 public:
  explicit FakeImportBuilder(ImportLog& log) : log_(log) {}
  std::expected<void, AddAttributeError> add_attribute(Attribute attribute) override {
    // The check comes before the push, so a refused attribute does not show up in the added list.
    if (log_.refuse == attribute.kind()) {
      return std::unexpected(AddAttributeError(AddAttributeErrorCases::AttributeReadOnly{attribute}));
    }
    log_.added.push_back(std::move(attribute));
    return {};
  }
  std::expected<std::reference_wrapper<AddAttribute>, AddSubTemplateError> add_sub_template(
      SubTemplateAttribute kind) override {
    return std::unexpected(AddSubTemplateError(AddSubTemplateErrorCases::UnsupportedSubTemplate{kind}));
  }
  // Callable only on an rvalue, so the code under test has to give up its builder to import. The
  // id 42 lets a test recognise that the key came from here.
  AsyncResult<BoxedKey, KeyImportError> import() && override {
    log_.calls.push_back("import");
    co_return std::make_unique<FakeKey>(42);
  }

 private:
  // Refers to the log inside the session, so the session must outlive the builder.
  ImportLog& log_;
};

// Supplies the factories and stubs that the inherited operations call. An operation that is not
// overridden here is one whose default body the tests can exercise, so adding an override would
// take that default out of the tests.
class FakeImportSession final : public ImportObject, public GenerateCSR, public PolicyManagement, public Des3Dukpt {
 public:
  ImportLog log;
  // When set, each key builder factory fails with a copy of this error.
  std::optional<KeyImportBuilderError> factory_failure;

  using Made = std::expected<std::unique_ptr<KeyImportBuilder>, KeyImportBuilderError>;
  // Common body of the seven factories. The name is logged before the failure check, so a failing
  // factory still leaves a trace in the calls.
  Made made(const char* name) {
    log.calls.push_back(name);
    if (factory_failure) return std::unexpected(*factory_failure);
    return std::make_unique<FakeImportBuilder>(log);
  }
  Made create_import_aes_key_builder() override { return made("aes"); }
  Made create_import_triple_des_key_builder() override { return made("des3"); }
  Made create_import_generic_secret_key_builder() override { return made("generic_secret"); }
  Made create_import_rsa_private_key_builder() override { return made("rsa_private"); }
  Made create_import_rsa_public_key_builder() override { return made("rsa_public"); }
  Made create_import_ec_private_key_builder() override { return made("ec_private"); }
  Made create_import_ec_public_key_builder() override { return made("ec_public"); }

  // Ignores the attributes and records only that the certificate path was taken.
  AsyncResult<BoxedCertificate, CreateCertificateError> create_certificate(std::vector<Attribute>) override {
    log.calls.push_back("create_certificate");
    co_return std::make_unique<FakeCertificate>(1);
  }
  // This stub and the ones after it succeed with empty or fixed results and log nothing, so they
  // cannot disturb the call lists the tests compare.
  AsyncResult<CertificateIterator, FindCertificatesError> find_certificates(std::vector<Attribute>) override {
    co_return CertificateIterator{};
  }
  AsyncResult<void, DestroyCertificateError> destroy_certificate(BoxedCertificate) override {
    co_return std::expected<void, DestroyCertificateError>();
  }
  AsyncResult<std::vector<AttributeValue>, GetCertificateAttributesError> get_certificate_attribute_values(
      const Certificate&, std::vector<AttributeKind>) override {
    co_return std::vector<AttributeValue>{};
  }
  AsyncResult<std::vector<AttributeValue>, GetAllCertificateAttributesError> get_all_certificate_attribute_values(
      const Certificate&) override {
    co_return std::vector<AttributeValue>{};
  }
  AsyncResult<void, SetCertificateAttributesError> set_certificate_attribute(const Certificate&,
                                                                             std::vector<Attribute>) override {
    co_return std::expected<void, SetCertificateAttributesError>();
  }
  AsyncResult<void, SetPolicyError> set_policy(Policy, bool, OptionalApproval) override {
    co_return std::expected<void, SetPolicyError>();
  }
  AsyncResult<ClusterPolicy, GetPolicyError> get_policy(Policy, bool) override {
    co_return ClusterPolicy{ClusterPolicyKind::Undefined, PolicyState::On};
  }
};

// The order matters to the refusal test: label, class, type, value. Refusing the key type, third
// in line, leaves exactly two attributes accepted.
std::vector<Attribute> key_template(ObjectClass oc, KeyType kt) {
  return {Attribute::Label("k"), Attribute::ObjectClass(oc), Attribute::KeyType(kt), Attribute::Value({1, 2})};
}

// Each supported pair of class and type must reach its own factory, once, followed by one import.
TEST(ImportKeyDefault, SelectsTheImportBuilderByClassAndType) {
  struct Case {
    ObjectClass oc;
    KeyType kt;
    const char* factory;
  };
  const Case cases[] = {
      {ObjectClass::SecretKey, KeyType::Aes, "aes"},
      {ObjectClass::SecretKey, KeyType::Des3, "des3"},
      {ObjectClass::SecretKey, KeyType::GenericSecret, "generic_secret"},
      {ObjectClass::PublicKey, KeyType::Ec, "ec_public"},
      {ObjectClass::PublicKey, KeyType::Rsa, "rsa_public"},
      {ObjectClass::PrivateKey, KeyType::Ec, "ec_private"},
      {ObjectClass::PrivateKey, KeyType::Rsa, "rsa_private"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factory);
    // A new session for each case starts with an empty log, so the exact comparison of calls below
    // holds per case.
    FakeImportSession session;
    auto key = run_awaitable(session.import_key(key_template(c.oc, c.kt)));
    ASSERT_TRUE(key.has_value());
    // The first star opens the expected and the second the boxed key. The id 42 shows that the
    // builder's own key was returned.
    EXPECT_EQ(key_as<FakeKey>(**key)->id(), 42);
    EXPECT_EQ(session.log.calls, (std::vector<std::string>{c.factory, "import"}));
    EXPECT_EQ(session.log.added, key_template(c.oc, c.kt));  // class and type are added like all others
  }
}

// The caller gets a general text, while the detail goes to the log. Each row therefore checks
// both, and that the refusal came before any factory was called.
TEST(ImportKeyDefault, RefusedPairsAndIncompleteTemplates) {
  struct Case {
    std::vector<Attribute> template_attributes;
    const char* text;
    const char* logged;
  };
  // The first row lacks both class and type, yet expects only the class to be reported: the class
  // is looked up first and its absence ends the import. The second row has a class and so gets as
  // far as the missing type.
  const Case cases[] = {
      {{}, "Incomplete template", "Attribute Object Class is missing for this operation."},
      {{Attribute::ObjectClass(ObjectClass::SecretKey)},
       "Incomplete template",
       "Attribute Key Type is missing for this operation."},
      {key_template(ObjectClass::SecretKey, KeyType::Ec), "Invalid template",
       "Invalid Object Class/Key Type combination for importing a key: SecretKey, Ec"},
      {key_template(ObjectClass::PrivateKey, KeyType::Aes), "Invalid template",
       "Invalid Object Class/Key Type combination for importing a key: PrivateKey, Aes"},
      {key_template(ObjectClass::Certificate, KeyType::Rsa), "Invalid template",
       "Invalid Object Class/Key Type combination for importing a key: Certificate, Rsa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // Must exist before the import runs to catch its message. Being made anew for each row, it can
    // demand exactly one event.
    LogCapture logs;
    FakeImportSession session;
    auto key = run_awaitable(session.import_key(c.template_attributes));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().to_string(), c.text);
    EXPECT_TRUE(key.error().is<KeyImportErrorCases::Attribute>());
    ASSERT_EQ(logs.events().size(), 1u);
    EXPECT_EQ(logs.events()[0].message, c.logged);
    EXPECT_EQ(logs.events()[0].level, log::Level::Error);
    // An empty list proves that no builder was requested for a template that cannot be imported.
    EXPECT_TRUE(session.log.calls.empty());
  }
}

// Covers the two later points of failure: getting the builder, and filling it.
TEST(ImportKeyDefault, FactoryAndBuilderRefusals) {
  FakeImportSession failing_factory;
  // The factory's error has a type of its own. The import must turn it into the Provider case
  // without changing its text.
  failing_factory.factory_failure = KeyImportBuilderError(CommonProviderErrorCases::HostMemory{});
  auto from_factory = run_awaitable(failing_factory.import_key(key_template(ObjectClass::SecretKey, KeyType::Aes)));
  ASSERT_FALSE(from_factory.has_value());
  EXPECT_TRUE(from_factory.error().is<KeyImportErrorCases::Provider>());
  EXPECT_EQ(from_factory.error().to_string(),
            "The host does not have sufficient memory to perform the requested function.");

  FakeImportSession refusing;
  // Label and object class are accepted first, then the key type is refused, which ends the loop
  // with two attributes added.
  refusing.log.refuse = AttributeKind::KeyType;
  auto from_builder = run_awaitable(refusing.import_key(key_template(ObjectClass::SecretKey, KeyType::Aes)));
  ASSERT_FALSE(from_builder.has_value());
  EXPECT_EQ(from_builder.error().to_string(), "Read only attribute (KeyType) cannot be set");
  EXPECT_EQ(refusing.log.added.size(), 2u);  // the value attribute was never offered
  // The absence of "import" shows that a refused attribute stops the operation before the builder
  // is used up.
  EXPECT_EQ(refusing.log.calls, (std::vector<std::string>{"aes"}));
}

TEST(ImportObjectDefault, ChoosesByObjectClass) {
  FakeImportSession certificate;
  // import_key refuses this same pair of Certificate and Rsa, so success here shows that the
  // object class is examined first and the key type does not matter on the certificate path.
  auto cert = run_awaitable(certificate.import_object(key_template(ObjectClass::Certificate, KeyType::Rsa)));
  ASSERT_TRUE(cert.has_value());
  EXPECT_TRUE(std::holds_alternative<BoxedCertificate>(cert->value));
  EXPECT_EQ(certificate.log.calls, (std::vector<std::string>{"create_certificate"}));

  FakeImportSession key;
  auto imported = run_awaitable(key.import_object(key_template(ObjectClass::PublicKey, KeyType::Ec)));
  ASSERT_TRUE(imported.has_value());
  EXPECT_TRUE(std::holds_alternative<BoxedKey>(imported->value));

  FakeImportSession missing;
  // Without a class there is no way to choose a path, so this is a case of its own and not a
  // wrapped key import error.
  auto no_class = run_awaitable(missing.import_object({Attribute::Label("x")}));
  ASSERT_FALSE(no_class.has_value());
  EXPECT_TRUE(no_class.error().is<ImportObjectErrorCases::ObjectClassMissing>());

  FakeImportSession no_type;
  // The class is enough to choose the key path, where the missing type is then found. The error
  // arrives wrapped as KeyImport and keeps the inner text.
  auto incomplete = run_awaitable(no_type.import_object({Attribute::ObjectClass(ObjectClass::SecretKey)}));
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_TRUE(incomplete.error().is<ImportObjectErrorCases::KeyImport>());
  EXPECT_EQ(incomplete.error().to_string(), "Incomplete template");
}

// Operations the fake does not override must fail with an error that names them. The two DUKPT
// texts differ only in CBC and ECB, so a mix-up between them would show.
TEST(RefusingDefaults, NameTheirOperation) {
  FakeImportSession session;
  FakeKey key;
  auto csr = run_awaitable(session.generate_csr(key, {"CN=x"}));
  ASSERT_FALSE(csr.has_value());
  EXPECT_EQ(csr.error().to_string(), "The following operation is not implemented: Generate CSR.");
  auto policies = run_awaitable(session.list_policy());
  ASSERT_FALSE(policies.has_value());
  EXPECT_EQ(policies.error().to_string(), "The following operation is not implemented: List Policy.");
  auto cbc = run_awaitable(session.des3_cbc_dukpt_decrypt_for_bdk_ipek(key, {}, 0, {}, 0));
  ASSERT_FALSE(cbc.has_value());
  EXPECT_EQ(cbc.error().to_string(), "The following operation is not implemented: DES3 CBC DUKPT for BDK IPEK.");
  auto ecb = run_awaitable(session.des3_ecb_dukpt_decrypt_for_bdk_ipek(key, 0, {}, 0));
  ASSERT_FALSE(ecb.has_value());
  EXPECT_EQ(ecb.error().to_string(), "The following operation is not implemented: DES3 ECB DUKPT for BDK IPEK.");
  EXPECT_FALSE(ecb.error().error_cause());
}

}  // namespace
}  // namespace quillon::core
