// Key objects against the simulated HSM: generation, search, attributes, key
// information, sharing, tombstones, deletion, key hashes, public-key export,
// masked-object replication between two HSMs, and the key-cache and
// mitigation messages. Every request is built and every reply parsed by the
// client's code; the simulator reads and answers with its own.
#include "simulator/base/device_state.hpp"
#include "simulator/simulator.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/integration/oracle.hpp"
#include "tests/integration/simulated_cluster.hpp"
#include "tests/simulator/raw_tls_client.hpp"
#include "wire/key_mgmt/attribute_commands.hpp"
#include "wire/key_mgmt/find.hpp"
#include "wire/key_mgmt/get_attribute.hpp"
#include "wire/key_mgmt/key_generation.hpp"
#include "wire/key_mgmt/key_info.hpp"
#include "wire/key_mgmt/key_share.hpp"
#include "wire/key_mgmt/masked_object.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillon::integration {
namespace {

using core::Attribute;
using core::ReadAttribute;
using Bytes = std::vector<std::uint8_t>;

// The fixture tests and the TLS test put this one session number in their requests to both HSMs.
// No request here opens a session first, so the simulator has to accept the number as it is.
constexpr std::uint32_t kKeyObjectsRoundTripSession = 0x40000007;

// The values given here are asserted elsewhere: a size of 32 reads back as "32" and the Encrypt
// flag as "1", so a change to this template also changes what the tests expect. The flag `token`
// picks between a key that lives in the cluster and a session key.
std::vector<Attribute> aes_template(std::string label, bool token = true) {
  return {Attribute::ObjectClass(core::ObjectClass::SecretKey),
          Attribute::KeyType(core::KeyType::Aes),
          Attribute::Size(32),
          Attribute::Token(token),
          Attribute::Label(std::move(label)),
          Attribute::Encrypt(true),
          Attribute::Extractable(true)};
}

// Copies the view byte for byte, embedded NULs included. A plain literal stops before its
// terminator, so an expected value that ends in NUL needs a view with an explicit length.
Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// GoogleTest builds a new fixture object for each test, so the tests start with a fresh pair of
// HSMs and cannot see each other's keys. The helpers pair a request builder with the matching
// reply parser and take the HSM's index, which lets a test address one device and leave the other
// untouched.
class KeyObjects : public ::testing::Test {
 protected:
  // Returns the new handle, or 0 when the reply is refused. The checks are EXPECT, not ASSERT,
  // because ASSERT expands to a bare return and cannot be used in a function that returns a value.
  // The text after << is evaluated only when the check fails, so error() is not touched on
  // success.
  std::uint64_t generate_aes(std::size_t hsm, std::string label, bool token = true) {
    auto request = wire::symmetric_key_generation::create_generate_symmetric_key_pkcs_request(
        kKeyObjectsRoundTripSession, aes_template(label, token), {}, std::nullopt);
    EXPECT_TRUE(request) << request.error().to_string();
    auto handle = wire::symmetric_key_generation::process_generate_symmetric_key_response(
        cluster_.exchange(hsm, request.value()));
    EXPECT_TRUE(handle) << handle.error().to_string();
    return handle.value_or(0);
  }

  // An empty list is a valid answer and means that this HSM does not show the key. A failed parse
  // also yields an empty list, but it is recorded as a test failure first, so the two cases stay
  // apart.
  std::vector<std::uint64_t> find_by_handle(std::size_t hsm, std::uint64_t handle) {
    auto request = wire::find_objects::create_find_key_by_handle_request(kKeyObjectsRoundTripSession, handle);
    auto found = wire::find_objects::process_find_objects_response(cluster_.exchange(hsm, request.value()), 1);
    EXPECT_TRUE(found);
    return found.value_or(std::vector<std::uint64_t>{});
  }

  // Returns the parse result unopened, because some tests expect a refusal and look at the error.
  // Only the kind of the attribute passed in matters: the callers give dummy values such as
  // Size(0) and get back the stored 32.
  std::expected<Bytes, wire::get_attribute::GetAttributeResponseError> read(std::size_t hsm, std::uint64_t handle,
                                                                            const Attribute& kind) {
    auto request = wire::get_attribute::create_get_attribute_request(kKeyObjectsRoundTripSession, handle, kind);
    EXPECT_TRUE(request);
    return wire::get_attribute::process_get_attribute_response(cluster_.exchange(hsm, request.value()));
  }

