// The session's ECDSA signing, HMAC, CMAC, digest and random operations
// against three simulated HSMs, with the results checked by OpenSSL.

#include "provider/keys/hsm_key.hpp"
#include "simulator/objects/crypto.hpp"
#include "tests/common/pattern.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/message_stream_runs.hpp"
#include "tests/provider/operations_host.hpp"
#include "wire/firmware_error.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The private and public objects sit under different handles, so a test can hold both on the same
// HSM at once. Signing tests use the first by default and verification tests the second.
constexpr std::uint64_t kSigningOpsKeyHandle = 0x4321;
constexpr std::uint64_t kPublicHandle = 0x4322;
// These opcodes serve two purposes: counting the requests an HSM has received and choosing which
// request a planted refusal hits. The set-up key probe goes out under the same opcode as the real
// operation, so a count for signing or verifying includes the probe.
constexpr std::uint16_t kEcdsaVerifyOpcode = 0x701E;
constexpr std::uint16_t kEcdsaOpcode = 0x601E;
constexpr std::uint16_t kMacOpcode = 0x607;
constexpr std::uint16_t kSigningOpsRandomOpcode = 5;

// Owns the OpenSSL key parsed from a DER public key and frees it at the end of the scope. Copying
// is deleted because two owners would free the same pointer twice. If the DER doesn't parse, `key`
// is null, which EVP_PKEY_free accepts.
struct EvpKey {
  EVP_PKEY* key = nullptr;
  explicit EvpKey(const Bytes& spki) {
    // d2i_PUBKEY moves the pointer it is given past the bytes it has read, so it gets a local copy
    // rather than the vector's own pointer.
    const unsigned char* p = spki.data();
    key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  }
  ~EvpKey() { EVP_PKEY_free(key); }
  EvpKey(const EvpKey&) = delete;
  EvpKey& operator=(const EvpKey&) = delete;
};

// 0x04 || X || Y of a public key (DER).
Bytes uncompressed_point(const Bytes& spki) {
  EvpKey key(spki);
  // The buffer is larger than any point used here needs: the biggest, on P-521, takes 1 + 2 * 66 =
  // 133 bytes. OpenSSL reports the real length, and the vector is cut to it afterwards.
  Bytes out(256);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key.key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) != 1) {
    return {};
  }
  out.resize(length);
  return out;
}

// Checks a DER signature against a digest that is already computed. No hash is set on the context,
// so OpenSSL takes the given bytes as the digest itself; passing a message here would test the
// wrong thing.
bool verify_digest_signature(const Bytes& spki, const Bytes& digest, const Bytes& der) {
  EvpKey key(spki);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.key, nullptr);
  // OpenSSL answers 1 for success and zero or a negative value for the kinds of failure, so both
  // calls are compared with 1 instead of being read as booleans. A failed init skips the
  // verification.
  const bool ok = EVP_PKEY_verify_init(context) == 1 &&
                  EVP_PKEY_verify(context, der.data(), der.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  return ok;
}

// Turns the two fixed-width numbers the provider returns into the DER form that OpenSSL verifies.
// Leading zero bytes vanish in the conversion to BIGNUM, so padded and unpadded inputs give the
// same DER.
Bytes der_from_r_and_s(const Bytes& r, const Bytes& s) {
  ECDSA_SIG* signature = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both BIGNUMs. They must not be freed separately;
  // ECDSA_SIG_free releases them with the signature.
  ECDSA_SIG_set0(signature, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  // Because `der` starts as null, i2d_ECDSA_SIG allocates the output itself, and that buffer has
  // to go back through OPENSSL_free once it has been copied.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(signature, &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  ECDSA_SIG_free(signature);
  return out;
}

// Computes the reference digest in one call. The buffer has room for the longest digest OpenSSL
// knows and is then cut to the length actually written, for example 32 bytes for SHA-256.
Bytes openssl_digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

Bytes openssl_hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  out.resize(length);
  return out;
}

// Computes the reference CMAC that the HSM's answer is compared with. The cipher name fixes AES
// with a 256-bit key, so the key passed in must be 32 bytes long; the result is one AES block, 16
// bytes.
Bytes openssl_cmac(const Bytes& key, const Bytes& data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
  // The parameter constructor takes a non-const `char*`, hence a local array and not a string
  // literal. The size 0 passed with it makes OpenSSL measure the string, and the array must live
  // until EVP_MAC_init has read the parameters.
  char cipher[] = "AES-256-CBC";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
  Bytes out(16);
  std::size_t length = 0;
  EVP_MAC_init(context, key.data(), key.size(), params);
  EVP_MAC_update(context, data.data(), data.size());
  EVP_MAC_final(context, out.data(), &length, out.size());
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  out.resize(length);
  return out;
}

using ::quillon::testing::pattern;
using ::quillon::testing::send_all_and_collect;

// Works for every stream error type that has a nested `Data` alternative, so the signing, MAC and
// calculator checks can share it. An error of another kind gives a null pointer and therefore
// false, not a crash.
template <class E>
bool is_data_len_range(const E& error) {
  const auto* data = error.template get_if<typename E::Data>();
  return data && data->error == core::CommonDataError(core::CommonDataError::DataLenRange);
}

// Gives each test a logged-in read-write session over three simulated HSMs, together with helpers
// that store the same key on all of them, plant refusals and count requests. The usual order in a
// test is to store a key, get a handle object with `key_object`, open the streams, then send the
// input and look at the collected items, where the last one carries the result.
class SigningOpsTest : public KeyStoreTest {
 protected:
  // The base set-up has to run first, because the host is built from its `pool` and `replaying`
  // members. The login comes last, and its fatal assertion keeps the test body from running
  // without a logged-in session.
  void SetUp() override {
    KeyStoreTest::SetUp();
    ops_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying);
    ops = TavrinSession::create(ops_host, ProviderSessionId{9}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
  }

