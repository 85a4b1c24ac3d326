// Our handshake and record layer against OpenSSL's own TLS 1.2 server: the
// records we seal open in OpenSSL, the records OpenSSL seals open in ours,
// at any sequence number we force, for every AEAD suite the session allows.

#include "link/e2e/e2e_connection.hpp"
#include "link/e2e/handshake_setup.hpp"
#include "support/secure_wipe.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/link/e2e_peer.hpp"
#include "tests/link/e2e_requests.hpp"
#include "wire/byte_order.hpp"
#include "wire/commands/e2e_framing.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quillon::link::e2e {
namespace {

using quillon::testing::OpenSslPeer;
using quillon::testing::PeerOptions;
using quillon::testing::TempFile;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Splits what a TLS peer wrote into its records.
std::vector<std::vector<std::uint8_t>> records_of(std::span<const std::uint8_t> stream) {
  std::vector<std::vector<std::uint8_t>> out;
  while (stream.size() >= kRecordHeaderSize) {
    const std::size_t size = kRecordHeaderSize + wire::get_be16(stream, 3);
    out.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
    stream = stream.subspan(size);
  }
  return out;
}

// What a reply carries: packet data with status 0 and `data` as its data,
// sealed by `peer` into one record, then the number it is opened at. The
// packet data is wiped once sealed, since a test's key material passes
// through it.
std::vector<std::uint8_t> sealed_reply_body(OpenSslPeer& peer, std::string_view data, std::uint64_t sequence_number) {
  std::string packet(56, '\0');
  packet[23] = static_cast<char>(data.size());
  packet += data;
  const auto records = records_of(peer.send(packet));
  support::secure_wipe(packet.data(), packet.size());
  EXPECT_EQ(records.size(), 1u);
  std::vector<std::uint8_t> body(records.at(0).begin() + kRecordHeaderSize, records.at(0).end());
  body.resize(body.size() + 8);
  wire::put_be64(body, body.size() - 8, sequence_number);
  return body;
}

quillon::testing::LeafOptions hsm_leaf() {
  quillon::testing::LeafOptions options;
  options.common_name = "hsm";
  return options;
}

class RecordLayer : public ::testing::TestWithParam<const char*> {
 protected:
  RecordLayer() : server_(ca_.issue(hsm_leaf())), ca_file_(ca_.certificate_pem()) {}

  OutOfOrderTlsStream established(OpenSslPeer& peer) {
    CheckedAuthenticationData authentication;
    authentication.hsm_ca_file_path = ca_file_.path();
    auto stream = quillon::testing::run_handshake(OpenSslE2eHandshakeSetup(authentication), peer);
    if (!stream) throw std::runtime_error(stream.error().to_string());
    EXPECT_STREQ(SSL_get_cipher_name(peer.connection()), GetParam());
    return std::move(*stream);
  }
  PeerOptions suite() const {
    PeerOptions options;
    options.cipher_list = GetParam();
    return options;
  }