  // Giving a buffer size, here 4500, asks for the attribute list itself; without one the reply
  // holds just a size. The std::get relies on this, as it throws if the reply holds the other
  // alternative.
  std::vector<ReadAttribute> read_all(std::size_t hsm, std::uint64_t handle) {
    auto request = wire::get_all_attributes::create_request(kKeyObjectsRoundTripSession, handle, 4500);
    auto all = wire::get_all_attributes::process_response(cluster_.exchange(hsm, request.value()));
    EXPECT_TRUE(all) << (all ? "" : all.error().to_string());
    if (!all) return {};
    return std::get<std::vector<ReadAttribute>>(all->value);
  }

  // Gives an empty vector on failure. Two failed reads would compare equal, so a test that
  // compares hashes should also check the length, as the replication test does with 32.
  Bytes key_hash(std::size_t hsm, std::uint64_t handle) {
    auto request = wire::get_single_key_hash::create_get_single_key_hash_request(kKeyObjectsRoundTripSession, handle);
    auto hash =
        wire::get_single_key_hash::process_get_single_key_hash_response(cluster_.exchange(hsm, request.value()));
    EXPECT_TRUE(hash);
    return hash ? Bytes(hash->begin(), hash->end()) : Bytes{};
  }

  // Two devices, addressed as 0 and 1 by the helpers. A key made on one reaches the other only
  // when a test carries it over.
  SimulatedCluster cluster_{2};
};

// Compares kind and value together and ignores order and extra entries, so an HSM may report more
// attributes than a test asks about.
bool contains(const std::vector<ReadAttribute>& list, const ReadAttribute& wanted) {
  return std::find(list.begin(), list.end(), wanted) != list.end();
}

TEST_F(KeyObjects, GeneratedSecretKeyIsFoundReadAndChanged) {
  const auto token = generate_aes(0, "k1");
  const auto session = generate_aes(0, "k2", false);
  // Bit 17 of the handle, 0x20000, marks a session key. A handle such as 0x20005 masks to 0x20000,
  // while 0x5 masks to 0.
  EXPECT_EQ(session & 0x20000, 0x20000u) << "a session key lives on its HSM only";
  EXPECT_EQ(token & 0x20000, 0u);

  EXPECT_EQ(find_by_handle(0, token), std::vector<std::uint64_t>{token});
  EXPECT_TRUE(find_by_handle(1, token).empty()) << "not replicated yet";
  // The builder returns a pair: the request, and a value that the reply parser needs as its second
  // argument. Both halves must come from the same call.
  auto search = wire::find_objects::create_find_objects_from_index_request(kKeyObjectsRoundTripSession, 0,
                                                                           {Attribute::Label("k1")}, {}, std::nullopt);
  ASSERT_TRUE(search);
  EXPECT_EQ(
      wire::find_objects::process_find_objects_response(cluster_.exchange(0, search->first), search->second).value(),
      std::vector<std::uint64_t>{token});
  auto all = wire::find_all_keys::create_find_all_keys_request(kKeyObjectsRoundTripSession, 0);
  ASSERT_TRUE(all.has_value());
  // The vectors are compared in order, so this also requires the token key, generated first, to be
  // listed before the session key.
  EXPECT_EQ(wire::find_all_keys::process_find_all_keys_response(cluster_.exchange(0, *all)).value(),
            (std::vector<std::uint64_t>{token, session}));

  // A raw read returns a label with its trailing NUL, hence the explicit length: 'k', '1' and NUL
  // make 3 bytes. Without it the view would end after "k1" and the comparison would fail.
  EXPECT_EQ(read(0, token, Attribute::Label("")).value(), text(std::string_view("k1\0", 3)));
  // Numbers and flags come back as ASCII text, not as binary integers: 32 is the two bytes 0x33
  // 0x32, and true is the single byte 0x31.
  EXPECT_EQ(read(0, token, Attribute::Size(0)).value(), text("32"));
  EXPECT_EQ(read(0, token, Attribute::Encrypt(false)).value(), text("1"));
  // The client builds and sends this request like the others; the refusal arrives in the reply,
  // and the case name checks that it is the firmware's error and not some other kind of failure.
  auto value = read(0, token, Attribute::Value({}));
  ASSERT_FALSE(value) << "key material is never read back";
  EXPECT_EQ(value.error().case_name(), "FirmwareError");

  // Here the parser has turned the raw bytes into typed values, so the label is compared as "k1"
  // without the NUL that the single read above shows.
  auto attributes = read_all(0, token);
  EXPECT_TRUE(contains(attributes, ReadAttribute::Label("k1")));
  EXPECT_TRUE(contains(attributes, ReadAttribute::KeyType(core::KeyType::Aes)));
  EXPECT_TRUE(contains(attributes, ReadAttribute::ObjectClass(core::ObjectClass::SecretKey)));
  EXPECT_TRUE(contains(attributes, ReadAttribute::Size(32)));
  EXPECT_TRUE(contains(attributes, ReadAttribute::Token(true)));
  // Local is not in the template; the HSM adds it to a key that it generated itself.
  EXPECT_TRUE(contains(attributes, ReadAttribute::Local(true)));

  // With no buffer size the reply carries the size that the list would take. The test sets just a
  // lower bound, so adding an attribute does not break it.
  auto size_only = wire::get_all_attributes::create_request(kKeyObjectsRoundTripSession, token, std::nullopt);
  ASSERT_TRUE(size_only.has_value());
  auto size = wire::get_all_attributes::process_response(cluster_.exchange(0, *size_only));
  ASSERT_TRUE(size);
  EXPECT_GT(std::get<wire::get_all_attributes::GetAllAttributesResponse::Size>(size->value).size, 16u);

  auto relabel = wire::set_attribute::create_request(kKeyObjectsRoundTripSession, token, Attribute::Label("renamed"));
  ASSERT_TRUE(relabel.has_value());
  EXPECT_TRUE(wire::set_attribute::process_response(cluster_.exchange(0, *relabel)));
  // Seven letters and the trailing NUL make 8 bytes.
  EXPECT_EQ(read(0, token, Attribute::Label("")).value(), text(std::string_view("renamed\0", 8)));
  // Turning an AES key into a DES3 one is a well-formed request for the client, so it must be
  // built without error and then be refused by the simulator as read-only.
  auto retype =
      wire::set_attribute::create_request(kKeyObjectsRoundTripSession, token, Attribute::KeyType(core::KeyType::Des3));
  ASSERT_TRUE(retype.has_value());
  auto refused = wire::set_attribute::process_response(cluster_.exchange(0, *retype));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), wire::FirmwareErrorKind::AttributeReadOnly);
}

