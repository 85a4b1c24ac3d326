// The session's certificate-store operations against three simulated HSMs:
// the store's round trip on the one HSM the balancer picks, paging and its
// limit, what is answered without asking an HSM, the refusals before
// anything is sent, and the HSMs' failures as each operation reports them.

#include "provider/cert_store_ops.hpp"

#include "tests/provider/session_fixture.hpp"

#include <array>
#include <functional>

namespace quillon::provider::testing {
namespace {

using cert_store_marshaling::ExternalCertificate;
using core::Attribute;
using core::AttributeKind;
using core::AttributeValue;
using core::Bytes;
namespace cert_ops = certificate_operations;

// The message type the helpers below match on: store_requests() counts requests of this type at an
// HSM, and the failure tests aim a status answer or a closed link at it. The match is by type
// alone, so it does not tell a search from a create.
constexpr std::uint8_t kExtensionType = 171;

// A certificate object that is not one of the store's.
class ForeignCertificate final : public core::HashableBy<ForeignCertificate, core::Certificate> {
 public:
  std::string debug_string() const override { return "foreign"; }
  std::span<const std::uint8_t> object_reference() const override { return bytes_; }
  std::unique_ptr<core::Certificate> clone_box() const override { return std::make_unique<ForeignCertificate>(); }
  // Two objects always compare equal and hash_value() feeds the hasher nothing, so equality and
  // hash agree.
  friend bool operator==(const ForeignCertificate&, const ForeignCertificate&) { return true; }
  void hash_value(core::DynHasher&) const {}

 private:
  std::array<std::uint8_t, 8> bytes_{};
};

// Builds a four-attribute creation template. The read of all attributes further down expects these
// kinds in this same order, so a change here has to be carried over there.
std::vector<Attribute> certificate(const std::string& label, Bytes subject) {
  return {Attribute::ObjectClass(core::ObjectClass::Certificate), Attribute::Label(label),
          Attribute::Subject(std::move(subject)), Attribute::Token(true)};
}

// A dynamic_cast to a reference throws std::bad_cast when the object is of another kind, so a test
// handed a foreign certificate stops there instead of comparing a meaningless handle.
std::uint64_t handle_of(const core::Certificate& certificate) {
  return dynamic_cast<const ExternalCertificate&>(certificate).handle();
}

// Drains the iterator and keeps its order. The iterator is consumed, so callers check truncated()
// on the result first and then move it in here.
std::vector<std::uint64_t> handles(core::CertificateIterator found) {
  std::vector<std::uint64_t> out;
  while (auto next = found.next()) out.push_back(handle_of(**next));
  return out;
}

// The session host with the configuration's certificate-storage switch.
class StoreSessionHost : public PoolSessionHost {
 public:
  using PoolSessionHost::PoolSessionHost;
  // Reads the field at the time of the call, so a test can flip the switch between two operations
  // without making a new session.
  bool certificate_storage_enabled() const override { return certificate_storage; }
  bool certificate_storage = true;
};

class CertStoreOpsTest : public SessionTest {
 protected:
  // The base set-up runs first, then its host and session are replaced by ones with the storage
  // switch. host and store_host are one object afterwards: setting features through either reaches
  // the same session host.
  void SetUp() override {
    SessionTest::SetUp();
    store_host = std::make_shared<StoreSessionHost>(pool, replaying);
    store_host->features = {core::Feature::CertificateOperations};
    host = store_host;
    session = TavrinSession::create(host, ProviderSessionId{1}, core::SessionType::ReadWrite);
  }

  // A copy of one HSM's store, taken under the device's lock.
  simulator::CertificateStoreState store_of(std::size_t index) {
    return hsm(index).with_state([](simulator::DeviceState& state) { return state.extension.certificates; });
  }
  // Applies an edit to all three stores, because a test does not know beforehand which HSM the
  // balancer picks. Whichever one is picked then has the page size or the failure in place.
  void on_every_hsm(const std::function<void(simulator::CertificateStoreState&)>& edit) {
    for (std::size_t i = 0; i < 3; ++i) {
      hsm(i).with_state([&](simulator::DeviceState& state) { edit(state.extension.certificates); });
    }
  }
  // Store requests each HSM has seen.
  std::array<std::size_t, 3> store_requests() {
    std::array<std::size_t, 3> seen{};
    for (std::size_t i = 0; i < 3; ++i)
      seen[i] = sim->hsm(i).requests().count(simulator::Match::message(kExtensionType));
    return seen;
  }
  std::size_t total_store_requests() {
    const auto seen = store_requests();
    return seen[0] + seen[1] + seen[2];
  }