  quillon::testing::TestCa ca_;
  quillon::testing::Issued server_;
  TempFile ca_file_;
};

TEST_P(RecordLayer, SealedRecordsOpenInOpenSsl) {
  OpenSslPeer peer(server_, suite());
  auto stream = established(peer);
  TlsStream& tls = stream.tls_stream();
  EXPECT_EQ(tls.write_sequence_number(), 1u);
  for (std::string_view text : {"first request", "second request", ""}) {
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(tls.seal(bytes_of(text), record));
    EXPECT_EQ(record.size(), aead_record_overhead(tls.cipher()) + text.size());
    EXPECT_EQ(peer.receive(record), text);
  }
  EXPECT_EQ(tls.write_sequence_number(), 4u);

  const std::string largest(kMaxRecordPlaintext, 'x');
  std::vector<std::uint8_t> record;
  ASSERT_TRUE(tls.seal(bytes_of(largest), record));
  EXPECT_EQ(peer.receive(record), largest);
  record.clear();
  EXPECT_FALSE(tls.seal(bytes_of(largest + "y"), record));
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(tls.write_sequence_number(), 5u);
}

TEST_P(RecordLayer, OpenSslRecordsOpenAtTheForcedNumberInAnyOrder) {
  OpenSslPeer peer(server_, suite());
  auto stream = established(peer);
  TlsStream& tls = stream.tls_stream();
  const std::vector<std::string> texts = {"reply one", "reply two", "reply three"};
  std::vector<std::vector<std::uint8_t>> records;
  for (const auto& text : texts) records.push_back(peer.send(text));

  auto open_as_text = [&](std::vector<std::uint8_t> record) -> std::optional<std::string> {
    auto plaintext = tls.open(record);
    if (!plaintext) return std::nullopt;
    return std::string(plaintext->begin(), plaintext->end());
  };
  tls.set_next_read_sequence_number(3);
  EXPECT_EQ(open_as_text(records[2]), texts[2]);
  // Without forcing its own number the first reply does not authenticate.
  EXPECT_EQ(open_as_text(records[0]), std::nullopt);
  tls.set_next_read_sequence_number(1);
  EXPECT_EQ(open_as_text(records[0]), texts[0]);
  EXPECT_EQ(tls.next_read_sequence_number(), 2u);
  EXPECT_EQ(open_as_text(records[1]), texts[1]);

  // A record changed in flight does not open, and shows nothing.
  auto tampered = peer.send("tampered");
  tampered.back() ^= 1;
  tls.set_next_read_sequence_number(4);
  EXPECT_EQ(open_as_text(tampered), std::nullopt);
}

TEST_P(RecordLayer, RequestsAndRepliesCrossTheSessionWhole) {
  OpenSslPeer peer(server_, suite());
  TavrinE2eConnection session(established(peer), 0x12a);

  // A request with one input, framed as the channel frames it.
  auto request = quillon::testing::request_with_input(0x0F0F, "sign this digest", 64);
  auto framed = wire::e2e_channel::prepare_packet_data_wrapper(request);
  ASSERT_TRUE(framed.has_value());

  auto outer = session.create_e2e_request(framed->request, {framed->frag0_len, framed->frag1_len});
  ASSERT_TRUE(outer.has_value()) << outer.error().to_string();
  EXPECT_EQ(outer->header().e2e_msg, 2);
  const auto carried = outer->payload_slice();
  EXPECT_EQ(wire::get_be64(carried, 0), 1u);
  // The record as OpenSSL expects it: header, then the body the request carries.
  std::vector<std::uint8_t> record = {23, 3, 3, 0, 0};
  wire::put_be16(record, 3, static_cast<std::uint16_t>(carried.size() - wire::e2e_channel::kE2eEncRecordSize));
  record.insert(record.end(), carried.begin() + wire::e2e_channel::kE2eEncRecordSize, carried.end());
  const std::string plaintext = peer.receive(record);
  const auto expected = framed->request.payload_slice();
  EXPECT_EQ(plaintext, std::string(expected.begin(), expected.end()));

  // The reply: packet data with status 0 and 5 data bytes, sealed by OpenSSL,
  // carried as body then sequence number.
  const std::vector<std::uint8_t> reply_payload = sealed_reply_body(peer, "hello", 1);
  wire::korv_msg_fixed header = outer->header();
  header.in_len = static_cast<std::uint16_t>(reply_payload.size());
  auto reply = session.process_e2e_response(wire::HsmResponse(header, reply_payload));
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  EXPECT_EQ(std::string(reply->payload().begin(), reply->payload().end()), "hello");
  EXPECT_EQ(reply->header().status, 0u);

  // The same reply again is a replay.
  auto again = session.process_e2e_response(wire::HsmResponse(header, reply_payload));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<E2eEncryptionError::Disconnected>()) << again.error().to_string();
}