TEST_F(KeyObjects, TemplatesSurviveTheRoundTrip) {
  auto allowed = aes_template("wrapper");
  allowed.push_back(Attribute::Wrap(true));
  // The third argument holds templates nested inside the key's own template. This one has two
  // entries, a flag and a string, so that both a fixed-size and a variable-length value make the
  // trip.
  auto request = wire::symmetric_key_generation::create_generate_symmetric_key_pkcs_request(
      kKeyObjectsRoundTripSession, allowed,
      {{core::SubTemplateAttribute::WrapTemplate, {Attribute::Token(true), Attribute::Label("in")}}}, std::nullopt);
  ASSERT_TRUE(request.has_value());
  auto handle = wire::symmetric_key_generation::process_generate_symmetric_key_response(cluster_.exchange(0, *request));
  ASSERT_TRUE(handle) << handle.error().to_string();

  auto read_template =
      wire::get_attribute::create_get_attribute_request_for_template(kKeyObjectsRoundTripSession, *handle, true, 8192);
  ASSERT_TRUE(read_template.has_value());
  auto value = wire::get_attribute::process_get_attribute_response(cluster_.exchange(0, *read_template));
  ASSERT_TRUE(value) << value.error().to_string();
  // The reply is still an encoded byte string at this point; this step decodes it into attributes.
  // The size is asserted next, before the entries are indexed.
  auto rebuilt = wire::get_attribute::build_template_from(*value);
  ASSERT_TRUE(rebuilt);
  ASSERT_EQ(rebuilt->size(), 2u);
  EXPECT_EQ((*rebuilt)[0], Attribute::Token(true));
  // Inside a nested template the label keeps its NUL, 3 bytes for "in", in contrast to the
  // top-level label in the attribute list.
  EXPECT_EQ((*rebuilt)[1], Attribute::Label(std::string("in\0", 3)));
  EXPECT_TRUE(contains(
      read_all(0, *handle),
      ReadAttribute::WrapTemplate({ReadAttribute::Token(true), ReadAttribute::Label(std::string("in\0", 3))})));
}