  // Returns the new handle, or 0 after a recorded failure. It uses EXPECT because gtest's ASSERT
  // macros need a function returning void, so the calling test carries on with that 0.
  std::uint64_t create(const std::string& label, Bytes subject = {0x30, 0x00}) {
    auto created = runtime.run(session->create_certificate(certificate(label, std::move(subject))));
    EXPECT_TRUE(created) << created.error().to_string();
    return created ? handle_of(**created) : 0;
  }
  std::expected<core::CertificateIterator, core::FindCertificatesError> find(
      std::vector<Attribute> template_attributes) {
    return runtime.run(session->find_certificates(std::move(template_attributes)));
  }

  // The same object as host, kept under its derived type so that tests can reach
  // certificate_storage.
  std::shared_ptr<StoreSessionHost> store_host;
};

TEST_F(CertStoreOpsTest, StoreFindReadChangeAndDeleteOnTheBalancersHsm) {
  const std::uint64_t first = create("first", {0x30, 0x01});
  const std::uint64_t second = create("second", {0x30, 0x02});
  ASSERT_NE(first, second);

  // Every request went to the one HSM the balancer picked, which holds both.
  const auto seen = store_requests();
  // Takes the first HSM with a non-zero count and falls back to the third without looking at it.
  // Counts of 0, 2, 0 give 1. Had the creates been split as 1, 1, 0, this would give 0 and the
  // next check would fail on a count of 1.
  const std::size_t holder = seen[0] != 0 ? 0 : seen[1] != 0 ? 1 : 2;
  EXPECT_EQ(seen[holder], 2u);
  EXPECT_EQ(total_store_requests(), 2u);
  EXPECT_EQ(store_of(holder).objects.size(), 2u);

  auto by_label = find({Attribute::Label("second")});
  ASSERT_TRUE(by_label) << by_label.error().to_string();
  // Has to come before the next line, which moves the result away.
  EXPECT_FALSE(by_label->truncated());
  EXPECT_EQ(handles(std::move(*by_label)), std::vector<std::uint64_t>{second});

  // Values in answer order, then the kinds a certificate cannot have.
  const ExternalCertificate stored(second);
  auto selected = runtime.run(session->get_certificate_attribute_values(
      stored, {AttributeKind::Label, AttributeKind::KeyType, AttributeKind::Subject, AttributeKind::Id}));
  ASSERT_TRUE(selected) << selected.error().to_string();
  // KeyType was asked for second but comes last. Id and KeyType both lack a value, yet differ: a
  // certificate may have an Id and this one has none, while a key type does not apply to
  // certificates at all.
  EXPECT_EQ(*selected, (std::vector<AttributeValue>{
                           AttributeValue::Present{Attribute::Label("second")},
                           AttributeValue::Present{Attribute::Subject({0x30, 0x02})},
                           AttributeValue::NotPresent{AttributeKind::Id},
                           AttributeValue::Unsupported{AttributeKind::KeyType},
                       }));
  EXPECT_EQ(selected->back().debug_string(), "Unsupported(KeyType)");

  auto changed = runtime.run(session->set_certificate_attribute(stored, {Attribute::Label("renamed")}));
  ASSERT_TRUE(changed) << changed.error().to_string();
  auto all = runtime.run(session->get_all_certificate_attribute_values(stored));
  ASSERT_TRUE(all) << all.error().to_string();
  // The new label stands in the old one's place and the subject is as it was created, so the
  // change touched the one attribute it named.
  EXPECT_EQ(*all, (std::vector<AttributeValue>{
                      AttributeValue::Present{Attribute::ObjectClass(core::ObjectClass::Certificate)},
                      AttributeValue::Present{Attribute::Label("renamed")},
                      AttributeValue::Present{Attribute::Subject({0x30, 0x02})},
                      AttributeValue::Present{Attribute::Token(true)},
                  }));

  // The call takes ownership of the object it is given, so a second one is built from the same
  // handle. That leaves stored usable for the log text and for the read after the deletion.
  auto destroyed = runtime.run(session->destroy_certificate(std::make_unique<ExternalCertificate>(second)));
  ASSERT_TRUE(destroyed) << destroyed.error().to_string();
  EXPECT_TRUE(capture.contains(log::Level::Info, "Successfully deleted certificate handle: " + stored.debug_string()));
  // An empty template filters nothing out, so this lists whatever the store still holds.
  auto everything = find({});
  ASSERT_TRUE(everything);
  EXPECT_EQ(handles(std::move(*everything)), std::vector<std::uint64_t>{first});
  auto gone = runtime.run(session->get_all_certificate_attribute_values(stored));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().debug_string(), "Object(CertificateNotFound)");
}

TEST_F(CertStoreOpsTest, SearchPagesThroughTheStoreOnOneConnectionInOrder) {
  on_every_hsm([](auto& store) { store.page_size = 2; });
  std::vector<std::uint64_t> created;
  // Five certificates at two a page make pages of 2, 2 and 1, so a full search takes three
  // requests.
  for (int i = 0; i < 5; ++i) created.push_back(create("c" + std::to_string(i)));

  auto found = find({Attribute::Token(true)});
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_FALSE(found->truncated());
  EXPECT_EQ(handles(std::move(*found)), created);
  // Three pages: no token, then each answer's token, all on one HSM.
  std::vector<std::optional<std::string>> tokens;
  // The tokens are gathered from all three stores, since the test does not single out the one that
  // was searched; the others add nothing to the list.
  for (std::size_t i = 0; i < 3; ++i) {
    for (auto& token : store_of(i).search_tokens) tokens.push_back(token);
  }
  // A token names the last certificate of the page before it: created[1] ends the first page and
  // created[3] the second. The third page holds created[4] alone and brings no token, so there is
  // no fourth entry. The first request carries no token at all, which is not the same as an empty
  // one.
  EXPECT_EQ(tokens, (std::vector<std::optional<std::string>>{std::nullopt, "after:" + std::to_string(created[1]),
                                                             "after:" + std::to_string(created[3])}));
}

TEST_F(CertStoreOpsTest, ASearchCutAtItsPageLimitSaysItWasTruncated) {
  on_every_hsm([](auto& store) { store.page_size = 2; });
  std::vector<std::uint64_t> created;
  for (int i = 0; i < 5; ++i) created.push_back(create("c" + std::to_string(i)));

  // Calls the free function, because it takes the page limit as its last argument. Two pages of
  // two cover four of the five certificates.
  auto cut = runtime.run(cert_ops::find_certificates(session, {}, 2));
  ASSERT_TRUE(cut) << cut.error().to_string();
  // Reaching the limit is not an error: the call succeeds with what it has read, and this flag is
  // how a caller learns that more was left.
  EXPECT_TRUE(cut->truncated());
  EXPECT_EQ(handles(std::move(*cut)), (std::vector<std::uint64_t>{created[0], created[1], created[2], created[3]}));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Certificate search stopped after 2 pages; the result is truncated"));

  // Exactly enough pages: the last answer had no token, nothing is missing.
  auto whole = runtime.run(cert_ops::find_certificates(session, {}, 3));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated());
  EXPECT_EQ(whole->size(), 5u);
}

