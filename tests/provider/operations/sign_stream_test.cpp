// ECDSA sign, HMAC and CMAC stream tasks against the simulated HSM. What the
// HSM signs OpenSSL verifies; the MACs it computes equal OpenSSL's.

#include "provider/connection_metrics.hpp"
#include "provider/operations/ecdsa_sign_task.hpp"
#include "provider/operations/mac_tasks.hpp"
#include "provider/session.hpp"
#include "tests/provider/operations/operations_fixture.hpp"

#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

namespace quillon::provider::testing {
namespace {

using core::VerifyStatus;
using EcdsaStatus = core::SignStatus<core::BoxedEcdsaSignature>;
using EcdsaItem = ops::EcdsaSignItem;
using MacStatus = core::SignStatus<Bytes>;
using DataKind = core::CommonDataErrorKind;

// The prime-length probe is counted under this opcode as well as the signatures, which matters
// wherever a test counts or refuses requests.
constexpr std::uint16_t kEcdsaSignOpcode = 0x601E;
constexpr std::uint16_t kMacOpcode = 0x607;

// OpenSSL's verdict on r || s over `digest` under a public key (DER).
bool ssl_verifies(const Bytes& public_der, const Bytes& digest, const Bytes& r, const Bytes& s) {
  // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a copy and not the
  // vector's own.
  const unsigned char* p = public_der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(public_der.size()));
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers. ECDSA_SIG_free releases them later, and
  // freeing them here as well would be a double free.
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* der = nullptr;
  // With a null output pointer i2d_ECDSA_SIG allocates the buffer itself, hence the OPENSSL_free
  // below.
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  // EVP_PKEY_verify takes the digest as it is and hashes nothing. It returns 0 for a mismatch and
  // may return a negative value for an error, so only 1 counts as verified.
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, der, static_cast<std::size_t>(der_length), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  return ok;
}

// The buffer starts at the largest digest OpenSSL knows and is cut to the length EVP_Digest
// reports.
Bytes sha(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

class SignStreams : public OperationsTest {
 protected:
  // Sets up one of two modes. With a digest holder the chunks are message parts hashed in the
  // client, and with a pending buffer they are collected as the caller's finished digest.
  std::shared_ptr<ops::EcdsaSignState> ecdsa_state(
      std::uint64_t handle, bool with_digest = false,
      core::DigestMechanism mechanism = core::DigestMechanism::DigestSha256) {
    // The probe for the key's prime length starts here, before the sign task exists. A request
    // count meant to cover it has to be read before this call.
    auto state = std::make_shared<ops::EcdsaSignState>(
        key_on_hsm(handle), ops::start_prime_length_probe(runtime.executor(), key_on_hsm(handle)));
    if (with_digest) {
      state->digest = ops::make_digest_holder(ops::start_digest_stream(runtime.executor(), mechanism));
    } else {
      state->pending = ops::make_pending_buffer();
    }
    return state;
  }
  std::vector<EcdsaItem> sign(std::shared_ptr<ops::EcdsaSignState> state, std::vector<Bytes> chunks) {
    return run_stream<Bytes, EcdsaStatus, ops::EcdsaSignStreamError>(
        [state](const asio::any_io_executor& ex, ops::EcdsaSignTaskEnds ends) {
          ops::start_ecdsa_sign_task(ex, std::move(ends), state);
        },
        std::move(chunks));
  }
  // r and s of a final item that carries a signature.
  static std::pair<Bytes, Bytes> r_and_s(EcdsaItem& item) {
    // The error text is read only if the expectation fails, so a successful item never has error()
    // called on it.
    EXPECT_TRUE(item) << item.error().debug_string();
    // Returning empty halves lets the caller's size and verification checks fail in the normal way
    // instead of dereferencing a missing signature.
    if (!item || !item->is_complete() || !*item->signature()) return {};
    // The signature is moved out of the item, so r and s can be taken from it only once.
    return std::move(*(**item->signature())).into_r_and_s();
  }
};

TEST_F(SignStreams, EcdsaWithoutDigestSignsTheCallersDigestOnTheHsm) {
  const Bytes public_der = put_ec_pair(NID_X9_62_prime256v1, 0x3001);
  // 32 bytes is the length of a SHA-256 digest, which suits P-256. The bytes are a plain pattern,
  // since ECDSA does not care how a digest was made.
  const Bytes digest = pattern(32, 0x11);
  auto items = sign(ecdsa_state(0x3001), {digest});
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0]);
  // The answer to a chunk says only that the operation is in progress. The signature comes with
  // the final item.
  EXPECT_FALSE(items[0]->is_complete());
  auto [r, s] = r_and_s(items[1]);
  EXPECT_EQ(r.size(), 32u);
  EXPECT_EQ(s.size(), 32u);
  EXPECT_TRUE(ssl_verifies(public_der, digest, r, s));
}