TEST_F(KeyObjects, KeyPairsCarryTheirPublicNumbers) {
  const std::vector<Attribute> rsa_public{Attribute::ObjectClass(core::ObjectClass::PublicKey),
                                          Attribute::KeyType(core::KeyType::Rsa),
                                          Attribute::ModulusBits(1024),
                                          Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(65537u)),
                                          Attribute::Token(true),
                                          Attribute::Verify(true)};
  const std::vector<Attribute> rsa_private{Attribute::ObjectClass(core::ObjectClass::PrivateKey),
                                           Attribute::KeyType(core::KeyType::Rsa), Attribute::Token(true),
                                           Attribute::Sign(true)};
  auto request = wire::key_pair_generation::create_generate_key_pair_request(
      kKeyObjectsRoundTripSession, core::KeyType::Rsa, rsa_public, {}, rsa_private, {}, std::nullopt);
  ASSERT_TRUE(request) << request.error().to_string();
  auto pair = wire::key_pair_generation::process_generate_key_pair_response(cluster_.exchange(0, *request));
  ASSERT_TRUE(pair) << pair.error().to_string();
  // The reply gives the private handle first and the public one second, the reverse of the
  // template order in the request. The EC half below depends on the same order when it uses
  // `first` and `second`.
  const auto [rsa_private_handle, rsa_public_handle] = *pair;

  // This builder takes the handle before the session, unlike the other builders in these tests.
  // Both are integers, so a swapped pair is easy to overlook.
  auto exported =
      wire::export_public_key::create_export_public_key_request(rsa_public_handle, kKeyObjectsRoundTripSession);
  ASSERT_TRUE(exported.has_value());
  auto der = wire::export_public_key::process_export_public_key_response(cluster_.exchange(0, *exported));
  ASSERT_TRUE(der);
  auto key = oracle::from_public_der(*der);
  ASSERT_TRUE(key) << "the export is a SubjectPublicKeyInfo";
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);
  // Exporting through the private handle must give the same DER bytes as through the public one,
  // since both name the same pair.
  auto from_private =
      wire::export_public_key::create_export_public_key_request(rsa_private_handle, kKeyObjectsRoundTripSession);
  ASSERT_TRUE(from_private.has_value());
  EXPECT_EQ(wire::export_public_key::process_export_public_key_response(cluster_.exchange(0, *from_private)).value(),
            *der);
  auto attributes = read_all(0, rsa_public_handle);
  EXPECT_TRUE(contains(attributes, ReadAttribute::ModulusBits(1024)));
  // The modulus is random, so just its length can be checked: 1024 bits / 8 = 128 bytes. get()
  // returns null for an attribute of another kind, so the null test has to come before the size is
  // read.
  EXPECT_TRUE(std::any_of(attributes.begin(), attributes.end(), [](const ReadAttribute& a) {
    auto modulus = a.get<core::AttributeKind::Modulus>();
    return modulus != nullptr && modulus->size() == 128;
  }));

  const auto p256 = support::curve_ec_params(support::CurveId::Prime256v1);
  const Bytes params(p256.begin(), p256.end());
  request = wire::key_pair_generation::create_generate_key_pair_request(
      kKeyObjectsRoundTripSession, core::KeyType::Ec,
      {Attribute::ObjectClass(core::ObjectClass::PublicKey), Attribute::KeyType(core::KeyType::Ec),
       Attribute::EcParams(params), Attribute::Token(true)},
      {},
      {Attribute::ObjectClass(core::ObjectClass::PrivateKey), Attribute::KeyType(core::KeyType::Ec),
       Attribute::Token(true)},
      {}, std::vector<std::uint16_t>{9});
  ASSERT_TRUE(request) << request.error().to_string();
  auto ec = wire::key_pair_generation::process_generate_key_pair_response(cluster_.exchange(0, *request));
  ASSERT_TRUE(ec) << ec.error().to_string();
  exported = wire::export_public_key::create_export_public_key_request(ec->second, kKeyObjectsRoundTripSession);
  ASSERT_TRUE(exported.has_value());
  auto ec_der = wire::export_public_key::process_export_public_key_response(cluster_.exchange(0, *exported));
  ASSERT_TRUE(ec_der.has_value());
  auto ec_key = oracle::from_public_der(*ec_der);
  ASSERT_TRUE(ec_key);
  const Bytes point = oracle::ec_point(ec_key.get());
  // The header of a DER OCTET STRING: tag 0x04, then length 0x41 = 65. That fits an uncompressed
  // P-256 point, which is one marker byte plus two 32-byte coordinates. A curve of another size
  // would need another length byte.
  Bytes der_point{0x04, 0x41};
  der_point.insert(der_point.end(), point.begin(), point.end());
  auto ec_attributes = read_all(0, ec->second);
  EXPECT_TRUE(contains(ec_attributes, ReadAttribute::EcParams(params)));
  EXPECT_TRUE(contains(ec_attributes, ReadAttribute::EcPoint(der_point)))
      << "the point of the modulus slot, DER-encoded by the parser";

  auto info = wire::key_info::create_request(kKeyObjectsRoundTripSession, ec->first);
  ASSERT_TRUE(info.has_value());
  auto details = wire::key_info::process_response(cluster_.exchange(0, *info));
  ASSERT_TRUE(details) << details.error().to_string();
  EXPECT_EQ(details->other_user_ids, std::vector<std::uint16_t>{9}) << "shared at generation";
  EXPECT_EQ(details->u32_values.at(0), 3u) << "the key's class: a private key";
}