  // The same key object, under one handle, on all three HSMs.
  void put_everywhere(const objects::KeyObject& key) {
    // A request may be served by any of the three HSMs, so the key has to exist on all of them
    // under the same handle. Storing a key on just one would make results depend on which HSM is
    // picked.
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kSigningOpsKeyHandle, key);
  }

  // An EC private key on curve `nid`; returns its public key (DER).
  Bytes put_ec_key(int nid, bool may_sign = true) {
    // Generates a new key at each call and stores it under the same handle, so calling it again in
    // a loop puts the new key in place of the old one. The returned public key belongs to the
    // latest call only; a signature made afterwards does not verify under an earlier one.
    auto pair = simulator::objects::crypto::generate_ec(nid);
    objects::KeyObject key;
    key.object_class = objects::kPrivateKey;
    key.key_type = objects::kEc;
    key.material = pair.private_key;
    // For EC keys this slot holds the OpenSSL curve number, not a size in bits. The 64-byte
    // signature length expected for P-256 and the 132 bytes for P-521 depend on the right curve
    // being stored here.
    key.attributes[objects::type::kModulusBits] = objects::Value::of_number(static_cast<std::uint64_t>(nid));
    // Passing `may_sign` as false is how tests obtain a key that exists and can be looked up but
    // is refused for use, which shows up as KeyFunctionNotPermitted.
    key.attributes[objects::type::kSign] = objects::Value::of_flag(may_sign);
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    put_everywhere(key);
    return pair.public_key;
  }

  // A secret key that may sign and verify MACs.
  Bytes put_secret_key(std::uint32_t key_type, bool may_sign = true) {
    // Starts from an AES key and relabels it, so a generic secret for HMAC has the same kind of
    // material as an AES key for CMAC. The material is returned so that a test can compute the
    // expected MAC with OpenSSL.
    objects::KeyObject key = aes_key("mac");
    // The type is recorded twice, in the field and in the attribute below. Both have to change
    // together, or the object would describe itself as two kinds of key.
    key.key_type = key_type;
    key.attributes[objects::type::kKeyType] = objects::Value::of_number(key_type);
    key.attributes[objects::type::kSign] = objects::Value::of_flag(may_sign);
    key.attributes[objects::type::kVerify] = objects::Value::of_flag(true);
    Bytes material = key.material;
    put_everywhere(key);
    return material;
  }

  // Looks the handle up through the connection to the first HSM and wraps the result, making a new
  // object on each call. The key must therefore be stored before this runs.
  HsmKey key_object(std::uint64_t handle = kSigningOpsKeyHandle) {
    return HsmKey(runtime.run(create_persistent_hsm_key(handle, connection_of(0), std::nullopt)));
  }

  // An EC key pair on curve `nid`: the private key under the usual handle,
  // the public key (allowed to verify unless told not to) under
  // `kPublicHandle`, on every HSM. Returns the private key's PKCS#8.
  Bytes put_ec_pair(int nid, bool may_verify = true) {
    // Only the public object is stored in the HSMs here. The private key goes back to the caller,
    // who signs with it outside the HSMs through `ssl_signature`; a test that also needs a private
    // object under the signing handle stores one with `put_ec_key`.
    auto pair = simulator::objects::crypto::generate_ec(nid);
    objects::KeyObject key;
    key.object_class = objects::kPublicKey;
    key.key_type = objects::kEc;
    key.material = pair.public_key;
    key.attributes[objects::type::kClass] = objects::Value::of_number(objects::kPublicKey);
    key.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kEc);
    key.attributes[objects::type::kModulusBits] = objects::Value::of_number(static_cast<std::uint64_t>(nid));
    // The point travels in the modulus slot, as the HSM stores it.
    key.attributes[objects::type::kModulus] = objects::Value::of_bytes(uncompressed_point(pair.public_key));
    key.attributes[objects::type::kVerify] = objects::Value::of_flag(may_verify);
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kPublicHandle, key);
    return pair.private_key;
  }

  // Every HSM answers the next request of `opcode` with `status`, inside the
  // end-to-end channel.
  void refuse_on_every_hsm(std::uint16_t opcode, std::uint32_t status) {
    // The refusal is planted on all three because the test can't tell which one will get the
    // request. A single request uses up the refusal of one HSM and leaves the others waiting, so
    // `clear_refusals` has to follow before the next request of that opcode.
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(simulator::Match::command(opcode), status);
  }
  void clear_refusals() {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
  }

  // The counters keep growing during a test, so callers take the value before an operation and
  // compare the difference. Summing over the three HSMs makes the result independent of which one
  // served the request.
  std::size_t ecdsa_requests() {
    return requests(0, kEcdsaOpcode) + requests(1, kEcdsaOpcode) + requests(2, kEcdsaOpcode);
  }

  using SignItems = std::vector<
      std::expected<core::SignStatus<core::BoxedEcdsaSignature>, core::ecdsa::sign_verify::EcdsaSignStreamError>>;
  // Signs a ready digest given in pieces and returns one item per piece plus a final one holding
  // the signature or the error. With no pieces there is just the final item. If the set-up fails,
  // the test is marked as failed and the list is empty, so callers check its size before indexing.
  SignItems sign_no_digest(std::vector<Bytes> chunks) {
    auto streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
    EXPECT_TRUE(streams);
    if (!streams) return {};
    return runtime.run(send_all_and_collect(std::move(*streams), std::move(chunks)));
  }

  // Takes the signature out of the last item and encodes it as DER. The list must not be empty,
  // and it is passed by non-const reference because the signature is moved from: a second call on
  // the same list would find it used up. A last item that is an error or incomplete gives an empty
  // vector.
  static Bytes der_of(SignItems& items) {
    auto& last = items.back();
    EXPECT_TRUE(last.has_value());
    if (!last || !last->is_complete()) return {};
    auto* signature = last->signature();
    auto der = std::move(***signature).into_concatenated_der_encoded_byte_array();
    EXPECT_TRUE(der);
    return der ? *der : Bytes{};
  }

  // Kept beside the session because tests change its options and features while the session is
  // open; the operations set up afterwards follow the new values.
  std::shared_ptr<OperationsHost> ops_host;
  std::shared_ptr<TavrinSession> ops;
};

// --- ECDSA signing ---------------------------------------------------------------

TEST_F(SigningOpsTest, SignsAChunkedDigestThatOpenSslVerifiesAndAnnouncesItsLength) {
  const Bytes public_key = put_ec_key(NID_X9_62_prime256v1);
  const Bytes digest = openssl_digest(EVP_sha256(), pattern(100));
  auto streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
  ASSERT_TRUE(streams);
  // The calculator has to be asked before the streams are moved into `send_all_and_collect` below.
  // A chunk that isn't the last yields no output, so its expected length is 0; the last one yields
  // r and s of 32 bytes each, which makes 64 on P-256.
  auto not_final = runtime.run(streams->calculator->get_expected_output_length(32, false));
  auto final_length = runtime.run(streams->calculator->get_expected_output_length(32, true));
  ASSERT_TRUE(not_final && final_length);
  EXPECT_EQ(*not_final, 0u);
  EXPECT_EQ(*final_length, 64u);

  auto items = runtime.run(send_all_and_collect(
      std::move(*streams),
      std::vector<Bytes>{Bytes(digest.begin(), digest.begin() + 10), Bytes(digest.begin() + 10, digest.end())}));
  // Two chunks give two progress items, and the third item appears once the input is closed. The
  // digest is split 10 + 22, so a signature that verifies also shows that the pieces were joined
  // in order.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0] && !items[0]->is_complete());
  EXPECT_TRUE(items[1] && !items[1]->is_complete());
  ASSERT_TRUE(items[2] && items[2]->is_complete());
  auto [r, s] = std::move(***items[2]->signature()).into_r_and_s();
  EXPECT_EQ(r.size(), 32u);
  EXPECT_EQ(s.size(), 32u);
  EXPECT_TRUE(verify_digest_signature(public_key, digest, der_from_r_and_s(r, s)));
}