TEST_F(SignStreams, EcdsaWithoutDigestRefusesMoreThan64BytesAndKeepsWhatCameBefore) {
  put_ec_pair(NID_X9_62_prime256v1, 0x3001);
  // Read before ecdsa_state starts its probe, so the probe is the one request that the last check
  // allows for.
  const std::size_t signs_before = seen(kEcdsaSignOpcode);
  // The first chunk brings the total to 40 bytes, within 64. The second would make it 70, so it is
  // refused as a whole and the 40 bytes stay for the final step.
  auto items = sign(ecdsa_state(0x3001), {pattern(40, 1), pattern(30, 2)});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0]);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().to_string(), "The input data to a cryptographic operation has a bad length.");
  // 40 bytes pass the strength rule but are no digest length: refused before
  // anything is sent (the probe is the only request).
  ASSERT_FALSE(items[2]);
  EXPECT_EQ(items[2].error().to_string(), "The input data to a cryptographic operation has a bad length.");
  EXPECT_EQ(seen(kEcdsaSignOpcode), signs_before + 1);
}

TEST_F(SignStreams, EcdsaDigestStrengthRuleByCurve) {
  struct Case {
    int nid;
    std::size_t digest_length;
    bool allow_weak;
    bool signs;
  };
  // P-256 refuses a 20-byte digest unless weak ones are allowed. P-521 refuses 48 bytes but takes
  // 64, although its order needs 66, so the rule does not ask for a digest as long as the order.
  const std::vector<Case> cases{
      {NID_X9_62_prime256v1, 20, false, false}, {NID_X9_62_prime256v1, 20, true, true},
      {NID_X9_62_prime256v1, 0, false, false},  {NID_secp521r1, 48, false, false},
      {NID_secp521r1, 64, false, true},         {NID_secp384r1, 48, false, true},
      {NID_secp224r1, 28, false, true},
  };
  // Every case has a handle of its own, from 0x3100 to 0x310C in steps of two, so no case signs
  // with a key left by an earlier one.
  std::uint64_t handle = 0x3100;
  for (const auto& c : cases) {
    const Bytes public_der = put_ec_pair(c.nid, handle);
    auto state = ecdsa_state(handle);
    state->allow_weak_digest = c.allow_weak;
    const Bytes digest = pattern(c.digest_length, 0x33);
    // Length zero means no chunk at all, not one empty chunk, so the final step must cope with
    // having received nothing.
    auto items = sign(state, c.digest_length == 0 ? std::vector<Bytes>{} : std::vector<Bytes>{digest});
    // The strength rule is judged at the end, when the whole digest has arrived, so both outcomes
    // are read from the last item.
    auto& last = items.back();
    if (c.signs) {
      auto [r, s] = r_and_s(last);
      EXPECT_TRUE(ssl_verifies(public_der, digest, r, s)) << c.nid << "/" << c.digest_length;
    } else {
      ASSERT_FALSE(last) << c.nid << "/" << c.digest_length;
      EXPECT_EQ(last.error().to_string(), "An invalid mechanism was specified to the cryptographic operation.");
    }
    handle += 2;
  }
}

