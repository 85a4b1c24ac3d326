// The session's RSA operations against three simulated HSMs holding one
// RSA key. What the HSM signs or encrypts, OpenSSL verifies or decrypts
// with the key's other half, and the other way round.

#include "provider/keys/hsm_key.hpp"
#include "simulator/objects/crypto.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/pattern.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/message_stream_runs.hpp"
#include "tests/provider/operations_host.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The fixture stores its key under this one handle on each of the three HSMs, so an operation
// finds it whichever HSM serves the request.
constexpr std::uint64_t kRsaOpsKeyHandle = 0x5151;
constexpr std::uint16_t kPrivateEncrypt = 0x402;  // PKCS#1 v1.5 signing and the sign probe
constexpr std::uint16_t kPublicDecrypt = 0x102;   // PKCS#1 v1.5 verification and its probe
// Verification may go out under this opcode or under kPublicDecrypt. The tests therefore count
// both together and, when they want a refusal, refuse both.
constexpr std::uint16_t kPublicDecryptSmall = 0x104;
// Raw signing sends its data under this opcode, while its key probe goes out under
// kPrivateEncrypt. Counting the two apart shows whether a refusal came before or after the data
// was sent.
constexpr std::uint16_t kRawPrivate = 0x804;
constexpr std::uint32_t kRsaOpsDeviceFailure = 152;
constexpr std::uint32_t kInvalidObject = 168;
constexpr std::uint32_t kRsaOpsInvalidInput = 129;

// A key object no HSM knows of.
class Foreign final : public core::HashableBy<Foreign, core::Key> {
 public:
  // Any two instances are equal, so hash_value must write the same constant for each of them:
  // equal keys have to hash alike.
  friend bool operator==(const Foreign&, const Foreign&) { return true; }
  void hash_value(core::DynHasher& hasher) const { hasher.write_u64(1); }
  std::string debug_string() const override { return "Foreign"; }
  // The span points into this object's own array and must not be used after the object is gone.
  std::span<const std::uint8_t> key_reference() const override { return reference_; }
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<Foreign>(); }

 private:
  std::array<std::uint8_t, 8> reference_{};
};

// One EVP key from DER, freed with the holder.
struct DerPkey {
  EVP_PKEY* key = nullptr;
  // A private key is parsed with its format detected, a public one as a SubjectPublicKeyInfo.
  // Bytes that do not parse leave key null, which the destructor accepts.
  DerPkey(const Bytes& der, bool is_private) {
    const unsigned char* p = der.data();
    key = is_private ? d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()))
                     : d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  }
  ~DerPkey() { EVP_PKEY_free(key); }
  DerPkey(const DerPkey&) = delete;
  DerPkey& operator=(const DerPkey&) = delete;
};

// VerifyRecover is the public-key step that strips signature padding and returns what was signed.
// Encrypt uses the public key as well, but its PKCS#1 v1.5 padding is of another type, so the two
// cannot replace each other.
enum class Op { Encrypt, Decrypt, VerifyRecover };

// OpenSSL's RSA operation with `padding` (OAEP with `md` for both hashes).
Bytes ssl_rsa(const Bytes& der, bool is_private, Op op, int padding, const Bytes& in, const EVP_MD* md = nullptr) {
  DerPkey key(der, is_private);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.key, nullptr);
  bool ok = (op == Op::Encrypt   ? EVP_PKEY_encrypt_init(ctx)
             : op == Op::Decrypt ? EVP_PKEY_decrypt_init(ctx)
                                 : EVP_PKEY_verify_recover_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
  // Only OAEP rows pass a digest. For PKCS#1 v1.5 and raw RSA md stays null and the OAEP settings,
  // which do not apply to them, are left alone.
  if (ok && md != nullptr)
    ok = EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1;
  Bytes out(1024);
  std::size_t length = out.size();
  if (ok) {
    ok = (op == Op::Encrypt   ? EVP_PKEY_encrypt(ctx, out.data(), &length, in.data(), in.size())
          : op == Op::Decrypt ? EVP_PKEY_decrypt(ctx, out.data(), &length, in.data(), in.size())
                              : EVP_PKEY_verify_recover(ctx, out.data(), &length, in.data(), in.size())) == 1;
  }
  EVP_PKEY_CTX_free(ctx);
  // Failure returns two marker bytes instead of an empty vector, so that a comparison with the
  // expected data fails even in a case where that data could be empty.
  if (!ok) return {0xBA, 0xD0};
  out.resize(length);
  return out;
}

