// The crypto interface against published vectors and the system OpenSSL.

#include "crypto/api/aead.hpp"
#include "crypto/api/agreement.hpp"
#include "crypto/api/digest.hpp"
#include "crypto/api/hkdf.hpp"
#include "crypto/api/hmac.hpp"
#include "crypto/api/internal.hpp"
#include "crypto/api/kem.hpp"
#include "crypto/api/rand.hpp"
#include "crypto/api/signature.hpp"
#include "crypto/api/tls_prf.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/hex.hpp"
#include "tests/crypto/api/openssl_oracle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::crypto {
namespace {

using quillon::testing::hex;
using test::Bytes;

// Drives the C++ crypto wrappers the way a caller would, from digests and key derivation to record
// protection, key agreement and signatures. Many results are held against fixed vectors or against
// the system OpenSSL, so an error that cancels out in a round trip can still show. Refusals are
// tested beside successes: fallible calls give a result that tests false, while exceeding a
// digest, salt or PRK limit ends the process and is checked as a death. Several operations consume
// their key or context by move, so public values must be read first and a fresh object made for
// the next use. Bytes travel as owned vectors, converted by the small helpers at the top.
Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
// Copies the bytes out, so the result may outlive the object that the span points into, such as
// the temporary returned by finish().
Bytes to_vec(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

TEST(CryptoApiErrors, FixedTexts) {
  using R = error::KeyRejected::Reason;
  const std::pair<R, std::string_view> rows[] = {{R::InvalidEncoding, "InvalidEncoding"},
                                                 {R::WrongAlgorithm, "WrongAlgorithm"},
                                                 {R::InconsistentComponents, "InconsistentComponents"},
                                                 {R::TooSmall, "TooSmall"},
                                                 {R::TooLarge, "TooLarge"},
                                                 {R::UnexpectedError, "UnexpectedError"},
                                                 {R::Unspecified, "Unspecified"}};
  // Other tests below compare against these same texts, so changing one affects them too.
  for (auto [reason, text] : rows) EXPECT_EQ(error::KeyRejected(reason).to_string(), text);
  EXPECT_EQ(error::Unspecified::debug_string(), "Unspecified");
  EXPECT_EQ(rand::SystemRandom::debug_string(), "SystemRandom(())");
}

TEST(CryptoApiLibrary, FipsModeIsRefusedAndInitRunsOnce) {
  for (int i = 0; i < 2; ++i) {
    auto fips = try_fips_mode();
    ASSERT_FALSE(fips);
    EXPECT_EQ(fips.error(), "FIPS mode not enabled!");
  }
  // Asking twice must not start the library a second time, so the count is still 1 after both
  // refusals.
  EXPECT_EQ(init_count(), 1);
}

TEST(CryptoApiLibrary, RandomFillAndNumberBytes) {
  // An empty request succeeds; it is not treated as an error.
  EXPECT_TRUE(rand::fill({}));
  Bytes buf(64, 0);
  ASSERT_TRUE(rand::SystemRandom().fill(buf));
  // Sixty-four random bytes are all zero with probability 2^-512, so a match means that the buffer
  // was not filled.
  EXPECT_NE(buf, Bytes(64, 0));
  BIGNUM* n = BN_new();
  // A new BIGNUM is zero, and zero encodes as no bytes at all, not as a single 00.
  EXPECT_TRUE(detail::to_be_bytes(*ptr::ConstPointer<BIGNUM>::wrap(n)).empty());
  ASSERT_EQ(BN_set_word(n, 1), 1);
  EXPECT_EQ(detail::to_be_bytes(*ptr::ConstPointer<BIGNUM>::wrap(n)), Bytes{1});
  // The number was wrapped twice and is still freed here, so the wrapper only borrows it.
  BN_free(n);
}

TEST(CryptoApiLibrary, UnfinishableBuilderIsAnError) {
  std::uint8_t buf[2];
  CBB cbb;
  ASSERT_EQ(CBB_init_fixed(&cbb, buf, sizeof(buf)), 1);
  std::uint8_t* space = nullptr;
  ASSERT_EQ(CBB_add_space(&cbb, &space, 10), 0);  // past the fixed buffer: the builder is poisoned
  // The failed reservation sticks to the builder, so finishing it must report an error and not
  // return a partial encoding.
  EXPECT_FALSE(detail::cbb_into_vec(&cbb));
}

TEST(CryptoApiDigest, ForkedTranscriptMatchesAndOriginalContinues) {
  digest::Context ctx(digest::sha::SHA384);
  ctx.update(bytes("client hello"));
  // The copy must be taken before the next update. From here the two contexts hold separate
  // states, and finishing one leaves the other usable.
  digest::Context fork = ctx;
  ctx.update(bytes(" server hello"));
  // finish() is called on an rvalue, so a context ends with it and the move makes that explicit.
  EXPECT_EQ(to_vec(std::move(fork).finish().as_bytes()),
            to_vec(digest::digest(digest::sha::SHA384, bytes("client hello")).as_bytes()));
  EXPECT_EQ(to_vec(std::move(ctx).finish().as_bytes()),
            to_vec(digest::digest(digest::sha::SHA384, bytes("client hello server hello")).as_bytes()));
}

TEST(CryptoApiDigest, ByteCountAndLimit) {
  digest::Context ctx(digest::sha::SHA256);
  ctx.update({});
  EXPECT_EQ(ctx.bytes_absorbed(), 0u);
  // Setting the counter stands in for hashing 2^64 bytes. One more byte brings it to UINT64_MAX,
  // which is still accepted and raises the flag; the byte after that would overflow the count.
  ctx.set_bytes_absorbed_for_test(UINT64_MAX - 1);
  ctx.update(bytes("x"));
  EXPECT_TRUE(ctx.max_input_reached());
  // The death check runs its statement in a child process, so this process survives the abort.
  EXPECT_DEATH(ctx.update(bytes("y")), "digest update failed");
  EXPECT_EQ(digest::sha::SHA256.debug_string(), "SHA256");
}

TEST(CryptoApiHmac, Rfc4231Case2) {
  const std::pair<const hmac::Algorithm*, std::string_view> rows[] = {
      {&hmac::HMAC_SHA256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {&hmac::HMAC_SHA384,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {&hmac::HMAC_SHA512,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6f"
       "dcaeab1a34d4a6b4b636e070a38bce737"},
  };
  for (auto [alg, expected] : rows) {
    // The four-byte key is shorter than the block of each of the three hashes, so HMAC extends it
    // with zeros.
    auto key = hmac::Key::try_new(*alg, bytes("Jefe"));
    ASSERT_TRUE(key);
    auto data = bytes("what do ya want for nothing?");
    EXPECT_EQ(to_vec(hmac::sign(*key, data).as_bytes()), hex(expected));
    EXPECT_EQ(to_vec(hmac::sign(*key, data).as_bytes()), hex(expected));  // the key signs again
  }
}

TEST(CryptoApiHkdf, Rfc5869Case1BothModes) {
  auto ikm = Bytes(22, 0x0b);
  auto salt = hex("000102030405060708090a0b0c");
  auto info = hex("f0f1f2f3f4f5f6f7f8f9");
  auto okm = hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  auto prk = hkdf::Salt(hkdf::HKDF_SHA256, salt).extract(ikm);
  // SHA-256 gives 32 bytes a round, so 42 bytes need a second round of which only 10 bytes are
  // used.
  Bytes out(42);
  // The info goes in as pieces of 4 and 6 bytes and must act like the joined 10 bytes, so callers
  // can avoid building one buffer.
  ASSERT_TRUE(
      prk.expand({std::span<const std::uint8_t>(info).first(4), std::span<const std::uint8_t>(info).subspan(4)}, 42)
          ->fill(out));
  EXPECT_EQ(out, okm);
  // Starting from the known PRK skips extraction, so a failure only in the first half points to
  // the extract step.
  auto expand_only = hkdf::Prk::new_less_safe(hkdf::HKDF_SHA256,
                                              hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5"));
  ASSERT_TRUE(expand_only.expand({info}, 42)->fill(out));
  EXPECT_EQ(out, okm);
}

TEST(CryptoApiHkdf, Limits) {
  auto prk = hkdf::Salt(hkdf::HKDF_SHA256, {}).extract(bytes("secret"));
  // HKDF numbers its rounds with one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes.
  EXPECT_TRUE(prk.expand({}, 8160));
  EXPECT_FALSE(prk.expand({}, 8161));
  auto empty = prk.expand({}, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->fill({}));
  // The buffer must have exactly the length asked for in expand(): 5 bytes for a 4-byte request is
  // refused.
  Bytes wrong(5);
  EXPECT_FALSE(prk.expand({}, 4)->fill(wrong));
  // The longest accepted sizes, 80 and 64 bytes, are built outside the death checks, so those
  // checks show that one byte more is what ends the process.
  hkdf::Salt max(hkdf::HKDF_SHA256, Bytes(80, 1));
  (void)hkdf::Prk::new_less_safe(hkdf::HKDF_SHA256, Bytes(64, 1));
  EXPECT_DEATH(hkdf::Salt(hkdf::HKDF_SHA256, Bytes(81, 1)), "Salt length limit exceeded.");
  EXPECT_DEATH(hkdf::Prk::new_less_safe(hkdf::HKDF_SHA256, Bytes(65, 1)), "Prk length limit exceeded.");
}

// Builds the TLS 1.3 label structure by hand: a two-byte big-endian output length, the length of
// the prefixed label, the label, and a zero for an empty context. For "quic key" and 16 bytes it
// starts 00 10 0e, as "tls13 quic key" has 14 characters.
Bytes expand_label(const Bytes& secret, std::string_view label, std::size_t len) {
  std::string full = "tls13 " + std::string(label);
  Bytes info{static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len),
             static_cast<std::uint8_t>(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);
  Bytes out(len);
  // An ASSERT macro returns without a value and so cannot be used in a function that returns
  // Bytes; EXPECT records the failure and carries on.
  EXPECT_TRUE(hkdf::Prk::new_less_safe(hkdf::HKDF_SHA256, secret).expand({info}, len)->fill(out));
  return out;
}

TEST(CryptoApiQuic, Rfc9001InitialKeysAndHeaderProtection) {
  // HKDF extraction is one HMAC with the salt as key, so the initial secret comes straight from
  // hmac::sign with the connection ID as the message.
  auto initial = hmac::sign(hmac::Key::create(hmac::HMAC_SHA256, hex("38762cf7f55934b34d179ae6a4c80cadccbb7f0a")),
                            hex("8394c8f03e515708"));
  auto initial_secret = to_vec(initial.as_bytes());
  EXPECT_EQ(initial_secret, hex("7dbbd8c0d6c19c2593b05ffb85136d5dd6b0227f2edd5e227a2e597b43e8c718"));
  // The client secret is derived from the initial secret, and the key, IV and header protection
  // key are each derived from the client secret, so an error here spreads to the values below.
  auto client = expand_label(initial_secret, "client in", 32);
  EXPECT_EQ(expand_label(client, "quic key", 16), hex("1f369613dd76d5467730efcbe3b1a22d"));
  EXPECT_EQ(expand_label(client, "quic iv", 12), hex("fa044b2f42a3fd3b46fb255c"));
  auto hp = expand_label(client, "quic hp", 16);
  EXPECT_EQ(hp, hex("9f50449e04a0e810283a1e9933adedd2"));

  auto aes = aead::quic::HeaderProtectionKey::create(aead::quic::AES_128, hp);
  ASSERT_TRUE(aes);
  // A 16-byte sample of the packet goes in and a 5-byte mask comes out.
  EXPECT_EQ(to_vec(*aes->new_mask(hex("d1b1c98dd7689fb8ec11d242b123dc9b"))), hex("437b9aec36"));
  auto chacha = aead::quic::HeaderProtectionKey::create(
      aead::quic::CHACHA20, hex("25a282b9e82f06f21f488917a4fc8f1b73573685608597d0efcb076b0ab7a7a4"));
  ASSERT_TRUE(chacha);
  EXPECT_EQ(to_vec(*chacha->new_mask(hex("5e5cd55c41f69080575d7999c25a5bfb"))), hex("aefefe7d03"));
  // AES-256 needs a 32-byte key and hp has 16, so creation fails before any mask is made.
  EXPECT_FALSE(aead::quic::HeaderProtectionKey::create(aead::quic::AES_256, hp));
}

TEST(CryptoApiTlsPrf, MatchesSystemOpenssl) {
  const std::pair<const digest::Algorithm*, std::string> rows[] = {{&digest::sha::SHA256, "SHA256"},
                                                                   {&digest::sha::SHA384, "SHA384"}};
  auto secret = hex("9b63232436de25e783fae7d5b7c17e88");
  auto seed = hex("a0ba9f936cda311827a6f796ffd5198c");
  for (auto [alg, name] : rows) {
    // The lengths run from a single byte, through less than one hash output, to 100 bytes, which
    // needs several outputs joined for either hash.
    for (std::size_t len : {1, 12, 48, 100}) {
      // derive() consumes the secret, so each length needs a new one.
      auto s = tls_prf::Secret::create(*alg, secret);
      ASSERT_TRUE(s);
      auto out = std::move(*s).derive(bytes("master secret"), seed, len);
      ASSERT_TRUE(out);
      EXPECT_EQ(to_vec(out->as_bytes()), test::openssl_tls1_prf(name, secret, "master secret", seed, len))
          << name << len;
    }
  }
  EXPECT_FALSE(tls_prf::Secret::create(digest::sha::SHA256, {}));
  // The secret is a good one, so the refusal below comes from the zero output length alone.
  auto zero = tls_prf::Secret::create(digest::sha::SHA256, secret);
  EXPECT_FALSE(std::move(*zero).derive(bytes("l"), seed, 0));
}

TEST(CryptoApiAead, Rfc8439Section282) {
  auto key = aead::UnboundKey::create(aead::CHACHA20_POLY1305,
                                      hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  ASSERT_TRUE(key);
  auto nonce = hex("070000004041424344454647");
  auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  auto text = bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.");
  // The first five bytes are room for a record header. Sealing leaves them out of the encryption
  // and starts at the sixth byte.
  Bytes record(5, 0x17);
  // GCC 12 misreads growing the vector here as an access past its old block (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  record.insert(record.end(), text.begin(), text.end());
  QUILLON_GCC_ACCESS_WARNINGS_ON
  ASSERT_TRUE(key->seal_in_place_append_tag(*aead::Nonce::try_assume_unique_for_key(nonce), aad, record));
  // The total is the five-byte prefix, the ciphertext with the length of the text, and the 16-byte
  // tag.
  ASSERT_EQ(record.size(), 5 + text.size() + 16);
  EXPECT_EQ(Bytes(record.begin() + 5, record.begin() + 21), hex("d31a8d34648e60db7b86afbc53ef7ec2"));
  EXPECT_EQ(Bytes(record.end() - 16, record.end()), hex("1ae10b594f09e26a7e902ecbd0600691"));
  // Opening takes no prefix, so the span starts past it. What comes back is the plaintext alone,
  // without the tag.
  auto opened = key->open_within(*aead::Nonce::try_assume_unique_for_key(nonce), aad, std::span(record).subspan(5));
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_vec(*opened), text);
}

TEST(CryptoApiAead, BufferEdgesAndFailures) {
  auto key = aead::UnboundKey::create(aead::AES_128_GCM, Bytes(16, 7));
  ASSERT_TRUE(key);
  aead::Nonce nonce({});
  // With only the prefix present the message is empty, so sealing adds just the tag: 5 + 16 = 21
  // bytes.
  Bytes record(5, 0);
  ASSERT_TRUE(key->seal_in_place_append_tag(nonce, {}, record));
  EXPECT_EQ(record.size(), 21u);
  auto tag_only = key->open_within(nonce, {}, std::span(record).subspan(5));
  ASSERT_TRUE(tag_only);
  EXPECT_TRUE(tag_only->empty());
  // Skipping six bytes leaves 15, fewer than a tag, and that must give an error and not a negative
  // length.
  EXPECT_FALSE(key->open_within(nonce, {}, std::span(record).subspan(6)));

  Bytes msg = bytes("sixteen byte msg");
  auto tag = key->seal_in_place_separate_tag(nonce, bytes("ad"), msg);
  ASSERT_TRUE(tag);
  // Separate sealing encrypts msg in place and returns the tag on its own. Appending the tag gives
  // the layout that open_within expects.
  msg.insert(msg.end(), tag->as_bytes().begin(), tag->as_bytes().end());
  // A failed open destroys the buffer, so it runs on a copy and the intact record is kept for the
  // good open further down.
  Bytes bad_ad = msg;
  EXPECT_FALSE(key->open_within(nonce, bytes("AD"), bad_ad));
  // After a tag mismatch the message area is zeroed, so a caller that ignores the result finds no
  // unverified plaintext there.
  EXPECT_EQ(Bytes(bad_ad.begin(), bad_ad.begin() + 16), Bytes(16, 0));
  EXPECT_TRUE(key->open_within(nonce, bytes("ad"), msg));

  EXPECT_FALSE(aead::UnboundKey::create(aead::AES_256_GCM, Bytes(16, 1)));
  // Thirty-two bytes is the right key size for ChaCha20-Poly1305, so this refusal is about the
  // algorithm; the next one is about the key size.
  EXPECT_FALSE(aead::TlsRecordSealingKey::create(aead::CHACHA20_POLY1305, aead::TlsProtocolId::Tls13, Bytes(32, 1)));
  EXPECT_FALSE(aead::TlsRecordSealingKey::create(aead::AES_128_GCM, aead::TlsProtocolId::Tls13, Bytes(32, 1)));
}

// The sealing key remembers how far the sequence has got and refuses a nonce that does not move it
// forward, since repeating a GCM nonce under one key breaks its protection.
TEST(CryptoApiAead, TlsSealingKeysEnforceIncreasingSequence) {
  for (auto protocol : {aead::TlsProtocolId::Tls12, aead::TlsProtocolId::Tls13}) {
    auto key = aead::TlsRecordSealingKey::create(aead::AES_128_GCM, protocol, Bytes(16, 3));
    ASSERT_TRUE(key);
    std::array<std::uint8_t, 12> first{9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8};
    std::array<std::uint8_t, 12> next = first;
    next[11] ^= 1;  // for TLS 1.3, sequence 1 under the mask the first nonce set
    // Both protocols end on the same byte: 8 ^ 1 is 9 for the masked sequence of TLS 1.3, and 9 is
    // the count after 8 for TLS 1.2.
    if (protocol == aead::TlsProtocolId::Tls12) next[11] = 9;
    Bytes buf(10, 1);
    EXPECT_TRUE(key->seal_in_place_separate_tag(aead::Nonce(first), {}, buf));
    // Using the first nonce again must fail, and the refusal must leave the key usable for the
    // next number.
    EXPECT_FALSE(key->seal_in_place_separate_tag(aead::Nonce(first), {}, buf));
    EXPECT_TRUE(key->seal_in_place_separate_tag(aead::Nonce(next), {}, buf));
  }
}

TEST(CryptoApiAgreement, X25519PeerForms) {
  rand::SystemRandom rng;
  auto peer = agreement::EphemeralPrivateKey::generate(agreement::X25519, rng);
  ASSERT_TRUE(peer);
  auto peer_pub = peer->compute_public_key();
  ASSERT_TRUE(peer_pub);
  Bytes raw = to_vec(peer_pub->as_bytes());
  Bytes spki = hex("302a300506032b656e032100");
  spki.insert(spki.end(), raw.begin(), raw.end());
  // This prefix differs from the X25519 one in a single byte, 70 in place of 6e, and the same key
  // follows. The refusal below therefore rests on the algorithm identifier, not on the length.
  Bytes ed_spki = hex("302a300506032b6570032100");
  ed_spki.insert(ed_spki.end(), raw.begin(), raw.end());

  // Agreement consumes the private key, so each call generates its own. The result is empty when
  // the peer's bytes are refused; otherwise it is the shared secret as handed to the callback.
  auto own_pub_and_secret = [&](const Bytes& peer_bytes) -> std::optional<Bytes> {
    auto own = agreement::EphemeralPrivateKey::generate(agreement::X25519, rng);
    auto out = agreement::agree_ephemeral(std::move(*own), agreement::UnparsedPublicKey(agreement::X25519, peer_bytes),
                                          [](std::span<const std::uint8_t> s) { return to_vec(s); });
    if (!out) return std::nullopt;
    return *out;
  };
  EXPECT_TRUE(own_pub_and_secret(raw));
  EXPECT_TRUE(own_pub_and_secret(spki));
  EXPECT_FALSE(own_pub_and_secret(ed_spki));
  // Thirty-three bytes fit neither the raw form of 32 nor the longer SPKI form.
  EXPECT_FALSE(own_pub_and_secret(Bytes(33, 5)));
  EXPECT_FALSE(own_pub_and_secret(Bytes(32, 0)));  // low-order point: all-zero secret

  // The raw and the SPKI form of one peer key give one secret.
  auto a = agreement::EphemeralPrivateKey::generate(agreement::X25519, rng);
  // The public key has to be taken now, because a is moved into the agreement below.
  auto a_pub = to_vec(a->compute_public_key()->as_bytes());
  auto from_peer = agreement::agree_ephemeral(std::move(*peer), agreement::UnparsedPublicKey(agreement::X25519, a_pub),
                                              [](std::span<const std::uint8_t> s) { return to_vec(s); });
  auto from_a = agreement::agree_ephemeral(std::move(*a), agreement::UnparsedPublicKey(agreement::X25519, spki),
                                           [](std::span<const std::uint8_t> s) { return to_vec(s); });
  ASSERT_TRUE(from_peer && from_a);
  EXPECT_EQ(*from_peer, *from_a);
}

TEST(CryptoApiAgreement, EcdhSizesFormsAndCurveMismatch) {
  rand::SystemRandom rng;
  // An uncompressed point is one tag byte and two coordinates, and the secret is a single
  // coordinate. P-521 rounds up to 66 bytes, giving 1 + 2 * 66 = 133.
  const std::tuple<const agreement::Algorithm*, std::size_t, std::size_t> rows[] = {
      {&agreement::ECDH_P256, 65, 32}, {&agreement::ECDH_P384, 97, 48}, {&agreement::ECDH_P521, 133, 66}};
  for (auto [alg, pub_len, secret_len] : rows) {
    auto a = agreement::EphemeralPrivateKey::generate(*alg, rng);
    auto b = agreement::EphemeralPrivateKey::generate(*alg, rng);
    ASSERT_TRUE(a && b);
    auto a_pub = to_vec(a->compute_public_key()->as_bytes());
    auto b_pub = to_vec(b->compute_public_key()->as_bytes());
    ASSERT_EQ(a_pub.size(), pub_len);
    EXPECT_EQ(a_pub[0], 0x04);
    // b's point compressed: x with the parity of y.
    Bytes compressed(b_pub.begin(), b_pub.begin() + 1 + (pub_len - 1) / 2);
    // The tag becomes 02 for an even y and 03 for an odd one, read from the lowest bit of the last
    // byte. For P-256 the compressed form keeps 1 + 32 of the 65 bytes.
    compressed[0] = 0x02 | (b_pub.back() & 1);
    // One side reads a compressed point and the other an uncompressed one, so equal secrets show
    // that both forms lead to the same point.
    auto s1 = agreement::agree_ephemeral(std::move(*a), agreement::UnparsedPublicKey(*alg, compressed),
                                         [](std::span<const std::uint8_t> s) { return to_vec(s); });
    auto s2 = agreement::agree_ephemeral(std::move(*b), agreement::UnparsedPublicKey(*alg, a_pub),
                                         [](std::span<const std::uint8_t> s) { return to_vec(s); });
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->size(), secret_len);
    EXPECT_EQ(*s1, *s2);
  }
  auto p256 = agreement::EphemeralPrivateKey::generate(agreement::ECDH_P256, rng);
  auto p384 = agreement::EphemeralPrivateKey::generate(agreement::ECDH_P384, rng);
  auto p384_pub = to_vec(p384->compute_public_key()->as_bytes());
  // Only success or failure matters in the mismatches below, so the callback returns a constant.
  auto kdf = [](std::span<const std::uint8_t>) { return 0; };
  EXPECT_FALSE(
      agreement::agree_ephemeral(std::move(*p256), agreement::UnparsedPublicKey(agreement::ECDH_P256, p384_pub), kdf));
  auto x = agreement::EphemeralPrivateKey::generate(agreement::X25519, rng);
  // Here the peer key is declared for a different algorithm than the private key, whereas above
  // the declaration matched and only the point was from another curve.
  EXPECT_FALSE(
      agreement::agree_ephemeral(std::move(*x), agreement::UnparsedPublicKey(agreement::ECDH_P256, p384_pub), kdf));
}

TEST(CryptoApiKem, MlKem768RoundTripAndRejections) {
  auto dk = kem::DecapsulationKey::generate(kem::ML_KEM_768);
  ASSERT_TRUE(dk);
  auto ek_bytes = dk->encapsulation_key()->key_bytes();
  ASSERT_TRUE(ek_bytes);
  ASSERT_EQ(ek_bytes->size(), 1184u);
  auto ek = kem::EncapsulationKey::create(kem::ML_KEM_768, *ek_bytes);
  ASSERT_TRUE(ek);
  auto enc = ek->encapsulate();
  ASSERT_TRUE(enc);
  auto ct = to_vec(enc->ciphertext.as_bytes());
  ASSERT_EQ(ct.size(), 1088u);
  ASSERT_EQ(enc->secret.as_bytes().size(), 32u);
  auto secret = dk->decapsulate(kem::Ciphertext::view(ct));
  ASSERT_TRUE(secret);
  EXPECT_EQ(to_vec(secret->as_bytes()), to_vec(enc->secret.as_bytes()));
  // ML-KEM rejects implicitly: a damaged ciphertext of the right length still decapsulates without
  // an error but gives an unrelated secret. A caller learns of it only when the derived keys
  // disagree.
  ct[100] ^= 1;
  auto rejected = dk->decapsulate(kem::Ciphertext::view(ct));
  ASSERT_TRUE(rejected);
  EXPECT_NE(to_vec(rejected->as_bytes()), to_vec(enc->secret.as_bytes()));
  // One byte less and one byte more than 1184 are both refused, so trailing data is not silently
  // ignored.
  Bytes short_key(ek_bytes->begin(), ek_bytes->end() - 1);
  Bytes long_key = *ek_bytes;
  long_key.push_back(0);
  EXPECT_FALSE(kem::EncapsulationKey::create(kem::ML_KEM_768, short_key));
  EXPECT_FALSE(kem::EncapsulationKey::create(kem::ML_KEM_768, long_key));
  // A view wipes nothing of the peer's bytes.
  { auto view = kem::Ciphertext::view(ct); }
  // Byte 100 was flipped above, so byte 0 is compared, which should still match the original after
  // the view is gone.
  EXPECT_EQ(ct[0], enc->ciphertext.as_bytes()[0]);
}

// One row of the verification table. The kind, size, curve, digest and salt length say how the
// signature is made, the algorithm says what checks it, and accepted is the expected outcome.
struct VerifyCase {
  const signature::VerificationAlgorithm* algorithm;
  std::string kind;
  int bits;
  std::string curve;
  std::string digest;
  bool accepted;
  int salt_len = -1;
};

TEST(CryptoApiVerify, SignaturesOfTheSystemOpenssl) {
  using namespace signature;
  // The refused rows each break one thing: an RSA key below the algorithm's minimum size, a
  // 20-byte PSS salt where SHA-256 calls for 32, PKCS #1 padding given to a PSS verifier, or a
  // P-256 key given to a P-384 one.
  const VerifyCase cases[] = {
      {&RSA_PKCS1_2048_8192_SHA256, "rsa-pkcs1", 2048, "", "SHA256", true},
      {&RSA_PKCS1_2048_8192_SHA384, "rsa-pkcs1", 2048, "", "SHA384", true},
      {&RSA_PKCS1_2048_8192_SHA512, "rsa-pkcs1", 2048, "", "SHA512", true},
      {&RSA_PKCS1_3072_8192_SHA384, "rsa-pkcs1", 3072, "", "SHA384", true},
      {&RSA_PKCS1_3072_8192_SHA384, "rsa-pkcs1", 2048, "", "SHA384", false},
      {&RSA_PKCS1_2048_8192_SHA256, "rsa-pkcs1", 1024, "", "SHA256", false},
      {&RSA_PSS_2048_8192_SHA256, "rsa-pss", 2048, "", "SHA256", true},
      {&RSA_PSS_2048_8192_SHA384, "rsa-pss", 2048, "", "SHA384", true},
      {&RSA_PSS_2048_8192_SHA512, "rsa-pss", 2048, "", "SHA512", true},
      {&RSA_PSS_2048_8192_SHA256, "rsa-pss", 2048, "", "SHA256", false, 20},
      {&RSA_PSS_2048_8192_SHA256, "rsa-pkcs1", 2048, "", "SHA256", false},
      {&ECDSA_P256_SHA256_ASN1, "ec", 0, "P-256", "SHA256", true},
      {&ECDSA_P256_SHA384_ASN1, "ec", 0, "P-256", "SHA384", true},
      {&ECDSA_P384_SHA256_ASN1, "ec", 0, "P-384", "SHA256", true},
      {&ECDSA_P384_SHA384_ASN1, "ec", 0, "P-384", "SHA384", true},
      {&ECDSA_P521_SHA256_ASN1, "ec", 0, "P-521", "SHA256", true},
      {&ECDSA_P521_SHA384_ASN1, "ec", 0, "P-521", "SHA384", true},
      {&ECDSA_P521_SHA512_ASN1, "ec", 0, "P-521", "SHA512", true},
      {&ECDSA_P384_SHA384_ASN1, "ec", 0, "P-256", "SHA384", false},
      {&ED25519, "ed25519", 0, "", "", true},
  };
  auto msg = bytes("the server's handshake transcript");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm->debug_string() + " " + c.kind + " " + std::to_string(c.bits) + " " + c.curve);
    auto s = test::openssl_sign(c.kind, c.bits, c.curve, c.digest, msg, c.salt_len);
    EXPECT_EQ(c.algorithm->verify_sig(s.public_key, msg, s.signature).has_value(), c.accepted);
    // A refused signature would stay refused after more damage, so the changes below would prove
    // nothing for it.
    if (!c.accepted) continue;
    // RSA takes only the RSAPublicKey; ECDSA and Ed25519 also a SubjectPublicKeyInfo.
    EXPECT_EQ(c.algorithm->verify_sig(s.spki, msg, s.signature).has_value(),
              c.kind != "rsa-pkcs1" && c.kind != "rsa-pss");
    auto bad = s.signature;
    // One flipped bit in the middle of the signature must be enough, whether it makes the encoding
    // invalid or only changes a number.
    bad[bad.size() / 2] ^= 0x10;
    EXPECT_FALSE(c.algorithm->verify_sig(s.public_key, msg, bad));
    auto other = msg;
    other[0] ^= 1;
    EXPECT_FALSE(c.algorithm->verify_sig(s.public_key, other, s.signature));
  }
}

TEST(CryptoApiVerify, Ed25519KeyTypeAndDebugTexts) {
  auto s = test::openssl_sign("ed25519", 0, "", "", bytes("m"));
  // Only the algorithm byte is altered, while key and signature still match each other, so the key
  // type alone causes the refusal.
  auto x_spki = s.spki;
  x_spki[8] = 0x6e;  // the X25519 object identifier
  EXPECT_FALSE(signature::ED25519.verify_sig(x_spki, bytes("m"), s.signature));
  EXPECT_FALSE(signature::ED25519.verify_sig(std::span(s.public_key).first(31), bytes("m"), s.signature));
  EXPECT_EQ(signature::ECDSA_P256_SHA256_ASN1.debug_string(),
            "EcdsaVerificationAlgorithm { id: ECDSA_P256, digest: SHA256, sig_format: ASN1 }");
  EXPECT_EQ(signature::RSA_PSS_2048_8192_SHA256.debug_string(), "{ RSA_PSS_2048_8192_SHA256 }");
  EXPECT_EQ(signature::ED25519.debug_string(), "EdDSAParameters");
}

TEST(CryptoApiKeys, EcPublicKeyFormsAndRejections) {
  auto s = test::openssl_sign("ec", 0, "P-256", "SHA256", bytes("m"));
  // The 65-byte uncompressed point follows 26 bytes of wrapping.
  EXPECT_EQ(s.spki.size(), 91u);
  EXPECT_TRUE(ec::encoding::parse_ec_public_key(s.spki, NID_X9_62_prime256v1));
  EXPECT_TRUE(ec::encoding::parse_ec_public_key(s.public_key, NID_X9_62_prime256v1));
  auto corrupt = s.public_key;
  // Byte 0 is the tag, 1 to 32 are x and 33 to 64 are y, so this changes y and moves the point off
  // the curve.
  corrupt[40] ^= 1;
  auto rejected = ec::encoding::parse_ec_public_key(corrupt, NID_X9_62_prime256v1);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().to_string(), "InvalidEncoding");
  // The SPKI names its curve, so asking for another one gives WrongAlgorithm. The bare point below
  // carries no name and can only fail as a badly encoded P-384 point.
  auto wrong = ec::encoding::parse_ec_public_key(s.spki, NID_secp384r1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "WrongAlgorithm");
  auto wrong_point = ec::encoding::parse_ec_public_key(s.public_key, NID_secp384r1);
  ASSERT_FALSE(wrong_point);
  EXPECT_EQ(wrong_point.error().to_string(), "InvalidEncoding");
  // This identifier stands for no supported curve, and the error is the general one, not
  // InvalidEncoding.
  auto unknown_curve = ec::encoding::parse_ec_public_key(s.public_key, 1);
  ASSERT_FALSE(unknown_curve);
  EXPECT_EQ(unknown_curve.error().to_string(), "Unspecified");
}

TEST(CryptoApiKeys, RsaKeyPairsSignEveryEncoding) {
  auto docs = test::openssl_private_key("rsa", 2048, "");
  auto from_pkcs8 = rsa::KeyPair::from_pkcs8(docs.pkcs8);
  auto from_der = rsa::KeyPair::from_der(docs.type_specific);
  ASSERT_TRUE(from_pkcs8 && from_der);
  // Both documents describe the same private key, so equal public keys show that the two parsers
  // agree.
  EXPECT_EQ(to_vec(from_pkcs8->public_key()), to_vec(from_der->public_key()));
  rand::SystemRandom rng;
  auto msg = bytes("client certificate verify");
  const std::pair<const signature::RsaSignatureEncoding*, const signature::RsaParameters*> rows[] = {
      {&signature::RSA_PKCS1_SHA256, &signature::RSA_PKCS1_2048_8192_SHA256},
      {&signature::RSA_PKCS1_SHA384, &signature::RSA_PKCS1_2048_8192_SHA384},
      {&signature::RSA_PKCS1_SHA512, &signature::RSA_PKCS1_2048_8192_SHA512},
      {&signature::RSA_PSS_SHA256, &signature::RSA_PSS_2048_8192_SHA256},
      {&signature::RSA_PSS_SHA384, &signature::RSA_PSS_2048_8192_SHA384},
      {&signature::RSA_PSS_SHA512, &signature::RSA_PSS_2048_8192_SHA512},
  };
  for (auto [encoding, verifier] : rows) {
    SCOPED_TRACE(encoding->debug_string());
    // An RSA signature is as long as the modulus, 256 bytes for 2048 bits, and the caller supplies
    // a buffer of that size.
    Bytes first(from_der->public_modulus_len());
    Bytes second(first.size());
    ASSERT_TRUE(from_der->sign(*encoding, rng, msg, first));
    ASSERT_TRUE(from_der->sign(*encoding, rng, msg, second));
    // PKCS #1 v1.5 padding is deterministic, so signing twice gives equal bytes. PSS draws a new
    // random salt each time, so there the two must differ.
    EXPECT_EQ(first == second, encoding->padding == signature::RsaPadding::Pkcs1);
    EXPECT_TRUE(verifier->verify_sig(from_der->public_key(), msg, first));
  }
  // A buffer one byte short must be refused, not filled with a truncated signature.
  Bytes wrong_size(from_der->public_modulus_len() - 1);
  EXPECT_FALSE(from_der->sign(signature::RSA_PKCS1_SHA256, rng, msg, wrong_size));
}

TEST(CryptoApiKeys, RejectionReasons) {
  auto ed = test::openssl_private_key("ed25519", 0, "");
  auto small = test::openssl_private_key("rsa", 1024, "");
  // The reasons depend on the entry point: the same meaningless bytes give InvalidEncoding as PKCS
  // #8 but UnexpectedError as plain DER. The 1024-bit key is reported as Unspecified, so callers
  // cannot count on TooSmall for it.
  const std::pair<std::expected<rsa::KeyPair, error::KeyRejected>, std::string_view> rows[] = {
      {rsa::KeyPair::from_pkcs8(ed.pkcs8), "WrongAlgorithm"},
      {rsa::KeyPair::from_pkcs8(Bytes(40, 0x5a)), "InvalidEncoding"},
      {rsa::KeyPair::from_der(Bytes(40, 0x5a)), "UnexpectedError"},
      {rsa::KeyPair::from_pkcs8(small.pkcs8), "Unspecified"},
  };
  for (const auto& [result, reason] : rows) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), reason);
  }
}