TEST_F(SigningOpsTest, SignsTheSoftwareDigestOfTheMessageOnEveryCurveAndDigest) {
  struct Row {
    int nid;
    core::DigestMechanism mechanism;
    const EVP_MD* md;
  };
  // The last row pairs a 64-byte digest with a 256-bit curve. ECDSA uses just the leftmost bits
  // that fit the curve order, on both the signing and the verifying side, so the signature still
  // verifies. The P-521 row is the opposite case, with a digest shorter than the order.
  const Row rows[] = {
      {NID_X9_62_prime256v1, core::DigestMechanism::DigestSha256, EVP_sha256()},
      {NID_secp384r1, core::DigestMechanism::DigestSha384, EVP_sha384()},
      {NID_secp521r1, core::DigestMechanism::DigestSha512, EVP_sha512()},
      {NID_secp256k1, core::DigestMechanism::DigestSha512, EVP_sha512()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(OBJ_nid2sn(row.nid));
    const Bytes public_key = put_ec_key(row.nid);
    // The curve number, cut to its low byte, varies the message from row to row, so a result left
    // over from an earlier curve could not pass for the current one.
    const Bytes message = pattern(5000, static_cast<std::uint8_t>(row.nid));
    auto streams = runtime.run(ops->ecdsa_sign_with_digest(key_object(), row.mechanism, std::nullopt));
    ASSERT_TRUE(streams);
    // The message goes in as 1234 bytes, 3766 bytes and an empty chunk. The empty chunk still gets
    // an answer of its own, which is why four items are expected, and it must not change the
    // digest.
    auto items = runtime.run(send_all_and_collect(
        std::move(*streams), std::vector<Bytes>{Bytes(message.begin(), message.begin() + 1234),
                                                Bytes(message.begin() + 1234, message.end()), Bytes{}}));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(verify_digest_signature(public_key, openssl_digest(row.md, message), der_of(items)));
  }
}

TEST_F(SigningOpsTest, GathersAtMostSixtyFourDigestBytesAndTheCalculatorAppliesTheSameRule) {
  put_ec_key(NID_secp521r1);
  // 60 + 5 is refused and dropped; 60 + 4 fills the limit exactly.
  auto streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
  ASSERT_TRUE(streams);
  auto [input, output] = std::move(*streams).streams();
  // The calculator is tested on a second pair of streams, because the first pair has already been
  // taken apart and keeps its own count of pending bytes. What is sent to one does not count
  // against the other.
  auto calculator_streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
  ASSERT_TRUE(calculator_streams);
  auto& calculator = *calculator_streams->calculator;
  calculator_streams->input.send(pattern(60));
  // Waiting for the answer to the 60 bytes makes sure they have been counted before the calculator
  // is asked; without it, the questions below could be answered against an empty buffer.
  auto first = runtime.run(calculator_streams->output.recv());
  ASSERT_TRUE(first && *first);
  struct Row {
    std::size_t more;
    bool accepted;
  };
  // With 60 bytes pending, 4 more reach exactly 64 and 5 more pass it. SIZE_MAX covers overflow:
  // 60 + SIZE_MAX wraps round to 59, so a plain sum compared with 64 would accept it.
  for (const Row& row : {Row{4, true}, Row{5, false}, Row{SIZE_MAX, false}}) {
    auto answer = runtime.run(calculator.get_expected_output_length(row.more, true));
    EXPECT_EQ(answer.has_value(), row.accepted) << row.more;
    if (answer) {
      // P-521 numbers take 66 bytes, since 521 bits don't fit in 65, and r and s together make
      // 132. The length follows from the curve and not from how much digest was given.
      EXPECT_EQ(*answer, 132u);
    } else {
      EXPECT_TRUE(is_data_len_range(answer.error()));
    }
  }

  const Bytes digest = pattern(64);
  // The 5-byte piece in the middle would make 65 and is refused. Because it is dropped whole, the
  // 4 bytes after it still fit, and the signature is made over the original 64.
  std::vector<Bytes> chunks{Bytes(digest.begin(), digest.begin() + 60), pattern(5),
                            Bytes(digest.begin() + 60, digest.end())};
  for (auto& chunk : chunks) input.send(std::move(chunk));
  input.close();
  std::vector<
      std::expected<core::SignStatus<core::BoxedEcdsaSignature>, core::ecdsa::sign_verify::EcdsaSignStreamError>>
      items;
  // The output ends when `recv` returns nothing, which happens after the input has been closed and
  // the final item delivered. The error in the middle does not end it: three answers and one final
  // item are expected.
  for (;;) {
    auto next = runtime.run(output.recv());
    if (!next) break;
    items.push_back(std::move(*next));
  }
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0]);
  ASSERT_FALSE(items[1]);
  EXPECT_TRUE(is_data_len_range(items[1].error()));
  EXPECT_TRUE(items[2]);
  ASSERT_TRUE(items[3]) << items[3].error().to_string();
  EXPECT_TRUE(items[3]->is_complete());
}

TEST_F(SigningOpsTest, ADigestWeakerThanTheKeyIsSignedOnlyWhenWeakDigestsAreAllowedAndNeverWhenEmpty) {
  const Bytes public_key = put_ec_key(NID_X9_62_prime256v1);
  const Bytes sha1 = openssl_digest(EVP_sha1(), pattern(10));

  const std::size_t before = ecdsa_requests();
  // SHA-1 gives 160 bits, which counts as a strength of 80, and P-256 has 128. The piece itself is
  // accepted, and the refusal comes in the final item, since the strength can be judged only when
  // the whole digest is there.
  auto refused = sign_no_digest({sha1});
  ASSERT_EQ(refused.size(), 2u);
  ASSERT_FALSE(refused[1]);
  EXPECT_TRUE(refused[1].error().is<core::ecdsa::sign_verify::EcdsaSignStreamError::Mechanism>());
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Digest security strength (80) is weaker than the key security "
                               "strength (128)."));
  EXPECT_EQ(ecdsa_requests() - before, 1u) << "only the key probe reaches an HSM";

  // The option is changed on the host of the open session and applies to the next operation; the
  // session does not have to be created again.
  ops_host->options.enable_ecdsa_with_weak_hash = true;
  auto allowed = sign_no_digest({sha1});
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_TRUE(verify_digest_signature(public_key, sha1, der_of(allowed)));

  // Weak digests are still allowed at this point, so the strength check no longer stands in the
  // way. An empty digest is refused all the same, now as a data length error and not as a
  // mechanism error.
  auto empty = sign_no_digest({});
  ASSERT_EQ(empty.size(), 1u);
  ASSERT_FALSE(empty[0]);
  EXPECT_TRUE(is_data_len_range(empty[0].error()));
}

TEST_F(SigningOpsTest, KeyRefusalsFailTheCallWhenProbedAtSetUpAndTheStreamOtherwise) {
  using E = core::ecdsa::sign_verify::OperationError;
  // A key of another provider is turned down while the call is being set up, whatever the options
  // say, so there is no stream to read an error from.
  auto foreign = runtime.run(ops->ecdsa_sign_with_no_digest(ForeignKey(), std::nullopt));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "Key type is not supported by this provider");

  put_ec_key(NID_X9_62_prime256v1, /*may_sign=*/false);
  const auto not_permitted = core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{});
  auto at_set_up = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
  ASSERT_FALSE(at_set_up);
  ASSERT_TRUE(at_set_up.error().is<E::KeyUsage>());
  EXPECT_EQ(at_set_up.error().get_if<E::KeyUsage>()->error.to_string(), not_permitted.to_string());

  // Without the check at set-up the call succeeds even though the key may not sign. The refusal
  // then surfaces later, both from the calculator and in the stream's final item, with the same
  // text as before.
  ops_host->options.validate_key_at_init = false;
  auto streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
  ASSERT_TRUE(streams);
  auto length = runtime.run(streams->calculator->get_expected_output_length(0, true));
  ASSERT_FALSE(length);
  EXPECT_EQ(length.error().to_string(), not_permitted.to_string());
  // The chunk has an item of its own at index 0; the key's refusal is the item after it. Code
  // reading the stream has to go on to the last item to learn that the signature failed.
  auto items = runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{pattern(32)}));
  ASSERT_EQ(items.size(), 2u);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().to_string(), not_permitted.to_string());
}

TEST_F(SigningOpsTest, AQuorumApprovalThatCannotBeApprovedFailsTheCallBeforeAnyHsmWork) {
  put_ec_key(NID_X9_62_prime256v1);
  // The count is taken after the key is stored and has to stay the same, so not even the key probe
  // may go out before the approval has been dealt with.
  const std::size_t before = ecdsa_requests();
  core::QuorumApproval approval{pattern(16), {}};
  auto streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), approval));
  ASSERT_FALSE(streams);
  EXPECT_TRUE(streams.error().is<core::ecdsa::sign_verify::OperationError::Provider>());
  EXPECT_EQ(ecdsa_requests(), before);
}

