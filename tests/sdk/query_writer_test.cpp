// Query-protocol request bodies.

#include "sdk/codec/query/query_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quillon::sdk::query {
namespace {

// Appending starts in the constructor, and each value lands in `out` straight away, so the string
// can be compared between steps.
TEST(QueryWriter, ActionVersionAndEncodedValues) {
  std::string out;
  QueryWriter writer(out, "AssumeRole", "2011-06-15");
  EXPECT_EQ(out, "Action=AssumeRole&Version=2011-06-15");
  writer.prefix("X").string("a b&c");
  // Escaping works byte by byte: the two UTF-8 bytes become %C3%A9, while the tilde stays as it
  // is.
  writer.prefix("E").string("\xC3\xA9=~");
  writer.prefix("N").number(Number::float_(std::nan("")));
  writer.prefix("M").number(Number::neg_int(-3));
  writer.prefix("P").number(Number::pos_int(900));
  writer.prefix("F").number(Number::float_(1.5));
  EXPECT_EQ(out, "Action=AssumeRole&Version=2011-06-15&X=a%20b%26c&E=%C3%A9%3D~&N=NaN&M=-3&P=900&F=1.5");
  // Text with nothing to escape comes back as a view of the input, without a new string.
  EXPECT_TRUE(percent_encode("Az09-._~").is_borrowed());
  EXPECT_EQ(percent_encode("/+\x01").view(), "%2F%2B%01");
}

TEST(QueryWriter, ListsAndStructureMembers) {
  std::string out;
  QueryWriter writer(out, "A", "1 0");
  // An empty list still writes its name with an empty value.
  writer.prefix("TransitiveTagKeys").start_list(false, std::nullopt).finish();

  auto arns = writer.prefix("PolicyArns").start_list(false, std::nullopt);
  arns.entry().prefix("arn").string("x");
  arns.entry().prefix("arn").string("y");
  arns.finish();

  // A flat list puts the index right after the name, with no `member` part.
  auto flat = writer.prefix("Item").start_list(true, std::nullopt);
  flat.entry().string("1");
  flat.entry().string("2");
  flat.finish();

  // A given entry name replaces `member`.
  auto named = writer.prefix("L").start_list(false, "entry");
  named.entry().string("e");
  named.finish();

  auto tag = writer.prefix("Tags").prefix("Key");
  tag.string("k");
  EXPECT_EQ(out,
            "Action=A&Version=1%200&TransitiveTagKeys=&PolicyArns.member.1.arn=x&PolicyArns.member.2.arn=y"
            "&Item.1=1&Item.2=2&L.entry.1=e&Tags.Key=k");
}

}  // namespace
}  // namespace quillon::sdk::query
