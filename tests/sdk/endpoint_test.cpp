// Resolved endpoints and their document properties.

#include "sdk/types/endpoint.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk {
namespace {

// Checks how an endpoint builder merges repeated calls, and how the result and its property
// documents print and compare. A second url or a second property of the same name replaces the
// first, while headers of one name collect. Exact debug strings pin the format, so a change to the
// printed form fails here.
TEST(Endpoint, BuilderKeepsTheLastUrlAndPropertyValue) {
  const Endpoint bare = Endpoint::builder().url("https://a.example").build();
  EXPECT_TRUE(bare.headers().empty());
  EXPECT_TRUE(bare.properties().empty());
  EXPECT_EQ(debug_string(bare), R"(Endpoint { url: "https://a.example", headers: {}, properties: {} })");

  const Document scheme = Document::Object{
      {"name", "sigv4"}, {"signingName", "sts"}, {"signingRegion", "us-east-1"}, {"disableDoubleEncoding", true}};
  const Endpoint e = Endpoint::builder()
                         .url("https://first.example")
                         .url(CowStr(std::string("https://second.example")))
                         .property("authSchemes", "replaced")
                         .property("authSchemes", Document::Array{scheme})
                         .header("x-a", "1")
                         .header("x-a", "2")
                         .header("x-b", "3")
                         .build();
  EXPECT_EQ(e.url(), "https://second.example");
  const Document* schemes = e.property("authSchemes");
  ASSERT_NE(schemes, nullptr);
  ASSERT_EQ(schemes->as_array()->size(), 1u);
  EXPECT_EQ(*(*schemes->as_array())[0].get("signingName")->as_string(), "sts");
  EXPECT_EQ(e.property("other"), nullptr);
  EXPECT_EQ(e.headers().at("x-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(e.headers().size(), 2u);
  // Object keys print in sorted order: disableDoubleEncoding comes before name although it was
  // inserted last.
  EXPECT_EQ(debug_string(e),
            R"(Endpoint { url: "https://second.example", headers: {"x-a": ["1", "2"], "x-b": ["3"]}, properties: )"
            R"({"authSchemes": Array([Object({"disableDoubleEncoding": Bool(true), "name": String("sigv4"), )"
            R"("signingName": String("sts"), "signingRegion": String("us-east-1")})])} })");
}

TEST(Endpoint, DocumentsCompareAndRenderEachCase) {
  EXPECT_EQ(debug_string(Document()), "Null");
  EXPECT_EQ(debug_string(Document(Number::neg_int(-1))), "Number(NegInt(-1))");
  // The comparison yields the bool true, so both arrays hold true and "x".
  EXPECT_EQ(Document(Document::Array{1.5 == 1.5, "x"}), Document(Document::Array{true, "x"}));
  EXPECT_NE(Document("x"), Document(Document::Array{"x"}));
  // Looking up a key in a document that is no object gives null, not a failure.
  EXPECT_EQ(Document("x").get("k"), nullptr);
}

TEST(EndpointDeathTest, BuildingWithoutAUrlStops) {
  // The URL is checked in build(), and a missing one ends the process, so the statement runs in a
  // death test's child.
  EXPECT_DEATH(Endpoint::builder().property("p", true).build(), "URL was unset");
}

}  // namespace
}  // namespace quillon::sdk