// OpenSSL hashes the message itself here, so the caller passes the message and not its digest.
// Both a wrong signature and an OpenSSL error count as false, since only a return of 1 passes.
bool ssl_verifies_message(const Bytes& public_der, const EVP_MD* md, const Bytes& message, const Bytes& signature) {
  DerPkey key(public_der, false);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key.key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Bytes sha256(const Bytes& data) {
  Bytes out(32);
  EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
  return out;
}

// The DigestInfo of a SHA-256 digest, written out here so that the
// client's own encoder is not its own oracle.
// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
Bytes sha256_digest_info(const Bytes& digest) {
  // These 19 bytes and the 32 of the digest make 51, which is why 51 is the input length that
  // several tests below use for a signing request.
  Bytes info{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  info.insert(info.end(), digest.begin(), digest.end());
  return info;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

using ::quillon::testing::pattern;
using ::quillon::testing::send_all_and_collect;

// An empty list and a successful last item both read as "no error", so a test that expects a
// refusal fails on either. It is a template because the item type differs from operation to
// operation.
template <class Items>
std::string last_error(const Items& items) {
  if (items.empty() || items.back()) return "no error";
  return items.back().error().to_string();
}

struct CipherRun {
  Bytes result;
  std::string refused;  // the first error item's text
};

// Separates two things one run can show together: a chunk refused along the way, and the result
// still delivered at the end from the chunks that were taken.
template <class Items>
CipherRun result_of_cipher(Items items) {
  CipherRun run;
  for (const auto& item : items) {
    if (!item && run.refused.empty()) run.refused = item.error().to_string();
  }
  // The output arrives in the last item, after the input has ended. It is used only if there is an
  // item, it is not an error, and it holds bytes; otherwise result stays empty.
  if (!items.empty() && items.back() && items.back().value()) run.result = *items.back().value();
  return run;
}

const std::string kBadLength = "The input data to a cryptographic operation has a bad length.";

class RsaOpsTest : public KeyStoreTest {
 protected:
  // Generating an RSA key is slow, so one pair serves a whole test suite, and the tests only read
  // it. CheckedRawTest inherits this function, so a new pair is made when that suite starts.
  static void SetUpTestSuite() { pair_ = simulator::objects::crypto::generate_rsa(2048, Bytes{0x01, 0x00, 0x01}); }

  void SetUp() override {
    KeyStoreTest::SetUp();
    // A new host for each test, so a change to its options, such as turning validate_key_at_init
    // off, does not reach the next test.
    rsa_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying);
    rsa = TavrinSession::create(rsa_host, ProviderSessionId{7}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
    put_rsa_key();
  }

  // The private key on all three HSMs, allowed what `usages` lists.
  void put_rsa_key(std::vector<std::uint32_t> usages = {objects::type::kSign, objects::type::kVerify,
                                                        objects::type::kEncrypt, objects::type::kDecrypt}) {
    // Calling this again with other usages is how a test takes a permission away: the key is put
    // back under the same handle with just the flags listed. With kVerify alone, for example,
    // signing is refused.
    objects::KeyObject key;
    key.object_class = objects::kPrivateKey;
    key.key_type = objects::kRsa;
    key.material = pair_.private_key;
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    for (auto usage : usages) key.attributes[usage] = objects::Value::of_flag(true);
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kRsaOpsKeyHandle, key);
  }

  HsmKey key_object() {
    return HsmKey(runtime.run(create_persistent_hsm_key(kRsaOpsKeyHandle, connection_of(0), std::nullopt)));
  }
  // Requests that reached the HSMs' cores, inside the end-to-end channel.
  std::size_t all_requests(std::uint16_t opcode) {
    std::size_t seen = 0;
    // Key probes are counted along with the operations themselves. The tests therefore take the
    // number before a step and compare the difference, not the total.
    for (std::size_t i = 0; i < 3; ++i) seen += hsm(i).refusals().seen(simulator::Match::command(opcode));
    return seen;
  }
  // Every matching request is refused until the test clears it.
  void refuse_everywhere(std::uint16_t opcode, std::uint32_t status) {
    for (std::size_t i = 0; i < 3; ++i)
      hsm(i).refusals().refuse(simulator::Match::command(opcode), status, std::nullopt);
  }
  std::size_t verify_requests() { return all_requests(kPublicDecrypt) + all_requests(kPublicDecryptSmall); }
  void clear_refusals() {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
  }

  // For tests whose set-up is meant to succeed; those that expect a refusal there call
  // rsa_pkcs_sign themselves. The list returned holds one item for each chunk and a last one for
  // the end of the input.
  auto pkcs_sign(std::vector<Bytes> chunks, std::optional<core::DigestMechanism> digest = std::nullopt) {
    auto streams = runtime.run(rsa->rsa_pkcs_sign(key_object(), digest, std::nullopt));
    EXPECT_TRUE(streams) << streams.error().to_string();
    return runtime.run(send_all_and_collect(std::move(streams.value()), std::move(chunks)));
  }

  static Bytes result_of(auto& items) {
    auto& last = items.back();
    EXPECT_TRUE(last.has_value()) << last.error().to_string();
    if (!last) return {};
    // Signing items offer signature(), while cipher items hold the optional bytes directly. The
    // requires test picks the branch at compile time, so the branch that does not fit the item
    // type is not compiled for it.
    if constexpr (requires { last->signature(); }) {
      auto* signature = last->signature();
      return signature && *signature ? **signature : Bytes{};
    } else {
      return last->value_or(Bytes{});
    }
  }

  static inline simulator::objects::crypto::KeyPairDer pair_;
  std::shared_ptr<OperationsHost> rsa_host;
  std::shared_ptr<TavrinSession> rsa;
};

// --- PKCS#1 v1.5 signing -------------------------------------------------------

TEST_F(RsaOpsTest, SignsACallersDigestInfoThatOpenSslVerifiesAndAnnouncesTheModulusLength) {
  const Bytes message = pattern(300);
  const Bytes info = sha256_digest_info(sha256(message));
  auto streams = runtime.run(rsa->rsa_pkcs_sign(key_object(), std::nullopt, std::nullopt));
  ASSERT_TRUE(streams) << streams.error().to_string();
  // Nothing comes out before the final step, hence 0, and the final step yields the modulus
  // length, 256. An input of 246 bytes is past 256 - 11 = 245 and is refused. The fallback 99
  // keeps an error from passing for the 0.
  EXPECT_EQ(runtime.run(streams->calculator->get_expected_output_length(51, false)).value_or(99), 0u);
  EXPECT_EQ(runtime.run(streams->calculator->get_expected_output_length(51, true)).value_or(99), 256u);
  EXPECT_FALSE(runtime.run(streams->calculator->get_expected_output_length(246, true)));
  // Taken after set-up, which has already probed the key once. The verified variant must then send
  // exactly one more probe.
  const std::size_t probes = all_requests(kPrivateEncrypt);
  auto verified = runtime.run(streams->calculator->get_expected_output_length_verified(true));
  ASSERT_TRUE(verified && *verified);
  EXPECT_EQ(**verified, 256u);
  EXPECT_EQ(all_requests(kPrivateEncrypt), probes + 1);

  // The 51 bytes are cut at 20, so a valid signature also shows that the chunks were joined in
  // order before signing. Two chunks give three items, the last of which carries the signature.
  auto items =
      runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{Bytes(info.begin(), info.begin() + 20),
                                                                               Bytes(info.begin() + 20, info.end())}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0] && !items[0]->is_complete());
  const Bytes signature = result_of(items);
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(ssl_verifies_message(pair_.public_key, EVP_sha256(), message, signature));
}

TEST_F(RsaOpsTest, SignsTheSoftwareDigestOfTheMessageForEveryDigest) {
  struct Row {
    core::DigestMechanism mechanism;
    const EVP_MD* md;
  };
  const Row rows[] = {{core::DigestMechanism::DigestSha1, EVP_sha1()},
                      {core::DigestMechanism::DigestSha224, EVP_sha224()},
                      {core::DigestMechanism::DigestSha256, EVP_sha256()},
                      {core::DigestMechanism::DigestSha384, EVP_sha384()},
                      {core::DigestMechanism::DigestSha512, EVP_sha512()}};
  // 3000 bytes are far beyond the 245 that fit the padding. That is no obstacle when a digest is
  // named, because only the digest of the message is padded and signed.
  const Bytes message = pattern(3000, 9);
  for (const auto& row : rows) {
    SCOPED_TRACE(EVP_MD_get0_name(row.md));
    auto items = pkcs_sign(
        {Bytes(message.begin(), message.begin() + 1000), Bytes(message.begin() + 1000, message.end())}, row.mechanism);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(ssl_verifies_message(pair_.public_key, row.md, message, result_of(items)));
  }
}

