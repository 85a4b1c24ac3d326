/*
 * Checks the unwrap and import entries: what they put on the wire, what they refuse, and which
 * arguments they pass on. The template for the new key comes from one of three places: built from
 * the call's values, carried in front of the wrapped key in a blob made by carried_blob, or handed
 * over separately. Accepted calls are read back from a FakeTransport, or from a caller's packet
 * where one is given. All accepted requests use opcode 226 and an unwrap block as input 0, with
 * the halved mode at offset 8, the mechanism at 20 and the wrapping key at 24. Refusal tests also
 * check that nothing was sent.
 */
#include "request_lib/unwrap.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/request_lib/request_lib_templates.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::be64;
using testing::bytes_of;
using testing::FakeTransport;
using testing::request_holds;
using testing::status_reply;
using testing::template_entry;

// Imports an RSA, an EC and an AES key through the general entry, then goes through calls that
// must be refused. All share one transport, so the requests are told apart by their index.
TEST(VendorUnwrap, TypedImports) {
  const auto label = bytes_of("imported");
  const std::vector<std::uint8_t> wrapped(40, 0x5C);
  FakeTransport transport(status_reply(0));
  std::uint64_t handle = 0;
  key_access access;
  access.label = ByteSpan(label);
  unwrap_values rsa{.key_type = 0,
                    .mechanism = 4241,
                    .wrapped = ByteSpan(wrapped),
                    .vendor_number = 640,
                    .public_exponent = 65537,
                    .wrapping_key = 0x99};
  // A label is the only access data given; users and quorum stay at their defaults.
  ASSERT_EQ(Qox2ImportKey(0x41000006, rsa, access, 1, &handle), 0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& sent = transport.sent[0];
  EXPECT_EQ(sent.header.opcode, 226);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 20), 4241u);
  EXPECT_EQ(be64(sent.body.input_bytes[0], 24), 0x99u);
  // The class is derived from the key type: types 0 and 3 give private-key class 3, type 31 gives
  // secret-key class 4.
  EXPECT_TRUE(request_holds(sent, 0, "3\n"));
  EXPECT_TRUE(request_holds(sent, 0x100, "0\n"));
  // An import writes the exponent as raw big-endian bytes, 00 01 00 01 for 65537, and not as the
  // decimal text that a create template uses.
  EXPECT_TRUE(request_holds(sent, 0x122, std::string("\0\x01\0\x01", 4)));
  EXPECT_TRUE(request_holds(sent, 0x80000000, "640\n"));
  EXPECT_TRUE(request_holds(sent, 3, "imported"));
  // The 40 bytes are the length of the wrapped data, not of the key inside, so they must not turn
  // up as a key length.
  EXPECT_FALSE(request_holds(sent, 0x161, "40\n"));
  const auto& inputs = sent.body.input_bytes;
  // No IV was given, so eight zero bytes are sent as an input of their own; mechanism 4241 takes
  // no other IV.
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), std::vector<std::uint8_t>(8, 0)), inputs.end());
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), wrapped), inputs.end());

  unwrap_values ec{.key_type = 3, .mechanism = 4241, .wrapped = ByteSpan(wrapped), .curve = 384};
  ASSERT_EQ(Qox2ImportKey(1, ec, access, 1, &handle), 0u);
  // The curve size takes the place of the modulus bits, in the same entry type 0x121.
  EXPECT_TRUE(request_holds(transport.sent.at(1), 0x121, "384\n"));
  unwrap_values aes{.key_type = 31, .mechanism = 4241, .wrapped = ByteSpan(wrapped)};
  ASSERT_EQ(Qox2ImportKey(1, aes, access, 1, &handle), 0u);
  EXPECT_TRUE(request_holds(transport.sent.at(2), 0, "4\n"));

  // Refused in this spelling too; it has a code of its own, unlike the other refusals in the
  // table.
  const auto reserved = bytes_of("Public");
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      // The typed entries send the constant IV with a mechanism whose IV
      // must be zero: the unwrap encoder refuses them.
      {"typed rsa", [&] { return Qox2ImportRSAPrivateKey(1, 9, ByteSpan(wrapped), ByteSpan(label), 640, 3, &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"typed ec", [&] { return Qox2ImportECDSAPrivateKey(1, 9, ByteSpan(wrapped), ByteSpan(label), 384, &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"des", [&] { return Qox2ImportSymmetricKey(1, 9, 19, ByteSpan(wrapped), ByteSpan(label), &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"type above 31", [&] { return Qox2ImportSymmetricKey(1, 9, 32, ByteSpan(wrapped), ByteSpan(label), &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"reserved label",
       [&] { return Qox2ImportSymmetricKey(1, 9, 31, ByteSpan(wrapped), ByteSpan(reserved), &handle); },
       codes::ERR_TRY_OTHER_LABEL},
      {"no wrapped key", [&] { return Qox2ImportSymmetricKey(1, 9, 31, std::nullopt, ByteSpan(label), &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"no handle", [&] { return Qox2ImportSymmetricKey(1, 9, 31, ByteSpan(wrapped), ByteSpan(label), nullptr); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"mode 4",
       [&] {
         // Apart from the mode this is the AES record accepted above, so the mode is what gets it
         // refused.
         unwrap_values v{.key_type = 31, .mode = 4, .mechanism = 4241, .wrapped = ByteSpan(wrapped)};
         return Qox2ImportKey(1, v, access, 1, &handle);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"token 2",
       [&] {
         unwrap_values v{.key_type = 31, .mechanism = 4241, .wrapped = ByteSpan(wrapped)};
         return Qox2ImportKey(1, v, {}, 2, &handle);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  // Still the three imports from the top: no row of the table may have reached the transport.
  EXPECT_EQ(transport.sent.size(), 3u);

  unwrap_record record;
  // A quorum is only meaningful together with the use-key value, so the record is refused when
  // just one of them is set.
  record.args.m_value = 1;  // without a use-key value
  EXPECT_EQ(QoxUnwrap(&record), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(QoxUnwrap(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

// The typed DSA import builds a key-type-1 template that the unwrap encoder
// would take; it is refused only for the constant IV it pairs with
// mechanism 4241, after the entry's own checks.
TEST(VendorUnwrap, TypedDsaImport) {
  const auto label = bytes_of("dsa-key");
  const auto reserved = bytes_of("Public");
  const std::vector<std::uint8_t> wrapped(48, 0x3D);
  std::uint64_t handle = 0;
  {
    // The block ends this transport's life before the table below installs one for each row.
    FakeTransport transport(status_reply(0));
    // The values that the typed entry takes, but without an IV. That this goes through shows that
    // the template itself is acceptable.
    unwrap_values same{
        .key_type = 1, .mechanism = 4241, .wrapped = ByteSpan(wrapped), .modulus_bits = 2048, .wrapping_key = 9};
    ASSERT_EQ(Qox2ImportKey(0xC0000004, same, testing::labelled(label), 1, &handle), 0u);
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(be32(sent.body.input_bytes[0], 20), 4241u);
    EXPECT_EQ(be64(sent.body.input_bytes[0], 24), 9u);
    EXPECT_TRUE(request_holds(sent, 0, "3\n"));
    EXPECT_TRUE(request_holds(sent, 0x100, "1\n"));
    EXPECT_TRUE(request_holds(sent, 1, "1\n"));
    // For a DSA key the modulus bits go out as text in entry 0x121, which is also where an EC
    // import puts its curve size.
    EXPECT_TRUE(request_holds(sent, 0x121, "2048\n"));
    EXPECT_TRUE(request_holds(sent, 3, "dsa-key"));
  }
  struct Case {
    const char* name;
    // Optional, so that a row can leave the argument out altogether and not just pass empty bytes.
    OptBytes wrapped, label;
    bool with_handle;
    std::uint32_t code;
  };
  // The reserved label answers with its own code and not with the one for the IV, which shows that
  // the label is checked before the request is encoded.
  const std::vector<Case> cases{
      {"typed", ByteSpan(wrapped), ByteSpan(label), true, codes::ERR_INVALID_INPUT_PARAMS},
      {"no label", ByteSpan(wrapped), std::nullopt, true, codes::ERR_INVALID_INPUT_PARAMS},
      {"reserved label", ByteSpan(wrapped), ByteSpan(reserved), true, codes::ERR_TRY_OTHER_LABEL},
      {"no wrapped key", std::nullopt, ByteSpan(label), true, codes::ERR_INVALID_INPUT_PARAMS},
      {"no handle", ByteSpan(wrapped), ByteSpan(label), false, codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport for each row, so that the emptiness check speaks for that row alone.
    FakeTransport transport(status_reply(0));
    EXPECT_EQ(Qox2ImportDSAPrivateKey(1, 9, c.wrapped, c.label, 2048, c.with_handle ? &handle : nullptr), c.code);
    EXPECT_TRUE(transport.sent.empty());
  }
}

// Covers the import forms with a quorum, a response buffer and a second M value.
TEST(VendorUnwrap, ImportVariants) {
  const auto label = bytes_of("q");
  const std::vector<std::uint8_t> wrapped(24, 1);
  const std::vector<std::uint16_t> users{7};
  key_access access;
  access.label = ByteSpan(label);
  access.users = std::span<const std::uint16_t>(users);
  access.user_count = 1;
  const unwrap_values aes{.key_type = 31, .mechanism = 4241, .wrapped = ByteSpan(wrapped)};
  FakeTransport transport(status_reply(0));
  std::uint64_t handle = 0;
  std::vector<std::uint8_t> response(30);
  // The one quorum argument, 2, ends up in two entries: m_value as a 4-byte word (8 + 4 = 12
  // bytes) and m_value2 as a single byte (9 + 1 = 10 bytes). With one listed user 2 is accepted
  // and 3 is refused below, so the limit here is one more than the listed users.
  ASSERT_EQ(Qox2ImportKey6(1, aes, access, 2, 1, nullptr, &handle, std::span<std::uint8_t>(response), nullptr), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_TRUE(request_holds(sent, 0x80000000, std::string("m_value:\0\0\0\x02", 12)));
  EXPECT_TRUE(request_holds(sent, 0x80000000, std::string("m_value2:\x02", 10)));
  // The 24-byte reply block comes first, then the caller's response buffer at its full size.
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{24, 30}));
  // This form takes the second M value as an argument of its own, and 9 is refused there although
  // the first value is fine.
  EXPECT_EQ(Qox2ImportKey7(1, aes, access, 2, 9, 1, nullptr, &handle, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  // A quorum larger than the users who could form it.
  EXPECT_EQ(Qox2ImportKey6(1, aes, access, 3, 1, nullptr, &handle, std::nullopt, nullptr), codes::ERR_TEMPLATE_SETUP);
  // Both refusals happened before sending; only the first import is on record.
  EXPECT_EQ(transport.sent.size(), 1u);
}

// A blob carrying a template before the wrapped key: {count, size} in host
// order, the entries, the wrapped bytes.
// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> carried_blob(std::initializer_list<std::vector<std::uint8_t>> entries,
                                       const std::vector<std::uint8_t>& wrapped, std::vector<std::uint8_t>* t) {
  // The entries are appended to `t`, which callers also use as the bare template. It has to be
  // empty on entry, since the size written below is that of the whole vector while the count
  // covers only `entries`.
  for (const auto& e : entries) t->insert(t->end(), e.begin(), e.end());
  std::vector<std::uint8_t> blob(8);
  const auto count = static_cast<std::uint32_t>(entries.size()), size = static_cast<std::uint32_t>(t->size());
  // Copied as they lie in memory, because the blob is an argument for the library and not wire
  // data; the entry headers inside it stay big-endian. For the entries "4", "0", "kid" and "32"
  // the template is 9 + 9 + 11 + 10 = 39 bytes, and with 40 wrapped bytes the blob is 8 + 39 + 40
  // = 87.
  std::memcpy(blob.data(), &count, 4);
  std::memcpy(blob.data() + 4, &size, 4);
  blob.insert(blob.end(), t->begin(), t->end());
  blob.insert(blob.end(), wrapped.begin(), wrapped.end());
  return blob;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

TEST(VendorUnwrap, CarriedTemplates) {
  // Receives the bare template from carried_blob, and is used again at the end where template and
  // wrapped key are passed separately.
  std::vector<std::uint8_t> t;
  const std::vector<std::uint8_t> wrapped(40, 0x3C);
  const auto blob = carried_blob(
      {template_entry(0, "4"), template_entry(1, "0"), template_entry(258, "kid"), template_entry(353, "32")}, wrapped,
      &t);

  FakeTransport transport(status_reply(0));
  std::uint64_t handle = 0;
  // The entry has to split the blob: the template goes out with its token entry replaced, and the
  // wrapped bytes become an input of their own.
  ASSERT_EQ(Qox2UnWrapKeyNew(1, 0x55, ByteSpan(blob), std::nullopt, 4241, 2, 1, &handle), 0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& sent = transport.sent[0];
  EXPECT_EQ(sent.header.opcode, 226);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 8), 1u);  // mode 2 | 1, halved
  EXPECT_TRUE(request_holds(sent, 1, "1"));          // the token byte wins over the carried value
  // An entry the library has no need to change passes through with its value as given, without an
  // added newline.
  EXPECT_TRUE(request_holds(sent, 258, "kid"));
  const auto& inputs = sent.body.input_bytes;
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), wrapped), inputs.end());

  // The constant IV of the older entries is refused with this mechanism.
  EXPECT_EQ(Qox2UnWrapKey(1, 0x55, ByteSpan(blob), &handle), codes::ERR_INVALID_INPUT_PARAMS);
  auto short_blob = blob;
  // The head and the template stay whole, so the loss falls on the wrapped key: 37 of its 40 bytes
  // are left, and the blob is refused.
  short_blob.resize(short_blob.size() - 3);
  EXPECT_EQ(Qox2UnWrapKeyNew(1, 0x55, ByteSpan(short_blob), std::nullopt, 4241, 0, 1, &handle),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2UnWrapKey5(1, 0x55, ByteSpan(blob), std::nullopt, 77, 0, 1, &handle), codes::ERR_INVALID_INPUT_PARAMS);

  std::uint32_t counted = 0;
  // The class entry holds a value that is no known key class. The form with a separate template
  // has to validate it, just as the carried form does.
  const auto bad = template_entry(0, "9");
  EXPECT_EQ(Qox2UnWrapWithTemplate(1, ByteSpan(wrapped), 0x55, std::nullopt, ByteSpan(bad), &counted, &handle),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2UnWrapWithTemplate4(1, ByteSpan(wrapped), 0x55, std::nullopt, 4241, ByteSpan(t), &counted, &handle,
                                    std::nullopt),
            0u);
  // The validator's count comes back through the pointer: four entries in `t`.
  EXPECT_EQ(counted, 4u);
  // One request from the blob at the top and one from the separate template; the refusals in
  // between sent nothing.
  EXPECT_EQ(transport.sent.size(), 2u);
}

// Here the caller states the key's type and size in advance. A carried template must agree with
// them; without one, the template is built from them. The end of the test covers imports with an
// attribute list and building into a packet.
TEST(VendorUnwrap, KnownSizeAndKeyAttributeImports) {
  std::vector<std::uint8_t> t;
  const std::vector<std::uint8_t> wrapped(40, 0x3C);
  // This blob also has a type entry (256), so both the stated type and the stated size have
  // something to be compared with.
  const auto blob = carried_blob({template_entry(0, "4"), template_entry(1, "0"), template_entry(256, "31"),
                                  template_entry(258, "kid"), template_entry(353, "32")},
                                 wrapped, &t);
  // A 4241 IV must be zero.
  const std::vector<std::uint8_t> iv(8, 0);

  FakeTransport transport(status_reply(0));
  std::uint64_t handle = 0;
  // Agrees with the blob on both points: type 31 matches entry 256 and size 32 matches entry 353.
  unwrap_with_size key{.key_type = 31, .key_size = 32, .carried = 1, .token = 1, .mechanism = 4241};
  ASSERT_EQ(Qox2UnWrapKeyWithSize(1, blob, 0x55, iv, key, &handle, std::nullopt), 0u);
  const auto& inputs = transport.sent.at(0).body.input_bytes;
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), wrapped), inputs.end());
  // The carried value is sent as it was, "32" without a newline. The built template at the end of
  // the table writes "32\n", which tells the two sources apart.
  EXPECT_TRUE(request_holds(transport.sent[0], 353, "32"));

  struct Case {
    const char* name;
    unwrap_with_size key;
    std::uint32_t code;
  };
  // The first four rows use the blob, the last three have the template built from the record. For
  // those the stated size is held against the wrapped length: 40 - 8 = 32 fits a size of 32 but is
  // too long for 24.
  const std::vector<Case> cases{
      {"size differs from the carried one",
       {.key_type = 31, .key_size = 16, .carried = 1, .mechanism = 4241},
       codes::ERR_INVALID_INPUT_PARAMS},
      {"key type differs",
       {.key_type = 21, .key_size = 24, .carried = 1, .mechanism = 4241},
       codes::ERR_INVALID_INPUT_PARAMS},
      {"mechanism outside 4240-4242",
       {.key_type = 31, .key_size = 32, .carried = 1, .mechanism = 4239},
       codes::ERR_INVALID_INPUT_PARAMS},
      {"4242 takes no size",
       {.key_type = 31, .key_size = 32, .carried = 1, .mechanism = 4242},
       codes::ERR_INVALID_INPUT_PARAMS},
      {"built: wrapped length fits", {.key_type = 31, .key_size = 32, .mechanism = 4240}, 0},
      {"built: wrapped length too long",
       {.key_type = 31, .key_size = 24, .mechanism = 4241},
       codes::ERR_INVALID_INPUT_PARAMS},
      {"built: EC with modulus bits",
       {.key_type = 3, .modulus_bits = 256, .mechanism = 4242},
       codes::ERR_INVALID_INPUT_PARAMS},
  };
  // 40 wrapped bytes less the 8-byte IV: 32.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The data must match the row's `carried` flag: with it set the library expects a head and
    // template in front, without it the bytes are the wrapped key alone.
    EXPECT_EQ(Qox2UnWrapKeyWithSize(1, c.key.carried != 0 ? ByteSpan(blob) : ByteSpan(wrapped), 0x55, iv, c.key,
                                    &handle, std::nullopt),
              c.code);
  }
  // The built template carries the key size.
  EXPECT_TRUE(request_holds(transport.sent.back(), 353, "32\n"));

  const auto label = bytes_of("imported");
  key_access access;
  access.label = ByteSpan(label);
  const unwrap_values aes{.key_type = 31, .mechanism = 4241, .iv = ByteSpan(iv), .wrapped = ByteSpan(wrapped)};
  // A list of one entry: a 12-byte head with count 1, then 8 header bytes and one value byte, 21
  // bytes in all.
  const auto list = testing::key_attribute_list({{0x108, std::string("\x01", 1)}});
  ASSERT_EQ(Qox2ImportKey4WithKeyAttributes(1, aes, access, 1, &handle, std::nullopt, list), 0u);
  const auto& imported = transport.sent.back();
  EXPECT_EQ(imported.header.opcode, 226);
  // The usual entries built from the key type and the label must still be there when a list is
  // added.
  EXPECT_TRUE(request_holds(imported, 0, "4\n"));
  EXPECT_TRUE(request_holds(imported, 3, "imported"));
  EXPECT_EQ(Qox2ImportKey4WithKeyAttributes(1, aes, access, 1, nullptr, std::nullopt, list),
            codes::ERR_INVALID_INPUT_PARAMS);

  // The common unwrap builds into a caller's packet too.
  encoded_request packet{};
  // With a packet as last argument the encoded request is handed to the caller, who can read
  // header and body from it.
  ASSERT_EQ(Qox2UnwrapWithTemplateCommon(1, 1, 4241, std::nullopt, wrapped, t, 0x55, &handle, std::nullopt, &packet),
            0u);
  EXPECT_EQ(packet.header->opcode, 226);
  // The handle pointer is required even when the request is only built into a packet.
  EXPECT_EQ(Qox2UnwrapWithTemplateCommon(1, 1, 4241, std::nullopt, wrapped, t, 0x55, nullptr, std::nullopt, &packet),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// Calls each thin entry once and checks that mode, mechanism, wrapping key, wrapped bytes and
// output buffers arrive in the right places. An argument swapped while being forwarded would show
// up as a wrong field.
TEST(VendorUnwrap, ThinEntriesForwardTheirArguments) {
  std::vector<std::uint8_t> t;
  // Two IVs, since mechanism 4241 accepts only zeros, while the rows sent as 4240 and 4242 take
  // the non-zero one.
  const std::vector<std::uint8_t> wrapped(40, 0x3C), zero_iv(8, 0), iv(8, 0x5A);
  const auto blob =
      carried_blob({template_entry(0, "4"), template_entry(1, "0"), template_entry(258, "kid")}, wrapped, &t);
  const auto label = bytes_of("thin");
  key_access access;
  access.label = ByteSpan(label);
  // The mode and the wrapping key are set to values unlike the defaults, so that a dropped field
  // cannot pass unnoticed.
  const unwrap_values aes{
      .key_type = 31, .mode = 2, .mechanism = 4241, .wrapped = ByteSpan(wrapped), .wrapping_key = 0x66};
  std::vector<std::uint8_t> response(40);
  std::uint64_t handle = 0, in_out = 0;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t mechanism;
    // The lowest bit is set and the mode then halved: mode 2 gives (2 | 1) / 2 = 1, mode 0 gives 1
    // / 2 = 0, and mode 3 gives 1. Entries without a mode argument send 0.
    std::uint32_t halved_mode;  // bytes 8-11 of the unwrap block
    // 24 is the reply block; rows that hand over the response buffer add its 40 bytes as a second
    // output.
    std::vector<std::uint16_t> outputs;
  };
  // The two "import with template" entries take no mechanism, so the expected 4242 is their own
  // fixed choice.
  const std::vector<Case> cases{
      {"import 2", [&] { return Qox2ImportKey2(1, aes, access, 1, &handle, std::span(response)); }, 4241, 1, {24, 40}},
      {"import 3", [&] { return Qox2ImportKey3(1, aes, access, 1, &handle); }, 4241, 1, {24}},
      {"import 4", [&] { return Qox2ImportKey4(1, aes, access, 1, &handle, 0); }, 4241, 1, {24}},
      {"import 5",
       [&] { return Qox2ImportKey5(1, aes, access, 1, nullptr, &handle, std::span(response), &in_out); },
       4241,
       1,
       {24, 40}},
      {"carried 2: sent as 4241",
       [&] { return Qox2UnWrapKey2(1, 0x66, ByteSpan(blob), ByteSpan(zero_iv), 4241, 1, &handle); },
       4241,
       0,
       {24}},
      {"carried 3",
       [&] { return Qox2UnWrapKey3(1, 0x66, ByteSpan(blob), std::nullopt, 4241, 2, 1, &handle); },
       4241,
       1,
       {24}},
      {"import with template",
       [&] { return Qox2ImportUnWrapKey(1, ByteSpan(wrapped), 0x66, ByteSpan(iv), ByteSpan(t), &handle); },
       4242,
       0,
       {24}},
      {"import with template, separate M values",
       [&] { return Qox2ImportUnWrapKeySeperateMVal(1, ByteSpan(wrapped), 0x66, ByteSpan(iv), ByteSpan(t), &handle); },
       4242,
       0,
       {24}},
      {"import template",
       [&] { return Qox2ImportKeyTemplate(1, 3, 4240, ByteSpan(iv), ByteSpan(wrapped), ByteSpan(t), 0x66, &handle); },
       4240,
       1,
       {24}},
  };
  for (const auto& c : cases) {
    // One transport for each row keeps the request count at exactly one.
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 226) << c.name;
    EXPECT_EQ(be32(sent.body.input_bytes[0], 8), c.halved_mode) << c.name;
    EXPECT_EQ(be32(sent.body.input_bytes[0], 20), c.mechanism) << c.name;
    EXPECT_EQ(be64(sent.body.input_bytes[0], 24), 0x66u) << c.name;
    EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
    const auto& inputs = sent.body.input_bytes;
    // The wrapped key must be an input by itself. For the blob rows this means that the head and
    // the template were cut off first.
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), wrapped), inputs.end()) << c.name;
  }
}

// Covers the forms that take a WrapExtendedParameters record: a carried blob sent directly, an
// AES-GCM unwrap built into a packet, and the checks they share.
TEST(VendorUnwrap, ExtendedForms) {
  std::vector<std::uint8_t> t;
  const std::vector<std::uint8_t> wrapped(40, 0x3C);
  const auto blob =
      carried_blob({template_entry(0, "4"), template_entry(1, "0"), template_entry(258, "kid")}, wrapped, &t);
  WrapExtendedParameters parameters;
  std::uint64_t handle = 0;

  // The carried blob, sent in direct mode with mode | 1 and the wrapping key
  // in the unwrap block and the descriptor.
  {
    // Limited to the block, so that no transport is installed while the packet form below runs.
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(Qox2UnWrapKeyExtended(1, 0x77, ByteSpan(blob), 4241, 2, 1, &handle, &parameters, nullptr), 0u);
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 226);
    EXPECT_EQ(be32(sent.body.input_bytes[0], 8), 1u);
    EXPECT_EQ(be32(sent.body.input_bytes[0], 20), 4241u);
    EXPECT_EQ(be64(sent.body.input_bytes[0], 24), 0x77u);
    // The wrapping key must appear in the request's descriptor as well as in the unwrap block; the
    // two have to agree.
    EXPECT_EQ(sent.body.key_handle, 0x77u);
    // The blob carries "0" for the token, and the token argument 1 replaces it.
    EXPECT_TRUE(request_holds(sent, 1, "1"));
    const auto& inputs = sent.body.input_bytes;
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), wrapped), inputs.end());
  }

  // AES-GCM into the caller's packet: the tag travels before the template.
  const std::vector<std::uint8_t> tag(16, 0x7A), iv(12, 0x11);
  WrapExtendedParameters gcm;
  gcm.iv = ByteSpan(iv);
  gcm.tag = ByteSpan(tag);
  // The tag's length is given separately from the span and matches its 16 bytes.
  gcm.tag_length = 16;
  // With a packet the request is encoded and not sent: no transport exists at this point, and the
  // call still succeeds.
  encoded_request packet;
  ASSERT_EQ(Qox2UnwrapWithTemplateExtended2(1, 1, 0x1087, ByteSpan(wrapped), ByteSpan(t), 3, 0x78, &handle,
                                            std::nullopt, &gcm, &packet),
            0u);
  ASSERT_TRUE(packet.header);
  EXPECT_EQ(packet.header->opcode, 226);
  // There is no recorded request to look at, so the packet's body goes through the same decoder
  // that FakeTransport uses.
  const auto body = testing::decode_body(packet.body);
  EXPECT_EQ(be64(body.input_bytes[0], 24), 0x78u);
  // Tag and IV must each arrive as an input of their own, with all their bytes.
  EXPECT_NE(std::find(body.input_bytes.begin(), body.input_bytes.end(), tag), body.input_bytes.end());
  EXPECT_NE(std::find(body.input_bytes.begin(), body.input_bytes.end(), iv), body.input_bytes.end());

  // Installed only now, and successful for anything it is sent, so a refused row that slipped
  // through would return 0 and be recorded.
  FakeTransport transport(status_reply(0));
  // One byte above the largest wrapped key allowed.
  const std::vector<std::uint8_t> too_long(8193, 1);
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
  };
  const std::vector<Case> refused{
      {"no wrapped key",
       [&] {
         return Qox2UnwrapWithTemplateCommonExtended(1, 1, 4241, std::nullopt, ByteSpan(t), 3, 9, &handle, std::nullopt,
                                                     &parameters, nullptr);
       }},
      {"empty wrapped key",
       [&] {
         // Present but of zero length, which is a different case from the absent key in the row
         // above; both must be refused.
         return Qox2UnwrapWithTemplateCommonExtended(1, 1, 4241, ByteSpan(wrapped).first(0), ByteSpan(t), 3, 9, &handle,
                                                     std::nullopt, &parameters, nullptr);
       }},
      {"wrapped key above 8192 bytes",
       [&] {
         return Qox2UnwrapWithTemplateCommonExtended(1, 1, 4241, ByteSpan(too_long), ByteSpan(t), 3, 9, &handle,
                                                     std::nullopt, &parameters, nullptr);
       }},
      {"no handle out",
       [&] {
         return Qox2UnwrapWithTemplateCommonExtended(1, 1, 4241, ByteSpan(wrapped), ByteSpan(t), 3, 9, nullptr,
                                                     std::nullopt, &parameters, nullptr);
       }},
      {"no extended record",
       [&] {
         return Qox2UnwrapWithTemplateCommonExtended(1, 1, 4241, ByteSpan(wrapped), ByteSpan(t), 3, 9, &handle,
                                                     std::nullopt, nullptr, nullptr);
       }},
      {"blob without a wrapped key",
       [&] {
         // The blob is cut right behind its template: 8 + 29 = 37 bytes, a well-formed head and
         // template with nothing left to unwrap.
         return Qox2UnWrapKeyExtended(1, 9, ByteSpan(blob).first(8 + t.size()), 4241, 0, 1, &handle, &parameters,
                                      nullptr);
       }},
      {"mechanism a carried blob cannot use",
       [&] { return Qox2UnWrapKeyExtended(1, 9, ByteSpan(blob), 0x1087, 0, 1, &handle, &parameters, nullptr); }},
  };
  // All rows share one code, so the row name in the message is what identifies a failure.
  for (const auto& c : refused) EXPECT_EQ(c.call(), codes::ERR_INVALID_INPUT_PARAMS) << c.name;
  EXPECT_TRUE(transport.sent.empty());
}

}  // namespace
}  // namespace quillon::request_lib
