// The XML pull decoder, its scoped element walk and reference decoding.

#include "sdk/codec/xml/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::sdk::xml {
namespace {

// Drives the decoder at two levels: raw tokens from Document::next, and the scoped walk in which
// root_element and next_tag hand out a decoder for one element at a time. Scoped decoders advance
// the one document they came from, so a child is read before its parent is asked for the next, and
// what a decoder leaves unread is skipped when it goes away. Text is taken with try_data, which
// also resolves references, and unescape is tested on its own. In the tables that mix results and
// failures, a leading '!' marks an expected error.
decode::Document doc(std::string_view text) {
  auto d = decode::Document::try_from(text);
  EXPECT_TRUE(d.has_value());
  return std::move(d.value());
}

// Names of the direct children of the root, in order.
std::vector<std::string> child_names(std::string_view text) {
  auto d = doc(text);
  auto root = d.root_element();
  std::vector<std::string> names;
  // A document without a root gives an empty list. In the loop below each child is destroyed
  // before the next call to next_tag, which skips its whole subtree, so grandchildren are not
  // listed.
  if (!root) return names;
  while (auto child = root->next_tag()) names.emplace_back(child->start_el().name.local);
  return names;
}

TEST(XmlDecoder, RootElementsAttributesAndClosedElements) {
  auto d = doc(R"(<?xml version="1.0"?><!-- c --><a x="1&amp;2" p:y='q'/>)");
  auto root = d.root_element();
  ASSERT_TRUE(root.has_value());
  const StartEl& el = root->start_el();
  EXPECT_TRUE(el.closed);
  EXPECT_TRUE(el.matches("a"));
  EXPECT_EQ(el.attr("x"), "1&2");
  EXPECT_EQ(el.attr("p:y"), "q");
  // An attribute is found by its local part as well as by its full name, so "y" reaches p:y.
  EXPECT_EQ(el.attr("y"), "q");
  EXPECT_EQ(el.attr("z"), std::nullopt);
  // A closed element has no content, so both the tag walk and the token walk end at once.
  EXPECT_FALSE(root->next_tag().has_value());
  EXPECT_FALSE(root->next().has_value());
  EXPECT_EQ(
      debug_string(el),
      R"(StartEl { name: Name { prefix: "", local: "a" }, attributes: [Attr { name: Name { prefix: "", local: "x" }, value: "1&2" }, Attr { name: Name { prefix: "p", local: "y" }, value: "q" }], closed: true, depth: 0 })");

  // Declarations, comments and bare text are passed over in search of a start tag; reaching the
  // end without one is the error.
  for (const char* no_root : {"<?xml version=\"1.0\"?>", "<!-- only a comment -->", "", "just text"}) {
    auto empty = doc(no_root);
    auto r = empty.root_element();
    ASSERT_FALSE(r.has_value()) << no_root;
    EXPECT_EQ(display_string(r.error()), "error parsing XML: no root element");
  }
}

TEST(XmlDecoder, NextTagYieldsDirectChildrenAndDrainsUnreadOnes) {
  EXPECT_EQ(child_names("<r><a><b>1</b></a><c>2</c></r>"), (std::vector<std::string>{"a", "c"}));
  // Depth, not the name, decides where a child ends: the two inner a elements do not close the
  // outer one early. The walk also stops at the root's end tag, so "after" is not listed.
  EXPECT_EQ(child_names("<r><a><a><a/></a></a><b/><c x='1'><d/></c></r><after/>"),
            (std::vector<std::string>{"a", "b", "c"}));
  // A child whose end tag never comes drains to the end of the document.
  EXPECT_EQ(child_names("<r><a><b></r>"), (std::vector<std::string>{"a"}));

  auto d = doc("<r><a>x</a><b>y</b></r><tail/>");
  {
    // The locals go away in reverse order: first the child skips to its own end tag, then the root
    // skips b and its own end tag, which leaves the document just before tail.
    auto root = d.root_element();
    auto a = root.value().next_tag();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(decode::try_data(*a).value().view(), "x");
  }
  // The root decoder drained the rest of its element when it went away.
  auto tail = d.next_start_element();
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->name.local, "tail");
}