TEST_F(SignStreams, EcdsaWithDigestHashesTheWholeMessageInTheClient) {
  const Bytes public_der = put_ec_pair(NID_secp384r1, 0x3201);
  const Bytes message = pattern(1000, 0x44);
  // The chunks are 1, 699 and 300 bytes long, so none of the cuts falls on a SHA-384 block
  // boundary of 128 bytes.
  std::vector<Bytes> chunks{Bytes(message.begin(), message.begin() + 1),
                            Bytes(message.begin() + 1, message.begin() + 700),
                            Bytes(message.begin() + 700, message.end())};
  auto items = sign(ecdsa_state(0x3201, true, core::DigestMechanism::DigestSha384), std::move(chunks));
  // Three chunks give three progress items, and the signature is the fourth.
  ASSERT_EQ(items.size(), 4u);
  auto [r, s] = r_and_s(items.back());
  EXPECT_EQ(r.size(), 48u);
  // The signature is checked against a digest of the whole message, so a chunk that was lost,
  // repeated or hashed out of order would make it fail.
  EXPECT_TRUE(ssl_verifies(public_der, sha(EVP_sha384(), message), r, s));
}

TEST_F(SignStreams, EcdsaSignClearsTheApprovedTokenAndAFailedTokenDeletionWithholdsTheSignature) {
  put_ec_pair(NID_X9_62_prime256v1, 0x3301);
  const core::QuorumApproval approval{{1, 2, 3}, {}};
  // The token is set again for each run because signing clears it. Without that the second run
  // would start from a session that has no approved token.
  auto with_session = [&](std::optional<core::QuorumApproval> given) {
    session->set_last_approved_token(ops::kKeyUseService, approval);
    auto state = ecdsa_state(0x3301);
    state->session = session;
    state->approval = std::move(given);
    return sign(state, {pattern(32, 5)});
  };
  // No approval is handed to the operation here, so there is no token to delete and the signature
  // goes out. The session's approved token is cleared all the same.
  auto plain = with_session(std::nullopt);
  auto [r, s] = r_and_s(plain.back());
  EXPECT_EQ(r.size(), 32u);
  EXPECT_FALSE(session->get_last_approved_token(ops::kKeyUseService));
  // This session cannot delete tokens yet: the signature must not go out.
  auto approved = with_session(approval);
  ASSERT_FALSE(approved.back());
  // The failed deletion surfaces as a provider error in place of the signature, not as a progress
  // item or a signing failure.
  EXPECT_TRUE(approved.back().error().is<ops::EcdsaSignStreamError::Provider>());
}

TEST_F(SignStreams, AFailedSignatureRevokesTheApprovalItWasGiven) {
  // A key that may not sign makes the operation fail after the approval was handed to it.
  put_ec_pair(NID_X9_62_prime256v1, 0x3601, /*may_sign=*/false);
  const core::QuorumApproval approval{{4, 5, 6}, {}};
  session->set_last_approved_token(ops::kKeyUseService, approval);
  auto state = ecdsa_state(0x3601);
  state->session = session;
  state->approval = approval;
  auto items = sign(state, {pattern(32, 1)});
  ASSERT_FALSE(items.back());
  EXPECT_FALSE(session->get_last_approved_token(ops::kKeyUseService)) << "the approval is no longer the session's";
  // The approval is taken out of the operation's state as well as out of the session, so neither
  // place still holds it after the failure.
  EXPECT_FALSE(state->approval);
  // This session cannot delete tokens yet; the attempt shows in the log and
  // the signing failure stays the answer.
  const auto events = capture.events();
  // Only the start of the message is compared, because the reason for the failed deletion follows
  // it.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& event) {
    return event.message.starts_with("Failed to delete the quorum token of a failed operation: ");
  }));
  // The caller learns why signing failed, and the failed deletion does not replace that answer.
  EXPECT_EQ(items.back().error().to_string(),
            "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set "
            "to allow it to do.");
}