// The HSM's answer and a replay of the same record (another request's reply,
// answering a later request) reach the link in that order, and their waiters
// open them the other way round: the replay is refused and the answer opens.
// Judged when opened, the replay would have been taken as the later
// request's reply, with the first request's data in it.
TEST_P(RecordLayer, OfTwoRepliesCarryingOneRecordTheFirstToArriveIsTheAnswer) {
  OpenSslPeer peer(server_, suite());
  TavrinE2eConnection session(established(peer), 0x12a);
  const std::vector<std::uint8_t> payload = sealed_reply_body(peer, "answer", 1);
  const auto reply_to = [&](std::uint64_t request_id) {
    wire::korv_msg_fixed header;
    header.e2e_msg = wire::e2e_channel::kE2eMessage;
    header.inconnid = request_id;
    header.in_len = static_cast<std::uint16_t>(payload.size());
    return wire::HsmResponse(header, payload);
  };
  const auto answer = reply_to(7);
  const auto replay = reply_to(8);
  const auto receipt = session.reply_receipt();
  receipt->received(answer);
  receipt->received(replay);

  auto replayed = session.process_e2e_response(replay);
  ASSERT_FALSE(replayed.has_value()) << "the replayed record was taken as the later request's reply";
  EXPECT_TRUE(replayed.error().is<E2eEncryptionError::Disconnected>()) << replayed.error().to_string();
  auto answered = session.process_e2e_response(answer);
  ASSERT_TRUE(answered.has_value()) << answered.error().to_string();
  EXPECT_EQ(std::string(answered->payload().begin(), answered->payload().end()), "answer");
  // Judged on arrival and opened once: the record does not open a third time.
  EXPECT_FALSE(session.process_e2e_response(reply_to(9)).has_value());
}

// A burst of replies reaches the link before any waiter resumes to open its
// own (300 here, more than any fixed number of verdicts kept aside): each
// was judged as it arrived, and each opens, whichever order the waiters come
// in. Nothing is left of them once they are opened.
TEST_P(RecordLayer, EveryReplyReceivedBeforeAnyIsOpenedOpens) {
  constexpr std::uint64_t kReplies = 300;
  OpenSslPeer peer(server_, suite());
  TavrinE2eConnection session(established(peer), 0x12a);
  std::vector<wire::HsmResponse> replies;
  for (std::uint64_t n = 1; n <= kReplies; ++n) {
    const std::vector<std::uint8_t> payload = sealed_reply_body(peer, "reply " + std::to_string(n), n);
    wire::korv_msg_fixed header;
    header.e2e_msg = wire::e2e_channel::kE2eMessage;
    header.inconnid = n;
    header.in_len = static_cast<std::uint16_t>(payload.size());
    replies.emplace_back(header, payload);
  }
  const auto receipt = session.reply_receipt();
  for (const auto& reply : replies) receipt->received(reply);
  EXPECT_EQ(session.verdicts_waiting(), kReplies);

  std::vector<std::uint64_t> refused;
  // The earliest last: the first replies were the ones a bounded store lost.
  for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
    const std::uint64_t id = reply->header().inconnid;
    auto opened = session.process_e2e_response(*reply);
    if (!opened) {
      refused.push_back(id);
      continue;
    }
    EXPECT_EQ(std::string(opened->payload().begin(), opened->payload().end()), "reply " + std::to_string(id));
  }
  EXPECT_TRUE(refused.empty()) << refused.size() << " genuine replies refused, the first " << refused.back();
  EXPECT_EQ(session.verdicts_waiting(), 0u);
}