TEST_F(RsaOpsTest, SigningGathersAtMostTheModulusLessElevenAndSignsOnlyWhatItTook) {
  struct Row {
    bool validate_at_init;
    std::size_t limit;  // 2048-bit key, or the assumed 512 bytes
  };
  // With validation at set-up the true modulus is known and the limit is 256 - 11 = 245. Without
  // it a 512-byte modulus is assumed and the limit becomes 512 - 11 = 501.
  for (const Row row : {Row{true, 245}, Row{false, 501}}) {
    SCOPED_TRACE(row.limit);
    rsa_host->options.validate_key_at_init = row.validate_at_init;
    // The limit itself passes; one byte more is refused and dropped.
    const Bytes head = pattern(row.limit - 1, 3);
    // For the limit 245 the head is 244 bytes. Two more would make 246, so that chunk is refused
    // whole, and the single byte after it brings the total to exactly 245.
    auto items = pkcs_sign({head, Bytes{0xEE, 0xEE}, Bytes{0x42}});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0]);
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(items[1].error().to_string(), kBadLength);
    EXPECT_TRUE(items[2]);
    if (row.limit > 245) {
      // 501 bytes do not fit a 2048-bit key's padding: the HSM refuses them.
      EXPECT_FALSE(items.back());
      continue;
    }
    Bytes expected = head;
    expected.push_back(0x42);
    // The recovered data is the head followed directly by 0x42. A trace of the 0xEE bytes would
    // mean that a refused chunk had been kept in part.
    EXPECT_EQ(ssl_rsa(pair_.public_key, false, Op::VerifyRecover, RSA_PKCS1_PADDING, result_of(items)), expected);
  }
}

TEST_F(RsaOpsTest, TheSignProbeRunsAtSetUpOnlyWhenKeysAreValidatedThere) {
  put_rsa_key({objects::type::kVerify});
  const auto not_permitted = core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{});
  // This half relies on the host validating keys at set-up by default, so the missing sign
  // permission is reported before there is a stream to feed.
  auto at_set_up = runtime.run(rsa->rsa_pkcs_sign(key_object(), std::nullopt, std::nullopt));
  ASSERT_FALSE(at_set_up);
  EXPECT_EQ(at_set_up.error().to_string(), not_permitted.to_string());

  rsa_host->options.validate_key_at_init = false;
  const std::size_t before = all_requests(kPrivateEncrypt);
  // With validation off the set-up succeeds, and the same refusal arrives in the stream's last
  // item, as the answer to the sign request itself.
  auto items = pkcs_sign({pattern(51)});
  EXPECT_EQ(last_error(items), not_permitted.to_string());
  EXPECT_EQ(all_requests(kPrivateEncrypt), before + 1);  // the sign request only
}

TEST_F(RsaOpsTest, SetUpRefusesForeignKeysAndApprovalsItCannotGet) {
  using E = core::rsa_pkcs::sign_verify::OperationError;
  auto foreign = runtime.run(rsa->rsa_pkcs_sign(Foreign(), std::nullopt, std::nullopt));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "Key type is not supported by this provider");

  // The approval cannot be obtained in this fixture, so set-up has to fail with the count
  // unchanged: neither a probe nor a sign request may go out before the approval is settled.
  const std::size_t before = all_requests(kPrivateEncrypt);
  auto unapproved = runtime.run(rsa->rsa_pkcs_sign(key_object(), std::nullopt, core::QuorumApproval{pattern(16), {}}));
  ASSERT_FALSE(unapproved);
  EXPECT_TRUE(unapproved.error().is<E::InternalError>());
  EXPECT_EQ(all_requests(kPrivateEncrypt), before);
}

TEST_F(RsaOpsTest, HsmRefusalsOfTheSignRequestMapOnceEachAndCountWhenTheHsmCausedThem) {
  struct Row {
    std::uint32_t status;
    std::string text;
    bool counted;
  };
  // The device's own failure is added to the connection's error metrics. An invalid key handle is
  // caused by the request, so it reaches the caller but leaves the metrics as they were.
  const Row rows[] = {
      {kRsaOpsDeviceFailure, core::CommonDeviceError(core::CommonDeviceError::DeviceError).to_string(), true},
      {kInvalidObject, core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{}).to_string(), false},
  };
  rsa_host->options.validate_key_at_init = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    std::size_t errors_before = 0;
    // Added up over the three connections, because the test does not know which HSM will take the
    // request.
    for (std::size_t i = 0; i < 3; ++i) {
      auto metrics = runtime.run(connection_of(i)->metrics());
      errors_before += metrics ? (*metrics)->error_count() : 0;
    }
    // These refusals stand until cleared, so a repeated attempt would meet the same answer on
    // whichever HSM it reached.
    refuse_everywhere(kPrivateEncrypt, row.status);
    auto items = pkcs_sign({pattern(51)});
    EXPECT_EQ(last_error(items), row.text);
    std::size_t errors_after = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      auto metrics = runtime.run(connection_of(i)->metrics());
      errors_after += metrics ? (*metrics)->error_count() : 0;
    }
    // Only whether the total grew is compared. The exact number of errors recorded for one refusal
    // is left open.
    EXPECT_EQ(errors_after > errors_before, row.counted);
    clear_refusals();
  }
}

TEST_F(RsaOpsTest, AWholeInputSignedWithoutTheStreamGivesTheStreamsSignatureAndItsErrors) {
  const Bytes info = sha256_digest_info(sha256(pattern(300)));
  auto streamed = pkcs_sign({info});
  auto whole = runtime.run(rsa->rsa_pkcs_sign_one_chunk(key_object(), info));
  ASSERT_TRUE(whole);
  // PKCS#1 v1.5 is deterministic: both roads must give the same bytes.
  EXPECT_EQ(*whole, result_of(streamed));
  EXPECT_TRUE(ssl_verifies_message(pair_.public_key, EVP_sha256(), pattern(300), *whole));

  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool foreign;
    std::size_t length;
    std::size_t at_stage;  // 0: set-up, 1: the stream's error item
    std::string text;
    std::size_t sign_requests;  // requests of the sign opcode, probes included
  };
  const auto not_permitted = core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{});
  // sign_requests includes the probe. In the first two rows the one request is the probe at
  // set-up; in the third, validation is off and the one request is the signing itself. A foreign
  // key is refused before either.
  const Row rows[] = {
      {"past the limit: refused before any sign request", [] {}, false, 246, 1, kBadLength, 1},
      {"key may not sign: the probe refuses at set-up", [this] { put_rsa_key({objects::type::kVerify}); }, false, 51, 0,
       not_permitted.to_string(), 1},
      {"HSM refuses the request",
       [this] {
         rsa_host->options.validate_key_at_init = false;
         refuse_everywhere(kPrivateEncrypt, kRsaOpsDeviceFailure);
       },
       false, 51, 1, core::CommonDeviceError(core::CommonDeviceError::DeviceError).to_string(), 1},
      {"foreign key", [] {}, true, 51, 0, "Key type is not supported by this provider", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the same state: validation on, full usages, no refusals. arrange then
    // changes one of these, so it must come after the reset, and before the count so that both
    // counts see the same conditions.
    rsa_host->options.validate_key_at_init = true;
    put_rsa_key();
    clear_refusals();
    row.arrange();
    const std::size_t before = all_requests(kPrivateEncrypt);
    auto signed_whole = row.foreign ? runtime.run(rsa->rsa_pkcs_sign_one_chunk(Foreign(), pattern(row.length)))
                                    : runtime.run(rsa->rsa_pkcs_sign_one_chunk(key_object(), pattern(row.length)));
    ASSERT_FALSE(signed_whole);
    // The error is a variant whose index tells the stage that failed, so the test checks where the
    // refusal came from as well as its text.
    EXPECT_EQ(signed_whole.error().index(), row.at_stage);
    EXPECT_EQ(std::visit([](const auto& e) { return e.to_string(); }, signed_whole.error()), row.text);
    EXPECT_EQ(all_requests(kPrivateEncrypt) - before, row.sign_requests);
  }
  clear_refusals();
}