TEST_F(SignStreams, EcdsaSignFailuresBecomeTheFinalItem) {
  // The first failure comes from the key's attributes and the second, below, from the device. Both
  // arrive as the last item.
  put_ec_pair(NID_X9_62_prime256v1, 0x3401, /*may_sign=*/false);
  auto refused = sign(ecdsa_state(0x3401), {pattern(32, 1)});
  ASSERT_FALSE(refused.back());
  EXPECT_EQ(refused.back().error().to_string(),
            "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set "
            "to allow it to do.");

  put_ec_pair(NID_X9_62_prime256v1, 0x3501);
  auto state = ecdsa_state(0x3501);
  ASSERT_TRUE(runtime.run(state->prime_length.get()));  // the probe is done: the next request is the sign
  // Read after the probe has finished, so the difference covers the sign request alone.
  const std::size_t errors = error_count();
  // Arms a refusal for the next request with this opcode. The probe shares the opcode, so a probe
  // still on its way could take the refusal instead of the signature.
  refuse_next(kEcdsaSignOpcode, kDeviceFailure);
  auto failed = sign(state, {pattern(32, 1)});
  ASSERT_FALSE(failed.back());
  EXPECT_EQ(failed.back().error().to_string(), "A problem has occurred with the device.");
  EXPECT_EQ(error_count(), errors + 1) << "the HSM's failure counts against its connection";
}

// --- HMAC ----------------------------------------------------------------------------

class MacStreams : public OperationsTest {
 protected:
  // The caller may choose any hash, but the length limit is always derived from that same hash, so
  // the two cannot disagree in a test.
  std::shared_ptr<ops::HmacState> hmac_state(core::HashAlgorithm algorithm) {
    auto state = std::make_shared<ops::HmacState>();
    state->key = key_on_hsm(kHmacKey);
    state->algorithm = algorithm;
    state->maximum_length = ops::hmac_maximum_message_length(algorithm);
    return state;
  }
  std::vector<std::expected<MacStatus, ops::HmacSignStreamError>> hmac_sign(std::shared_ptr<ops::HmacState> state,
                                                                            std::vector<Bytes> chunks) {
    return run_stream<Bytes, MacStatus, ops::HmacSignStreamError>(
        [state](const asio::any_io_executor& ex, ops::HmacSignTaskEnds ends) {
          ops::start_hmac_sign_task(ex, std::move(ends), state);
        },
        std::move(chunks));
  }
  // Verification reads one stream whose items are tagged as message data or as signature bytes, so
  // a test can mix the two in any order.
  std::vector<std::expected<VerifyStatus, ops::HmacVerifyStreamError>> hmac_verify(
      std::shared_ptr<ops::HmacState> state, std::vector<core::HmacVerifyInputData> items) {
    return run_stream<core::HmacVerifyInputData, VerifyStatus, ops::HmacVerifyStreamError>(
        [state](const asio::any_io_executor& ex, ops::HmacVerifyTaskEnds ends) {
          ops::start_hmac_verify_task(ex, std::move(ends), state);
        },
        std::move(items));
  }
  // Unlike the HMAC state, this one gets neither an algorithm nor a limit here.
  std::shared_ptr<ops::CmacState> cmac_state() {
    auto state = std::make_shared<ops::CmacState>();
    state->key = key_on_hsm(kAesKey);
    return state;
  }
  std::vector<std::expected<MacStatus, ops::CmacSignStreamError>> cmac_sign(std::vector<Bytes> chunks) {
    auto state = cmac_state();
    return run_stream<Bytes, MacStatus, ops::CmacSignStreamError>(
        [state](const asio::any_io_executor& ex, ops::CmacSignTaskEnds ends) {
          ops::start_cmac_sign_task(ex, std::move(ends), state);
        },
        std::move(chunks));
  }
  std::vector<std::expected<VerifyStatus, ops::CmacVerifyStreamError>> cmac_verify(
      std::vector<core::VerifyInputData> items) {
    auto state = cmac_state();
    return run_stream<core::VerifyInputData, VerifyStatus, ops::CmacVerifyStreamError>(
        [state](const asio::any_io_executor& ex, ops::CmacVerifyTaskEnds ends) {
          ops::start_cmac_verify_task(ex, std::move(ends), state);
        },
        std::move(items));
  }
  // The parameter is a template because HMAC and CMAC items differ in their error type. A missing
  // MAC gives empty bytes, which match no real MAC, so the caller's comparison fails too.
  static Bytes mac_of(auto& item) {
    EXPECT_TRUE(item) << item.error().debug_string();
    if (!item || !item->is_complete() || !*item->signature()) return {};
    return **item->signature();
  }

