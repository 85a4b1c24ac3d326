/*
 * Checks how a template_args record becomes an attribute template, which defaults are filled into
 * such a record, and how a PBE key request carries the finished template. The template tests
 * decode the built bytes with attrs_of and compare whole entry lists, so order and exact value
 * bytes count as much as presence. The PBE tests install a FakeTransport, which captures the
 * request and plays a canned reply; it has to be alive while the entry is called. aes_create_args
 * supplies a valid baseline record that other tests alter.
 */
#include "tests/request_lib/request_lib_templates.hpp"

#include "request_lib/pbe_key.hpp"
#include "request_lib/templates.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::request_lib {
namespace {

using testing::labelled;

using testing::be32;
using testing::be64;
using testing::bytes_of;
using testing::FakeTransport;
using testing::status_reply;

// One decoded entry. The stream operator is there for failure messages: it prints the type in hex
// and escapes the value, which may hold zero bytes and binary words.
struct Attr {
  std::uint32_t type;
  std::string value;
  friend bool operator==(const Attr&, const Attr&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Attr& a) {
    return os << std::hex << a.type << ":" << ::testing::PrintToString(a.value);
  }
};

// Walks a template independently of the builder.
std::vector<Attr> attrs_of(std::span<const std::uint8_t> t) {
  std::vector<Attr> out;
  std::size_t at = 0;
  // An entry is a 4-byte type, a 4-byte length and the value, all numbers big-endian. {0x0, "4\n"}
  // takes 8 + 2 = 10 bytes, so the next header is read at 10.
  while (at + 8 <= t.size()) {
    const std::uint32_t length = be32(t, at + 4);
    out.push_back({be32(t, at), std::string(t.begin() + at + 8, t.begin() + at + 8 + length)});
    at += 8 + length;
  }
  // The loop stops once fewer than 8 bytes remain; this catches such a leftover tail.
  EXPECT_EQ(at, t.size());
  return out;
}

using testing::kTrue;
// The value is the character '0' and a zero byte. The explicit length keeps the zero, at which a
// plain C string would end.
const std::string kFalse("0\0", 2);
// As a label this takes 4090 + 8 header bytes = 4098, over the 4096 limit before any other entry
// is counted. It sits at namespace scope so that a lambda without captures can use it.
const std::vector<std::uint8_t> kLong(4090, 'x');

// A complete secret-key record that CreateTemplate accepts. The label is passed as a span, so the
// caller's vector must outlive any template built from the record.
template_args aes_create_args(const std::vector<std::uint8_t>& label) {
  template_args a;
  a.op = template_op::kCreate;
  a.key_class = 4;
  a.key_type = 31;
  a.token = 1;
  a.user_count = 0;
  a.label = ByteSpan(label);
  a.option = 1;
  a.usage_flags = usage::kEncrypt | usage::kDecrypt;
  return a;
}

// Pins the full layout of a secret-key template. Numbers such as class, type and value length are
// decimal text ending in a newline, while the session, user and m_value entries hold a name
// followed by binary data.
TEST(VendorTemplates, SecretKeyLayout) {
  const auto label = bytes_of("k");
  const std::vector<std::uint32_t> sessions{0x01000005, 7};
  template_args a = aes_create_args(label);
  // Token 0 comes with session handles here, and they add a sessns entry right after the token
  // entry.
  a.token = 0;
  a.session_handles = std::span<const std::uint32_t>(sessions);
  a.session_count = 2;
  a.value_length = 32;
  a.derive = 0;
  std::uint32_t size = 0, count = 0;
  auto t = CreateTemplate(&a, &size, &count);
  ASSERT_TRUE(t);
  // 7 characters of name, the bytes 00 02, then the handles 0x01000005 and 7 as big-endian words:
  // 7 + 2 + 8 = 17 bytes. The length must be given because the value contains zeros.
  const std::string sessns = std::string("sessns:\0\x02\x01\0\0\x05\0\0\0\x07", 17);
  // Three entries share type 0x80000000 and are told apart only by the name that opens the value,
  // so looking up by type alone would not do.
  const std::vector<Attr> expected{
      {0x0, "4\n"},
      {0x100, "31\n"},
      {0x1, "0\n"},
      {0x80000000, sessns},
      {0x171, "1\n"},
      {0x80000000, std::string("users:\0\0", 8)},
      {0x80000000, std::string("m_value:\0\0\0\0", 12)},
      {0x3, "k"},
      {0x162, kTrue},
      {0x106, kFalse},
      {0x107, kFalse},
      {0x104, kTrue},
      {0x105, kTrue},
      {0x108, kFalse},
      {0x10A, kFalse},
      {0x2, kTrue},
      {0x103, kTrue},
      {0x10C, kFalse},
      {0x161, "32\n"},
  };
  EXPECT_EQ(attrs_of(*t), expected);
  EXPECT_EQ(size, t->size());
  EXPECT_EQ(count, expected.size());
  std::uint32_t validated = 0;
  // Runs the builder's output through the validator, which must accept it and count the same
  // entries; a change to either side alone shows up here.
  EXPECT_EQ(validateTemplateFromUser2(ByteSpan(*t), &validated, template_mode::kGenerate), 0u);
  EXPECT_EQ(validated, count);
}

// Covers three further shapes: a public key with users and a quorum, a private key to unwrap, and
// a search without criteria. Each gets only the entries that fit its class and operation.
TEST(VendorTemplates, KeyPairAndSearchForms) {
  const auto label = bytes_of("rsa");
  const std::vector<std::uint8_t> modulus(128, 0xAB);
  const std::vector<std::uint16_t> users{3, 9};
  template_args pub;
  pub.op = template_op::kCreate;
  pub.key_class = 2;
  pub.key_type = 0;
  pub.token = 1;
  pub.user_count = 2;
  pub.user_ids = std::span<const std::uint16_t>(users);
  // A quorum of 2 is allowed with two users; the same value with no users is refused in
  // RefusedRecords.
  pub.m_value = 2;
  pub.label = ByteSpan(label);
  pub.usage_flags = usage::kVerify | usage::kSign;  // SIGN cannot go on a public key
  pub.public_exponent = 65537;
  pub.modulus = ByteSpan(modulus);
  pub.modulus_bits = 1024;
  // Both templates are set to the same bytes, yet the expected list ends in a single entry holding
  // them: a public key gets just one of the two.
  pub.ext.wrap_template = ByteSpan(label);
  pub.ext.unwrap_template = ByteSpan(label);
  pub.no_extension = 0;
  auto t = CreateTemplate(&pub, nullptr, nullptr);
  ASSERT_TRUE(t);
  const std::vector<Attr> expected{
      {0x0, "2\n"},
      {0x100, "0\n"},
      {0x1, "1\n"},
      {0x171, "3\n"},
      {0x80000000, std::string("users:\0\0\0\x03\0\x09", 12)},
      {0x80000000, std::string("m_value:\0\0\0\x02", 12)},
      {0x3, "rsa"},
      {0x106, kFalse},
      {0x104, kFalse},
      {0x10A, kTrue},
      {0x122, "65537\n"},
      {0x120, std::string(128, '\xAB')},
      {0x121, "1024\n"},
      {0x40000211, "rsa"},
  };
  EXPECT_EQ(attrs_of(*t), expected);

  // An EC private key to unwrap: curve size as modulus bits, exponent unused.
  template_args priv;
  priv.op = template_op::kUnwrap;
  priv.key_class = 3;
  priv.key_type = 3;
  priv.token = 1;
  priv.user_count = kNotGiven8;
  priv.modulus_bits2 = 256;
  priv.public_exponent = 3;
  auto p = CreateTemplate(&priv, nullptr, nullptr);
  ASSERT_TRUE(p);
  const auto pa = attrs_of(*p);
  EXPECT_EQ(pa.back(), (Attr{0x121, "256\n"}));
  // 0x122 would be the exponent given above. 0x171 is absent too, although the public-key record,
  // which sets no option either, received one with the value 3.
  EXPECT_EQ(std::count_if(pa.begin(), pa.end(), [](const Attr& x) { return x.type == 0x122 || x.type == 0x171; }), 0);

  template_args search;
  search.op = template_op::kFind;
  search.user_count = kNotGiven8;
  // The 99s make sure the zeros below were written by the call. An empty search still returns a
  // template, one of zero bytes, and not a failure.
  std::uint32_t size = 99, count = 99;
  auto s = CreateTemplate(&search, &size, &count);
  ASSERT_TRUE(s);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0u);
}