// --- PKCS#1 v1.5 verification -----------------------------------------------------

TEST_F(RsaOpsTest, VerificationComparesWhatThePublicKeyRecoversWithTheExpectedBlock) {
  using core::VerifyInputData;
  using core::VerifyStatus;
  const Bytes message = pattern(700, 5);
  auto signed_items = pkcs_sign({message}, core::DigestMechanism::DigestSha256);
  const Bytes signature = result_of(signed_items);
  const Bytes info = sha256_digest_info(sha256(message));
  Bytes other = message;
  // One flipped bit in the message changes the whole digest, so the recovered block no longer
  // matches. The signature itself stays well formed and the HSM can still process it.
  other[3] ^= 1;
  const std::string length_range = "Length of signature provided is invalid.";
  struct Row {
    std::optional<core::DigestMechanism> digest;
    Bytes data;
    Bytes signature;
    std::optional<VerifyStatus> verdict;
    std::string error;
  };
  // A mismatch is an answer and not an error: the changed message and the DigestInfo one byte
  // short both end in NotVerified. An error is expected only where the signature's length rules
  // out a request.
  const std::vector<Row> rows{
      {core::DigestMechanism::DigestSha256, message, signature, VerifyStatus::Verified, ""},
      {core::DigestMechanism::DigestSha256, other, signature, VerifyStatus::NotVerified, ""},
      {std::nullopt, info, signature, VerifyStatus::Verified, ""},
      {std::nullopt, Bytes(info.begin(), info.end() - 1), signature, VerifyStatus::NotVerified, ""},
      // No signature, or one too short for the request: refused before sending.
      {std::nullopt, info, {}, std::nullopt, length_range},
      {std::nullopt, info, Bytes(128, 1), std::nullopt, length_range},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data.size());
    auto streams = runtime.run(rsa->rsa_pkcs_verify(key_object(), row.digest));
    ASSERT_TRUE(streams);
    // Counted after the set-up's key probe: a refused row sends nothing more.
    const std::size_t before = verify_requests();
    // Data and signature may interleave; each keeps its own order.
    const std::size_t half = row.signature.size() / 2;
    // The signature goes in as two halves with the data between them. For the row without a
    // signature both halves are empty. Three inputs and the end of the stream make four items.
    auto items = runtime.run(send_all_and_collect(
        std::move(*streams),
        std::vector<VerifyInputData>{
            VerifyInputData::signature(Bytes(row.signature.begin(), row.signature.begin() + half)),
            VerifyInputData::data(row.data),
            VerifyInputData::signature(Bytes(row.signature.begin() + half, row.signature.end()))}));
    ASSERT_EQ(items.size(), 4u);
    if (row.verdict) {
      ASSERT_TRUE(items.back()) << items.back().error().to_string();
      EXPECT_EQ(items.back().value(), *row.verdict);
    } else {
      EXPECT_EQ(last_error(items), row.error);
      EXPECT_EQ(verify_requests(), before);
    }
  }
}

TEST_F(RsaOpsTest, ASignatureTheHsmRejectsAsInputIsInvalidAndMessagesPastTheModulusAreRefused) {
  using core::VerifyInputData;
  rsa_host->options.validate_key_at_init = false;  // the assumed 512-byte limit
  refuse_everywhere(kPublicDecrypt, kRsaOpsInvalidInput);
  refuse_everywhere(kPublicDecryptSmall, kRsaOpsInvalidInput);
  auto streams = runtime.run(rsa->rsa_pkcs_verify(key_object(), std::nullopt));
  ASSERT_TRUE(streams);
  // The data limit of verification is the whole assumed modulus, 512 bytes, with nothing taken off
  // for padding. The first chunk fills it, so the single byte after it is refused while the run
  // goes on to its end.
  auto items = runtime.run(send_all_and_collect(std::move(*streams), std::vector<VerifyInputData>{
                                                                         VerifyInputData::data(pattern(512)),
                                                                         VerifyInputData::data(pattern(1)),
                                                                         VerifyInputData::signature(pattern(256)),
                                                                     }));
  ASSERT_EQ(items.size(), 4u);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().to_string(), kBadLength);
  // Both verify opcodes answer that the input is invalid. For PKCS#1 v1.5 verification this is
  // read as a verdict on the signature, unlike in the PSS test below, where the same status means
  // invalid data.
  EXPECT_EQ(last_error(items), "The supplied signature is invalid.");
}

// --- raw RSA -------------------------------------------------------------------

TEST_F(RsaOpsTest, RawSigningIsThePrivateKeyOperationAndRefusedChunksAreNotKept) {
  rsa_host->options.validate_key_at_init = false;  // the assumed 512-byte limit
  Bytes block = pattern(256, 0x21);
  block[0] = 0x00;  // below the modulus
  auto streams = runtime.run(rsa->rsa_no_padding_sign(key_object()));
  ASSERT_TRUE(streams);
  // 100 + 413 = 513 goes one past the assumed 512, so the middle chunk is refused. The last chunk
  // brings what was kept to 100 + 156 = 256, a whole block.
  auto items = runtime.run(send_all_and_collect(
      std::move(*streams), std::vector<Bytes>{Bytes(block.begin(), block.begin() + 100), pattern(413),
                                              Bytes(block.begin() + 100, block.end())}));
  ASSERT_EQ(items.size(), 4u);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().to_string(), kBadLength);
  const Bytes signature = result_of(items);
  // Raw encryption is the public-key operation and undoes the signature. Getting the block back
  // shows that the private key was applied to exactly these 256 bytes and to nothing of the
  // refused chunk.
  EXPECT_EQ(ssl_rsa(pair_.public_key, false, Op::Encrypt, RSA_NO_PADDING, signature), block);
}

TEST_F(RsaOpsTest, RawKeyValidationCompletesBeforeTheDataIsSent) {
  // The key may verify and encrypt but not sign, and with validation off at set-up the probe is
  // put off until the stream ends. Its refusal must come before the data, so the count of raw
  // requests may not move.
  put_rsa_key({objects::type::kVerify, objects::type::kEncrypt});
  rsa_host->options.validate_key_at_init = false;
  const std::size_t before = all_requests(kRawPrivate);
  auto streams = runtime.run(rsa->rsa_no_padding_sign(key_object()));
  ASSERT_TRUE(streams);
  auto items = runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{pattern(256)}));
  EXPECT_EQ(last_error(items),
            core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{}).to_string());
  EXPECT_EQ(all_requests(kRawPrivate), before);
}