  // The keys are stored before every test from the same members that are passed to ssl_mac, so the
  // HSM and OpenSSL compute with equal keys.
  void SetUp() override {
    OperationsTest::SetUp();
    put_secret(objects::kGenericSecret, hmac_key, kHmacKey);
    put_secret(objects::kAes, aes_key_value, kAesKey);
  }
  static constexpr std::uint64_t kHmacKey = 0x4001;
  static constexpr std::uint64_t kAesKey = 0x4002;
  const Bytes hmac_key = pattern(32, 0x61);
  // 32 bytes make this an AES-256 key, which is why the CMAC tests name AES-256-CBC to OpenSSL.
  const Bytes aes_key_value = pattern(32, 0x71);
};

TEST_F(MacStreams, HmacUnderEveryHashAgreesWithOpenSslUpToItsLimit) {
  struct Case {
    core::HashAlgorithm algorithm;
    const char* name;
    std::size_t limit;
  };
  // The limits are written out and not taken from hmac_maximum_message_length, so a change in that
  // function shows up here.
  const std::vector<Case> cases{{core::HashAlgorithm::Sha1, "SHA1", 16288},
                                {core::HashAlgorithm::Sha224, "SHA224", 16256},
                                {core::HashAlgorithm::Sha256, "SHA256", 16288},
                                {core::HashAlgorithm::Sha384, "SHA384", 16224},
                                {core::HashAlgorithm::Sha512, "SHA512", 16224}};
  for (const auto& c : cases) {
    // Head and tail fill the limit exactly. For SHA-256 that is 16288 − 288 = 16000 bytes and then
    // 288 more, so the single byte sent after them is the first one too many.
    const Bytes head = pattern(c.limit - 288, 3), tail = pattern(288, 4);
    auto items = hmac_sign(hmac_state(c.algorithm), {head, tail, Bytes{9}});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0] && items[1]) << c.name;
    ASSERT_FALSE(items[2]) << c.name << ": one byte past the limit";
    EXPECT_EQ(items[2].error().to_string(), "The input data to a cryptographic operation has a bad length.");
    // The refused byte leaves no trace: the MAC covers head and tail only, and the operation still
    // finishes after the error.
    EXPECT_EQ(mac_of(items[3]), ssl_mac("HMAC", c.name, hmac_key, concat({head, tail}))) << c.name;
  }
  // A stream closed without any data still yields a MAC, that of the empty message.
  auto empty = hmac_sign(hmac_state(core::HashAlgorithm::Sha256), {});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(mac_of(empty[0]), ssl_mac("HMAC", "SHA256", hmac_key, {}));
}