TEST_F(SigningOpsTest, AWholeDigestSignedWithoutTheStreamVerifiesAndFailsAsTheStreamDoes) {
  const Bytes public_key = put_ec_key(NID_X9_62_prime256v1);
  const Bytes digest = openssl_digest(EVP_sha256(), pattern(100));
  // The one-chunk call has two layers to check: the outer result says whether signing succeeded,
  // and the pointer inside it must not be null before it is dereferenced.
  auto whole = runtime.run(ops->ecdsa_sign_one_chunk(key_object(), digest));
  ASSERT_TRUE(whole);
  ASSERT_TRUE(*whole);
  auto [r, s] = std::move(**whole).into_r_and_s();
  EXPECT_EQ(r.size(), 32u);
  EXPECT_EQ(s.size(), 32u);
  EXPECT_TRUE(verify_digest_signature(public_key, digest, der_from_r_and_s(r, s)));

  // Each refusal is compared with what the streamed road gives for the same
  // input: the engine reports either road's failure with the same text.
  struct Row {
    const char* name;
    // Runs after the common reset, so a row can override the key, the options or the planted
    // refusals without affecting the rows that follow.
    std::function<void()> arrange;
    bool foreign;
    Bytes digest;
    std::size_t at_stage;  // 0: set-up, 1: the stream's error item
    std::string text;
    std::size_t ecdsa_requests;  // the probe included
  };
  const auto not_permitted = core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{});
  const auto too_long = core::CommonDataError(core::CommonDataError::DataLenRange);
  const auto weak = core::CommonMechanismError(core::CommonMechanismError::MechanismInvalid);
  const auto device = core::CommonDeviceError(core::CommonDeviceError::DeviceError);
  // The limit is 64 bytes, so 65 is the first length refused. An empty digest is reported here as
  // a weak mechanism and not as a bad length, because weak digests are not allowed in these rows
  // and the strength check decides first. A count of 1 means that only the probe was sent and no
  // signature request followed; a foreign key doesn't even get that far.
  const Row rows[] = {
      {"past the limit: refused before the signature request", [] {}, false, pattern(65), 1, too_long.to_string(), 1},
      {"no digest at all", [] {}, false, Bytes{}, 1, weak.to_string(), 1},
      {"a digest weaker than the key", [] {}, false, openssl_digest(EVP_sha1(), pattern(10)), 1, weak.to_string(), 1},
      {"key may not sign: the probe refuses at set-up", [this] { put_ec_key(NID_X9_62_prime256v1, false); }, false,
       digest, 0, not_permitted.to_string(), 1},
      {"a probe left to run alongside is refused by the HSM",
       [this] {
         ops_host->options.validate_key_at_init = false;
         refuse_on_every_hsm(kEcdsaOpcode, 152);
       },
       false, digest, 1, device.to_string(), 1},
      {"foreign key", [] {}, true, digest, 0, "Key type is not supported by this provider", 0},
  };
  // Reduces the streamed road to the same pair the table describes: 0 with the set-up error, or 1
  // with the first error item found. The value 2 stands for a signature that unexpectedly
  // succeeded, so it can't be equal to any row.
  auto streamed = [&](const Row& row) -> std::pair<std::size_t, std::string> {
    auto streams = row.foreign ? runtime.run(ops->ecdsa_sign_with_no_digest(ForeignKey(), std::nullopt))
                               : runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
    if (!streams) return {0, streams.error().to_string()};
    auto items = runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{row.digest}));
    for (const auto& item : items) {
      if (!item) return {1, item.error().to_string()};
    }
    return {2, "signed"};
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Restores the option, stores a new key that may sign and drops leftover refusals before
    // applying the row. It runs before each of the two roads, because the first one may have used
    // up a planted refusal and the two must start from the same state.
    auto arrange = [&] {
      ops_host->options.validate_key_at_init = true;
      put_ec_key(NID_X9_62_prime256v1);
      clear_refusals();
      row.arrange();
    };
    arrange();
    const std::size_t before = ecdsa_requests();
    auto signed_whole = row.foreign ? runtime.run(ops->ecdsa_sign_one_chunk(ForeignKey(), row.digest))
                                    : runtime.run(ops->ecdsa_sign_one_chunk(key_object(), row.digest));
    // Taken before the streamed road runs, so that it counts only what the one-chunk call sent.
    const std::size_t sent = ecdsa_requests() - before;
    ASSERT_FALSE(signed_whole);
    const std::string text = std::visit([](const auto& e) { return e.to_string(); }, signed_whole.error());
    // The error is a variant whose first alternative is the set-up error and whose second is the
    // stream's, so its index can be compared with `at_stage` directly.
    EXPECT_EQ(signed_whole.error().index(), row.at_stage);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(sent, row.ecdsa_requests);

    arrange();
    EXPECT_EQ(streamed(row), std::make_pair(row.at_stage, text));
  }
  clear_refusals();
}

// --- HMAC and CMAC ---------------------------------------------------------------

TEST_F(SigningOpsTest, HmacOfEveryHashMatchesOpenSsl) {
  const Bytes key = put_secret_key(objects::kGenericSecret);
  const Bytes message = pattern(3000);
  struct Row {
    std::uint8_t selector;
    const EVP_MD* md;
  };
  // The selector chooses the hash by number, from 0 for SHA-1 to 4 for SHA-512. The number after
  // the last one is tried below and has to be refused when the call is set up.
  for (const Row& row :
       {Row{0, EVP_sha1()}, Row{1, EVP_sha224()}, Row{2, EVP_sha256()}, Row{3, EVP_sha384()}, Row{4, EVP_sha512()}}) {
    SCOPED_TRACE(row.selector);
    auto streams = runtime.run(ops->hmac_sign(key_object(), row.selector));
    ASSERT_TRUE(streams);
    auto final_length = runtime.run(streams->calculator->get_expected_output_length(0, true));
    ASSERT_TRUE(final_length);
    // The length of an HMAC is that of its hash, so the calculator must give 20 for SHA-1 and 64
    // for SHA-512, without any input having been sent.
    EXPECT_EQ(*final_length, static_cast<std::size_t>(EVP_MD_get_size(row.md)));
    auto items = runtime.run(
        send_all_and_collect(std::move(*streams), std::vector<Bytes>{Bytes(message.begin(), message.begin() + 1000),
                                                                     Bytes(message.begin() + 1000, message.end())}));
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(items[2] && items[2]->is_complete());
    EXPECT_EQ(**items[2]->signature(), openssl_hmac(row.md, key, message));
  }
  auto unknown = runtime.run(ops->hmac_sign(key_object(), 5));
  EXPECT_FALSE(unknown);
}

TEST_F(SigningOpsTest, HmacVerifyComparesTheHsmsMacWithTheGivenOne) {
  const Bytes key = put_secret_key(objects::kGenericSecret);
  const Bytes message = pattern(500);
  const Bytes mac = openssl_hmac(EVP_sha256(), key, message);
  Bytes wrong = mac;
  // Flipping one bit keeps the length right, so the comparison itself has to find the difference
  // and not a length check.
  wrong[5] ^= 1;
  struct Row {
    Bytes mac;
    core::VerifyStatus status;
  };
  for (const Row& row : {Row{mac, core::VerifyStatus::Verified}, Row{wrong, core::VerifyStatus::NotVerified}}) {
    auto streams = runtime.run(ops->hmac_verify(key_object(), 2));
    ASSERT_TRUE(streams);
    // The MAC may come first, in pieces, between message chunks.
    std::vector<core::HmacVerifyInputData> items{
        core::HmacVerifyInputData::signature(Bytes(row.mac.begin(), row.mac.begin() + 7)),
        core::HmacVerifyInputData::data(Bytes(message.begin(), message.begin() + 200)),
        core::HmacVerifyInputData::signature(Bytes(row.mac.begin() + 7, row.mac.end())),
        core::HmacVerifyInputData::data(Bytes(message.begin() + 200, message.end()))};
    auto results = runtime.run(send_all_and_collect(std::move(*streams), std::move(items)));
    // Four inputs give four progress items and one verdict. The MAC arrives as 7 + 25 bytes mixed
    // with 200 + 300 bytes of message, so the two kinds have to be gathered separately. For HMAC a
    // mismatch is an ordinary result, NotVerified, and not an error.
    ASSERT_EQ(results.size(), 5u);
    ASSERT_TRUE(results[4]);
    EXPECT_EQ(results[4].value(), row.status);
  }
}

