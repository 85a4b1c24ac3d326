/*
 * Tests the default bodies of find_keys, find_objects and get_key_info through a fake session that
 * supplies the calls beneath them. A default key search asks the session for a builder, offers it
 * each attribute and then builds the result, while the fake builder writes what it saw into the
 * session's SearchLog. find_objects combines a key and a certificate search, and get_key_info goes
 * through get_keys_info. Tests set the session's fields first, run one call, then read the result
 * and the recorded calls.
 */
#include "core/session/search_families.hpp"
#include "tests/core/error_table_check.hpp"
#include "tests/core/fake_objects.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using testing::FakeCertificate;
using testing::FakeKey;
using testing::run_awaitable;

// Refuses Label and accepts everything else. The refused attribute travels inside the error, which
// is how the message can name it.
std::expected<void, AddAttributeError> refuse_label(const Attribute& a) {
  if (a.kind() == AttributeKind::Label) {
    return std::unexpected(AddAttributeError(AddAttributeErrorCases::InvalidAttributeValue{a, {}}));
  }
  return {};
}

// Owned by the session and shared by reference with its builders. A builder is used up by the
// search, so what it was offered has to be kept outside it.
struct SearchLog {
  std::vector<Attribute> offered;
  bool refuse_labels = false;
  std::vector<std::uint8_t> found_keys;
};

class FakeFindKeysBuilder final : public FindKeysBuilder {
 public:
  // Keeps a reference, so the session that owns the log must outlive the builder.
  explicit FakeFindKeysBuilder(SearchLog& log) : log_(log) {}
  std::expected<void, AddAttributeError> add_attribute(Attribute attribute) override {
    // Recorded before the refusal, so a refused attribute counts as offered too.
    log_.offered.push_back(attribute);
    if (log_.refuse_labels) return refuse_label(attribute);
    return {};
  }
  std::expected<std::reference_wrapper<AddAttribute>, AddSubTemplateError> add_sub_template(
      SubTemplateAttribute kind) override {
    return std::unexpected(AddSubTemplateError(AddSubTemplateErrorCases::UnsupportedSubTemplate{kind}));
  }
  // Callable on an rvalue alone, which makes building the builder's last use. The coroutine reads
  // log_ through this, so the builder must stay alive until it finishes.
  AsyncResult<KeyIterator, FindKeysError> build_find_keys_stream() && override {
    KeyIterator keys;
    for (auto id : log_.found_keys) keys.push(std::make_unique<FakeKey>(id));
    co_return keys;
  }

 private:
  SearchLog& log_;
};

using KeysOutcome = std::expected<std::vector<std::uint8_t>, FindKeysError>;
using CertificatesOutcome = std::expected<std::size_t, FindCertificatesError>;

// A session whose searches answer as scripted. With `scripted_keys` unset,
// key search runs the default body against the fake builder.
class FakeSearchSession final : public FindObjects, public KeyInformation {
 public:
  SearchLog log;
  std::optional<FindKeysBuilderError> factory_failure;
  std::optional<KeysOutcome> scripted_keys;
  // On success this is the number of fake certificates to return, not the certificates themselves.
  CertificatesOutcome certificates = std::size_t{0};
  std::expected<std::vector<ClusterKeyInfo>, GetKeyInfoError> keys_info = std::vector<ClusterKeyInfo>{};
  // Names of the recorded calls in order, added to over the session's whole life; a test that
  // makes several calls must allow for the earlier entries.
  std::vector<std::string> calls;