TEST_F(KeyObjects, ShareTombstoneAndDelete) {
  const auto handle = generate_aes(0, "life");
  auto share =
      wire::share_key::create_request(kKeyObjectsRoundTripSession, handle, {5, 6}, wire::share_key::ShareAction::Share);
  ASSERT_TRUE(share.has_value());
  EXPECT_TRUE(wire::share_key::process_response(cluster_.exchange(0, *share)));
  auto unshare =
      wire::share_key::create_request(kKeyObjectsRoundTripSession, handle, {5}, wire::share_key::ShareAction::Unshare);
  ASSERT_TRUE(unshare.has_value());
  EXPECT_TRUE(wire::share_key::process_response(cluster_.exchange(0, *unshare)));
  // Asked after both changes: sharing with {5, 6} and then unsharing {5} must leave {6}, which
  // shows that unsharing removes the named user and keeps the rest.
  auto info = wire::key_info::create_request(kKeyObjectsRoundTripSession, handle);
  ASSERT_TRUE(info.has_value());
  auto details = wire::key_info::process_response(cluster_.exchange(0, *info));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->first_user_id, 1);
  EXPECT_EQ(details->other_user_ids, std::vector<std::uint16_t>{6});

  auto tombstone = wire::tombstone_object::create_tombstone_object_request(kKeyObjectsRoundTripSession, handle);
  ASSERT_TRUE(tombstone.has_value());
  EXPECT_TRUE(wire::tombstone_object::process_tombstone_object_response(cluster_.exchange(0, *tombstone)));
  EXPECT_TRUE(find_by_handle(0, handle).empty()) << "a tombstoned key is no longer found";

  // The delete must still succeed on the tombstoned key: the tombstone hides it from searches but
  // leaves the object in place.
  auto deletion = wire::delete_object::create_delete_object_request(kKeyObjectsRoundTripSession, handle);
  ASSERT_TRUE(deletion.has_value());
  EXPECT_TRUE(wire::delete_object::get_delete_object_response(cluster_.exchange(0, *deletion)));
  auto gone = read(0, handle, Attribute::Label(""));
  ASSERT_FALSE(gone);
  // Sends the same request a second time. Deleting is not idempotent: the second attempt is
  // answered with InvalidObject, which a caller that retries has to expect.
  auto again = wire::delete_object::get_delete_object_response(cluster_.exchange(0, *deletion));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), wire::FirmwareErrorKind::InvalidObject);
}

