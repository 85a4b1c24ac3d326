// Which HSM serves an operation on a key or a pair of keys, and reading
// chosen attributes of a key from that HSM: the special kinds (components
// refused locally, the curve as its object identifier, the point in DER
// form, the bit count of RSA keys only) and whole sub-templates.

#include "provider/keys/get_attributes_builder.hpp"
#include "provider/keys/key_availability.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using core::AttributeKind;
using core::GetAttributeErrorResponse;
using core::GetAttributeResponse;
using core::GetAttributeResult;
using core::SubTemplateAttribute;
using GetConnectionKind = GetHsmConnectionErrorKind;

// The P-256 base point, uncompressed.
const std::vector<std::uint8_t> kP256Point = {
    0x04, 0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
    0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96, 0x4F,
    0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE,
    0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> der_octet_string(const std::vector<std::uint8_t>& point) {
  // The length goes into a single byte, so the header is right for contents of up to 127 bytes.
  // The 65-byte base point gives 04 41 and then the point, 67 bytes in all.
  std::vector<std::uint8_t> der{0x04, static_cast<std::uint8_t>(point.size())};
  der.insert(der.end(), point.begin(), point.end());
  return der;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

class KeyRoutingTest : public KeyStoreTest {
 protected:
  // This builds just the local key object, and nothing is put into an HSM. A test may therefore
  // record a node that belongs to none of them, as the cases with node 77 do.
  HsmKey persistent_key(std::uint64_t handle, std::set<std::uint32_t> nodes) {
    return HsmKey(std::make_shared<PersistentHsmKey>(handle, std::move(nodes), std::nullopt));
  }
  // The wanted HSM is found by comparing its info, because a connection's place in the list need
  // not match the simulator's index. With no usable connection to that HSM the result is nullptr,
  // so a caller that needs one has to have the HSM connected.
  std::shared_ptr<HsmConnection> connection_to(std::size_t index) {
    for (auto& connection : runtime.run(key_host->get_hsm_connections())) {
      if (connection->hsm_info() == info(index)) return connection;
    }
    return nullptr;
  }
  // The key is tied to one connection at creation, and routing must later lead back to that HSM.
  // The handle is the same for each index, so two keys made here differ in their connection alone.
  HsmKey session_key_on(std::size_t index) {
    return HsmKey(create_ephemeral_hsm_key(0x20101, connection_to(index), std::nullopt));
  }
  // Runs the asynchronous lookup to its end, so the tests can look at a plain expected value. The
  // two overloads keep the lookup for one key apart from the lookup for a pair.
  std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError> route(HsmKey key) {
    return runtime.run(KeySession::get_hsm_connection_for_key(keys, std::move(key)));
  }
  std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError> route(HsmKey first, HsmKey second) {
    return runtime.run(KeySession::get_hsm_connection_for_keys(keys, std::move(first), std::move(second)));
  }
};

// A session key is bound to its connection, while a persistent key may go to any recorded holder.
// For a pair the choices are intersected: holders 0 and 1 with a session key on 1 leave HSM 1, and
// holder 0 with a session key on 1 leaves nothing.
TEST_F(KeyRoutingTest, EachKeyGoesToAnHsmThatHoldsIt) {
  auto on_one = route(session_key_on(1));
  ASSERT_TRUE(on_one) << on_one.error().to_string();
  EXPECT_EQ((*on_one)->hsm_info(), info(1));

  auto held = route(persistent_key(0x101, {node_of(2)}));
  ASSERT_TRUE(held) << held.error().to_string();
  EXPECT_EQ((*held)->hsm_info(), info(2));

  // Both keys' HSM; a session key elsewhere than every holder has none.
  auto pair = route(persistent_key(0x101, {node_of(0), node_of(1)}), session_key_on(1));
  ASSERT_TRUE(pair) << pair.error().to_string();
  EXPECT_EQ((*pair)->hsm_info(), info(1));
  auto apart = route(persistent_key(0x101, {node_of(0)}), session_key_on(1));
  ASSERT_FALSE(apart);
  EXPECT_EQ(apart.error().kind(), GetConnectionKind::NoMatchingHsmFound);
}

// Every signature's routing filters the usable connections by the key's
// holders: the holders come back in their order, in the caller's own list.
TEST_F(KeyRoutingTest, TheHoldersOfAKeyAreKeptInTheListGiven) {
  // The wrapper is a temporary that ends with this statement, so `auto` has to take its own copy
  // of what `persistent()` points to.
  auto key = *persistent_key(0x101, {node_of(0), node_of(2)}).persistent();
  auto all = runtime.run(key_host->get_hsm_connections());
  ASSERT_EQ(all.size(), 3u);
  std::vector<link::HsmInfo> expected;
  // The expected order is taken from the list itself and not from the simulator's indexes. If the
  // connections came as 2, 0, 1, the filter would have to answer 2, 0.
  for (const auto& connection : all) {
    if (connection->hsm_info() != info(1)) expected.push_back(connection->hsm_info());
  }
  // The address must be read before the list is moved away. Finding it again in the result shows
  // that the elements were filtered in place, with no second vector allocated.
  const auto* buffer = all.data();
  auto holders = runtime.run(get_persistent_key_available_connections(std::move(all), key));
  ASSERT_EQ(holders.size(), 2u);
  EXPECT_EQ(holders.data(), buffer);
  EXPECT_EQ(holders[0]->hsm_info(), expected[0]);
  EXPECT_EQ(holders[1]->hsm_info(), expected[1]);

  // Node 77 matches none of the connections, and the filter reports that as an empty list and not
  // as an error. Turning it into an error is left to the routing above it.
  auto none = runtime.run(get_persistent_key_available_connections(runtime.run(key_host->get_hsm_connections()),
                                                                   *persistent_key(0x101, {77}).persistent()));
  EXPECT_TRUE(none.empty());
}

// Three causes give three different error kinds, and callers can tell them apart. A persistent key
// without a usable holder is HsmDisconnected, a detached session key is NoMatchingHsmFound, and a
// session key whose connection object is gone is ProviderDisconnected.
TEST_F(KeyRoutingTest, WhyNoHsmServesAKey) {
  // A persistent key no usable HSM holds: the balancer had no candidate.
  auto unheld = route(persistent_key(0x101, {77}));
  ASSERT_FALSE(unheld);
  EXPECT_EQ(unheld.error().kind(), GetConnectionKind::HsmDisconnected);

  // A detached session key has no HSM at all.
  auto detached = create_ephemeral_hsm_key(0x20101, connection_to(0), std::nullopt);
  ASSERT_TRUE(runtime.run(EphemeralHsmKey::cleanup_hsm_connection_if_present(detached, connection_to(0))));
  auto gone = route(HsmKey(detached));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), GetConnectionKind::NoMatchingHsmFound);

  // A session key whose connection object no longer exists.
  auto orphan = create_ephemeral_hsm_key(0x20101, std::weak_ptr<HsmConnection>{}, std::nullopt);
  auto lost = route(HsmKey(orphan));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), GetConnectionKind::ProviderDisconnected);
}

