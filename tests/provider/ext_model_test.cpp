// The extension channel's message model: requests written byte for byte,
// responses read strictly with the reader's exact failure texts, the strict
// Base64 of byte values, and the GetClientData functions on top.

#include "provider/ext_model.hpp"

#include "provider/client_data.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quillon::provider::ext {
namespace {

using core::Feature;
using quillon::testing::LogCapture;

// Requests are built as values and compared with the exact JSON they encode to, while responses
// start as JSON text and are decoded into variants or into an error with its position. Small
// helpers wrap an inner fragment in a fixed envelope and pass its bytes to the decoder, so each
// test spells out just the part it is about. The expected columns in the refusal test are counted
// from the start of that envelope, which ties them to its exact length. The last test goes one
// layer up, to the feature list taken from a response, and also checks what is logged.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes are a view of `text`, not a copy, so the text has to outlive the call. A temporary
// passed straight in does, since it lives to the end of the full expression.
Decoded<Response> decode(std::string_view text) {
  return decode_response(bytes_of(text));
}

// The text before `inner` is 25 characters long, so position n of `inner` is column 25 + n of the
// whole. `{"operation":"DestroyObject"}` has 29 characters, and its missing `result` is therefore
// reported at column 54. A change to this prefix moves the columns expected of the refusals built
// on it.
std::string body(std::string_view inner) {
  return std::string(R"({"request_id":"r","body":)") + std::string(inner) + "}";
}

TEST(ExtRequest, IsWrittenCompactlyWithEveryFieldInOrder) {
  Attribute token{AttributeType::Token, true};
  Attribute id{AttributeType::Id, Bytes{1, 2, 3}};
  // A quote and a newline, which JSON must escape, beside a two-byte UTF-8 character, which is
  // expected to pass through as its raw bytes.
  Attribute label{AttributeType::Label, std::string("a\"b\n\xC3\xA9")};
  // Without a value to write, this is expected as `{"type":"Unknown"}`: the `value` key is left
  // out, not set to null.
  Attribute unknown{AttributeType::Unknown, std::monostate{}};
  Attribute end{AttributeType::EndDate, std::int64_t{-1}};
  struct Case {
    Request request;
    std::string json;
  };
  // An empty optional is written as null and keeps its key, as `request_id`, `start_token` and
  // `max_items` show. `parameters` differs by operation: GetClientData has none to give and writes
  // null, while Unknown omits the key. Bytes become Base64, so {1, 2, 3} is `AQID`.
  const Case cases[] = {
      {{std::nullopt, GetClientDataRequest{}},
       R"({"request_id":null,"body":{"operation":"GetClientData","parameters":null}})"},
      {{"id", UnknownRequest{}}, R"({"request_id":"id","body":{"operation":"Unknown"}})"},
      {{"id", DestroyObjectRequest{7}},
       R"({"request_id":"id","body":{"operation":"DestroyObject","parameters":{"object_id":7}}})"},
      {{"id", FindObjectsRequest{{token}, std::nullopt, std::nullopt}},
       R"({"request_id":"id","body":{"operation":"FindObjects","parameters":{"template":[{"type":"Token","value":true}],"start_token":null,"max_items":null}}})"},
      {{"id", FindObjectsRequest{{}, "next", -1}},
       R"({"request_id":"id","body":{"operation":"FindObjects","parameters":{"template":[],"start_token":"next","max_items":-1}}})"},
      {{"id", CreateObjectRequest{{id, label, unknown, end}}},
       "{\"request_id\":\"id\",\"body\":{\"operation\":\"CreateObject\",\"parameters\":{\"attributes\":["
       "{\"type\":\"Id\",\"value\":\"AQID\"},{\"type\":\"Label\",\"value\":\"a\\\"b\\n\xC3\xA9\"},"
       "{\"type\":\"Unknown\"},{\"type\":\"EndDate\",\"value\":-1}]}}}"},
      {{"id", GetAttributeValuesRequest{9, {AttributeType::Label, AttributeType::Value}}},
       R"({"request_id":"id","body":{"operation":"GetAttributeValues","parameters":{"object_id":9,"attributes":["Label","Value"]}}})"},
      {{"id", SetAttributeValuesRequest{9, {token}}},
       R"({"request_id":"id","body":{"operation":"SetAttributeValues","parameters":{"object_id":9,"attributes":[{"type":"Token","value":true}]}}})"},
  };
  // The comparison is of whole strings, so a reordered key or an added space fails as surely as a
  // wrong value.
  for (const auto& c : cases) EXPECT_EQ(encode_request(c.request), c.json);
}

TEST(ExtRequest, GetClientDataCarriesAFreshVersionFourId) {
  auto first = create_get_client_data_request();
  auto second = create_get_client_data_request();
  ASSERT_TRUE(first && second);
  const std::string a(first->begin(), first->end());
  const std::string b(second->begin(), second->end());
  // The third group has to start with 4, the UUID version, and the fourth with 8, 9, a or b, the
  // standard variant bits. Uppercase hex digits do not match.
  const std::regex shape(
      R"(\{"request_id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","body":\{"operation":"GetClientData","parameters":null\}\})");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  // Two requests made one after the other must not share an id; the shape alone would also accept
  // a constant.
  EXPECT_NE(a, b);
}

TEST(ExtResponse, ReadsEveryOperationInEitherKeyOrderAndArrayForm) {
  // `result` comes before `operation`, so the content is met before the tag that says how to read
  // it. The unknown key `x` is ignored, and the second handle is 2^64 - 1, which a signed integer
  // or a double could not hold exactly.
  auto find = decode(body(
      R"({"x":1,"result":{"object_handles":[1,18446744073709551615],"next_token":null},"operation":"FindObjects"})"));
  ASSERT_TRUE(find) << find.error().to_string();
  const auto& found = std::get<FindObjectsResponse>(find->body);
  EXPECT_EQ(found.object_handles, (std::vector<std::uint64_t>{1, 18446744073709551615ull}));
  EXPECT_FALSE(found.next_token);

  // Arrays stand in for objects at three levels: the response as [request_id, body], the body as
  // [operation, result], and the result as its fields in order, so `[5]` gives object_id 5.
  auto array_form = decode(R"(["r",["CreateObject",[5]]])");
  ASSERT_TRUE(array_form) << array_form.error().to_string();
  EXPECT_EQ(std::get<CreateObjectResponse>(array_form->body).object_id, 5u);

  // The null has to be there although it carries nothing: the same body without `result` is among
  // the refusals below.
  auto destroy = decode(body(R"({"operation":"DestroyObject","result":null})"));
  ASSERT_TRUE(destroy);
  EXPECT_TRUE(std::holds_alternative<DestroyObjectResponse>(destroy->body));

  // An operation name the model does not know reads the same as a literal `Unknown`, and its
  // `result` may be absent or hold anything.
  for (std::string_view unknown : {R"({"operation":"Reboot"})", R"({"operation":"Unknown","result":[1,{"a":null}]})"}) {
    auto decoded = decode(body(unknown));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_TRUE(std::holds_alternative<UnknownResponse>(decoded->body));
  }

  // Names are matched by case: `Label` is recognised, while `label` falls back to Unknown instead
  // of failing the whole response.
  auto error = decode(body(R"({"operation":"Error","result":{"kind":{"DuplicateAttribute":["Label","label"]}}})"));
  ASSERT_TRUE(error) << error.error().to_string();
  const auto& kind = std::get<ErrorResponse>(error->body).kind;
  EXPECT_EQ(kind.kind, ErrorKindCase::DuplicateAttribute);
  EXPECT_EQ(kind.attributes, (std::vector<AttributeType>{AttributeType::Label, AttributeType::Unknown}));
  // A kind without data may be a bare string or an object whose one key maps to null; both must
  // give the same value.
  for (std::string_view text : {R"("ObjectNotFound")", R"({"ObjectNotFound":null})"}) {
    auto decoded = decode(body(std::string(R"({"operation":"Error","result":{"kind":)") + std::string(text) + "}}"));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(std::get<ErrorResponse>(decoded->body).kind.kind, ErrorKindCase::ObjectNotFound);
  }
}

TEST(ExtResponse, ReadsAttributesByTheirType) {
  // The `Some` entries cover value before type, the array form, an ignored extra key and an
  // unknown type whose nested value is dropped. An unknown certificate type keeps its attribute
  // and turns just the value into Unknown. A `None` entry names the attribute type that has no
  // value, again as a string or as an object with null.
  auto decoded = decode(body(
      R"({"operation":"GetAttributeValues","result":{"attributes":[)"
      R"({"Some":{"value":"AQI=","type":"Id"}},{"Some":["StartDate",-1]},{"Some":{"type":"Label","x":[],"value":"l"}},)"
      R"({"Some":{"type":"Mystery","value":{"a":[null]}}},{"Some":{"type":"CertificateType","value":"Other"}},)"
      R"({"None":"Label"},{"None":{"Token":null}},{"None":"label"}]}})"));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const auto& attributes = std::get<GetAttributeValuesResponse>(decoded->body).attributes;
  const std::vector<MaybeAttribute> expected = {
      Attribute{AttributeType::Id, Bytes{1, 2}},
      Attribute{AttributeType::StartDate, std::int64_t{-1}},
      Attribute{AttributeType::Label, std::string("l")},
      Attribute{AttributeType::Unknown, std::monostate{}},
      Attribute{AttributeType::CertificateType, CertificateType::Unknown},
      AttributeType::Label,
      AttributeType::Token,
      AttributeType::Unknown,
  };
  EXPECT_EQ(attributes, expected);
}

TEST(ExtResponse, RefusesWithTheReadersTextAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // This prefix is 83 characters long, so an attribute entry starts at column 84. The bare
  // `"Some"` entry takes six characters and is refused at its closing quote, column 89.
  const std::string attr = R"({"request_id":"r","body":{"operation":"GetAttributeValues","result":{"attributes":[)";
  const Case cases[] = {
      {R"({"body":{"operation":"Unknown"}})", "missing field `request_id` at line 1 column 32"},
      {R"({})", "missing field `request_id` at line 1 column 2"},
      {R"({"request_id":null,"body":{"operation":"Unknown"}})",
       "invalid type: null, expected a string at line 1 column 18"},
      {"{\"request_id\":\"r\",\n\"request_id\":\"s\"}", "duplicate field `request_id` at line 2 column 13"},
      {R"(["r"])", "invalid length 1, expected struct Response with 2 elements at line 1 column 5"},
      {R"(5)", "invalid type: integer `5`, expected struct Response at line 1 column 1"},
      {body(R"({"operation":"DestroyObject"})"), "missing field `result` at line 1 column 54"},
      {body(R"({"result":null})"), "missing field `operation` at line 1 column 40"},
      {body(R"({"operation":"Error","operation":"Error"})"), "duplicate field `operation` at line 1 column 58"},
      {body(R"(["FindObjects"])"),
       "invalid length 1, expected adjacently tagged enum ResponseBody at line 1 column 40"},
      {body(R"([7,null])"), "invalid type: integer `7`, expected variant identifier at line 1 column 27"},
      {body(R"({"operation":"FindObjects","result":{"next_token":"t"}})"),
       "missing field `object_handles` at line 1 column 79"},
      {body(R"({"operation":"CreateObject","result":{"object_id":-1}})"),
       "invalid type: integer `-1`, expected u64 at line 1 column 77"},
      {body(R"({"operation":"CreateObject","result":{"object_id":1.5}})"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 78"},
      {body(R"({"operation":"GetClientData","result":{"Maybe":{}}})"),
       "unknown variant `Maybe`, expected `Ok` or `Err` at line 1 column 72"},
      {body(R"({"operation":"GetClientData","result":"Ok"})"),
       "invalid type: unit variant, expected newtype variant at line 1 column 67"},
      {body(R"({"operation":"Error","result":{"kind":"DuplicateAttribute"}})"),
       "invalid type: unit variant, expected newtype variant at line 1 column 83"},
      {body(R"({"operation":"Unknown"})") + " x", "trailing characters at line 1 column 51"},
      {R"({"request_id":"r")", "EOF while parsing an object at line 1 column 17"},
      {attr + R"({"Some":{"type":"Id","value":"AQJ="}}]}}})", "Invalid base64 encoding at line 1 column 118"},
      {attr + R"({"Some":{"value":true}}]}}})", "missing field `type` at line 1 column 105"},
      {attr + R"({"Some":{"type":"Label"}}]}}})", "missing field `value` at line 1 column 107"},
      {attr + R"({"Some":{"type":"Label","value":null}}]}}})",
       "invalid type: null, expected a string at line 1 column 119"},
      {attr + R"({"Some":{"type":"Token","type":"Token"}}]}}})", "duplicate field `type` at line 1 column 114"},
      {attr + R"({"Some":["Token"]}]}}})",
       "invalid length 1, expected adjacently tagged enum Attribute at line 1 column 100"},
      {attr + R"({"Maybe":"Label"}]}}})", "unknown variant `Maybe`, expected `Some` or `None` at line 1 column 92"},
      {attr + R"("Some"]}}})", "invalid type: unit variant, expected newtype variant at line 1 column 89"},
      {attr + R"({"Some":{"type":"StartDate","value":9223372036854775808}}]}}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 138"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), c.error);
  }
}

TEST(ExtResponse, NestingBeyondTheLimitIsRefused) {
  // The brackets balance, so depth is the sole reason to refuse. They sit in the result of an
  // Unknown operation, which shows that content nobody reads is still held to the limit.
  const std::string deep =
      body(R"({"operation":"Unknown","result":)" + std::string(200, '[') + std::string(200, ']') + "}");
  auto decoded = decode(deep);
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().message() == "recursion limit exceeded") << decoded.error().to_string();
}

TEST(Base64, OnlyCanonicalStandardTextDecodes) {
  EXPECT_EQ(base64_decode("AQID"), (Bytes{1, 2, 3}));
  EXPECT_EQ(base64_decode("AQI="), (Bytes{1, 2}));
  EXPECT_EQ(base64_decode("AQ=="), (Bytes{1}));
  // Empty text is a success with no bytes, distinct from the empty result that marks a refusal.
  EXPECT_EQ(base64_decode(""), Bytes{});
  EXPECT_EQ(base64_decode("+/+/"), (Bytes{0xFB, 0xFF, 0xBF}));
  for (std::string_view bad : {"AQI", "AQJ=", "AR==", "AQ==AQID", "AQ I", "-_-_", "A===", "=AQI", "AQ=I"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  for (const Bytes& bytes : {Bytes{}, Bytes{0}, Bytes{0xFF, 0xEE}, Bytes{1, 2, 3, 4}})
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
}

TEST(GetClientDataResponse, FeaturesOrFailures) {
  // Capturing starts before the first call, so the check for silence further down covers the
  // successful responses as well as the refused ones.
  LogCapture capture;
  const auto answer = [](std::string_view result) {
    return body(std::string(R"({"operation":"GetClientData","result":)") + std::string(result) + "}");
  };
  // The list keeps its order and its duplicates, and each unrecognised name becomes an Unknown
  // entry of its own. Five names in give five features out.
  auto listed = process_get_client_data_response(bytes_of(answer(
      R"({"Ok":{"allowed_features":["EcdsaVerify","ecdsaverify","Teleport","EcdsaVerify",{"EcdhWithKdf":null}]}})")));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<Feature>{Feature::EcdsaVerify, Feature::Unknown, Feature::Unknown,
                                           Feature::EcdsaVerify, Feature::EcdhWithKdf}));
  auto empty = process_get_client_data_response(bytes_of(answer(R"({"Ok":{"allowed_features":[]}})")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Refusals that are silent: an Err answer, an undecodable one.
  for (const std::string& silent : {answer(R"({"Err":"ConfigFileNotFound"})"), answer(R"({"Err":"DiskFull"})"),
                                    answer(R"({"Ok":{}})"), std::string("not json")}) {
    // An error the device reports, known or not, and a response that cannot be decoded all end in
    // the same failure, so a caller cannot tell them apart by the value.
    EXPECT_EQ(process_get_client_data_response(bytes_of(silent)),
              std::unexpected(GetClientDataMarshalingError::ResponseProcessingFailed));
  }
  // This has to stay ahead of the next call, which does log.
  EXPECT_TRUE(capture.events().empty());

  // The response decodes even without `next_token`, so it is refused for being the answer to
  // another operation. That refusal is logged with the raw response text.
  const std::string other = body(R"({"operation":"FindObjects","result":{"object_handles":[]}})");
  EXPECT_FALSE(process_get_client_data_response(bytes_of(other)));
  EXPECT_EQ(capture.count("Unexpected response body received for process get client data response. Value: " + other),
            1u);
}

}  // namespace
}  // namespace quillon::provider::ext
