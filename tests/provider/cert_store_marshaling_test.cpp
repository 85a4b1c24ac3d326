// The certificate store's requests and answers: which attributes have a
// store form, what each builder writes, how each answer and each store error
// reads for each operation, and the date conversion at its edges.

#include "provider/cert_store_marshaling.hpp"

#include "tests/common/log_capture.hpp"
#include "tests/common/refusal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace quillon::provider::cert_store_marshaling {
namespace {

using core::Attribute;
using core::AttributeKind;
using core::AttributeValue;
using quillon::testing::refusal_debug;

// The pattern takes in the key as well as the value, so a UUID elsewhere in the JSON is not
// touched. The literal 4 that opens the third group is the UUID version, and [89ab] at the start
// of the fourth holds the variant bits. Upper-case hex does not match.
const std::regex kRequestId(R"("request_id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
// The request with its fresh id replaced by "id"; empty when the id is not a
// version-4 UUID.
std::string without_id(const Bytes& bytes) {
  const std::string json = text(bytes);
  // Without this check a malformed id would pass through regex_replace unchanged. Returning ""
  // makes a comparison with the expected JSON fail instead. Two malformed requests would compare
  // equal here as two empty strings, so at least one of them must also be compared with a full
  // text.
  if (!std::regex_search(json, kRequestId)) return "";
  return std::regex_replace(json, kRequestId, R"("request_id":"id")");
}
// The body is spliced in as it stands, so the caller supplies complete JSON, quotes included. The
// id is deliberately no UUID: the successful answers below are read all the same, which shows that
// the readers do not insist on the form the builders write.
Bytes answer(std::string_view body) {
  const std::string json = std::string(R"({"request_id":"anything","body":)") + std::string(body) + "}";
  return Bytes(json.begin(), json.end());
}
// Whether an ERROR line holding `part` was written.
bool logged(const quillon::testing::LogCapture& capture, std::string_view part) {
  // The capture has to exist before the call whose line is looked for, so each test creates it
  // first.
  const auto events = capture.events();
  return std::any_of(events.begin(), events.end(), [&](const auto& event) {
    // Level and text must match in the same event; the right words at another level do not count.
    return event.level == log::Level::Error && event.message.find(part) != std::string::npos;
  });
}
// The result is dereferenced unchecked, so this is only for seconds that from_unix can convert,
// such as 86400 (1970-01-02) or -1 (the last second of 1969). The int64 extremes used further down
// go through the answers as raw JSON instead.
core::UtcDateTime date(std::int64_t seconds) {
  return *core::UtcDateTime::from_unix(seconds);
}

// A certificate object of another store.
class OtherCertificate final : public core::HashableBy<OtherCertificate, core::Certificate> {
 public:
  std::string debug_string() const override { return "Other"; }
  // The span points into this object and must not outlive it.
  std::span<const std::uint8_t> object_reference() const override { return bytes_; }
  std::unique_ptr<core::Certificate> clone_box() const override { return std::make_unique<OtherCertificate>(); }
  // Any two instances are equal, and hash_value writes the same eight zero bytes for each, so
  // equal objects also hash equally.
  friend bool operator==(const OtherCertificate&, const OtherCertificate&) { return true; }
  void hash_value(core::DynHasher& hasher) const { hasher.write(bytes_); }

 private:
  std::array<std::uint8_t, 8> bytes_{};
};

TEST(ExternalCertificate, IsItsHandleInBigEndianOrder) {
  const ExternalCertificate one(1);
  // begin and end come from two separate calls. That works because object_reference returns a view
  // of storage held in the certificate, not a new buffer each time.
  EXPECT_EQ(std::vector<std::uint8_t>(one.object_reference().begin(), one.object_reference().end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  // The text is padded to all sixteen hex digits, and the next case pins lower-case letters.
  EXPECT_EQ(one.debug_string(), "0x0000000000000001");
  EXPECT_EQ(ExternalCertificate(0xA1B2C3D4E5F60718).debug_string(), "0xa1b2c3d4e5f60718");
  auto copy = one.clone_box();
  // The copy is held through the base class, so this goes through the comparison of
  // core::Certificate, which has to find the concrete type first. The OtherCertificate check below
  // shows that differing types compare unequal.
  EXPECT_TRUE(*copy == one);
  EXPECT_FALSE(ExternalCertificate(2) == one);
  EXPECT_FALSE(OtherCertificate() == one);
  EXPECT_EQ(store_handle(*copy), 1u);
  EXPECT_FALSE(store_handle(OtherCertificate()));
}

TEST(CertificateRequests, EachBuilderWritesItsOperationWithAFreshId) {
  const ExternalCertificate certificate(9);
  auto first = create_object::create_request({Attribute::Label("a"), Attribute::Token(true)});
  auto second = create_object::create_request({Attribute::Label("a"), Attribute::Token(true)});
  ASSERT_TRUE(first && second);
  // The inputs are identical, so the id is all that may differ: the raw texts must be unequal, and
  // equal once the id is masked.
  EXPECT_NE(text(*first), text(*second));
  EXPECT_EQ(without_id(*first), without_id(*second));

  struct Row {
    const char* name;
    std::optional<Bytes> request;
    std::string json;
  };
  // Wraps the expected part in the same envelope that without_id leaves behind. The comparison is
  // on exact text, so the order of the JSON keys matters too.
  auto body = [](std::string inner) { return R"({"request_id":"id","body":)" + inner + "}"; };
  // Values worth noting: dates are written as signed Unix seconds, and byte strings as Base64, so
  // the subject {1, 2} becomes "AQI=". An absent token or count is written as null, not left out.
  // The .value() calls throw on a refusal, which ends the test while the table is still being
  // built.
  const std::vector<Row> rows{
      {"create keeps the order", *first,
       body(R"({"operation":"CreateObject","parameters":{"attributes":[{"type":"Label","value":"a"},)"
            R"({"type":"Token","value":true}]}})")},
      {"create with a class, a type and dates",
       create_object::create_request({Attribute::ObjectClass(core::ObjectClass::Certificate),
                                      Attribute::CertificateType(core::CertificateType::X509),
                                      Attribute::StartDate(date(86400)), Attribute::EndDate(date(-1)),
                                      Attribute::Subject({1, 2})})
           .value(),
       body(R"({"operation":"CreateObject","parameters":{"attributes":[{"type":"ObjectClass","value":"Certificate"},)"
            R"({"type":"CertificateType","value":"X509PublicKeyCertificate"},{"type":"StartDate","value":86400},)"
            R"({"type":"EndDate","value":-1},{"type":"Subject","value":"AQI="}]}})")},
      {"destroy", destroy_object::create_request(certificate.clone_box()).value(),
       body(R"({"operation":"DestroyObject","parameters":{"object_id":9}})")},
      {"search with neither token nor count",
       *find::create_request({Attribute::Trusted(true)}, std::nullopt, std::nullopt).value(),
       body(R"({"operation":"FindObjects","parameters":{"template":[{"type":"Trusted","value":true}],)"
            R"("start_token":null,"max_items":null}})")},
      {"search at the largest count", *find::create_request({}, "A", kMaxFindItems).value(),
       body(R"({"operation":"FindObjects","parameters":{"template":[],"start_token":"A","max_items":2147483647}})")},
      {"read all", get_all_attribute_values::create_request(certificate).value(),
       body(R"({"operation":"GetAllAttributeValues","parameters":{"object_id":9}})")},
      {"set", set_attributes::create_request(certificate, {Attribute::Label("b")}).value(),
       body(
           R"({"operation":"SetAttributeValues","parameters":{"object_id":9,"attributes":[{"type":"Label","value":"b"}]}})")},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(row.request) << row.name;
    EXPECT_EQ(without_id(*row.request), row.json) << row.name;
  }
}

TEST(CertificateRequests, AttributesWithoutAStoreFormAreRefusedOrMatchNothing) {
  const ExternalCertificate certificate(9);
  const auto key_type = Attribute::KeyType(core::KeyType::Aes);
  // ObjectClass does have a store form, as the Certificate row above shows, but this value has
  // none. The check therefore has to look at the value and not only at the kind.
  const auto private_key = Attribute::ObjectClass(core::ObjectClass::PrivateKey);

  // The label is acceptable; a single attribute without a store form is enough to refuse the whole
  // request, and the error carries that attribute.
  auto create = create_object::create_request({Attribute::Label("a"), key_type});
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error().debug_string(),
            core::CreateCertificateError(
                core::CommonAttributeError(core::CommonAttributeErrorCases::InvalidAttribute{key_type}))
                .debug_string());
  auto set = set_attributes::create_request(certificate, {private_key});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(), "Attribute (ObjectClass) is invalid");
  // The attributes are looked at before the certificate object.
  auto set_on_other = set_attributes::create_request(OtherCertificate(), {key_type});
  ASSERT_FALSE(set_on_other);
  EXPECT_EQ(set_on_other.error().to_string(), "Attribute (KeyType) is invalid");

  // A search is treated differently from create and set: the call succeeds, but the optional
  // inside is empty, meaning there is no request to send because nothing could match. The outer
  // result and the inner optional must be checked separately.
  for (const auto& attribute : {key_type, private_key}) {
    auto search = find::create_request({Attribute::Label("a"), attribute}, std::nullopt, std::nullopt);
    ASSERT_TRUE(search) << attribute.to_string();
    EXPECT_FALSE(*search) << attribute.to_string();
  }

  // One above the limit of 2147483647 is refused, while the limit itself is accepted in the table
  // above. The error only says Provider; the two numbers appear in the log alone.
  quillon::testing::LogCapture capture;
  auto too_many = find::create_request({}, std::nullopt, kMaxFindItems + 1);
  ASSERT_FALSE(too_many);
  EXPECT_TRUE(too_many.error().is<core::FindCertificatesError::Provider>());
  EXPECT_TRUE(logged(capture, "Set max certificates for find request to 2147483648, but maximum is 2147483647"));
}

TEST(CertificateRequests, ObjectsOfAnotherStoreAreRefused) {
  auto destroyed = destroy_object::create_request(std::make_unique<OtherCertificate>());
  ASSERT_FALSE(destroyed.has_value());
  EXPECT_TRUE(destroyed.error().is<core::DestroyCertificateError::Object>());
  auto all_read = get_all_attribute_values::create_request(OtherCertificate());
  ASSERT_FALSE(all_read.has_value());
  EXPECT_TRUE(all_read.error().is<core::GetAllCertificateAttributesError::Object>());
  auto read = get_attribute_values::create_request(OtherCertificate(), {AttributeKind::Label});
  // Label is a kind the store knows, so the object is the only possible reason for this refusal.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "The certificate object does not belong to the certificate store");
}

TEST(CertificateRequests, AReadOfSelectedKindsSetsAsideWhatIsNoCertificateAttribute) {
  const ExternalCertificate certificate(3);
  struct Row {
    std::vector<AttributeKind> asked;
    std::string types;
    // Keeps the order asked and any repeats: asking for Sign, Label, Sign sends ["Label"] and sets
    // aside Sign twice.
    std::vector<AttributeKind> unsupported;
  };
  const std::vector<Row> rows{
      {{AttributeKind::Label, AttributeKind::KeyType, AttributeKind::Subject},
       R"(["Label","Subject"])",
       {AttributeKind::KeyType}},
      {{AttributeKind::KeyType}, "[]", {AttributeKind::KeyType}},
      {{}, "[]", {}},
      {{AttributeKind::Sign, AttributeKind::Label, AttributeKind::Sign},
       R"(["Label"])",
       {AttributeKind::Sign, AttributeKind::Sign}},
  };
  for (const auto& row : rows) {
    // An unsupported kind does not make the call fail. Even when no kind is left, a request with
    // an empty list is still built.
    auto request = get_attribute_values::create_request(certificate, row.asked);
    ASSERT_TRUE(request);
    EXPECT_EQ(
        without_id(request->request),
        R"({"request_id":"id","body":{"operation":"GetAttributeValues","parameters":{"object_id":3,"attributes":)" +
            row.types + "}}}");
    EXPECT_EQ(request->unsupported, row.unsupported);
  }
}

TEST(CertificateAnswers, SuccessfulAnswersOfEachOperation) {
  auto created = create_object::process_response(answer(R"({"operation":"CreateObject","result":{"object_id":1}})"));
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)->debug_string(), "0x0000000000000001");