TEST_F(RsaOpsTest, AWholeRawInputSignedWithoutTheStreamGivesTheStreamsSignatureAndItsErrors) {
  // At the limit the probe names (the modulus length), below the modulus.
  Bytes block = pattern(256, 0x21);
  block[0] = 0x00;
  auto streams = runtime.run(rsa->rsa_no_padding_sign(key_object()));
  ASSERT_TRUE(streams);
  auto streamed = runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{block}));
  auto whole = runtime.run(rsa->rsa_no_padding_sign_one_chunk(key_object(), block));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, result_of(streamed));
  EXPECT_EQ(ssl_rsa(pair_.public_key, false, Op::Encrypt, RSA_NO_PADDING, *whole), block);

  // The added zero makes 257 bytes without changing the number, so the input is refused for its
  // length and not for its value.
  Bytes past_limit(1, 0x00);  // still below the modulus as a number
  past_limit.insert(past_limit.end(), block.begin(), block.end());
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool foreign;
    Bytes input;
    std::size_t at_stage;  // 0: set-up, 1: the stream's error item
    std::string text;
    std::size_t probes;        // sign probes sent by the signature
    std::size_t raw_requests;  // requests of the raw private-key opcode
  };
  const auto not_permitted = core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{});
  // Probes and raw requests are counted apart. Both stay at 0 when the length or the key object
  // already decides, only the probe goes out when the key may not sign, and both go out when the
  // HSM refuses the data itself.
  const Row rows[] = {
      {"one byte past the probe's limit: refused before the request", [] {}, false, past_limit, 1, kBadLength, 1, 0},
      {"past the assumed limit: refused before the probe and the request",
       [this] { rsa_host->options.validate_key_at_init = false; }, false, pattern(513), 1, kBadLength, 0, 0},
      {"key may not sign: the probe refuses at set-up", [this] { put_rsa_key({objects::type::kVerify}); }, false, block,
       0, not_permitted.to_string(), 1, 0},
      {"key may not sign, probe deferred: its refusal is the answer and the data is never sent",
       [this] {
         put_rsa_key({objects::type::kVerify});
         rsa_host->options.validate_key_at_init = false;
       },
       false, block, 1, not_permitted.to_string(), 1, 0},
      {"HSM refuses the request", [this] { refuse_everywhere(kRawPrivate, kRsaOpsDeviceFailure); }, false, block, 1,
       core::CommonDeviceError(core::CommonDeviceError::DeviceError).to_string(), 1, 1},
      {"foreign key", [] {}, true, block, 0, "Key type is not supported by this provider", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Undoes what the previous row's arrange did to the options, the key and the refusals. The
    // counts are taken after this row's arrange, so they measure the one call that follows.
    rsa_host->options.validate_key_at_init = true;
    put_rsa_key();
    clear_refusals();
    row.arrange();
    const std::size_t probes = all_requests(kPrivateEncrypt);
    const std::size_t raw = all_requests(kRawPrivate);
    auto signed_whole = row.foreign ? runtime.run(rsa->rsa_no_padding_sign_one_chunk(Foreign(), row.input))
                                    : runtime.run(rsa->rsa_no_padding_sign_one_chunk(key_object(), row.input));
    ASSERT_FALSE(signed_whole);
    EXPECT_EQ(signed_whole.error().index(), row.at_stage);
    EXPECT_EQ(std::visit([](const auto& e) { return e.to_string(); }, signed_whole.error()), row.text);
    EXPECT_EQ(all_requests(kPrivateEncrypt) - probes, row.probes);
    EXPECT_EQ(all_requests(kRawPrivate) - raw, row.raw_requests);
  }
  clear_refusals();
}

TEST_F(RsaOpsTest, RawVerifyEncryptAndDecryptAgreeWithOpenSsl) {
  using core::VerifyInputData;
  Bytes block = pattern(256, 0x33);
  // A 2048-bit modulus has its top bit set, so its first byte is at least 0x80. A block that
  // starts with 0x01 is therefore below it, as the raw operation needs.
  block[0] = 0x01;
  // Raw decryption is the private-key operation, so its output is a raw signature of the block
  // made without the HSM.
  const Bytes raw_signature = ssl_rsa(pair_.private_key, true, Op::Decrypt, RSA_NO_PADDING, block);
  for (bool matches : {true, false}) {
    Bytes expected = block;
    // One changed bit leaves the input acceptable in length, so the outcome must be the value
    // NotVerified and not an error.
    if (!matches) expected[200] ^= 1;
    auto streams = runtime.run(rsa->rsa_no_padding_verify(key_object()));
    ASSERT_TRUE(streams);
    auto items = runtime.run(send_all_and_collect(
        std::move(*streams),
        std::vector<VerifyInputData>{VerifyInputData::data(expected), VerifyInputData::signature(raw_signature)}));
    ASSERT_TRUE(items.back()) << items.back().error().to_string();
    EXPECT_EQ(items.back().value(), matches ? core::VerifyStatus::Verified : core::VerifyStatus::NotVerified);
  }

  auto encrypt = runtime.run(rsa->rsa_no_padding_public_key_encrypt(key_object()));
  ASSERT_TRUE(encrypt);
  auto encrypted = runtime.run(send_all_and_collect(std::move(*encrypt), std::vector<Bytes>{block}));
  EXPECT_EQ(ssl_rsa(pair_.private_key, true, Op::Decrypt, RSA_NO_PADDING, result_of(encrypted)), block);

  auto decrypt = runtime.run(rsa->rsa_no_padding_private_key_decrypt(key_object()));
  ASSERT_TRUE(decrypt);
  auto decrypted = runtime.run(send_all_and_collect(
      std::move(*decrypt), std::vector<Bytes>{ssl_rsa(pair_.public_key, false, Op::Encrypt, RSA_NO_PADDING, block)}));
  EXPECT_EQ(result_of(decrypted), block);
}

TEST_F(RsaOpsTest, CheckedRawOperationsRefuseAnInputThatIsNotBelowTheModulus) {
  DerPkey key(pair_.public_key, false);
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.key, "n", &n), 1);
  // BN_num_bytes gives the length without leading zeros, and BN_bn2bin writes exactly that many
  // bytes, the highest first. The buffer must have this size before the call.
  Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, modulus.data());
  BN_free(n);
  Bytes below = modulus;
  // An RSA modulus is odd, so its last byte is at least 1. Taking 1 from it needs no borrow and
  // gives the modulus less one, the largest input still allowed.
  below.back() -= 1;
  struct Row {
    Bytes input;
    bool accepted;
  };
  // The two rows sit on either side of the boundary. Both have the length of the modulus, so a
  // check of the length alone could not tell them apart.
  for (const auto& row : {Row{modulus, false}, Row{below, true}}) {
    auto sign = runtime.run(rsa->rsa_no_padding_sign_checked(key_object(), modulus));
    ASSERT_TRUE(sign);
    auto signed_items = runtime.run(send_all_and_collect(std::move(*sign), std::vector<Bytes>{row.input}));
    auto encrypt = runtime.run(rsa->rsa_no_padding_public_key_encrypt_checked(key_object(), modulus));
    ASSERT_TRUE(encrypt);
    auto encrypted = runtime.run(send_all_and_collect(std::move(*encrypt), std::vector<Bytes>{row.input}));
    if (row.accepted) {
      EXPECT_TRUE(signed_items.back() && encrypted.back());
    } else {
      EXPECT_EQ(last_error(signed_items), kBadLength);
      EXPECT_EQ(last_error(encrypted), kBadLength);
    }
  }
}