TEST_F(CertStoreOpsTest, WhatNoCertificateCanHaveIsAnsweredWithoutAskingAnHsm) {
  create("only");
  // The create above has already been counted, so the closing check compares with this number and
  // not with zero.
  const std::size_t before = total_store_requests();

  // The label alone would match the stored certificate. The key type makes the template one that
  // no certificate can meet, and the answer is an empty success, not an error.
  auto key_template = find({Attribute::Label("only"), Attribute::KeyType(core::KeyType::Rsa)});
  ASSERT_TRUE(key_template) << key_template.error().to_string();
  EXPECT_TRUE(key_template->empty());

  const ExternalCertificate stored(1);
  // The second row asks for no kinds at all and gets an empty list back; it is also the row behind
  // the trace line checked after the loop.
  const std::vector<std::pair<std::vector<AttributeKind>, std::vector<AttributeValue>>> reads{
      {{AttributeKind::KeyType, AttributeKind::Sign},
       {AttributeValue::Unsupported{AttributeKind::KeyType}, AttributeValue::Unsupported{AttributeKind::Sign}}},
      {{}, {}},
  };
  for (const auto& [kinds, expected] : reads) {
    auto read = runtime.run(session->get_certificate_attribute_values(stored, kinds));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, expected);
  }
  EXPECT_TRUE(capture.contains(log::Level::Trace, "No certificate attributes have been requested."));

  // A certificate of another kind is refused once a connection is picked.
  auto foreign = runtime.run(session->destroy_certificate(std::make_unique<ForeignCertificate>()));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().debug_string(), "Object(NotStoreCertificate)");
  // A null pointer is answered with the same error as a foreign certificate, so a caller cannot
  // tell the two apart.
  auto missing = runtime.run(session->destroy_certificate(nullptr));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug_string(), "Object(NotStoreCertificate)");

  EXPECT_EQ(total_store_requests(), before);
}