  EXPECT_TRUE(destroy_object::process_response(answer(R"({"operation":"DestroyObject","result":null})")));
  EXPECT_TRUE(set_attributes::process_response(answer(R"({"operation":"SetAttributeValues","result":null})")));

  auto page = find::process_response(
      answer(R"({"operation":"FindObjects","result":{"object_handles":[3,1,2],"next_token":null}})"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->certificates.size(), 3u);
  // The handles arrive as 3, 1, 2 and must stay in that order; a sorted result would fail here.
  EXPECT_EQ(store_handle(*page->certificates[0]), 3u);
  EXPECT_EQ(store_handle(*page->certificates[2]), 2u);
  EXPECT_FALSE(page->next_token);
  auto empty =
      find::process_response(answer(R"({"operation":"FindObjects","result":{"object_handles":[],"next_token":"B"}})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->certificates.empty());
  // A page without certificates can still carry a token, so an empty page alone does not mean the
  // search has ended.
  EXPECT_EQ(empty->next_token, "B");

  quillon::testing::LogCapture capture;
  auto values = get_all_attribute_values::process_response(answer(
      R"({"operation":"GetAllAttributeValues","result":{"attributes":[{"Some":{"type":"Label","value":"l"}},)"
      R"({"Some":{"type":"StartDate","value":-1}},{"Some":{"type":"EndDate","value":9223372036854775807}},)"
      R"({"Some":{"type":"StartDate","value":-9223372036854775808}},{"None":"Subject"},{"None":"Mystery"},)"
      R"({"Some":{"type":"Mystery","value":1}},{"Some":{"type":"ObjectClass","value":"Certificate"}},)"
      R"({"Some":{"type":"CertificateCategory","value":"Other"}},{"Some":{"type":"Trusted","value":false}}]}})"));
  ASSERT_TRUE(values);
  // One entry per entry of the answer, in the same order; a bad one becomes Unreadable and does
  // not spoil the rest. The int64 extremes are no valid dates but keep their kind, whereas
  // "Mystery" has no kind to keep, whether it came under "Some" or "None". The category "Other"
  // reads as Unknown.
  const std::vector<AttributeValue> expected{
      AttributeValue::Present{Attribute::Label("l")},
      AttributeValue::Present{Attribute::StartDate(date(-1))},
      AttributeValue::Unreadable{AttributeKind::EndDate},
      AttributeValue::Unreadable{AttributeKind::StartDate},
      AttributeValue::NotPresent{AttributeKind::Subject},
      AttributeValue::Unreadable{std::nullopt},
      AttributeValue::Unreadable{std::nullopt},
      AttributeValue::Present{Attribute::ObjectClass(core::ObjectClass::Certificate)},
      AttributeValue::Present{Attribute::CertificateCategory(core::CertificateCategory::Unknown)},
      AttributeValue::Present{Attribute::Trusted(false)},
  };
  EXPECT_EQ(*values, expected);
  EXPECT_TRUE(logged(capture, "Start date value is an invalid datetime."));
}

TEST(CertificateAnswers, StoreErrorsReadByOperation) {
  struct Row {
    // Holds JSON, with its own quotes, because it is pasted into the answer unchanged.
    std::string kind;
    // create, destroy, search, read selected, read all, set: the error's debug form
    std::array<std::string, 6> expected;
  };
  const std::string failed = "Provider(FunctionFailed)";
  const std::string not_found = "Object(CertificateNotFound)";
  // The same store error depends on what was asked. ObjectNotFound is a missing certificate only
  // for the four operations that name an object; create and search name none, so there it is a
  // plain failure. InvalidParameterValue has its own reading in each of the two read operations.
  const std::vector<Row> rows{
      {R"("ThroughputLimitExceeded")",
       {"Device(Throttled)", "Device(Throttled)", "Device(Throttled)", "Device(Throttled)", "Device(Throttled)",
        "Device(Throttled)"}},
      {R"("ObjectNotFound")", {failed, not_found, failed, not_found, not_found, not_found}},
      {R"("InvalidParameterValue")",
       {failed, failed, failed, "InvalidParameter", "Attribute(InvalidTemplate)", failed}},
      {R"("MaxObjectsReached")", {failed, failed, failed, failed, failed, failed}},
  };
  for (const auto& row : rows) {
    const Bytes error = answer(R"({"operation":"Error","result":{"kind":)" + row.kind + "}}");
    // The order must follow the columns of Row::expected. refusal_debug turns each operation's own
    // error type into a string, which lets all six be compared at once.
    const std::array<std::string, 6> got{
        refusal_debug(create_object::process_response(error)),
        refusal_debug(destroy_object::process_response(error)),
        refusal_debug(find::process_response(error)),
        refusal_debug(get_attribute_values::process_response(error)),
        refusal_debug(get_all_attribute_values::process_response(error)),
        refusal_debug(set_attributes::process_response(error)),
    };
    EXPECT_EQ(got, row.expected) << row.kind;
  }

  // This kind carries a list, so it is an object and not a bare string. Names are case-sensitive:
  // "label" is not recognised and shows as Unknown, but it is not dropped from the list.
  auto duplicates = create_object::process_response(
      answer(R"({"operation":"Error","result":{"kind":{"DuplicateAttribute":["Label","label"]}}})"));
  ASSERT_FALSE(duplicates);
  EXPECT_EQ(duplicates.error().to_string(), "Duplicate attribute(s) for provided for: ([Label, Unknown])");
  auto invalid = set_attributes::process_response(
      answer(R"({"operation":"Error","result":{"kind":{"InvalidAttributeValue":["Id"]}}})"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(), "Attribute Value(s) for attribute(s): ([Id]) are invalid");
}

TEST(CertificateAnswers, AnswersThatCannotBeUsedFailAndTheSearchLogsThem) {
  // Three ways to be unusable: a sound answer to a different operation, an operation that does not
  // exist, and bytes that are neither JSON nor UTF-8.
  const std::vector<Bytes> unusable{
      answer(R"({"operation":"DestroyObject","result":null})"),
      answer(R"({"operation":"Unknown"})"),
      Bytes{'{', 0xFF, '}'},
  };
  for (const auto& bytes : unusable) {
    auto created = create_object::process_response(bytes);
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(created.error().is<core::CreateCertificateError::Provider>());
  }
  // Created after the loop, so that only lines written by the searches below can satisfy the
  // checks.
  quillon::testing::LogCapture capture;
  auto found_none = find::process_response(unusable[0]);
  ASSERT_FALSE(found_none.has_value());
  EXPECT_TRUE(found_none.error().is<core::FindCertificatesError::Provider>());
  EXPECT_TRUE(logged(capture, "Unexpected response body received for find certificates process response. Value: "));
  auto found_bad = find::process_response(unusable[2]);
  ASSERT_FALSE(found_bad.has_value());
  EXPECT_TRUE(found_bad.error().is<core::FindCertificatesError::Provider>());
  // 0xFF is not valid UTF-8, so the readable form shows U+FFFD, the bytes EF BF BD, in its place.
  // The hex form keeps the bytes as received: 7b, ff, 7d.
  EXPECT_TRUE(logged(capture, "response value: <{\xEF\xBF\xBD}>, hex: <7bff7d>"));
}

}  // namespace
}  // namespace quillon::provider::cert_store_marshaling