TEST_F(KeyObjects, MaskedObjectsReplicateWithinTheCluster) {
  const auto original = generate_aes(0, "replicated");
  auto extract =
      wire::object_extraction::create_extract_masked_object_request(kKeyObjectsRoundTripSession, original, false);
  ASSERT_TRUE(extract.has_value());
  auto masked = wire::object_extraction::process_hsm_response_to_extract_masked_object(cluster_.exchange(0, *extract));
  ASSERT_TRUE(masked) << masked.error().to_string();

  // Built with handle 0 and without force, so the test does not know in advance which handle the
  // copy gets on HSM 1. It therefore searches by label next and requires a single match before
  // using front().
  auto insert =
      wire::insert_masked_object::create_insert_masked_object_request(kKeyObjectsRoundTripSession, 0, *masked, false);
  ASSERT_TRUE(insert) << insert.error().to_string();
  auto reply = cluster_.exchange(1, *insert);
  ASSERT_TRUE(wire::insert_masked_object::process_hsm_response_to_insert_masked_object(reply));
  auto search = wire::find_objects::create_find_objects_from_index_request(
      kKeyObjectsRoundTripSession, 0, {Attribute::Label("replicated")}, {}, std::nullopt);
  ASSERT_TRUE(search);
  const auto copy = wire::find_objects::process_find_objects_response(cluster_.exchange(1, search->first), 1100);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->size(), 1u);
  EXPECT_EQ(key_hash(1, copy->front()), key_hash(0, original)) << "the same key on both HSMs";
  // Rules out the case where both reads failed and the comparison above matched two empty vectors.
  EXPECT_EQ(key_hash(0, original).size(), 32u);

  // With force set, the object must be found under the handle given in the request, here 0x20444.
  auto forced = wire::insert_masked_object::create_insert_masked_object_request(kKeyObjectsRoundTripSession, 0x20444,
                                                                                *masked, true);
  ASSERT_TRUE(forced.has_value());
  EXPECT_TRUE(wire::insert_masked_object::process_hsm_response_to_insert_masked_object(cluster_.exchange(1, *forced)));
  EXPECT_EQ(find_by_handle(1, 0x20444), std::vector<std::uint64_t>{0x20444});

  // Works on a copy, because the intact blob has to stay usable. Flipping one bit must be enough
  // for the HSM to refuse the object.
  Bytes tampered = *masked;
  tampered[20] ^= 1;
  auto bad = wire::insert_masked_object::create_insert_masked_object_request_without_force_insert(
      kKeyObjectsRoundTripSession, 0, tampered);
  std::vector<wire::insert_masked_object::InsertOutcome> outcomes;
  ASSERT_TRUE(bad.has_value());
  outcomes.emplace_back(cluster_.exchange(0, *bad));
  // Repeats the earlier valid insert on HSM 1, which already holds the key. The fold returns the
  // failures, so a result of 1 also means that this repeat does not count as an error.
  outcomes.emplace_back(cluster_.exchange(1, *insert));
  auto errors = wire::insert_masked_object::fold_insert_masked_object_responses(std::move(outcomes));
  EXPECT_EQ(errors.size(), 1u) << "only the tampered object is refused";

  // Here the last argument is true, where the key extractions pass false. The client must still
  // build the request; the failure is expected from the HSM's reply.
  auto user = wire::object_extraction::create_extract_masked_object_request(kKeyObjectsRoundTripSession, 1, true);
  ASSERT_TRUE(user.has_value());
  EXPECT_FALSE(wire::object_extraction::process_hsm_response_to_extract_masked_object(cluster_.exchange(0, *user)));
}