// --- PKCS#1 v1.5 and OAEP encryption -----------------------------------------------

TEST_F(RsaOpsTest, PaddedEncryptionAndDecryptionAgreeWithOpenSsl) {
  struct Row {
    std::optional<core::HashAlgorithm> oaep;
    const EVP_MD* md;
    std::size_t limit;  // 2048-bit key
  };
  // Each limit is what the padding leaves of 256 bytes: 256 - 11 = 245 for PKCS#1 v1.5, 256 - 2 *
  // 20 - 2 = 214 for OAEP with SHA-1 and 256 - 2 * 32 - 2 = 190 with SHA-256.
  const Row rows[] = {{std::nullopt, nullptr, 245},
                      {core::HashAlgorithm::Sha1, EVP_sha1(), 214},
                      {core::HashAlgorithm::Sha256, EVP_sha256(), 190}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    const int padding = row.oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING;
    const Bytes plaintext = pattern(row.limit, 0x44);
    const auto hash = static_cast<std::uint8_t>(row.oaep.value_or(core::HashAlgorithm::Sha1));
    // The plaintext fills the limit exactly and one more byte follows. That byte has to be refused
    // on its own, and the ciphertext must still cover the full plaintext that came before it.
    auto encrypted = [&] {
      if (row.oaep) {
        auto streams = runtime.run(rsa->rsa_pkcs_oaep_encrypt(key_object(), hash, hash));
        EXPECT_TRUE(streams);
        return result_of_cipher(
            runtime.run(send_all_and_collect(std::move(streams.value()), std::vector<Bytes>{plaintext, Bytes{1}})));
      }
      auto streams = runtime.run(rsa->rsa_pkcs_encrypt(key_object()));
      EXPECT_TRUE(streams);
      return result_of_cipher(
          runtime.run(send_all_and_collect(std::move(streams.value()), std::vector<Bytes>{plaintext, Bytes{1}})));
    }();
    EXPECT_EQ(encrypted.refused, kBadLength);  // the byte past the limit
    // These paddings contain random bytes, so two ciphertexts of one plaintext differ. The result
    // is therefore decrypted by OpenSSL and not compared with a ciphertext it made.
    EXPECT_EQ(ssl_rsa(pair_.private_key, true, Op::Decrypt, padding, encrypted.result, row.md), plaintext);

    const Bytes ciphertext = ssl_rsa(pair_.public_key, false, Op::Encrypt, padding, plaintext, row.md);
    Bytes decrypted;
    if (row.oaep) {
      auto streams = runtime.run(rsa->rsa_pkcs_oaep_decrypt(key_object(), hash, hash));
      ASSERT_TRUE(streams);
      decrypted =
          result_of_cipher(runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{ciphertext})))
              .result;
    } else {
      auto streams = runtime.run(rsa->rsa_pkcs_decrypt(key_object()));
      ASSERT_TRUE(streams);
      decrypted =
          result_of_cipher(runtime.run(send_all_and_collect(std::move(*streams), std::vector<Bytes>{ciphertext})))
              .result;
    }
    EXPECT_EQ(decrypted, plaintext);
  }
  // Two unlike hash identifiers for the digest and the mask are refused at set-up, so there is no
  // stream and no item to look at.
  auto mixed = runtime.run(rsa->rsa_pkcs_oaep_encrypt(key_object(), 2, 1));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().to_string(), "The argument(s) supplied to the function were in some way not appropriate.");
}

// --- checked raw RSA: the key's own modulus -----------------------------------------

constexpr std::uint16_t kGetAttribute = 19;

// Returns the modulus with its highest byte first and without leading zeros. The same form serves
// as the stored attribute and as the boundary for inputs.
Bytes modulus_of(const Bytes& public_der) {
  DerPkey key(public_der, false);
  BIGNUM* n = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.key, "n", &n), 1);
  Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, modulus.data());
  BN_free(n);
  return modulus;
}

// Adds keys that carry their Modulus attribute. The checked raw operations read it from the HSM
// when the caller passes no modulus, and the base fixture's put_rsa_key does not set it.
class CheckedRawTest : public RsaOpsTest {
 protected:
  // The key with its Modulus attribute, as the HSM reports it.
  void put_key_with_modulus(std::vector<std::uint32_t> usages) {
    objects::KeyObject key;
    key.object_class = objects::kPrivateKey;
    key.key_type = objects::kRsa;
    key.material = pair_.private_key;
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    key.attributes[objects::type::kModulus] = objects::Value::of_bytes(modulus_of(pair_.public_key));
    for (auto usage : usages) key.attributes[usage] = objects::Value::of_flag(true);
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kRsaOpsKeyHandle, key);
  }
  // Open is a callable that starts the operation, so signing and encryption share one path. A
  // failed set-up returns "no streams", which differs from the "no error" of a run that succeeded.
  template <class Open>
  std::string run_checked(Open open, const Bytes& input) {
    auto streams = runtime.run(open());
    EXPECT_TRUE(streams);
    if (!streams) return "no streams";
    auto items = runtime.run(send_all_and_collect(std::move(streams.value()), std::vector<Bytes>{input}));
    return last_error(items);
  }
};

TEST_F(CheckedRawTest, WithoutACallersModulusTheKeysModulusAttributeDecides) {
  put_key_with_modulus({objects::type::kSign, objects::type::kEncrypt});
  const Bytes modulus = modulus_of(pair_.public_key);
  Bytes below = modulus;
  below.back() -= 1;
  // Leading zeros of the modulus do not count.
  Bytes padded_modulus{0x00, 0x00};
  padded_modulus.insert(padded_modulus.end(), modulus.begin(), modulus.end());
  struct Row {
    Bytes input;
    std::string outcome;
  };
  for (const auto& row : {Row{modulus, kBadLength}, Row{below, "no error"}}) {
    const std::size_t reads = all_requests(kGetAttribute);
    // An empty modulus asks the client to read the key's own. This call and the encryption below
    // each do that once, so the count must rise by two per row, which also shows that the first
    // read is not reused.
    EXPECT_EQ(run_checked([&] { return rsa->rsa_no_padding_sign_checked(key_object(), {}); }, row.input), row.outcome);
    EXPECT_EQ(run_checked([&] { return rsa->rsa_no_padding_public_key_encrypt_checked(key_object(), {}); }, row.input),
              row.outcome);
    EXPECT_EQ(all_requests(kGetAttribute), reads + 2);  // one read per operation
  }
  // A modulus the caller supplies is taken as it is: no read.
  const std::size_t reads = all_requests(kGetAttribute);
  // The padded modulus has 258 bytes and the input 256. They must be compared as numbers, with the
  // two leading zeros skipped, and the modulus less one is still accepted.
  EXPECT_EQ(run_checked([&] { return rsa->rsa_no_padding_sign_checked(key_object(), padded_modulus); }, below),
            "no error");
  EXPECT_EQ(all_requests(kGetAttribute), reads);
}