  std::expected<std::unique_ptr<FindKeysBuilder>, FindKeysBuilderError> create_find_keys_builder() override {
    if (factory_failure) return std::unexpected(*factory_failure);
    return std::make_unique<FakeFindKeysBuilder>(log);
  }
  AsyncResult<KeyIterator, FindKeysError> find_keys(std::vector<Attribute> attributes) override {
    calls.push_back("keys");
    // The qualified name calls the base body without virtual dispatch. A plain find_keys call
    // would come back to this override and recurse without end.
    if (!scripted_keys) co_return co_await FindKeys::find_keys(std::move(attributes));
    // Two layers: the optional says whether the search is scripted at all, the expected inside it
    // whether the scripted search fails.
    if (!*scripted_keys) co_return std::unexpected(scripted_keys->error());
    KeyIterator keys;
    for (auto id : **scripted_keys) keys.push(std::make_unique<FakeKey>(id));
    co_return keys;
  }
  // Gives a fixed success and records nothing in calls, like the other stubs here that read no
  // scripted field.
  AsyncResult<BoxedKey, FindKeysError> find_key_by_reference(Bytes) override { co_return std::make_unique<FakeKey>(); }
  AsyncResult<BoxedKey, FindKeysError> find_key_by_private_number(Bytes, std::uint8_t) override {
    co_return std::make_unique<FakeKey>();
  }
  AsyncResult<BoxedCertificate, CreateCertificateError> create_certificate(std::vector<Attribute>) override {
    co_return std::make_unique<FakeCertificate>();
  }
  AsyncResult<CertificateIterator, FindCertificatesError> find_certificates(std::vector<Attribute>) override {
    calls.push_back("certificates");
    if (!certificates) co_return std::unexpected(certificates.error());
    CertificateIterator found;
    for (std::size_t i = 0; i < *certificates; ++i) found.push(std::make_unique<FakeCertificate>());
    co_return found;
  }
  AsyncResult<void, DestroyCertificateError> destroy_certificate(BoxedCertificate) override {
    // A void result still needs something to return; a default-constructed expected<void, E> means
    // success.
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
  AsyncResult<std::vector<ClusterKeyInfo>, GetKeyInfoError> get_keys_info(
      std::vector<std::reference_wrapper<const Key>> keys) override {
    // The number of keys is part of the entry, so a test can tell that get_key_info asks for
    // exactly one.
    calls.push_back("keys_info:" + std::to_string(keys.size()));
    co_return keys_info;
  }
};

// Both helpers build the error for a search the provider does not offer, which find_objects treats
// differently from other failures.
FindKeysError not_implemented_keys() {
  return FindKeysError(CommonProviderError(CommonProviderErrorCases::OperationNotImplemented{"Find Keys"}));
}
FindCertificatesError not_implemented_certificates() {
  return FindCertificatesError(CommonProviderError(CommonProviderErrorCases::OperationNotImplemented{"Find Certs"}));
}

TEST(FindKeysDefault, OffersTheTemplateInOrderAndReturnsTheSearch) {
  FakeSearchSession session;
  session.log.found_keys = {7, 9};
  auto result = run_awaitable(session.find_keys({Attribute::Token(true), Attribute::Id({1})}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(session.log.offered, (std::vector{Attribute::Token(true), Attribute::Id({1})}));
  ASSERT_EQ(result->size(), 2u);
  // The ids come back in the order they were scripted, 7 and then 9.
  EXPECT_EQ(key_as<FakeKey>(**result->next())->id(), 7);
  EXPECT_EQ(key_as<FakeKey>(**result->next())->id(), 9);

  // An empty template is no error: the search still runs, with nothing offered to the builder.
  FakeSearchSession empty;
  ASSERT_TRUE(run_awaitable(empty.find_keys({})).has_value());
  EXPECT_TRUE(empty.log.offered.empty());
}

TEST(FindKeysDefault, RefusedAttributeStopsTheLoad) {
  FakeSearchSession session;
  session.log.refuse_labels = true;
  auto result =
      run_awaitable(session.find_keys({Attribute::Token(true), Attribute::Label("x"), Attribute::Sign(true)}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<FindKeysErrorCases::Attribute>());
  EXPECT_EQ(result.error().to_string(), "Attribute Value for (Label) is invalid");
  // Token was accepted and Label refused, so two of the three were offered and Sign was not
  // reached.
  EXPECT_EQ(session.log.offered.size(), 2u);
}

TEST(FindKeysDefault, FactoryFailureBecomesInternalError) {
  FakeSearchSession session;
  // The text and the retryable flag must survive two wrappings, first into the builder's error and
  // then into the InternalError case of FindKeysError.
  session.factory_failure = FindKeysBuilderError(box_error(testing::ProbeError("no builder", true, true)));
  auto result = run_awaitable(session.find_keys({}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<FindKeysErrorCases::InternalError>());
  EXPECT_EQ(result.error().to_string(), "no builder");
  EXPECT_TRUE(result.error().retryable());
}

TEST(FindObjectsDefault, DecidesByTheTable) {
  const FindKeysError device{CommonDeviceError(CommonDeviceError::DeviceError)};
  const FindCertificatesError session_error{CommonSessionError(CommonSessionError::SessionClosed)};
  // An unset error means success is expected and the counts are compared; when error is set, the
  // counts are not looked at.
  struct Case {
    const char* name;
    KeysOutcome keys;
    CertificatesOutcome certificates;
    std::optional<std::string> error;
    std::size_t key_count, certificate_count;
  };
  // A search that is not implemented counts as empty when the other one succeeds: keys {1, 2}
  // without certificate support give 2 and 0. A real error beats "not implemented", and of two
  // real errors the key search's is reported. If neither search is implemented, the error names
  // Find Objects and not either of the inner operations.
  const Case cases[] = {
      {"certificates not implemented", std::vector<std::uint8_t>{1, 2}, std::unexpected(not_implemented_certificates()),
       std::nullopt, 2, 0},
      {"keys not implemented", std::unexpected(not_implemented_keys()), std::size_t{1}, std::nullopt, 0, 1},
      {"key errors win", std::unexpected(device), std::unexpected(session_error),
       "A problem has occurred with the device.", 0, 0},
      {"not implemented keys lose to a certificate error", std::unexpected(not_implemented_keys()),
       std::unexpected(session_error), "The session was closed during the execution of the function.", 0, 0},
      {"neither implemented", std::unexpected(not_implemented_keys()), std::unexpected(not_implemented_certificates()),
       "The following operation is not implemented: Find Objects.", 0, 0},
      {"both found", std::vector<std::uint8_t>{3}, std::size_t{2}, std::nullopt, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSearchSession session;
    session.scripted_keys = c.keys;
    session.certificates = c.certificates;
    auto result = run_awaitable(session.find_objects({Attribute::Label("k")}));
    // Both searches run in every case, keys first, even when the key search has already failed.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"keys", "certificates"}));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->first.size(), c.key_count);
      EXPECT_EQ(result->second.size(), c.certificate_count);
    }
  }
}

TEST(FindObjectsDefault, KeySearchOwnCaseTravelsWhole) {
  FakeSearchSession session;
  // TooManyKeysFound is a case of the key search's own error type, and find_objects must pass it
  // on with its text intact. The limit in that text is 2^64 - 1, the largest 64-bit unsigned
  // value.
  session.scripted_keys = KeysOutcome(std::unexpected(FindKeysError(FindKeysErrorCases::TooManyKeysFound{3})));
  auto result = run_awaitable(session.find_objects({}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Expected to find utmost 18446744073709551615 keys. Found 3 keys");
}

TEST(GetKeyInfoDefault, AsksForOneKeyAndTakesTheFirstAnswer) {
  FakeSearchSession session;
  FakeKey key(4);
  // The session still has its initial empty list here, so this shows that a successful but empty
  // answer turns into an error.
  auto none = run_awaitable(session.get_key_info(key));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(), "No matching key found.");
  EXPECT_TRUE(none.error().error_cause());
  EXPECT_EQ(session.calls, (std::vector<std::string>{"keys_info:1"}));

  ClusterKeyInfo first, second;
  // Different owners make the two entries unequal; otherwise the comparison below would pass
  // whichever was returned. The second answer is dropped without an error.
  first.owners = {{"alice", false}};
  second.owners = {{"bob", false}};
  session.keys_info = std::vector<ClusterKeyInfo>{first, second};
  auto info = run_awaitable(session.get_key_info(key));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, first);

  // A failure of get_keys_info is passed on, and Throttled stays retryable on the way.
  session.keys_info = std::unexpected(GetKeyInfoError(CommonDeviceError(CommonDeviceError::Throttled)));
  auto failed = run_awaitable(session.get_key_info(key));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().retryable());
}

}  // namespace
}  // namespace quillon::core