TEST_F(KeyObjects, KeyCacheAndMitigationMessages) {
  const std::vector<std::uint32_t> nodes{1, 2};
  auto addition = wire::server_key_cache::create_request_for_addition_with_mgmt_opcode(
      0x101, nodes, wire::server_key_cache::ManagementOperation::Unwrap);
  auto tombstone = wire::server_key_cache::create_request_for_tombstone(0x101, nodes);
  ASSERT_TRUE(addition.has_value());
  EXPECT_TRUE(cluster_.deliver(0, *addition)) << "the key cache confirms a record";
  ASSERT_TRUE(tombstone.has_value());
  EXPECT_TRUE(cluster_.deliver(0, *tombstone));
  // No confirmation is expected for this message, so false does not mean that it was lost: the
  // counter checked below must have gone up to 1.
  EXPECT_FALSE(cluster_.deliver(0, wire::server_key_cache::create_request_for_key_op_done()));
  // ASSERT inside the lambda leaves just the lambda, so the mitigation checks further down run
  // even if it fails. The size check protects the two index accesses after it. Three messages were
  // delivered but two records are expected, in order of arrival: the addition, then the tombstone.
  cluster_.device(0).with_state([&](simulator::DeviceState& state) {
    const auto& store = simulator::objects::store_of(state);
    ASSERT_EQ(store.key_cache.size(), 2u);
    EXPECT_EQ(store.key_cache[0].msg_type, 4);
    EXPECT_EQ(store.key_cache[0].opcode, 226);
    EXPECT_EQ(store.key_cache[0].key_handle, 0x101u);
    EXPECT_EQ(store.key_cache[0].nodes, nodes);
    EXPECT_EQ(store.key_cache[0].operation, 1);
    EXPECT_EQ(store.key_cache[1].msg_type, 7);
    EXPECT_EQ(store.key_cache[1].operation, 2);
    EXPECT_EQ(store.key_operations_done, 1u);
  });

  using wire::persistent_key_mitigation::PersistentKeyMitigation;
  // The eight bytes of this handle all differ, so a wrong byte order shows at once: reversed, it
  // would read 0x0102030405060708.
  auto answer = cluster_.exchange(0, PersistentKeyMitigation::create_request(0x0807060504030201));
  EXPECT_EQ(answer.header().msg_type, 108) << "the answer comes out of band";
  EXPECT_EQ(PersistentKeyMitigation::read_key_handle_from_response(answer.payload()).value(), 0x0807060504030201u);
  EXPECT_TRUE(PersistentKeyMitigation::process_response(answer));
}

// Repeats the generate, extract and insert path over real TLS connections, without the fixture. It
// checks that the second HSM accepts the object; the comparison of key hashes is left to the
// in-process test.
TEST(KeyObjectsOverTls, ReplicationBetweenTwoSimulatedHsms) {
  // Declared first, so that it goes last, after the simulator that writes in it.
  const quillon::testing::TempDir dir("quillon-keys");
  simulator::SimulatorOptions options;
  options.hsm_count = 2;
  options.files_dir = dir.path();
  options.trace_name = quillon::testing::current_test_name();
  auto sim = simulator::Simulator::start(options);
  ASSERT_TRUE(sim) << sim.error();
  const auto& files = (*sim)->files();
  // The client's identity comes from files that belong to the running simulator, so it has to be
  // started before these paths can be read.
  const simulator::testing::ClientConfig identity{files.hsm_ca.string(), files.client_cert.string(),
                                                  files.client_key.string()};
  // Opens a new connection for each request. The session number and the key handle therefore have
  // to stay valid from one connection to the next, as the extract uses a handle that was returned
  // on an earlier one.
  auto send = [&](std::size_t hsm, const wire::HsmRequestT& request) {
    auto client = simulator::testing::RawTlsClient::connect((*sim)->hsm(hsm).port(), identity);
    EXPECT_TRUE(client) << (client ? "" : client.error());
    EXPECT_TRUE(client.value().write(wire_bytes(request)));
    auto packet = client.value().read_packet();
    EXPECT_TRUE(packet);
    // The client hands over header and payload separately, while from_slice parses one continuous
    // packet, so the two are joined again with the header first.
    Bytes bytes(packet.value().header.begin(), packet.value().header.end());
    bytes.insert(bytes.end(), packet.value().payload.begin(), packet.value().payload.end());
    return wire::HsmResponse::from_slice(bytes).value();
  };
  auto generate = wire::symmetric_key_generation::create_generate_symmetric_key_pkcs_request(
      kKeyObjectsRoundTripSession, aes_template("over tls"), {}, std::nullopt);
  ASSERT_TRUE(generate.has_value());
  auto handle = wire::symmetric_key_generation::process_generate_symmetric_key_response(send(0, *generate));
  ASSERT_TRUE(handle);
  auto extract =
      wire::object_extraction::create_extract_masked_object_request(kKeyObjectsRoundTripSession, *handle, false);
  ASSERT_TRUE(extract.has_value());
  auto masked = wire::object_extraction::process_hsm_response_to_extract_masked_object(send(0, *extract));
  ASSERT_TRUE(masked);
  auto insert =
      wire::insert_masked_object::create_insert_masked_object_request(kKeyObjectsRoundTripSession, 0, *masked, false);
  ASSERT_TRUE(insert.has_value());
  EXPECT_TRUE(wire::insert_masked_object::process_hsm_response_to_insert_masked_object(send(1, *insert)))
      << "the HSMs of one simulator share their masking key";
}

}  // namespace
}  // namespace quillon::integration