// Fixture for attribute reads. An RSA and an AES key are stored on HSM 0 at set-up, EC keys are
// added by the test that needs them, and `fetch` takes a request through the builder to its
// results. The two static helpers then split a result into a value or a refusal.
class GetAttributesTest : public KeyRoutingTest {
 protected:
  // These are object handles, not key types: `kRsa` here is 0x101, while `objects::kRsa` is the
  // type stored inside the object.
  static constexpr std::uint64_t kRsa = 0x101;
  static constexpr std::uint64_t kEcPublic = 0x102;
  static constexpr std::uint64_t kAes = 0x103;

  // The RSA object carries no modifiable flag on purpose of the in-order test, which expects the
  // default for it. The label "rsa" outside and "inner" in the wrap template differ so that a
  // mix-up of the two levels shows.
  void SetUp() override {
    KeyRoutingTest::SetUp();
    objects::KeyObject rsa;
    rsa.object_class = objects::kPublicKey;
    rsa.key_type = objects::kRsa;
    rsa.attributes[objects::type::kClass] = objects::Value::of_number(objects::kPublicKey);
    rsa.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kRsa);
    rsa.attributes[objects::type::kModulusBits] = objects::Value::of_number(2048);
    rsa.attributes[objects::type::kLabel] = label_value("rsa");
    // The order of the entries matters: the sub-template test finds Encrypt at result 1 and Label
    // at result 2.
    auto wrap = std::make_shared<objects::SubTemplate>();
    wrap->emplace_back(objects::type::kEncrypt, objects::Value::of_flag(true));
    wrap->emplace_back(objects::type::kLabel, label_value("inner"));
    rsa.attributes[objects::type::kWrapTemplate] = objects::Value{objects::Form::SubTemplate, 0, {}, wrap};
    put_key(0, kRsa, rsa);
    put_key(0, kAes, aes_key("aes"));
  }

  // The curve number is stored under `kModulusBits`, so on an EC key that attribute names the
  // curve and is not a size. The case loop calls this repeatedly with one handle and relies on the
  // new object taking the place of the last.
  void put_ec_public(std::uint64_t nid, std::vector<std::uint8_t> material) {
    objects::KeyObject ec;
    ec.object_class = objects::kPublicKey;
    ec.key_type = objects::kEc;
    ec.material = std::move(material);
    ec.attributes[objects::type::kClass] = objects::Value::of_number(objects::kPublicKey);
    ec.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kEc);
    ec.attributes[objects::type::kModulusBits] = objects::Value::of_number(nid);
    put_key(0, kEcPublic, ec);
  }

  // Attributes are added before sub-templates, and results come back in that order. The checks
  // inside are EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used
  // in a function that returns one.
  std::expected<std::vector<GetAttributeResult>, core::GetObjectAttributesError> fetch(
      std::uint64_t handle, std::vector<Attribute> attributes, std::vector<SubTemplateAttribute> sub_templates = {},
      std::set<std::uint32_t> nodes = {}) {
    // An empty set stands for the default, HSM 0, where the fixture's keys are. A key with no
    // recorded holder can therefore not be asked for through this helper.
    if (nodes.empty()) nodes = {node_of(0)};
    // Availability is not what these reads are about.
    keys_settings_off();
    auto builder = build_get_attribute_collection_builder(keys, persistent_key(handle, std::move(nodes)));
    EXPECT_TRUE(builder);
    for (auto& attribute : attributes) EXPECT_TRUE((builder.value())->add_attribute(std::move(attribute)));
    for (auto kind : sub_templates) EXPECT_TRUE((builder.value())->add_sub_template(kind));
    // `fetch` is called on an rvalue and uses the builder up, so a second read needs a new
    // builder.
    return runtime.run(std::move(*builder.value()).fetch());
  }
  // The flag belongs to the registry that the fixture's keys share, so it stays off for later
  // reads in the same test. Without it a key on HSM 0 alone would be refused for having fewer than
  // two holders.
  void keys_settings_off() { key_host->key_registry().settings.disable_key_availability_check = true; }

  // The pointer leads into the element given, so the result vector must outlive it. It is nullptr
  // for a refusal, which is why the tests assert on it before they dereference it.
  static const Attribute* value_of(const GetAttributeResult& element) {
    const auto* response = std::get_if<GetAttributeResponse>(&element);
    return response == nullptr ? nullptr : &response->attribute;
  }
  // An answered attribute gives an empty string, so comparing with a case name also fails when a
  // value came back where a refusal was due.
  static std::string refusal_of(const GetAttributeResult& element) {
    const auto* refused = std::get_if<GetAttributeErrorResponse>(&element);
    return refused == nullptr ? "" : std::string(refused->error.case_name());
  }
};