TEST_F(SigningOpsTest, CmacSignMatchesOpenSslAndVerifyIsTheHsmsVerdict) {
  const Bytes key = put_secret_key(objects::kAes);
  const Bytes message = pattern(777);
  const Bytes mac = openssl_cmac(key, message);

  auto sign = runtime.run(ops->cmac_sign(key_object()));
  ASSERT_TRUE(sign);
  // The result is 16 bytes, one AES block, whatever the length of the message; the 777 passed here
  // matters only for the limit on input.
  auto length = runtime.run(sign->calculator->get_expected_output_length(777, true));
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, 16u);
  auto signed_items = runtime.run(send_all_and_collect(std::move(*sign), std::vector<Bytes>{message}));
  ASSERT_EQ(signed_items.size(), 2u);
  ASSERT_TRUE(signed_items[1] && signed_items[1]->is_complete());
  EXPECT_EQ(**signed_items[1]->signature(), mac);

  Bytes wrong = mac;
  wrong[0] ^= 0x80;
  for (const Bytes& given : {mac, wrong}) {
    auto verify = runtime.run(ops->cmac_verify(key_object()));
    ASSERT_TRUE(verify);
    auto results = runtime.run(send_all_and_collect(
        std::move(*verify), std::vector<core::VerifyInputData>{core::VerifyInputData::data(message),
                                                               core::VerifyInputData::signature(given)}));
    ASSERT_EQ(results.size(), 3u);
    // Unlike the HMAC case above, a wrong CMAC ends the stream with an error, because the verdict
    // is the HSM's own. Code that handles both must not expect the same kind of answer from them.
    if (given == mac) {
      ASSERT_TRUE(results[2]);
      EXPECT_EQ(results[2].value(), core::VerifyStatus::Verified);
    } else {
      ASSERT_FALSE(results[2]);
      EXPECT_EQ(results[2].error().to_string(), "The supplied signature is invalid.");
    }
  }
}

TEST_F(SigningOpsTest, MacMessageLimitsHoldAtTheLimitAndRefuseOneByteMore) {
  put_secret_key(objects::kAes);
  struct Row {
    const char* name;
    std::size_t limit;
    // HMAC and CMAC set-up are different calls, so each row hides its own behind one signature and
    // turns the error into text. That lets a single loop test both limits.
    std::function<std::expected<std::size_t, std::string>(std::size_t)> calculate;
  };
  const Row rows[] = {
      {"hmac sha-256", 16288,
       [&](std::size_t n) -> std::expected<std::size_t, std::string> {
         auto streams = runtime.run(ops->hmac_sign(key_object(), 2));
         // A new stream is opened for each question, so nothing is pending and the number asked
         // about is compared with the whole limit. If the set-up had failed, `value()` would throw
         // and fail the test.
         auto answer = runtime.run(streams.value().calculator->get_expected_output_length(n, false));
         if (!answer) return std::unexpected(answer.error().to_string());
         return *answer;
       }},
      {"cmac", 16000,
       [&](std::size_t n) -> std::expected<std::size_t, std::string> {
         auto streams = runtime.run(ops->cmac_sign(key_object()));
         auto answer = runtime.run(streams.value().calculator->get_expected_output_length(n, false));
         if (!answer) return std::unexpected(answer.error().to_string());
         return *answer;
       }},
  };
  const std::string bad_length = "The input data to a cryptographic operation has a bad length.";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The limit itself passes and one byte more fails, for example 16000 and 16001 for CMAC.
    // Testing both sides catches a comparison that is off by one.
    EXPECT_TRUE(row.calculate(row.limit));
    auto over = row.calculate(row.limit + 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), bad_length);
  }

  // The stream refuses the chunk that passes the limit and keeps the rest.
  const Bytes key = put_secret_key(objects::kAes);
  const Bytes message = pattern(16000);
  auto streams = runtime.run(ops->cmac_sign(key_object()));
  ASSERT_TRUE(streams);
  // After 15999 bytes, the 2-byte chunk would make 16001 and is refused, while the single byte
  // after it makes exactly 16000. The MAC equals OpenSSL's over the original message, so nothing
  // of the refused chunk was kept.
  auto items = runtime.run(send_all_and_collect(
      std::move(*streams),
      std::vector<Bytes>{Bytes(message.begin(), message.end() - 1), pattern(2), Bytes{message.back()}}));
  ASSERT_EQ(items.size(), 4u);
  ASSERT_FALSE(items[1]);
  EXPECT_TRUE(is_data_len_range(items[1].error()));
  ASSERT_TRUE(items[3] && items[3]->is_complete());
  EXPECT_EQ(**items[3]->signature(), openssl_cmac(key, message));
}

TEST_F(SigningOpsTest, TheCmacKeyProbeRunsOnlyWhenKeysAreValidatedAtSetUp) {
  // A key that may not sign makes the probe visible: when it runs, the set-up fails.
  put_secret_key(objects::kAes, /*may_sign=*/false);
  auto probed = runtime.run(ops->cmac_sign(key_object()));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().to_string(),
            core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{}).to_string());

  ops_host->options.validate_key_at_init = false;
  const std::size_t before = requests(0, kMacOpcode);
  auto unprobed = runtime.run(ops->cmac_sign(key_object()));
  // The same key now passes the set-up, and the MAC request count has not moved, so the permission
  // has not been tested yet. Opening the streams successfully says nothing about whether the key
  // may be used.
  ASSERT_TRUE(unprobed);
  EXPECT_EQ(requests(0, kMacOpcode), before);
}

// --- digest and random -----------------------------------------------------------

TEST_F(SigningOpsTest, DigestsNeedALoginAndMatchOpenSsl) {
  // A second host over the same pool but with an empty login record, so its session counts as not
  // logged in while the fixture's session stays logged in.
  auto fresh = std::make_shared<OperationsHost>(pool, std::make_shared<LastLoginRecord>(), replaying);
  auto anonymous = TavrinSession::create(fresh, ProviderSessionId{10}, core::SessionType::ReadWrite);
  auto refused = runtime.run(anonymous->create_digest(core::DigestMechanism::DigestSha256));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::digest::DigestError::UserNotLoggedIn>());

  const Bytes message = pattern(300);
  auto streams = runtime.run(ops->create_digest(core::DigestMechanism::DigestSha384));
  ASSERT_TRUE(streams);
  streams->input.send(Bytes(message.begin(), message.begin() + 100));
  streams->input.send(Bytes(message.begin() + 100, message.end()));
  streams->input.close();
  // Progress items succeed but hold no digest. Only an item with a value sets this, so the
  // assertion after the loop also catches a stream that ends without ever giving a result.
  std::optional<Bytes> digest;
  for (;;) {
    auto next = runtime.run(streams->output.recv());
    if (!next) break;
    ASSERT_TRUE(*next);
    if (**next) digest = ***next;
  }
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, openssl_digest(EVP_sha384(), message));
}