// A reply that carries key material is opened into locked memory: no heap
// block is freed with its plaintext in it. The plain opening of the same kind
// of reply frees one once its reply goes (its payload is not secret), which
// shows the scan sees such a leak.
TEST_P(RecordLayer, ASecretReplyLeavesNoPlaintextInFreedMemory) {
  constexpr std::string_view kKey = "key-M4rker-that-must-never-leak-7";
  OpenSslPeer peer(server_, suite());
  TavrinE2eConnection session(established(peer), 0x12a);
  auto request = quillon::testing::request_with_input(0x0F0F, "export", 64);
  auto framed = wire::e2e_channel::prepare_packet_data_wrapper(request);
  ASSERT_TRUE(framed.has_value());
  auto outer = session.create_e2e_request(framed->request, {framed->frag0_len, framed->frag1_len});
  ASSERT_TRUE(outer.has_value());

  // Packet data with status 0 and the key as its data, sealed by OpenSSL at
  // `sequence_number`; the test's own plaintext is wiped at once.
  const auto sealed_reply = [&](std::uint64_t sequence_number) {
    std::vector<std::uint8_t> payload = sealed_reply_body(peer, kKey, sequence_number);
    wire::korv_msg_fixed header = outer->header();
    header.in_len = static_cast<std::uint16_t>(payload.size());
    return wire::HsmResponse(header, std::move(payload));
  };
  const auto holds_key = [&](std::span<const std::uint8_t> payload) {
    return std::equal(payload.begin(), payload.end(), kKey.begin(), kKey.end());
  };

  auto secret_reply = sealed_reply(1);
  {
    quillon::testing::FreedBlockScan scan(kKey);
    {
      auto opened = session.process_e2e_secret_response(std::move(secret_reply));
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      EXPECT_TRUE(holds_key(opened->payload()));
      EXPECT_EQ(opened->header().status, 0u);
    }
    EXPECT_EQ(scan.found(), 0);
  }

  // The plain opening wipes the record it opened the reply in before it frees
  // it: while the reply it returns lives, no freed block holds the key.
  auto plain_reply = sealed_reply(2);
  quillon::testing::FreedBlockScan scan(kKey);
  {
    auto opened = session.process_e2e_response(std::move(plain_reply));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    EXPECT_TRUE(holds_key(opened->payload()));
    EXPECT_EQ(scan.found(), 0);
  }
  EXPECT_GT(scan.found(), 0);
}

INSTANTIATE_TEST_SUITE_P(AeadSuites, RecordLayer,
                         ::testing::Values("ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                           "ECDHE-ECDSA-CHACHA20-POLY1305"));

// One stream seals and opens many records in a row, each direction on the
// one cipher context it was keyed with, and every record is checked against
// an independent one-shot AEAD of OpenSSL on a fresh context: the nonce the
// record must have been sealed under (the salt and the record's explicit
// nonce for AES-GCM, the IV XOR the sequence number for ChaCha20-Poly1305)
// and its additional data. A nonce or additional data derived wrongly for any
// record, or a context that kept state from one record into the next, fails.
class RecordLayerAgainstOneShot : public ::testing::TestWithParam<AeadCipher> {
 protected:
  static constexpr std::size_t kNonce = 12;

  static const char* name(AeadCipher cipher) {
    switch (cipher) {
      case AeadCipher::Aes128Gcm: return "AES-128-GCM";
      case AeadCipher::Aes256Gcm: return "AES-256-GCM";
      case AeadCipher::ChaCha20Poly1305: return "ChaCha20-Poly1305";
    }
    return "";
  }
  static bool gcm(AeadCipher cipher) { return cipher != AeadCipher::ChaCha20Poly1305; }

  static SessionKeys keys(AeadCipher cipher) {
    std::vector<std::uint8_t> block(2 * (aead_key_size(cipher) + aead_fixed_iv_size(cipher)));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x31 + 7 * i);
    return *SessionKeys::from_key_block(cipher, block);
  }

  static std::array<std::uint8_t, kNonce> nonce(AeadCipher cipher, const support::SecretVec& iv, std::uint64_t sequence,
                                                std::span<const std::uint8_t> explicit_nonce) {
    std::array<std::uint8_t, kNonce> out{};
    const auto fixed = iv.inner_secret();
    std::copy(fixed.begin(), fixed.end(), out.begin());
    if (gcm(cipher)) {
      std::copy(explicit_nonce.begin(), explicit_nonce.end(), out.begin() + 4);
    } else {
      for (std::size_t i = 0; i < 8; ++i) out[4 + i] ^= static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
    }
    return out;
  }

  static std::array<std::uint8_t, 13> aad(std::uint64_t sequence, std::size_t plaintext_size) {
    std::array<std::uint8_t, 13> out{};
    wire::put_be64(out, 0, sequence);
    out[8] = 23;
    out[9] = 3;
    out[10] = 3;
    wire::put_be16(out, 11, static_cast<std::uint16_t>(plaintext_size));
    return out;
  }

  // Ciphertext || tag of `plaintext`, sealed on a fresh context.
  static std::vector<std::uint8_t> one_shot_seal(AeadCipher cipher, const support::SecretVec& key,
                                                 std::span<const std::uint8_t, kNonce> iv,
                                                 std::span<const std::uint8_t> additional,
                                                 std::span<const std::uint8_t> plaintext) {
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> type(EVP_CIPHER_fetch(nullptr, name(cipher), nullptr),
                                                                 &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::vector<std::uint8_t> out(plaintext.size() + kAeadTagSize);
    int n = 0;
    int final_n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx.get(), type.get(), key.inner_secret().data(), iv.data(), nullptr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &n, additional.data(), static_cast<int>(additional.size())), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &final_n), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                                  out.data() + plaintext.size()),
              1);
    return out;
  }

  static std::vector<std::uint8_t> text(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed * 131 + i * 17);
    return out;
  }
};