TEST_F(CheckedRawTest, AFailedModulusReadOutranksAFailedKeyCheckAndNothingIsSent) {
  const std::string not_permitted =
      core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{}).to_string();
  struct Row {
    std::string what;
    bool has_attribute;
    std::optional<std::uint32_t> read_refusal;
    std::vector<std::uint32_t> usages;
    std::string error;
  };
  // In the first row both the read and the key check fail, and the read's error is the one
  // reported. The last row differs in that the read is answered, and there the key's refusal comes
  // through.
  const Row rows[] = {
      {"read refused, key refused",
       true,
       kInvalidObject,
       {objects::type::kVerify},
       core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{}).to_string()},
      {"no such attribute",
       false,
       std::nullopt,
       {objects::type::kSign},
       "The requested function could not be performed."},
      {"read answered, key refused", true, std::nullopt, {objects::type::kVerify}, not_permitted},
  };
  rsa_host->options.validate_key_at_init = false;  // the key check runs in the final step
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // put_rsa_key stores the key without a modulus, which is how the row with no such attribute
    // gets its failed read even though the key may sign.
    if (row.has_attribute) {
      put_key_with_modulus(row.usages);
    } else {
      put_rsa_key(row.usages);
    }
    if (row.read_refusal) refuse_everywhere(kGetAttribute, *row.read_refusal);
    const std::size_t sent = all_requests(kRawPrivate);
    EXPECT_EQ(run_checked([&] { return rsa->rsa_no_padding_sign_checked(key_object(), {}); }, pattern(100)), row.error);
    // Whatever went wrong first, the 100 input bytes must not have left the client.
    EXPECT_EQ(all_requests(kRawPrivate), sent);
    clear_refusals();
  }
}

// --- PSS verification: what the HSM's refusal means --------------------------------------

constexpr std::uint16_t kRawPublic = 0x004;  // raw, OAEP and PSS with the public key

TEST_F(RsaOpsTest, PssSignaturesVerifyAndTheHsmsRefusalsReadByTheirCode) {
  using core::VerifyInputData;
  const auto sha256_id = static_cast<std::uint8_t>(core::HashAlgorithm::Sha256);
  const Bytes digest = sha256(pattern(90, 4));
  // The input is already a digest, which the client passes on without hashing it again. The salt
  // length of 32 and the hash given here have to be repeated in each verification below.
  auto sign = runtime.run(rsa->rsa_pkcs_pss_sign_with_no_digest(key_object(), 32, sha256_id, std::nullopt));
  ASSERT_TRUE(sign) << sign.error().to_string();
  auto signed_items = runtime.run(send_all_and_collect(std::move(*sign), std::vector<Bytes>{digest}));
  const Bytes signature = result_of(signed_items);
  {
    DerPkey key(pair_.public_key, false);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.key, nullptr);
    // EVP_PKEY_verify takes the digest and not the message, so OpenSSL must be told which hash
    // made it. The salt length is fixed to 32, so a signature with another salt would not pass.
    const bool verified =
        EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) == 1 &&
        EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EXPECT_TRUE(verified);
  }
  Bytes forged = signature;
  // One flipped bit is enough, and the length stays right, so the forged signature is sent and the
  // HSM has to judge it.
  forged[17] ^= 1;
  struct Row {
    std::string what;
    Bytes signature;
    std::optional<std::uint32_t> refusal;
    std::string outcome;
  };
  // The forged row has no refusal arranged: the HSM fails it by itself and the client reads that
  // as an invalid signature. The last row sends a genuine signature and has its input refused,
  // which must read as invalid data.
  const Row rows[] = {
      {"genuine", signature, std::nullopt, "verified"},
      {"forged: the key does not verify it", forged, std::nullopt, "The supplied signature is invalid."},
      {"the HSM refuses the request's input", signature, kRsaOpsInvalidInput,
       core::CommonDataError(core::CommonDataError::DataInvalid).to_string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.refusal) refuse_everywhere(kRawPublic, *row.refusal);
    auto streams = runtime.run(rsa->rsa_pkcs_pss_verify_with_no_digest(key_object(), 32, sha256_id));
    ASSERT_TRUE(streams) << streams.error().to_string();
    auto items = runtime.run(send_all_and_collect(
        std::move(*streams),
        std::vector<VerifyInputData>{VerifyInputData::data(digest), VerifyInputData::signature(row.signature)}));
    ASSERT_FALSE(items.empty());
    // Three outcomes are kept apart: a positive verdict, a negative verdict, and an error. A
    // forged signature must show up as the error text and not as "not verified".
    const std::string outcome =
        items.back() ? (items.back().value() == core::VerifyStatus::Verified ? "verified" : "not verified")
                     : items.back().error().to_string();
    EXPECT_EQ(outcome, row.outcome);
    clear_refusals();
  }
}

// --- PKCS#1 v1.5 sign-recover and verify-recover ---------------------------------------

template <class Items>
Bytes recovered_bytes(const Items& items) {
  // An empty list, an error and an item without a result all give empty bytes, so a caller that
  // expects data fails its comparison.
  if (items.empty() || !items.back()) return {};
  return items.back()->result.value_or(Bytes{});
}