TEST_F(SigningOpsTest, RandomBytesComeInOneRequestWithinTheLimit) {
  using E = core::generate_random::RandomGenerationError;
  auto requests_now = [&] {
    return requests(0, kSigningOpsRandomOpcode) + requests(1, kSigningOpsRandomOpcode) +
           requests(2, kSigningOpsRandomOpcode);
  };
  // Zero bytes is a valid request with an empty answer, and it must not cost a round trip to an
  // HSM.
  auto none = runtime.run(ops->generate_random(0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(requests_now(), 0u);

  // One byte past the maximum is refused before anything is sent, and the error tells the caller
  // the largest length allowed, 8856. The request is not split into several.
  auto too_many = runtime.run(ops->generate_random(8857));
  ASSERT_FALSE(too_many);
  ASSERT_TRUE(too_many.error().is<E::RequestedLengthTooLarge>());
  EXPECT_EQ(too_many.error().get_if<E::RequestedLengthTooLarge>()->maximum, 8856u);
  EXPECT_EQ(requests_now(), 0u);

  auto most = runtime.run(ops->generate_random(8856));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), 8856u);
  EXPECT_EQ(requests_now(), 1u);
  // Comparing with zeros shows that the buffer was really filled; 8856 random bytes that are all
  // zero can be ruled out in practice.
  EXPECT_NE(*most, Bytes(8856, 0));
}

// --- ECDSA verification ------------------------------------------------------------

using VerifyError = core::ecdsa::sign_verify::EcdsaVerifyStreamError;
using VerifyItems = std::vector<std::expected<core::VerifyStatus, VerifyError>>;
using In = core::VerifyInputData;