TEST_F(MacStreams, HmacVerifyComparesTheHsmsMacWithTheSuppliedOne) {
  using In = core::HmacVerifyInputData;
  const Bytes message = pattern(100, 8);
  const Bytes mac = ssl_mac("HMAC", "SHA256", hmac_key, message);
  Bytes wrong = mac;
  // Flips one bit in the last of the 32 bytes, so the length is right and a comparison that
  // stopped early would miss the difference.
  wrong[31] ^= 1;
  auto verdict = [&](const Bytes& supplied) {
    // The signature is cut after 16 bytes, or at its end if it is shorter, so neither iterator
    // passes the end of the supplied bytes.
    const std::size_t half = std::min<std::size_t>(16, supplied.size());
    // Signature and data parts alternate, which shows that the task collects each kind separately
    // and joins it in the order of arrival.
    auto items = hmac_verify(hmac_state(core::HashAlgorithm::Sha256),
                             {In::signature(Bytes(supplied.begin(), supplied.begin() + half)),
                              In::data(Bytes(message.begin(), message.begin() + 60)),
                              In::signature(Bytes(supplied.begin() + half, supplied.end())),
                              In::data(Bytes(message.begin() + 60, message.end()))});
    return items;
  };
  auto good = verdict(mac);
  // The last item is left out, since it carries the verdict. Each fallback value differs from the
  // expected one, so an item that holds an error fails the check as well.
  for (std::size_t i = 0; i + 1 < good.size(); ++i)
    EXPECT_EQ(good[i].value_or(VerifyStatus::NotVerified), VerifyStatus::InProgress);
  EXPECT_EQ(good.back().value_or(VerifyStatus::InProgress), VerifyStatus::Verified);
  // For HMAC a wrong MAC is a normal answer, NotVerified. CMAC reports the same situation as an
  // error.
  EXPECT_EQ(verdict(wrong).back().value_or(VerifyStatus::InProgress), VerifyStatus::NotVerified);

  const std::size_t macs_before = seen(kMacOpcode);
  // 31 bytes arrive as 16 and 15. That they are too few is known only when the input ends, so the
  // refusal is in the last item.
  auto short_mac = verdict(Bytes(mac.begin(), mac.end() - 1));
  ASSERT_FALSE(short_mac.back());
  EXPECT_TRUE(short_mac.back().error().is<ops::HmacVerifyStreamError::SignatureDataLenRange>());
  EXPECT_EQ(seen(kMacOpcode), macs_before) << "a MAC of the wrong length is refused before any request";

  // 33 bytes exceed the 32 of a SHA-256 MAC at once, so the part itself is refused. Nothing of it
  // is kept, and the final step then fails on the missing signature.
  auto long_mac = hmac_verify(hmac_state(core::HashAlgorithm::Sha256), {In::signature(pattern(33, 1))});
  ASSERT_EQ(long_mac.size(), 2u);
  EXPECT_TRUE(!long_mac[0] && long_mac[0].error().is<ops::HmacVerifyStreamError::SignatureDataLenRange>());
  EXPECT_TRUE(!long_mac[1] && long_mac[1].error().is<ops::HmacVerifyStreamError::SignatureDataLenRange>());
}

TEST_F(MacStreams, HmacFailuresCountAgainstTheConnectionOnlyWhenTheHsmCausedThem) {
  struct Case {
    std::uint32_t status;
    std::string text;
    std::size_t counted;
  };
  // A device failure counts against the connection, while an invalid handle is the request's own
  // fault and adds nothing.
  const std::vector<Case> cases{{kDeviceFailure, "A problem has occurred with the device.", 1},
                                {kInvalidObject, "The specified key handle is not valid.", 0}};
  for (const auto& c : cases) {
    const std::size_t errors = error_count();
    refuse_next(kMacOpcode, c.status);
    auto items = hmac_sign(hmac_state(core::HashAlgorithm::Sha256), {pattern(10, 1)});
    ASSERT_FALSE(items.back());
    EXPECT_EQ(items.back().error().to_string(), c.text);
    EXPECT_EQ(error_count(), errors + c.counted) << c.status;
  }
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Error from HSM during HMAC operation: The device failed to handle the request. "
                               "Internal error code: 0x00000098"))
      << "(the code form is the firmware error's own)";
}

TEST_F(MacStreams, CmacSignAgreesWithOpenSslWithinSixteenThousandBytes) {
  // 10000 and 6000 bytes reach the limit of 16000 exactly, so the one-byte chunk after them is
  // refused and stays out of the MAC.
  const Bytes a = pattern(10000, 1), b = pattern(6000, 2);
  auto items = cmac_sign({a, b, Bytes{1}});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0] && items[1]);
  ASSERT_FALSE(items[2]);
  EXPECT_EQ(items[2].error().to_string(), "The input data to a cryptographic operation has a bad length.");
  EXPECT_EQ(mac_of(items[3]), ssl_mac("CMAC", "AES-256-CBC", aes_key_value, concat({a, b})));
}