TEST_P(RecordLayerAgainstOneShot, SealsEveryRecordUnderItsOwnNonce) {
  const AeadCipher cipher = GetParam();
  const SessionKeys session = keys(cipher);
  constexpr std::uint64_t kFirst = 7;
  auto stream = TlsStream::client(session, kFirst);
  ASSERT_TRUE(stream.has_value());
  const std::size_t explicit_size = gcm(cipher) ? kGcmExplicitNonceSize : 0;
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 300, 4096, kMaxRecordPlaintext};
  for (std::uint64_t i = 0; i < 200; ++i) {
    const std::uint64_t sequence = kFirst + i;
    const auto plaintext = text(sizes[i % std::size(sizes)], i);
    ASSERT_EQ(stream->write_sequence_number(), sequence);
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(stream->seal(plaintext, record));
    ASSERT_EQ(record.size(), kRecordHeaderSize + explicit_size + plaintext.size() + kAeadTagSize);
    EXPECT_EQ(record[0], 23);
    EXPECT_EQ(wire::get_be16(record, 1), 0x0303u);
    EXPECT_EQ(wire::get_be16(record, 3), record.size() - kRecordHeaderSize);
    const auto carried = std::span<const std::uint8_t>(record).subspan(kRecordHeaderSize, explicit_size);
    if (gcm(cipher)) {
      EXPECT_EQ(wire::get_be64(carried, 0), sequence) << "the explicit nonce is the number";
    }
    const auto iv = nonce(cipher, session.client_write_iv, sequence, carried);
    const auto expected =
        one_shot_seal(cipher, session.client_write_key, iv, aad(sequence, plaintext.size()), plaintext);
    ASSERT_TRUE(std::equal(record.begin() + static_cast<std::ptrdiff_t>(kRecordHeaderSize + explicit_size),
                           record.end(), expected.begin(), expected.end()))
        << "record " << sequence << " of " << plaintext.size() << " bytes";
  }
}