// Adds zeros in front up to the wanted length; 31 bytes padded to 32 get one. Input that is
// already long enough comes back unchanged, and the comparison also keeps the unsigned subtraction
// from wrapping round.
Bytes left_padded(const Bytes& bytes, std::size_t length) {
  Bytes out(length > bytes.size() ? length - bytes.size() : 0, 0);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// OpenSSL's signature over `digest`: DER and raw r || s of the prime length.
std::pair<Bytes, Bytes> ssl_signature(const Bytes& private_key, const Bytes& digest, std::size_t prime) {
  // The raw form has no separators and is split in the middle, so both halves must have the full
  // width of the curve's prime. A shorter r without padding would shift s and change both numbers.
  // With a prime of 48 bytes the result has 96.
  auto [r, s] = simulator::objects::crypto::ecdsa_sign(private_key, digest);
  Bytes raw = left_padded(r, prime);
  const Bytes padded_s = left_padded(s, prime);
  raw.insert(raw.end(), padded_s.begin(), padded_s.end());
  return {der_from_r_and_s(r, s), raw};
}

// Reduces the list to its last item, the one that carries the outcome. A status other than
// Verified becomes its own text, so a stream that stops at a progress item can't be taken for a
// verdict.
std::string signing_ops_verdict(const VerifyItems& items) {
  if (items.empty()) return "no items";
  const auto& last = items.back();
  if (!last) return last.error().to_string();
  return *last == core::VerifyStatus::Verified ? "Verified" : "not a verdict";
}

// Copies the bytes from `from` up to but not including `to`, so neighbouring pieces share a bound:
// 0 to 20 and 20 to 32 cover 32 bytes. The bounds are not checked and must lie within the input.
Bytes piece(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Adds the two roads of verification to the signing fixture. `on_hsm` chooses the road, `verify`
// runs one complete operation, and `verify_requests` shows whether an HSM took part.
class EcdsaVerifyTest : public SigningOpsTest {
 protected:
  // With a mechanism the data is a message to be hashed; without one it is the digest itself. The
  // set-up must succeed here, so tests that expect it to fail call the session directly.
  VerifyItems verify(std::vector<In> items, std::optional<core::DigestMechanism> mechanism = std::nullopt,
                     std::uint64_t handle = kPublicHandle) {
    auto streams = mechanism ? runtime.run(ops->ecdsa_verify_with_digest(key_object(handle), *mechanism))
                             : runtime.run(ops->ecdsa_verify_with_no_digest(key_object(handle)));
    EXPECT_TRUE(streams) << (streams ? std::string() : streams.error().to_string());
    if (!streams) return {};
    return runtime.run(send_all_and_collect(std::move(*streams), std::move(items)));
  }
  std::size_t verify_requests() {
    return requests(0, kEcdsaVerifyOpcode) + requests(1, kEcdsaVerifyOpcode) + requests(2, kEcdsaVerifyOpcode);
  }
  void on_hsm(bool yes) {
    // The set is emptied first, so that `false` really gives the software road whatever was there
    // before. The choice applies to operations set up afterwards.
    ops_host->features.clear();
    if (yes) ops_host->features.insert(core::Feature::EcdsaVerify);
  }
};

const std::string kInvalid = "The supplied signature is invalid.";
const std::string kBadSignatureLength = "Length of signature provided is invalid.";
const std::string kBadDataLength = "The input data to a cryptographic operation has a bad length.";

TEST_F(EcdsaVerifyTest, EachRoadGivesTheSameVerdictsForEveryFormAndOrderOfTheInput) {
  const Bytes private_key = put_ec_pair(NID_X9_62_prime256v1);
  const Bytes digest = pattern(32, 3);
  const auto [der, raw] = ssl_signature(private_key, digest, 32);
  const auto [other_der, other_raw] = ssl_signature(private_key, pattern(32, 4), 32);
  const Bytes long_digest = pattern(64, 5);
  const auto [long_der, long_raw] = ssl_signature(private_key, long_digest, 32);
  // With two bytes more the raw signature has 66 bytes: still an even length, so it can be split
  // in halves, but each would be wider than the 32 bytes of the curve. It therefore fails for a
  // different reason than the odd length of 63.
  Bytes too_long = raw;
  too_long.insert(too_long.end(), {1, 2});
  struct Case {
    const char* name;
    std::vector<In> items;
    std::string expected;
    bool reaches_hsm;
  };
  // A lambda and not a constant, because `verify` consumes the items of a case. Each road needs a
  // new copy of the table.
  auto cases = [&] {
    return std::vector<Case>{
        {"DER after the data", {In::data(digest), In::signature(der)}, "Verified", true},
        {"raw in pieces around the data",
         {In::signature(piece(raw, 0, 10)), In::data(piece(digest, 0, 20)), In::signature(piece(raw, 10, 64)),
          In::data(piece(digest, 20, 32))},
         "Verified",
         true},
        {"signature of other data", {In::data(digest), In::signature(other_der)}, kInvalid, true},
        {"odd raw length", {In::data(digest), In::signature(piece(raw, 0, 63))}, kBadSignatureLength, false},
        {"too long for the curve", {In::data(digest), In::signature(too_long)}, kBadSignatureLength, false},
        {"empty signature", {In::data(digest)}, kInvalid, false},
        {"64 bytes in two pieces, a third refused",
         {In::data(piece(long_digest, 0, 40)), In::data(piece(long_digest, 40, 64)), In::data(Bytes{1}),
          In::signature(long_raw)},
         "Verified",
         true},
    };
  };
  for (bool hsm_road : {false, true}) {
    on_hsm(hsm_road);
    for (auto& c : cases()) {
      // Read before the items are moved away on the next lines; afterwards the vector no longer
      // has its size.
      const std::size_t items = c.items.size();
      const std::size_t before = verify_requests();
      auto answer = verify(std::move(c.items));
      ASSERT_EQ(answer.size(), items + 1) << c.name;
      EXPECT_EQ(signing_ops_verdict(answer), c.expected) << c.name << (hsm_road ? " on the HSM" : " in software");
      // Goes over the items before the verdict. One case has a refused piece among them, so errors
      // are passed over and the accepted pieces must still report that the operation is in
      // progress.
      for (std::size_t i = 0; i + 1 < answer.size(); ++i) {
        if (answer[i]) {
          EXPECT_EQ(answer[i].value(), core::VerifyStatus::InProgress) << c.name;
        }
      }
      // On the HSM road the set-up probe is one request; the check another.
      const std::size_t expected_requests = hsm_road ? 1 + (c.reaches_hsm ? 1 : 0) : 0;
      // On the HSM road the probe always counts as one request, and signatures of a wrong or zero
      // length are turned down before the second. A good signature thus costs 2 requests and one
      // of 63 bytes costs 1, while the software road sends none of this opcode.
      EXPECT_EQ(verify_requests() - before, expected_requests) << c.name;
    }
  }
  // 40 + 24 bytes fill the limit of 64, so the single byte after them must be refused. No
  // signature is sent, because only the answer to that third piece matters here.
  auto refused_piece = verify({In::data(pattern(40)), In::data(pattern(24)), In::data(Bytes{1})});
  ASSERT_EQ(refused_piece.size(), 4u);
  ASSERT_FALSE(refused_piece[2]);
  EXPECT_EQ(refused_piece[2].error().to_string(), kBadDataLength);
}

TEST_F(EcdsaVerifyTest, TheMessageIsHashedInTheClientOnBothRoads) {
  const Bytes private_key = put_ec_pair(NID_secp384r1);
  const Bytes message = pattern(3000, 9);
  const auto [der, raw] = ssl_signature(private_key, openssl_digest(EVP_sha384(), message), 48);
  for (bool hsm_road : {false, true}) {
    on_hsm(hsm_road);
    // The signature arrives between the two parts of the message, so it must be kept aside without
    // getting into the hash.
    auto answer = verify({In::data(piece(message, 0, 1000)), In::signature(der), In::data(piece(message, 1000, 3000))},
                         core::DigestMechanism::DigestSha384);
    EXPECT_EQ(signing_ops_verdict(answer), "Verified") << hsm_road;
    // The last byte of the message is left out, so the hash differs while the signature, given in
    // raw form this time, remains well formed. Only the mathematics can reject it.
    auto wrong = verify({In::data(piece(message, 0, 2999)), In::signature(raw)}, core::DigestMechanism::DigestSha384);
    EXPECT_EQ(signing_ops_verdict(wrong), kInvalid) << hsm_road;
  }
}

TEST_F(EcdsaVerifyTest, ASignatureByAnotherKeyIsInvalid) {
  put_ec_pair(NID_X9_62_prime256v1);
  // This key is on the same curve but is never stored in an HSM. Its signature has the right form
  // and length, so the failure comes from the key alone.
  const auto stranger = simulator::objects::crypto::generate_ec(NID_X9_62_prime256v1);
  const Bytes digest = pattern(32, 6);
  const auto [der, raw] = ssl_signature(stranger.private_key, digest, 32);
  for (bool hsm_road : {false, true}) {
    on_hsm(hsm_road);
    EXPECT_EQ(signing_ops_verdict(verify({In::data(digest), In::signature(der)})), kInvalid) << hsm_road;
  }
}

TEST_F(EcdsaVerifyTest, AnHsmThatRefusesByPolicyIsAnsweredInSoftware) {
  const Bytes private_key = put_ec_pair(NID_X9_62_prime256v1);
  const Bytes digest = pattern(32, 7);
  const auto [der, raw] = ssl_signature(private_key, digest, 32);
  on_hsm(true);
  constexpr std::uint32_t kPolicy = 178;

  // The probe refused: the operation takes the software road at set-up.
  refuse_on_every_hsm(kEcdsaVerifyOpcode, kPolicy);
  std::size_t before = verify_requests();
  EXPECT_EQ(signing_ops_verdict(verify({In::data(digest), In::signature(der)})), "Verified");
  // The verdict is right although the only request was the refused probe, which shows that the
  // check itself did not go to an HSM.
  EXPECT_EQ(verify_requests() - before, 1u) << "only the probe";
  EXPECT_TRUE(capture.contains(log::Level::Trace,
                               "Operation not permitted in HSM, using OpenSSL to perform the ECDSA verify operation."));
  clear_refusals();

  // No probe; the check itself refused: the final step checks in software.
  ops_host->options.validate_key_at_init = false;
  auto streams = runtime.run(ops->ecdsa_verify_with_no_digest(key_object(kPublicHandle)));
  ASSERT_TRUE(streams);
  // Planted after the streams are open, so it meets the check and not the set-up. The software
  // check then needs the data and signature gathered so far, which must still be available at that
  // point.
  refuse_on_every_hsm(kEcdsaVerifyOpcode, kPolicy);
  auto answer =
      runtime.run(send_all_and_collect(std::move(*streams), std::vector<In>{In::data(digest), In::signature(raw)}));
  EXPECT_EQ(signing_ops_verdict(answer), "Verified");
  EXPECT_TRUE(capture.contains(log::Level::Trace, "Ecdsa verify is not implemented on the HSM. Retrying."));
  EXPECT_TRUE(capture.contains(log::Level::Error, "HSM does not support ECDSA verify. Inner code: 178"));
  clear_refusals();

  // Data of 16 bytes passes the HSM's request but not the software check.
  streams = runtime.run(ops->ecdsa_verify_with_no_digest(key_object(kPublicHandle)));
  ASSERT_TRUE(streams);
  refuse_on_every_hsm(kEcdsaVerifyOpcode, kPolicy);
  answer = runtime.run(
      send_all_and_collect(std::move(*streams), std::vector<In>{In::data(pattern(16)), In::signature(raw)}));
  EXPECT_EQ(signing_ops_verdict(answer), kBadDataLength);
  clear_refusals();
}

TEST_F(EcdsaVerifyTest, EveryMappedRefusalOfTheHsmsCheck) {
  const Bytes private_key = put_ec_pair(NID_X9_62_prime256v1);
  const Bytes digest = pattern(32, 8);
  const auto [der, raw] = ssl_signature(private_key, digest, 32);
  on_hsm(true);
  using KU = core::CommonKeyUsageError;
  struct Case {
    std::uint32_t status;
    VerifyError expected;
  };
  const std::vector<Case> cases{
      {192, VerifyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}))},
      {281, VerifyError(KU(KU::KeyFunctionNotPermitted{}))},
      {152, VerifyError(core::CommonDeviceError(core::CommonDeviceError::DeviceError))},
      {15, VerifyError(core::SignatureError(core::SignatureError::SignatureLenRange))},
      {160, VerifyError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}))},
      {168, VerifyError(KU(KU::KeyHandleInvalid{}))},
      {208, VerifyError(KU(KU::KeyHandleInvalid{}))},
      {16, VerifyError(KU(KU::KeySizeRange{}))},
      {177, VerifyError(KU(KU::KeySizeRange{}))},
      {280, VerifyError(KU(KU::KeyTypeInconsistent{}))},
      {129, VerifyError(core::SignatureError(core::SignatureError::SignatureInvalid))},
  };
  // The probe has to succeed first, so the refusal is planted only after the set-up. It must be
  // cleared before the next turn of the loop, or that turn's probe would be refused instead and
  // the set-up would fail.
  for (const auto& c : cases) {
    auto streams = runtime.run(ops->ecdsa_verify_with_no_digest(key_object(kPublicHandle)));
    ASSERT_TRUE(streams) << c.status;
    refuse_on_every_hsm(kEcdsaVerifyOpcode, c.status);
    auto answer =
        runtime.run(send_all_and_collect(std::move(*streams), std::vector<In>{In::data(digest), In::signature(der)}));
    clear_refusals();
    ASSERT_FALSE(answer.empty());
    ASSERT_FALSE(answer.back()) << c.status;
    EXPECT_EQ(answer.back().error().debug_string(), c.expected.debug_string()) << c.status;
  }
  // A kind without a row keeps the HSM's words.
  auto streams = runtime.run(ops->ecdsa_verify_with_no_digest(key_object(kPublicHandle)));
  ASSERT_TRUE(streams);
  // This status is not in the table above, so the error has to carry the text of the firmware
  // error itself instead of being replaced by a general one.
  refuse_on_every_hsm(kEcdsaVerifyOpcode, 130);
  auto answer =
      runtime.run(send_all_and_collect(std::move(*streams), std::vector<In>{In::data(digest), In::signature(der)}));
  clear_refusals();
  ASSERT_FALSE(answer.back());
  EXPECT_EQ(answer.back().error().to_string(), wire::from_u32_to_qv1_firmware_error(130).value().to_string());
}