TEST(XmlDecoder, DepthsOfStartEndAttributeAndTextTokens) {
  auto d = doc(R"(<a k="v">t<b/></a>)");
  std::vector<std::string> seen;
  while (auto step = d.next()) {
    ASSERT_TRUE(step->has_value());
    const auto& [token, depth] = **step;
    const std::string text = debug_string(token);  // XmlToken(Kind { ...
    // "XmlToken(" is 9 characters long, and the first space follows the kind, so
    // "XmlToken(ElementStart { ..." is cut to ElementStart.
    seen.push_back(text.substr(9, text.find(' ') - 9) + "@" + std::to_string(depth));
  }
  // A start tag carries the depth outside its element, while its attributes and content are one
  // deeper. The '>' that ends an opening tag gives an ElementEnd at the inner depth, 1 for a; "/>"
  // and an end tag give the outer one, 1 for b and 0 for a.
  EXPECT_EQ(seen, (std::vector<std::string>{"ElementStart@0", "Attribute@1", "ElementEnd@1", "Text@1", "ElementStart@1",
                                            "ElementEnd@1", "ElementEnd@0"}));
  // A stray end tag at depth 0 does not fail.
  auto stray = doc("</x><y/>");
  EXPECT_TRUE(stray.next()->has_value());
  // The depth stays at zero after the stray end tag instead of wrapping around, so y starts at 0.
  EXPECT_EQ((*stray.next()).value().second, 0u);
}

TEST(XmlDecoder, TryDataReadsTheFirstTextOnly) {
  // One text token at most is read. A comment after it ends the data, so "y" is dropped, while a
  // processing instruction before it is skipped. CDATA does not count as text and gives an empty
  // result. A child element is an error, whose position 3 is the length of "<a>".
  const struct {
    const char* xml;
    const char* data;  // or "!" and the error's display text
  } cases[] = {
      {"<a>x&lt;y</a>", "x<y"},
      {"<a></a>", ""},
      {"<a/>", ""},
      {"<a><![CDATA[x]]></a>", ""},
      {"<a>x<!--c-->y</a>", "x"},
      {"<a><?pi z?>w</a>", "w"},
      {"<a><b/></a>",
       R"(!error parsing XML: looking for a data element, found: XmlToken(ElementStart { prefix: "", local: "b", position: 3 }))"},
      {"<a>&bogus;</a>", "!invalid XML escape: bogus"},
      {"<a>x", "x"},
      {"<a><", "!XML parse error"},
  };
  for (const auto& c : cases) {
    auto d = doc(c.xml);
    auto root = d.root_element();
    ASSERT_TRUE(root.has_value()) << c.xml;
    auto data = decode::try_data(*root);
    std::string_view expected = c.data;
    if (expected.starts_with('!')) {
      ASSERT_FALSE(data.has_value()) << c.xml;
      EXPECT_EQ(display_string(data.error()), expected.substr(1)) << c.xml;
    } else {
      // The message after << is evaluated only when the assertion fails, which is when there is an
      // error to show.
      ASSERT_TRUE(data.has_value()) << c.xml << ": " << display_string(data.error());
      EXPECT_EQ(data->view(), expected) << c.xml;
    }
  }
}

TEST(XmlDecoder, NamesMatchByLocalPartOrFullName) {
  const Name plain{"", "Arn"};
  const Name prefixed{"x", "Arn"};
  EXPECT_TRUE(plain.matches("Arn"));
  EXPECT_TRUE(prefixed.matches("Arn"));
  EXPECT_TRUE(prefixed.matches("x:Arn"));
  // A full name needs its prefix to be present and equal; comparison is by the written prefix and
  // is case-sensitive.
  EXPECT_FALSE(plain.matches("x:Arn"));
  EXPECT_FALSE(prefixed.matches("y:Arn"));
  EXPECT_FALSE(plain.matches("arn"));
}