// Each row spoils a valid record in one respect, and CreateTemplate must then return nothing.
TEST(VendorTemplates, RefusedRecords) {
  const auto label = bytes_of("k");
  const std::vector<std::uint32_t> one_session{5};
  struct Case {
    const char* name;
    std::function<void(template_args&)> change;
  };
  const std::vector<Case> cases{
      {"unknown op", [](template_args& a) { a.op = 8; }},
      {"secret class, RSA type", [](template_args& a) { a.key_type = 0; }},
      {"private class, AES type", [](template_args& a) { a.key_class = 3; }},
      {"unknown class", [](template_args& a) { a.key_class = 1; }},
      {"no class", [](template_args& a) { a.key_class = kNotGiven32; }},
      {"no key type", [](template_args& a) { a.key_type = kNotGiven32; }},
      {"no token", [](template_args& a) { a.token = kNotGiven8; }},
      {"no label", [](template_args& a) { a.label.reset(); }},
      {"quorum above users", [](template_args& a) { a.m_value = 2; }},
      {"users without ids", [](template_args& a) { a.user_count = 1; }},
      {"fewer sessions than counted",
       [&](template_args& a) {
         // Two sessions are counted but the span holds one handle, so the builder has to compare
         // the count with the span before reading.
         a.token = 0;
         a.session_handles = std::span<const std::uint32_t>(one_session);
         a.session_count = 2;
       }},
      {"past 4096 bytes", [](template_args& a) { a.value_length = 1, a.label = ByteSpan(kLong); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    template_args a = aes_create_args(label);
    // The untouched baseline must build first; otherwise a refusal below could come from something
    // other than the row's change.
    ASSERT_TRUE(CreateTemplate(&a, nullptr, nullptr));
    c.change(a);
    EXPECT_FALSE(CreateTemplate(&a, nullptr, nullptr));
  }
  EXPECT_FALSE(CreateTemplate(static_cast<const template_args*>(nullptr), nullptr, nullptr));
}

// Checks the defaults for each key class, both in the fields that are changed and in the returned
// value. The second argument of the compatibility call is the key class.
TEST(VendorTemplates, Defaults) {
  template_args secret;
  secret.key_class = 4;
  default_attributes_for_backward_compatibility(&secret, 4);
  EXPECT_EQ(secret.usage_flags, 0x0F);
  EXPECT_EQ(secret.derive, 1);
  // 255 counts as a set restriction bit here.
  secret.usage_flags = 0xC0 | 0x3F;
  // Of 0xFF only the top two bits stay: 0xFF & 0xC0 = 0xC0.
  EXPECT_EQ(default_attributes(&secret), 4);
  EXPECT_EQ(secret.usage_flags, 0xC0);

  template_args split;
  // A splittable key ends with derive 0 where the plain class 4 record got 1, and its usage loses
  // the low six bits.
  split.splittable = 1;
  split.usage_flags = 0xFF;
  default_attributes_for_backward_compatibility(&split, 4);
  EXPECT_EQ(split.usage_flags, 0xC0);
  EXPECT_EQ(split.derive, 0);

  template_args ed;
  // Ed25519 is a signature curve, so derive stays not given; the private key on curve 415 below
  // gets derive 1.
  ed.curve_id = kEd25519Nid;
  default_attributes_for_backward_compatibility(&ed, 3);
  EXPECT_EQ(ed.usage_flags, usage::kUnwrap | usage::kDecrypt);
  EXPECT_EQ(ed.derive, kNotGiven8);
  template_args ec;
  ec.curve_id = 415;
  default_attributes_for_backward_compatibility(&ec, 3);
  EXPECT_EQ(ec.derive, 1);

  template_args pub;
  pub.key_class = 2;
  pub.flags = 0xFF;
  pub.derive = 1;
  // For a public key a derive of 1 is overruled and set to 0, and flags shrink from 0xFF to 1.
  EXPECT_EQ(default_attributes(&pub), 0x25);
  EXPECT_EQ(pub.derive, 0);
  EXPECT_EQ(pub.flags, 1);
  template_args priv;
  priv.key_class = 3;
  priv.usage_flags = 0x80 | usage::kWrap;
  // The given 0x80 is kept and joined with 0x1A, which makes 0x9A.
  EXPECT_EQ(default_attributes(&priv), 0x80 | 0x1A);

  template_args crit = aes_create_args({});
  // The baseline's class, token and option must all go back to "not given", or they would narrow a
  // later search. The -1 is the expected answer here.
  EXPECT_EQ(default_search_criteria(&crit), -1);
  EXPECT_EQ(crit.key_class, kNotGiven32);
  EXPECT_EQ(crit.token, kNotGiven8);
  EXPECT_EQ(crit.option, kNotGiven8);

  template_args derive;
  derive.key_type = 3;
  // The record is reused, so the order counts: class 2 must leave derive unset before class 3 sets
  // it to 1.
  set_derive_attr_for_atomic_operation(&derive, 2);
  EXPECT_EQ(derive.derive, kNotGiven8);
  set_derive_attr_for_atomic_operation(&derive, 3);
  EXPECT_EQ(derive.derive, 1);
}

// Argument checks of the PBE entries, the codes they give, and what the outputs hold when a
// request cannot be sent.
TEST(VendorPbeKey, Checks) {
  const auto salt = bytes_of("salt");
  const auto password = bytes_of("pw");
  struct Case {
    std::string label;
    std::uint32_t iterations;
    std::uint32_t code;
  };
  // "privatekey" passes while "Private" and "PUBLIC" do not: a reserved word is matched against
  // the whole label and in any of these spellings. The iteration limit lies between 10000 and
  // 10001.
  const std::vector<Case> cases{
      {"privatekey", 10000, 0},
      {"Private", 1, codes::ERR_TRY_OTHER_LABEL},
      {"PUBLIC", 1, codes::ERR_TRY_OTHER_LABEL},
      {std::string(129, 'a'), 1, codes::ERR_INCORRECT_ARG_LENGTH},
      {"k", 10001, codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTransport transport(status_reply(0));
    const auto label = bytes_of(c.label);
    std::uint64_t handle = 7;
    const key_access access = labelled(label);
    EXPECT_EQ(Qox2GeneratePBEKey(1, access, ByteSpan(password), ByteSpan(salt), c.iterations, 1, 0, &handle), c.code);
    // A refused call must leave the transport untouched, so the checks have to run before sending.
    EXPECT_EQ(transport.sent.size(), c.code == 0 ? 1u : 0u);
  }
  // No transport is installed from here on. A call that got as far as sending would answer
  // ONDREL_INVALID_MSG, as the last one does, so these refusals come from the argument checks.
  std::uint64_t handle = 7;
  EXPECT_EQ(Qox2GeneratePBEKey(1, {}, ByteSpan(password), ByteSpan(salt), 1, 1, 0, &handle),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GeneratePBEKey(1, {}, std::nullopt, std::nullopt, 1, 1, 0, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GeneratePBEKey3(1, {}, 9, 0, std::nullopt, std::nullopt, 1, 1, 0, 1, &handle, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(QoxGeneratePBEKey(nullptr), codes::ERR_INVALID_INPUT_PARAMS);

  // Without a transport the request cannot go out; nothing is reported.
  const auto label = bytes_of("k");
  // Starts non-zero so that the zero expected below must have been written by the failing call.
  std::uint32_t request_id = 5;
  EXPECT_EQ(Qox2GeneratePBEKey2(1, labelled(label), 0, ByteSpan(password), ByteSpan(salt), 1, 1, 0, 1, &handle,
                                std::nullopt, &request_id),
            codes::ONDREL_INVALID_MSG);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(request_id, 0u);
}

// Follows one accepted request from arguments to wire, for both modes, and its reply back to the
// outputs.
TEST(VendorPbeKey, RequestLayout) {
  FakeTransport transport([](request_lib::DirectCall& call) {
    status_reply(0)(call);
    // Bytes 16 to 23 become 0x11, 0x22 up to 0x88, which read as a big-endian number give the
    // handle 0x1122334455667788. Distinct bytes would expose a wrong order or offset.
    for (int i = 0; i < 8; ++i) call.outputs[0][16 + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    call.request_id = 42;
    return 0u;
  });
  const auto label = bytes_of("pbe");
  const auto first = bytes_of("secret");
  std::vector<std::uint8_t> extra(20);
  for (std::uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    std::uint64_t handle = 0;
    std::uint32_t request_id = 0;
    EXPECT_EQ(Qox2GeneratePBEKey3(0xC1000003, labelled(label), 0, 0, ByteSpan(first), std::nullopt, 2048, 1, mode, 0,
                                  &handle, std::span<std::uint8_t>(extra), &request_id),
              0u);
    EXPECT_EQ(handle, 0x1122334455667788u);
    EXPECT_EQ(request_id, 42u);
    const auto& sent = transport.sent.back();
    EXPECT_EQ(sent.header.opcode, 155);
    const auto& in = sent.body.input_bytes;
    ASSERT_EQ(in.size(), 7u);  // block, first length and data, second length, iterations, head, template
    EXPECT_EQ(in[0].size(), 24u);
    // The session handle travels without its top two bits: 0xC1000003 becomes 0x01000003.
    EXPECT_EQ(be32(in[0], 12), 0x01000003u);
    // The mode shows up in the block as a different word at offset 20.
    EXPECT_EQ(be32(in[0], 20), mode != 0 ? 0x820Du : 0x8203u);
    EXPECT_EQ(be32(in[1], 0), 6u);
    EXPECT_EQ(std::string(in[2].begin(), in[2].end()), "secret");
    // The second value is absent: its zero length is still sent, but no data part follows, hence
    // seven inputs and not eight.
    EXPECT_EQ(be32(in[3], 0), 0u);
    EXPECT_EQ(be32(in[4], 0), 2048u);
    const auto attrs = attrs_of(in[6]);
    EXPECT_EQ(be32(in[5], 0), 0u);
    EXPECT_EQ(be32(in[5], 4), attrs.size());
    // The size in the head includes the head's own 12 bytes.
    EXPECT_EQ(be32(in[5], 8), in[6].size() + 12);
    EXPECT_EQ(attrs[0], (Attr{0x0, "4\n"}));
    EXPECT_EQ(attrs[1], (Attr{0x100, "21\n"}));
    // These two flags are the reverse of the AES template above, where 0x162 is true and 0x10C
    // false.
    EXPECT_NE(std::find(attrs.begin(), attrs.end(), Attr{0x162, kFalse}), attrs.end());
    EXPECT_NE(std::find(attrs.begin(), attrs.end(), Attr{0x10C, kTrue}), attrs.end());
    // The caller's 20-byte buffer is announced as a second output after the 24-byte reply block.
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{24, 20}));
    EXPECT_EQ(sent.body.request_flag, 1);
    // param1 is the sum of all input sizes: 54 bytes of fixed parts and the 6-byte value, plus the
    // template.
    EXPECT_EQ(sent.body.param1, 24 + 4 + 6 + 4 + 4 + 12 + in[6].size());
  }
  // The HSM's refusal comes back as the answer.
  FakeTransport refusing(status_reply(129));
  std::uint64_t handle = 0;
  // Both optional values are missing and the request still goes out, so 129 can only be the status
  // from the reply.
  EXPECT_EQ(Qox2GeneratePBEKey(1, labelled(label), std::nullopt, std::nullopt, 1, 1, 0, &handle), 129u);
}

}  // namespace
}  // namespace quillon::request_lib