TEST_F(EcdsaVerifyTest, TheSoftwareRoadChecksTheKeyAtSetUpOrAtTheEnd) {
  using E = core::ecdsa::sign_verify::OperationError;
  const std::string not_permitted =
      core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{}).to_string();
  put_ec_pair(NID_X9_62_prime256v1, /*may_verify=*/false);
  auto at_set_up = runtime.run(ops->ecdsa_verify_with_no_digest(key_object(kPublicHandle)));
  ASSERT_FALSE(at_set_up);
  ASSERT_TRUE(at_set_up.error().is<E::KeyUsage>());
  EXPECT_EQ(at_set_up.error().to_string(), not_permitted);

  ops_host->options.validate_key_at_init = false;
  // The signature here is only filler of the right length. The permission error still comes out,
  // so the key is judged before the signature is.
  EXPECT_EQ(signing_ops_verdict(verify({In::data(pattern(32)), In::signature(pattern(64))})), not_permitted);

  put_ec_key(NID_X9_62_prime256v1);  // a private key
  // The handle leads to a private key, which can't be used to verify. No signature is supplied,
  // yet the key's type is reported and not the empty signature.
  EXPECT_EQ(signing_ops_verdict(verify({In::data(pattern(32))}, std::nullopt, kSigningOpsKeyHandle)),
            core::CommonKeyUsageError(core::CommonKeyUsageError::KeyTypeInconsistent{}).to_string());

  auto foreign = runtime.run(ops->ecdsa_verify_with_no_digest(ForeignKey()));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "Key type is not supported by this provider");
}

TEST_F(EcdsaVerifyTest, TheCalculatorCountsWhatIsPendingAgainstSixtyFourBytes) {
  put_ec_pair(NID_X9_62_prime256v1);
  auto streams = runtime.run(ops->ecdsa_verify_with_no_digest(key_object(kPublicHandle)));
  ASSERT_TRUE(streams);
  // Moved out before the streams are taken apart on the next line, because that call consumes the
  // rest of the object.
  auto calculator = std::move(streams->calculator);
  auto [input, output] = std::move(*streams).streams();
  input.send(In::data(pattern(60)));
  // The answer shows that the 60 bytes have been counted, so the questions below are measured
  // against them and not against an empty buffer.
  auto first = runtime.run(output.recv());
  ASSERT_TRUE(first && *first);
  auto fits = runtime.run(calculator->get_expected_output_length(4, false));
  ASSERT_TRUE(fits);
  // Verification gives a verdict and no output bytes, so an accepted length is answered with 0.
  // The calculator serves here only to say whether the input fits: 60 + 4 does, 60 + 5 does not.
  EXPECT_EQ(*fits, 0u);
  auto over = runtime.run(calculator->get_expected_output_length(5, true));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), kBadDataLength);
}

// --- firmware refusals of signing and random -----------------------------------------

TEST_F(SigningOpsTest, EveryMappedRefusalOfTheHsmsSignature) {
  using SignError = core::ecdsa::sign_verify::EcdsaSignStreamError;
  using KU = core::CommonKeyUsageError;
  put_ec_key(NID_X9_62_prime256v1);
  struct Case {
    std::uint32_t status;
    SignError expected;
  };
  // Some statuses are read differently from the verification table: 15 and 129 mean a fault in the
  // data here, whereas there they mean a fault in the signature. The two tables must not be
  // merged.
  const std::vector<Case> cases{
      {192, SignError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}))},
      {281, SignError(KU(KU::KeyFunctionNotPermitted{}))},
      {152, SignError(core::CommonDeviceError(core::CommonDeviceError::DeviceError))},
      {15, SignError(core::CommonDataError(core::CommonDataError::DataLenRange))},
      {160, SignError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}))},
      {168, SignError(KU(KU::KeyHandleInvalid{}))},
      {16, SignError(KU(KU::KeySizeRange{}))},
      {280, SignError(KU(KU::KeyTypeInconsistent{}))},
      {129, SignError(core::CommonDataError(core::CommonDataError::DataInvalid))},
  };
  for (const auto& c : cases) {
    auto streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
    ASSERT_TRUE(streams) << c.status;  // the probe ran at set-up: the next request is the signature
    refuse_on_every_hsm(kEcdsaOpcode, c.status);
    auto items = runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{pattern(32)}));
    // Must happen inside the loop, because the next turn begins with a probe under the same
    // opcode, and a leftover refusal would hit that instead of the signature.
    clear_refusals();
    ASSERT_FALSE(items.empty());
    ASSERT_FALSE(items.back()) << c.status;
    EXPECT_EQ(items.back().error().debug_string(), c.expected.debug_string()) << c.status;
  }
  EXPECT_TRUE(capture.contains(log::Level::Error, "ECDSA Sign operation received firmware error: " +
                                                      wire::from_u32_to_qv1_firmware_error(129).value().to_string()));
}

TEST_F(SigningOpsTest, TheSignProbeReadsAnInvalidKeyLengthAsTheKeySize) {
  using E = core::ecdsa::sign_verify::OperationError;
  put_ec_key(NID_X9_62_prime256v1);
  // Planted before the set-up this time, so that the probe is what gets refused. The error comes
  // back from the call itself as a KeyUsage error, and no stream is opened.
  refuse_on_every_hsm(kEcdsaOpcode, 16);
  auto streams = runtime.run(ops->ecdsa_sign_with_no_digest(key_object(), std::nullopt));
  clear_refusals();
  ASSERT_FALSE(streams);
  ASSERT_TRUE(streams.error().is<E::KeyUsage>());
  EXPECT_EQ(streams.error().to_string(),
            core::CommonKeyUsageError(core::CommonKeyUsageError::KeySizeRange{}).to_string());
  EXPECT_TRUE(capture.contains(log::Level::Error, wire::from_u32_to_qv1_firmware_error(16).value().to_string()));
}

TEST_F(SigningOpsTest, EveryMappedRefusalOfRandomBytes) {
  using E = core::generate_random::RandomGenerationError;
  struct Case {
    std::uint32_t status;
    E expected;
  };
  const std::vector<Case> cases{
      {192, E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}))},
      {152, E(core::CommonDeviceError(core::CommonDeviceError::DeviceError))},
      {130, E(E::ArgumentsBad{})},
      {160, E(E::UserNotLoggedIn{})},
  };
  // Random bytes have no set-up and no probe, so the planted refusal meets the one request the
  // call makes. Clearing it afterwards keeps the HSMs that weren't asked from refusing the next
  // case.
  for (const auto& c : cases) {
    refuse_on_every_hsm(kSigningOpsRandomOpcode, c.status);
    auto bytes = runtime.run(ops->generate_random(16));
    clear_refusals();
    ASSERT_FALSE(bytes) << c.status;
    EXPECT_EQ(bytes.error().debug_string(), c.expected.debug_string()) << c.status;
  }
  // Status 280 has a meaning for key operations but none for random bytes. It becomes a general
  // Provider error, and the firmware's own words are found only in the log.
  refuse_on_every_hsm(kSigningOpsRandomOpcode, 280);
  auto unexpected = runtime.run(ops->generate_random(16));
  clear_refusals();
  ASSERT_FALSE(unexpected);
  EXPECT_TRUE(unexpected.error().is<E::Provider>());
  EXPECT_TRUE(capture.contains(
      log::Level::Error,
      "Received unexpected FirmwareError " + wire::from_u32_to_qv1_firmware_error(280).value().debug_string()));
}

}  // namespace
}  // namespace quillon::provider::testing