TEST(XmlUnescape, EntitiesAndCharacterReferences) {
  // Only a lowercase x selects base 16, so "X41" is read as decimal and refused. 4294967296 is
  // 2^32, too large for the number itself, so its text is reported. 55296 (0xD800, a surrogate)
  // and 0x110000 (one past the last code point) do parse but are no characters, and are reported
  // in decimal.
  const struct {
    const char* text;
    const char* result;  // or "!" and the error's display text
  } cases[] = {
      {"&#65;&#x42;&#+67;", "ABC"},
      {"a&lt;b&gt;c&amp;d&quot;e&apos;f", "a<b>c&d\"e'f"},
      {"&#x1F600;&#xe9;", "\xF0\x9F\x98\x80\xC3\xA9"},
      {"no refs", "no refs"},
      {"a&b", "!invalid XML escape: unterminated pattern"},
      {"&foo;", "!invalid XML escape: foo"},
      {"&;", "!invalid XML escape: "},
      {"&#xZZ;", "!invalid XML escape: expected numeric escape in base 16; got: ZZ"},
      {"&#X41;", "!invalid XML escape: expected numeric escape in base 10; got: X41"},
      {"&#;", "!invalid XML escape: expected numeric escape in base 10; got: "},
      {"&#4294967296;", "!invalid XML escape: expected numeric escape in base 10; got: 4294967296"},
      {"&#55296;", "!invalid XML escape: invalid char code: 55296"},
      {"&#x110000;", "!invalid XML escape: invalid char code: 1114112"},
  };
  for (const auto& c : cases) {
    auto r = unescape(c.text);
    std::string_view expected = c.result;
    if (expected.starts_with('!')) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(display_string(r.error()), expected.substr(1)) << c.text;
    } else {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(r->view(), expected);
    }
  }
  // Without a reference to replace, the result is a view of the input, which must then outlive it.
  EXPECT_TRUE(unescape("plain").value().is_borrowed());
  auto bad_escape = unescape("&foo;");
  ASSERT_FALSE(bad_escape.has_value());
  EXPECT_EQ(debug_string(bad_escape.error()), R"(XmlDecodeError { kind: InvalidEscape { esc: "foo" } })");
}

TEST(XmlDecoder, MalformedInputIsReportedOnceThenEnds) {
  // Offsets count bytes from the start of the document. Unterminated constructs report where they
  // open, as with the attribute at byte 3 in "<a x='1/>", while a wrong or missing character
  // reports where it was expected.
  const struct {
    const char* xml;
    const char* error;
  } cases[] = {
      {"<a", "unexpected end of input inside a tag at byte 2"},
      {"<a x=1/>", "expected a quote at byte 5"},
      {"<a x>", "expected '=' at byte 4"},
      {"<a x='1'y='2'/>", "expected white space before an attribute at byte 8"},
      {"<a x='<'/>", "'<' in an attribute value at byte 6"},
      {"<a x='1/>", "unterminated attribute value at byte 3"},
      {"<1a/>", "invalid element name at byte 1"},
      {"<:a/>", "invalid element name at byte 1"},
      {"</a", "expected '>' at byte 3"},
      {"<!-- x", "unterminated comment at byte 0"},
      {"<![CDATA[ x", "unterminated CDATA at byte 0"},
      {"<!ELEMENT a>", "invalid markup declaration at byte 0"},
      {"<!DOCTYPE a [ <!ENTITY e 'x'> ", "unterminated document type at byte 0"},
      {"<a/><?xml version='1.0'?>", "XML declaration not at the start at byte 4"},
      {"<? x?>", "invalid processing instruction target at byte 2"},
  };
  for (const auto& c : cases) {
    auto d = doc(c.xml);
    std::optional<XmlDecodeError> error;
    int steps = 0;
    while (auto step = d.next()) {
      // The bound makes a decoder that never ends fail the test instead of hanging it.
      ASSERT_LT(++steps, 10) << c.xml;
      if (!*step) {
        ASSERT_FALSE(error.has_value()) << c.xml << ": reported twice";
        error = step->error();
      }
    }
    ASSERT_TRUE(error.has_value()) << c.xml;
    EXPECT_EQ(display_string(*error), "XML parse error");
    // The error itself shows only a general text; the byte offset and reason are in its source.
    ASSERT_NE(error->source(), nullptr);
    EXPECT_EQ(display_string(*error->source()), c.error) << c.xml;
  }
}