TEST(CryptoApiKeys, EcdsaAndEd25519KeyPairsSign) {
  rand::SystemRandom rng;
  auto msg = bytes("client certificate verify");
  auto ec = test::openssl_private_key("ec", 0, "P-256");
  auto ecdsa = ec::EcdsaKeyPair::from_private_key_der(signature::ECDSA_P256_SHA256_ASN1_SIGNING, ec.type_specific);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(ecdsa) << ecdsa.error().to_string();
  EXPECT_EQ(ecdsa->public_key().size(), 65u);
  auto ecdsa_sig = ecdsa->sign(rng, msg);
  ASSERT_TRUE(ecdsa_sig);
  EXPECT_TRUE(signature::ECDSA_P256_SHA256_ASN1.verify_sig(ecdsa->public_key(), msg, ecdsa_sig->as_bytes()));

  auto ed = test::openssl_private_key("ed25519", 0, "");
  auto ed_pair = ed25519::Ed25519KeyPair::from_pkcs8_maybe_unchecked(ed.pkcs8);
  ASSERT_TRUE(ed_pair);
  auto ed_sig = ed_pair->sign(msg);
  ASSERT_TRUE(ed_sig);
  EXPECT_EQ(ed_sig->as_bytes().size(), 64u);
  EXPECT_TRUE(signature::ED25519.verify_sig(ed_pair->public_key(), msg, ed_sig->as_bytes()));
  // The document is well-formed PKCS #8 but holds an Ed25519 key, so the reason is the algorithm
  // and not the encoding.
  auto as_ecdsa = ec::EcdsaKeyPair::from_pkcs8(signature::ECDSA_P256_SHA256_ASN1_SIGNING, ed.pkcs8);
  ASSERT_FALSE(as_ecdsa);
  EXPECT_EQ(as_ecdsa.error().to_string(), "WrongAlgorithm");
  // Both document forms; a key of another curve is refused.
  EXPECT_TRUE(ec::EcdsaKeyPair::from_private_key_der(signature::ECDSA_P256_SHA256_ASN1_SIGNING, ec.pkcs8));
  auto p384 = test::openssl_private_key("ec", 0, "P-384");
  // A P-384 key is an EC key as well, yet the signing algorithm fixes the curve, so it gets the
  // same reason as the Ed25519 key.
  auto other_curve = ec::EcdsaKeyPair::from_pkcs8(signature::ECDSA_P256_SHA256_ASN1_SIGNING, p384.pkcs8);
  ASSERT_FALSE(other_curve);
  EXPECT_EQ(other_curve.error().to_string(), "WrongAlgorithm");
}

}  // namespace
}  // namespace quillon::crypto