// The six operations, each reduced to its error's display text (empty on
// success), in the order create, find, destroy, read selected, read all, set.
class CertStoreRefusalTest : public CertStoreOpsTest {
 protected:
  // Runs one operation by its index, with 5 falling to the default case. Handle 1 is fixed here,
  // so a test that needs a stored certificate must create it first and check that it got handle 1.
  std::string run_one(const std::shared_ptr<TavrinSession>& on, std::size_t operation) {
    const ExternalCertificate stored(1);
    auto text = [](const auto& result) { return result ? std::string() : result.error().to_string(); };
    switch (operation) {
      case 0: return text(runtime.run(on->create_certificate(certificate("x", {0x30, 0x00}))));
      case 1: return text(runtime.run(on->find_certificates({})));
      case 2: return text(runtime.run(on->destroy_certificate(std::make_unique<ExternalCertificate>(1))));
      case 3: return text(runtime.run(on->get_certificate_attribute_values(stored, {AttributeKind::Label})));
      case 4: return text(runtime.run(on->get_all_certificate_attribute_values(stored)));
      default: return text(runtime.run(on->set_certificate_attribute(stored, {Attribute::Label("y")})));
    }
  }
  std::array<std::string, 6> run_all(const std::shared_ptr<TavrinSession>& on) {
    std::array<std::string, 6> texts;
    for (std::size_t operation = 0; operation < texts.size(); ++operation) texts[operation] = run_one(on, operation);
    return texts;
  }
  // The wording of the name tells which check refused: the rows below expect capitalised names
  // when storage is off and lower-case ones when the feature is missing.
  static std::string not_implemented(const std::string& name) {
    return "The following operation is not implemented: " + name + ".";
  }
};