TEST_F(GetAttributesTest, EachAttributeIsAnsweredInOrder) {
  // The values passed in just name the kinds and are not echoed: ModulusBits goes in as 0 and
  // comes back as 2048, and Modifiable goes in as false and comes back as true.
  auto read = fetch(kRsa, {Attribute::Label(""), Attribute::PrivateExponent({}), Attribute::ModulusBits(0),
                           Attribute::Modifiable(false), Attribute::Label("")});
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->size(), 5u);
  ASSERT_NE(value_of((*read)[0]), nullptr);
  EXPECT_EQ(*value_of((*read)[0])->get<AttributeKind::Label>(), "rsa");
  // A private component is refused without asking.
  EXPECT_EQ(refusal_of((*read)[1]), "AttributeSensitive");
  EXPECT_EQ(std::get<GetAttributeErrorResponse>((*read)[1]).kind, AttributeKind::PrivateExponent);
  ASSERT_NE(value_of((*read)[2]), nullptr);
  EXPECT_EQ(*value_of((*read)[2])->get<AttributeKind::ModulusBits>(), 2048u);
  // The HSM does not know the flag: the key is modifiable.
  ASSERT_NE(value_of((*read)[3]), nullptr);
  EXPECT_TRUE(*value_of((*read)[3])->get<AttributeKind::Modifiable>());
  // The same kind twice is read twice.
  ASSERT_NE(value_of((*read)[4]), nullptr);

  // A refusal takes the place of its own attribute and leaves the read as a whole successful.
  // ModulusBits is refused here because the key is not RSA.
  auto aes = fetch(kAes, {Attribute::ModulusBits(0), Attribute::Subject({})});
  ASSERT_TRUE(aes) << aes.error().to_string();
  EXPECT_EQ(refusal_of((*aes)[0]), "AttributeInvalid");
  EXPECT_EQ(refusal_of((*aes)[1]), "AttributeInvalid");
}