TEST_F(RsaOpsTest, SignRecoverSignsTheDataItselfAndVerifyRecoverReturnsWhatTheKeyRecovers) {
  // The modulus less eleven bytes fits; a chunk past it is refused and
  // dropped, and later chunks that fit are still taken.
  const Bytes head = pattern(200, 0x61);
  // The head of 200 leaves room for 45 of the 245 bytes. The 46-byte chunk sent between the two is
  // refused whole, and the tail then fills the limit exactly.
  const Bytes tail = pattern(45, 0x62);
  auto sign = runtime.run(rsa->rsa_pkcs_sign_recover(key_object()));
  ASSERT_TRUE(sign) << sign.error().to_string();
  // The same rules as for plain signing: 245 bytes give 256 at the final step and nothing before
  // it, and 246 are refused.
  EXPECT_EQ(runtime.run(sign->calculator->get_expected_output_length(245, true)).value_or(0), 256u);
  EXPECT_EQ(runtime.run(sign->calculator->get_expected_output_length(245, false)).value_or(99), 0u);
  EXPECT_FALSE(runtime.run(sign->calculator->get_expected_output_length(246, true)));
  auto signed_items = runtime.run(send_all_and_collect(std::move(*sign), std::vector<Bytes>{head, pattern(46), tail}));
  ASSERT_EQ(signed_items.size(), 4u);
  EXPECT_TRUE(signed_items[0] && !signed_items[0]->is_complete());
  ASSERT_FALSE(signed_items[1]);
  EXPECT_EQ(signed_items[1].error().to_string(), kBadLength);
  Bytes data = head;
  data.insert(data.end(), tail.begin(), tail.end());
  const Bytes signature = recovered_bytes(signed_items);
  ASSERT_EQ(signature.size(), 256u);
  // No digest and no wrapper around it: what the public key recovers is the head and the tail as
  // they were sent.
  EXPECT_EQ(ssl_rsa(pair_.public_key, false, Op::VerifyRecover, RSA_PKCS1_PADDING, signature), data);

  // What OpenSSL signs with the private key, the HSM's public key recovers;
  // the client hands it back without judging it.
  const Bytes message = pattern(30, 0x70);
  Bytes ssl_signature;
  {
    DerPkey key(pair_.private_key, true);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.key, nullptr);
    // The length goes in as the room available. Because the vector already has the size of the
    // modulus, it needs no resizing after the call.
    std::size_t length = 256;
    ssl_signature.resize(length);
    // No digest is set on the context, so OpenSSL pads the 30 bytes themselves, which matches what
    // sign-recover does on the HSM.
    EXPECT_TRUE(EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_sign(ctx, ssl_signature.data(), &length, message.data(), message.size()) == 1);
    EVP_PKEY_CTX_free(ctx);
  }
  auto verify = runtime.run(rsa->rsa_pkcs_verify_recover(key_object()));
  ASSERT_TRUE(verify) << verify.error().to_string();
  // The roles are turned round here: the input may be the whole modulus, 256 bytes, and the output
  // is announced as at most 245. One byte more of input is refused even before the final step.
  EXPECT_EQ(runtime.run(verify->calculator->get_expected_output_length(256, true)).value_or(0), 245u);
  EXPECT_FALSE(runtime.run(verify->calculator->get_expected_output_length(257, false)));
  // 100 + 157 = 257 is one too many, so the middle chunk is dropped, and 100 + 156 = 256 completes
  // the signature.
  auto recovered = runtime.run(send_all_and_collect(
      std::move(*verify), std::vector<Bytes>{Bytes(ssl_signature.begin(), ssl_signature.begin() + 100), Bytes(157, 1),
                                             Bytes(ssl_signature.begin() + 100, ssl_signature.end())}));
  ASSERT_EQ(recovered.size(), 4u);
  ASSERT_FALSE(recovered[1].has_value());
  EXPECT_EQ(recovered[1].error().to_string(), kBadLength);
  // The result is 30 bytes long although 245 were announced: the announced length is an upper
  // bound and not the size to come.
  EXPECT_EQ(recovered_bytes(recovered), message);
}

TEST_F(RsaOpsTest, RecoverLimitsFollowTheAssumedModulusWhenKeysAreNotValidatedAtSetUp) {
  rsa_host->options.validate_key_at_init = false;
  // Sign and verify probes use different opcodes, so both counts are added before checking that
  // neither set-up sent anything.
  const std::size_t probes = all_requests(kPrivateEncrypt) + verify_requests();
  auto sign = runtime.run(rsa->rsa_pkcs_sign_recover(key_object()));
  ASSERT_TRUE(sign);
  auto verify = runtime.run(rsa->rsa_pkcs_verify_recover(key_object()));
  ASSERT_TRUE(verify);
  EXPECT_EQ(all_requests(kPrivateEncrypt) + verify_requests(), probes);  // no probe at set-up
  struct Row {
    // A plain pointer into sign or verify, which keep ownership of their calculators, so neither
    // may be moved from before the loop below has ended.
    core::GetExpectedOutputLength<core::RsaPkcsSignRecoverVerifyRecover::StreamError>* calculator;
    std::size_t limit;
    std::size_t output;
  };
  // The two rows mirror each other under the assumed 512-byte modulus: signing takes 501 bytes and
  // gives 512, recovering takes 512 and gives at most 501.
  for (const Row& row : {Row{sign->calculator.get(), 501, 512}, Row{verify->calculator.get(), 512, 501}}) {
    EXPECT_EQ(runtime.run(row.calculator->get_expected_output_length(row.limit, true)).value_or(0), row.output);
    EXPECT_FALSE(runtime.run(row.calculator->get_expected_output_length(row.limit + 1, true)));
  }
}

TEST_F(RsaOpsTest, RecoverSetUpAndHsmRefusalsMapToTheRecoverErrors) {
  auto foreign = runtime.run(rsa->rsa_pkcs_sign_recover(Foreign()));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "Key type is not supported by this provider");

  struct Row {
    std::uint32_t status;
    std::string debug_prefix;  // the case the stream error lands in
    bool counted;
  };
  // Only the start of the debug text is compared, which names the error case without tying the
  // test to the details after it. Of the four statuses, just the device failure is added to the
  // error metrics.
  const Row rows[] = {
      {kRsaOpsInvalidInput, "Data(DataInvalid", false},
      {kRsaOpsDeviceFailure, "Device(DeviceError", true},
      {kInvalidObject, "KeyUsage(KeyHandleInvalid", false},
      {3, "Provider(InternalError", false},  // bad arguments: no case of its own
  };
  // With no probe at set-up, the refusal arranged for the sign opcode meets the signing request
  // itself and lands in the stream's last item.
  rsa_host->options.validate_key_at_init = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    std::size_t errors_before = 0;
    for (std::size_t i = 0; i < 3; ++i)
      errors_before += runtime.run(connection_of(i)->metrics()).value()->error_count();
    refuse_everywhere(kPrivateEncrypt, row.status);
    auto sign = runtime.run(rsa->rsa_pkcs_sign_recover(key_object()));
    ASSERT_TRUE(sign);
    auto items = runtime.run(send_all_and_collect(std::move(*sign), std::vector<Bytes>{pattern(20)}));
    ASSERT_FALSE(items.back());
    EXPECT_TRUE(items.back().error().debug_string().starts_with(row.debug_prefix))
        << items.back().error().debug_string();
    std::size_t errors_after = 0;
    for (std::size_t i = 0; i < 3; ++i) errors_after += runtime.run(connection_of(i)->metrics()).value()->error_count();
    EXPECT_EQ(errors_after > errors_before, row.counted);
    clear_refusals();
  }

  // A signature too short for the verify request is refused before sending.
  auto verify = runtime.run(rsa->rsa_pkcs_verify_recover(key_object()));
  ASSERT_TRUE(verify);
  // Counted after set-up, so only a request caused by the signature would show. The 128 bytes are
  // taken into the stream and refused at its end, where last_error looks.
  const std::size_t before = verify_requests();
  auto items = runtime.run(send_all_and_collect(std::move(*verify), std::vector<Bytes>{Bytes(128, 1)}));
  EXPECT_EQ(last_error(items), kBadLength);
  EXPECT_EQ(verify_requests(), before);
}

}  // namespace
}  // namespace quillon::provider::testing