TEST_F(CertStoreRefusalTest, StorageOffFeatureMissingAndReadOnlyRefuseBeforeSending) {
  const std::string read_only = "A write operation was attempted on a read-only session";
  // Shares the host with the read-write session, so the changes made for a row hold for both.
  auto reader = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  struct Row {
    bool storage;
    bool feature;
    bool writable;
    std::array<std::string, 6> expected;
  };
  const std::vector<Row> rows{
      // Storage off wins over an allowed feature.
      {false,
       true,
       true,
       {not_implemented("Create Certificate"), not_implemented("Find Certificates"),
        not_implemented("Destroy Certificate"), not_implemented("Get Certificate Attribute Values"),
        not_implemented("Get Certificate Attribute Values"), not_implemented("Set Attribute")}},
      {true,
       false,
       true,
       {not_implemented("create certificate"), not_implemented("find certificate"),
        not_implemented("destroy certificate"), not_implemented("get certificate attribute values"),
        not_implemented("get all certificate attribute values"), not_implemented("set certificate attribute")}},
      // A read-only session is refused the writes whatever else holds.
      {false,
       false,
       false,
       {read_only, not_implemented("Find Certificates"), read_only, not_implemented("Get Certificate Attribute Values"),
        not_implemented("Get Certificate Attribute Values"), read_only}},
  };
  for (const auto& row : rows) {
    store_host->certificate_storage = row.storage;
    // The row without the feature still allows another one, so the refusal comes from the missing
    // entry and not from an empty set.
    host->features = row.feature ? std::unordered_set<core::Feature>{core::Feature::CertificateOperations}
                                 : std::unordered_set<core::Feature>{core::Feature::EcdsaVerify};
    // The last row breaks all three conditions at once and so shows their order. The writes report
    // the read-only session, ahead of the storage switch; the reads report storage off in its
    // capitalised wording, ahead of the missing feature.
    EXPECT_EQ(run_all(row.writable ? session : reader), row.expected)
        << "storage " << row.storage << " feature " << row.feature << " writable " << row.writable;
  }
  EXPECT_EQ(total_store_requests(), 0u);

  // Reads work on a read-only session once the store may be used.
  store_host->certificate_storage = true;
  // The last row left storage off and this feature missing, so both are put back before anything
  // can be created.
  host->features = {core::Feature::CertificateOperations};
  create("readable");
  auto found = runtime.run(reader->find_certificates({}));
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->size(), 1u);
}