TEST_P(RecordLayerAgainstOneShot, OpensRecordsAtAnyNumberInAnyOrder) {
  const AeadCipher cipher = GetParam();
  const SessionKeys session = keys(cipher);
  auto stream = TlsStream::client(session);
  ASSERT_TRUE(stream.has_value());
  const std::size_t explicit_size = gcm(cipher) ? kGcmExplicitNonceSize : 0;
  // A record as the HSM seals it at `sequence`; its explicit nonce need not
  // be the number (it is the peer's to choose), so it is not here.
  const auto seal_as_peer = [&](std::uint64_t sequence, std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> carried(explicit_size);
    if (gcm(cipher)) wire::put_be64(carried, 0, sequence * 0x9E3779B97F4A7C15ull);
    const auto iv = nonce(cipher, session.server_write_iv, sequence, carried);
    const auto sealed = one_shot_seal(cipher, session.server_write_key, iv, aad(sequence, plaintext.size()), plaintext);
    // Sized once: GCC 12 at -O2 reads growing the 5-byte head by a range
    // insert as moving past its old block (a false -Warray-bounds).
    std::vector<std::uint8_t> record(5 + carried.size() + sealed.size());
    record[0] = 23;
    record[1] = 3;
    record[2] = 3;
    wire::put_be16(record, 3, static_cast<std::uint16_t>(explicit_size + sealed.size()));
    std::copy(carried.begin(), carried.end(), record.begin() + 5);
    std::copy(sealed.begin(), sealed.end(), record.begin() + 5 + static_cast<std::ptrdiff_t>(carried.size()));
    return record;
  };
  // 150 numbers out of order, with gaps, and far from the start.
  std::vector<std::uint64_t> order;
  for (std::uint64_t i = 0; i < 150; ++i) order.push_back(1 + (i * 67) % 150 * 3);
  order.push_back(0xFFFF'FFFF'0000'0001ull);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint64_t sequence = order[i];
    const auto plaintext = text(i % 5 == 0 ? 0 : 1 + i * 37 % 2000, sequence);
    auto record = seal_as_peer(sequence, plaintext);
    if (i % 10 == 3) {
      // Opened at another number first: it does not authenticate, and the
      // context opens the next record regardless.
      auto wrong = record;
      stream->set_next_read_sequence_number(sequence + 1);
      EXPECT_FALSE(stream->open(wrong).has_value()) << "record " << sequence;
      // Nor does it leave an error queued for the thread's next TLS call.
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    stream->set_next_read_sequence_number(sequence);
    auto opened = stream->open(record);
    ASSERT_TRUE(opened.has_value()) << "record " << sequence << " of " << plaintext.size() << " bytes";
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()))
        << "record " << sequence;
    EXPECT_EQ(stream->next_read_sequence_number(), sequence + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, RecordLayerAgainstOneShot,
                         ::testing::Values(AeadCipher::Aes128Gcm, AeadCipher::Aes256Gcm, AeadCipher::ChaCha20Poly1305),
                         [](const ::testing::TestParamInfo<AeadCipher>& suite) {
                           switch (suite.param) {
                             case AeadCipher::Aes128Gcm: return std::string("Aes128Gcm");
                             case AeadCipher::Aes256Gcm: return std::string("Aes256Gcm");
                             case AeadCipher::ChaCha20Poly1305: return std::string("ChaCha20Poly1305");
                           }
                           return std::string("Unknown");
                         });

// The keys and fixed IVs live in the two cipher contexts only, which wipe
// them when they are freed: the stream itself holds no copy of any of them.
TEST(TlsStreamKeys, TheStreamHoldsNoCopyOfItsKeysOrIvs) {
  for (AeadCipher cipher : {AeadCipher::Aes128Gcm, AeadCipher::ChaCha20Poly1305}) {
    std::vector<std::uint8_t> block(2 * (aead_key_size(cipher) + aead_fixed_iv_size(cipher)));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i % 64);
    auto keys = SessionKeys::from_key_block(cipher, block);
    ASSERT_TRUE(keys.has_value());
    alignas(TlsStream) std::byte storage[sizeof(TlsStream)];
    auto* stream = new (storage) TlsStream(std::move(*TlsStream::client(*keys)));
    for (const support::SecretVec* secret :
         {&keys->client_write_key, &keys->server_write_key, &keys->client_write_iv, &keys->server_write_iv}) {
      const auto bytes = secret->inner_secret();
      bool held = false;
      for (std::size_t at = 0; at + bytes.size() <= sizeof(storage); ++at) {
        held = held || std::memcmp(storage + at, bytes.data(), bytes.size()) == 0;
      }
      EXPECT_FALSE(held) << "a secret of " << bytes.size() << " bytes";
    }
    stream->~TlsStream();
  }
}

}  // namespace
}  // namespace quillon::link::e2e