TEST_F(GetAttributesTest, TheCurveAndThePointOfAnEcKey) {
  const std::vector<std::uint8_t> p256_oid{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  // An empty `params` or `point` means success, and otherwise the string is the case name of the
  // expected refusal. The two are separate because the curve can be readable while the point is
  // not.
  struct Case {
    std::string name;
    std::uint64_t nid;
    std::vector<std::uint8_t> exported;
    std::string params;  // empty: the identifier above
    std::string point;   // empty: the DER form of the base point
  };
  auto off_curve = kP256Point;
  // The last byte goes from F5 to F4. Length and leading byte stay valid, so this row is refused
  // by the curve check and not by a check of the form.
  off_curve.back() ^= 1;
  // The first two rows must give the same answer, which shows that a point already wrapped is not
  // wrapped again. In the last row both answers fail, since the point cannot be checked without
  // knowing its curve.
  const std::vector<Case> cases{
      {"raw point", 415, kP256Point, "", ""},
      {"already DER", 415, der_octet_string(kP256Point), "", ""},
      {"off the curve", 415, off_curve, "", "Internal"},
      {"unknown curve number", 999, kP256Point, "Internal", "Internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_ec_public(c.nid, c.exported);
    auto read = fetch(kEcPublic, {Attribute::EcParams({}), Attribute::EcPoint({})});
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->size(), 2u);
    if (c.params.empty()) {
      ASSERT_NE(value_of((*read)[0]), nullptr);
      EXPECT_EQ(*value_of((*read)[0])->get<AttributeKind::EcParams>(), p256_oid);
    } else {
      EXPECT_EQ(refusal_of((*read)[0]), c.params);
      // The text contains the number 999, so a further row with an error in `params` would need
      // the same number or its own message.
      EXPECT_EQ(std::get<GetAttributeErrorResponse>((*read)[0]).error.to_string(),
                "Nid 999 could not be converted to CurveId.");
    }
    if (c.point.empty()) {
      ASSERT_NE(value_of((*read)[1]), nullptr);
      EXPECT_EQ(*value_of((*read)[1])->get<AttributeKind::EcPoint>(), der_octet_string(kP256Point));
    } else {
      EXPECT_EQ(refusal_of((*read)[1]), c.point);
    }
  }
}

TEST_F(GetAttributesTest, SubTemplatesComeWhole) {
  auto builder = build_get_attribute_collection_builder(keys, persistent_key(kRsa, {node_of(0)}));
  ASSERT_TRUE(builder);
  ASSERT_TRUE((*builder)->add_sub_template(SubTemplateAttribute::WrapTemplate));
  // Sub-templates differ from attributes here: the same attribute kind may be added twice, but a
  // second WrapTemplate is refused as soon as it is added, before any read.
  auto twice = (*builder)->add_sub_template(SubTemplateAttribute::WrapTemplate);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "Sub-template WrapTemplate was already added");

  auto read = fetch(kRsa, {Attribute::Label("")}, {SubTemplateAttribute::WrapTemplate});
  ASSERT_TRUE(read) << read.error().to_string();
  // One label and the two members of the wrap template make three results. The members are laid
  // out flat after the attributes, and the `sub_template` mark tells the key's own label from the
  // inner one.
  ASSERT_EQ(read->size(), 3u);
  EXPECT_FALSE(std::get<GetAttributeResponse>((*read)[0]).sub_template);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(std::get<GetAttributeResponse>((*read)[i]).sub_template, SubTemplateAttribute::WrapTemplate);
  }
  EXPECT_TRUE(*value_of((*read)[1])->get<AttributeKind::Encrypt>());
  EXPECT_EQ(*value_of((*read)[2])->get<AttributeKind::Label>(), "inner");

  // A key without that template fails the whole read.
  auto missing = fetch(kAes, {Attribute::Label("")}, {SubTemplateAttribute::UnwrapTemplate});
  EXPECT_FALSE(missing);
}