TEST_F(CertStoreRefusalTest, HsmFailuresAsEachOperationReportsThem) {
  const std::uint64_t handle = create("kept");
  // run_one() works on handle 1, so the table below means something only if this certificate has
  // it.
  ASSERT_EQ(handle, 1u);
  const std::string throttled = core::CommonDeviceError(core::CommonDeviceError::Throttled).to_string();
  const std::string failed = core::CommonProviderError(core::CommonProviderError::FunctionFailed{}).to_string();
  const std::string not_found =
      core::CertificateObjectError(core::CertificateObjectError::CertificateNotFound).to_string();
  const std::string invalid_parameter = "Invalid parameter provided to read certificate attributes";
  const std::string invalid_template =
      core::CommonAttributeError(core::CommonAttributeErrorCases::InvalidTemplate{}).to_string();
  // The HSM's own reason for refusing with status 129, kept inside.
  const std::string firmware_internal =
      core::CommonProviderError(
          core::CommonProviderError::InternalError{core::box_error(wire::from_u32_to_qv1_firmware_error(129).value())})
          .to_string();

  // A row sets exactly one of status and store_kind; the loop looks at status first and uses
  // store_kind otherwise.
  struct Row {
    std::string name;
    std::optional<std::uint32_t> status;    // the HSM answers with this status
    std::optional<std::string> store_kind;  // the store answers with this error kind
    std::array<std::string, 6> expected;
  };
  // Columns follow run_one(): create, find, destroy, read selected, read all, set. Create and find
  // name no stored certificate, so a missing object is a plain failure for them and "not found"
  // for the other four. An invalid parameter reads differently for the two reads.
  const std::vector<Row> rows{
      {"busy status", 187, std::nullopt, {throttled, throttled, throttled, throttled, throttled, throttled}},
      {"store throttled",
       std::nullopt,
       "ThroughputLimitExceeded",
       {throttled, throttled, throttled, throttled, throttled, throttled}},
      {"object not found",
       std::nullopt,
       "ObjectNotFound",
       {failed, failed, not_found, not_found, not_found, not_found}},
      {"invalid parameter",
       std::nullopt,
       "InvalidParameterValue",
       {failed, failed, failed, invalid_parameter, invalid_template, failed}},
      {"internal failure", std::nullopt, "InternalFailure", {failed, failed, failed, failed, failed, failed}},
  };
  for (const auto& row : rows) {
    std::array<std::string, 6> got;
    // The failure is armed afresh for each operation and cleared on all three HSMs after it, so
    // one left unused on an HSM that was not picked cannot hit the next operation. No cell of the
    // table is a success, so the certificate is still there for the following rows.
    for (std::size_t op = 0; op < got.size(); ++op) {
      if (row.status) {
        for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().answer_with_status(kExtensionType, *row.status);
      } else {
        on_every_hsm([&](auto& store) { store.fail_next = row.store_kind; });
      }
      got[op] = run_one(session, op);
      for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().clear();
      on_every_hsm([](auto& store) { store.fail_next.reset(); });
    }
    EXPECT_EQ(got, row.expected) << row.name;
  }
  // Any other status is an internal failure that keeps the firmware's reason.
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().answer_with_status(kExtensionType, 129);
  auto refused = runtime.run(session->get_all_certificate_attribute_values(ExternalCertificate(handle)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::GetAllCertificateAttributesError::Provider>());
  EXPECT_EQ(refused.error().to_string(), firmware_internal);
}

TEST_F(CertStoreOpsTest, TheStoresListErrorsAndAFailingLaterPageFailTheCall) {
  // The two labels have different values and still clash: the kind is what counts, and the error
  // names it once.
  auto duplicated = runtime.run(session->create_certificate({Attribute::Label("a"), Attribute::Label("b")}));
  ASSERT_FALSE(duplicated);
  EXPECT_EQ(duplicated.error().to_string(), "Duplicate attribute(s) for provided for: ([Label])");

  on_every_hsm([](auto& store) { store.page_size = 1; });
  create("one");
  create("two");
  create("three");
  // Set after the three creates, so that they do not use up the skip. With one certificate a page,
  // the first page gets through and the second is throttled.
  on_every_hsm([](auto& store) {
    store.fail_next = "ThroughputLimitExceeded";
    store.fail_skip = 1;
  });
  auto second_page = find({});
  // The certificate from the first page is not handed back as a truncated result; the whole call
  // fails.
  ASSERT_FALSE(second_page);
  EXPECT_EQ(second_page.error().debug_string(), "Device(Throttled)");
}

TEST_F(CertStoreOpsTest, NoConnectionOrNoProviderEndsTheCallBeforeSending) {
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected(StateUpdater{}));
  // Drops what disconnecting logged, so the line looked for below comes from the destroy.
  capture.clear();
  const std::string lost = core::CommonDeviceError(core::CommonDeviceError::Disconnected).to_string();

  auto destroyed = runtime.run(session->destroy_certificate(std::make_unique<ExternalCertificate>(1)));
  ASSERT_FALSE(destroyed);
  EXPECT_EQ(destroyed.error().to_string(), lost);
  EXPECT_TRUE(capture.contains(log::Level::Error, "DestroyCertificateError: Underlying connection to HSM was lost"));

  // Create converts the failed pick without a line of its own.
  capture.clear();
  auto created = runtime.run(session->create_certificate(certificate("x", {})));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().to_string(), lost);
  for (const auto& event : capture.events()) {
    // Checks level and target together, so an error logged under another target does not fail the
    // test.
    EXPECT_FALSE(event.level == log::Level::Error && event.target == cert_ops::kCreateTarget) << event.message;
  }

  // An empty weak pointer stands for a host that is gone. The call ends with a provider error,
  // unlike the device error given above when the host is there but has no connection.
  auto orphaned =
      TavrinSession::create(std::weak_ptr<SessionHost>{}, ProviderSessionId{5}, core::SessionType::ReadWrite);
  auto without_provider = runtime.run(orphaned->find_certificates({}));
  ASSERT_FALSE(without_provider);
  EXPECT_TRUE(without_provider.error().is<core::FindCertificatesError::Provider>());
  EXPECT_NE(without_provider.error().debug_string().find("ProviderDisconnected"), std::string::npos)
      << without_provider.error().debug_string();
  EXPECT_EQ(total_store_requests(), 0u);
}

TEST_F(CertStoreOpsTest, ALinkLostDuringTheSendIsLoggedAndReadsAsTheDeviceLost) {
  create("kept");
  // Armed after the create, which would otherwise lose its link too.
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().close_on(simulator::Match::message(kExtensionType));
  auto found = find({});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(), core::CommonDeviceError(core::CommonDeviceError::Disconnected).to_string());
  bool logged = false;
  for (const auto& event : capture.events()) {
    // Compares the start alone, because the port that follows depends on which HSM was picked.
    logged = logged || (event.level == log::Level::Error &&
                        event.message.starts_with("Failed to retrieve certificates from connection 127.0.0.1:"));
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace quillon::provider::testing