TEST(XmlDecoder, DocumentTypesAreSkippedAndEntitiesNeverExpanded) {
  // The byte order mark ahead of the document type is accepted, and the quoted '>' in the ATTLIST
  // does not end the declaration. Although big is declared here, its use below is refused like an
  // unknown entity.
  auto d = doc("\xEF\xBB\xBF<!DOCTYPE r [<!ENTITY big \"boom\"> <!ATTLIST r a CDATA '>'>]><r>&big;</r>");
  auto root = d.root_element();
  ASSERT_TRUE(root.has_value());
  auto data = decode::try_data(*root);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(display_string(data.error()), "invalid XML escape: big");
}

TEST(XmlDecoder, BytesThatAreNotUtf8AreUnhandled) {
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The sequence starts at byte
  // 3, after "<a>", and the document is refused before a token is read.
  auto d = decode::Document::try_from("<a>\xC3\x28</a>");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), XmlDecodeError::Kind::Unhandled);
  EXPECT_EQ(display_string(d.error()), "error parsing XML");
  ASSERT_NE(d.error().source(), nullptr);
  EXPECT_EQ(display_string(*d.error().source()), "invalid UTF-8 sequence starting at byte 3");
}

TEST(XmlDecoder, ReadsANestedServiceResponse) {
  constexpr std::string_view kResponse = R"(<?xml version="1.0" encoding="UTF-8"?>
<OpResponse xmlns="urn:example:service">
  <OpResult>
    <Credentials>
      <Token>tok&amp;en</Token>
      <Expiration>2019-12-16T23:48:18Z</Expiration>
    </Credentials>
    <Ignored><Deep><Deeper/></Deep></Ignored>
    <Count>3</Count>
  </OpResult>
  <ResponseMetadata><RequestId>r-1</RequestId></ResponseMetadata>
</OpResponse>)";
  auto d = doc(kResponse);
  auto root = d.root_element();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->start_el().attr("xmlns"), "urn:example:service");
  std::vector<std::string> found;
  while (auto section = root->next_tag()) {
    while (auto field = section->next_tag()) {
      if (field->start_el().matches("Credentials")) {
        while (auto c = field->next_tag()) {
          // The view may point into the temporary that try_data returns, as for "tok&en", which
          // differs from the input. Copying it into a string within the same statement keeps it.
          found.push_back(std::string(c->start_el().name.local) + "=" +
                          std::string(decode::try_data(*c).value().view()));
        }
      } else if (!field->start_el().matches("Ignored")) {
        found.push_back(std::string(field->start_el().name.local) + "=" +
                        std::string(decode::try_data(*field).value().view()));
      }
    }
  }
  // RequestId comes through the same branch as Count, since ResponseMetadata is walked as a
  // section like OpResult. Ignored is never read, and its nested elements are skipped when its
  // decoder goes away.
  EXPECT_EQ(found,
            (std::vector<std::string>{"Token=tok&en", "Expiration=2019-12-16T23:48:18Z", "Count=3", "RequestId=r-1"}));
}

}  // namespace
}  // namespace quillon::sdk::xml