TEST_F(GetAttributesTest, KeysThatCannotBeReadFailTheWholeRead) {
  key_host->key_registry().settings.disable_key_availability_check = false;
  auto builder = build_get_attribute_collection_builder(keys, persistent_key(kRsa, {node_of(0)}));
  ASSERT_TRUE(builder);
  ASSERT_TRUE((*builder)->add_attribute(Attribute::Label("")));
  // Building and adding succeed, and the availability check speaks up at the fetch. The key
  // records one holder where two are needed, and 257 in the message is the handle 0x101 in
  // decimal.
  auto lonely = runtime.run(std::move(**builder).fetch());
  ASSERT_FALSE(lonely);
  EXPECT_EQ(lonely.error().to_string(),
            "Key 257 does not meet the availability requirements - The key must be available on at least 2 HSMs "
            "before being used.");

  auto refused = build_get_attribute_collection_builder(keys, ForeignKey{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "The provided object is not valid for this HSM");
}

// A read whose link is lost under it is made again on another holder of the
// key: it changes nothing, and the key is on two more HSMs. (The engine reads
// a new key's modulus so, and the call would fail with the key made.)
TEST_F(GetAttributesTest, AReadWhoseLinkIsLostUnderItIsMadeOnAnotherHolder) {
  constexpr std::uint16_t kGetAttributeOpcode = 19;
  objects::KeyObject rsa = stored_key(0, kRsa);
  for (std::size_t i = 1; i < 3; ++i) put_key(i, kRsa, rsa);
  keys_settings_off();
  // The request counters run on from whatever was sent before, so the starting values are kept and
  // later counts are compared with them.
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < 3; ++i) {
    asked.push_back(requests(i, kGetAttributeOpcode));
    // Replies are held on all three HSMs because the test does not decide which one is asked
    // first.
    sim->hsm(i).faults().hold_replies(simulator::Match::command(kGetAttributeOpcode));
  }
  auto builder =
      build_get_attribute_collection_builder(keys, persistent_key(kRsa, {node_of(0), node_of(1), node_of(2)}));
  ASSERT_TRUE(builder);
  ASSERT_TRUE((*builder)->add_attribute(Attribute::Label("")));
  // `run` blocks until the read is finished, and that needs the steps below, so the read has its
  // own thread. The lambda borrows the builder by reference, which must stay alive until `get`
  // returns.
  auto read = std::async(std::launch::async, [&] { return runtime.run(std::move(**builder).fetch()); });
  // The HSM the read went to first loses its link while it holds the answer.
  std::optional<std::size_t> first;
  ASSERT_TRUE(quillon::testing::eventually([&] {
    for (std::size_t i = 0; i < 3; ++i) {
      if (requests(i, kGetAttributeOpcode) > asked[i]) first = i;
    }
    return first.has_value();
  }));
  sim->hsm(*first).close_links();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i == *first) continue;
    // Holding is switched off before the held replies are let go. In the other order, a reply held
    // between the two calls would stay held and the second read would not finish.
    sim->hsm(i).faults().clear();
    sim->hsm(i).release_held_replies();
  }
  auto got = read.get();
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 1u);
  ASSERT_NE(value_of(got->front()), nullptr);
  EXPECT_EQ(*value_of(got->front())->get<AttributeKind::Label>(), "rsa");
  // The sum of new requests on the two other HSMs must be exactly 1: 0 would mean no second read,
  // and 2 that both were asked.
  std::size_t others = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != *first) others += requests(i, kGetAttributeOpcode) - asked[i];
  }
  EXPECT_EQ(others, 1u) << "read again on one other holder";
  sim->hsm(*first).faults().clear();
  sim->hsm(*first).release_held_replies();
}

}  // namespace
}  // namespace quillon::provider::testing