TEST_F(MacStreams, CmacVerifyIsTheHsmsAndAWrongMacIsAnInvalidSignature) {
  using In = core::VerifyInputData;
  const Bytes message = pattern(50, 3);
  const Bytes mac = ssl_mac("CMAC", "AES-256-CBC", aes_key_value, message);
  // Here data comes first and signature second, the reverse of the HMAC test. The 16-byte MAC is
  // cut into two halves of 8.
  auto run = [&](const Bytes& supplied) {
    return cmac_verify({In::data(Bytes(message.begin(), message.begin() + 20)),
                        In::signature(Bytes(supplied.begin(), supplied.begin() + 8)),
                        In::data(Bytes(message.begin() + 20, message.end())),
                        In::signature(Bytes(supplied.begin() + 8, supplied.end()))});
  };
  auto good = run(mac);
  for (std::size_t i = 0; i + 1 < good.size(); ++i)
    EXPECT_EQ(good[i].value_or(VerifyStatus::NotVerified), VerifyStatus::InProgress);
  EXPECT_EQ(good.back().value_or(VerifyStatus::InProgress), VerifyStatus::Verified);

  // Read after the good run, so only the request with the wrong MAC can change the count.
  const std::size_t errors = error_count();
  Bytes wrong = mac;
  wrong[0] ^= 1;
  auto bad = run(wrong);
  // The HSM does the comparing for CMAC, and its refusal reaches the caller as an error, not as a
  // NotVerified status.
  ASSERT_FALSE(bad.back());
  EXPECT_EQ(bad.back().error().to_string(), "The supplied signature is invalid.");
  EXPECT_EQ(error_count(), errors) << "a wrong MAC is not the HSM's fault";

  // A CMAC under AES is one block, 16 bytes, so a 17-byte part is refused when it arrives, without
  // waiting for the end.
  auto too_long = cmac_verify({In::signature(pattern(17, 1))});
  ASSERT_FALSE(too_long[0]);
  EXPECT_EQ(too_long[0].error().to_string(), "Length of signature provided is invalid.");
}

TEST_F(MacStreams, ALostConnectionReadsAsTheDeviceForCmacAndAsInternalForHmac) {
  disconnect();
  auto cmac = cmac_sign({pattern(16, 1)});
  ASSERT_FALSE(cmac.back());
  EXPECT_EQ(cmac.back().error().to_string(),
            "Communication with the device was lost during the execution of the function.");
  // The same lost connection is reported differently here: HMAC gives a provider error where CMAC
  // names the device.
  auto hmac = hmac_sign(hmac_state(core::HashAlgorithm::Sha256), {pattern(16, 1)});
  ASSERT_FALSE(hmac.back());
  EXPECT_TRUE(hmac.back().error().is<ops::HmacSignStreamError::Provider>());
  EXPECT_TRUE(capture.contains(log::Level::Error, "Connection error, HSM is disconnected during send_to_e2e"));
}

// --- metrics ------------------------------------------------------------------------

TEST_F(MacStreams, MetricsRecordOnlyHsmCausedErrorsAndOnlyOnALiveConnection) {
  // One error that the caller causes and one that the HSM causes go through the same function, and
  // only the second may move the counter.
  const core::CommonDataError callers(core::CommonDataError::DataLenRange);
  const core::CommonDeviceError hsms(core::CommonDeviceError::DeviceError);
  const std::size_t errors = error_count();
  runtime.run(update_connection_metrics_from_quillon_inner_error(callers, connection));
  EXPECT_EQ(error_count(), errors);
  EXPECT_TRUE(capture.contains(log::Level::Trace, "update metrics error: DataLenRange"));
  runtime.run(update_connection_metrics_from_quillon_inner_error(hsms, connection));
  // Repeated on purpose: every HSM error counts, even one equal to the error before it.
  runtime.run(update_connection_metrics_from_quillon_inner_error(hsms, connection));
  EXPECT_EQ(error_count(), errors + 2);
  // Errors are kept per connection, so a neighbouring connection must still stand at zero.
  auto other = connection_of(1);
  auto other_metrics = runtime.run(other->metrics());
  ASSERT_TRUE(other_metrics);
  EXPECT_EQ((*other_metrics)->error_count(), 0u);

  disconnect();
  // Without a live connection there are no metrics to update. The call logs a warning and returns,
  // so the operation's own error is not disturbed.
  runtime.run(update_connection_metrics_from_quillon_inner_error(hsms, connection));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "UX000: Failed to retrieve metrics: HSM is disconnected"));
}

}  // namespace
}  // namespace quillon::provider::testing
