// The receiving side of the end-to-end channel under a hostile network: a
// session set up with fixed keys is fed a run of replies made from the
// input. Some are sealed with the HSM's real keys at a sequence number the
// input picks (near the window, far ahead, far behind), some are arbitrary
// bytes, some replay or alter an earlier reply. Nothing may crash, and the
// session must
//  - never accept the same sequence number twice,
//  - never accept a reply that was not sealed with the HSM's keys,
//  - accept a sealed reply exactly when its number is fresh and within
//    reach (a plain model of the window below decides) and its plaintext is
//    well framed, and then hand over what was sealed, unchanged.
//
// Input: byte 0 picks the cipher suite; then steps, each one opcode byte
// (low two bits: sealed, arbitrary, replay, altered; bit 2: open it as a
// reply carrying key material) and its operands.

#include "discarding_log.hpp"
#include "link/e2e/e2e_connection.hpp"
#include "link/e2e/out_of_order_tls_stream.hpp"
#include "link/e2e/tls_stream.hpp"
#include "wire/byte_order.hpp"
#include "wire/commands/e2e_framing.hpp"
#include "wire/response.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace {

using namespace quillon;
using link::e2e::AeadCipher;
using link::e2e::SessionKeys;
using link::e2e::TlsStream;

// The window as a plain set: a number is admitted once, at or above the base
// and less than 1024 past it; admitting one 128 or more past the base moves
// the base up to 127 below it. A number is used once admitted, whether or
// not its record then opens.
class WindowModel {
 public:
  bool offer(std::uint64_t n) {
    if (n < base_ || n - base_ >= 1024 || used_.contains(n)) return false;
    used_.insert(n);
    if (n - base_ >= 128) base_ = n - 127;
    return true;
  }
  std::uint64_t base() const { return base_; }

 private:
  std::uint64_t base_ = 1;
  std::set<std::uint64_t> used_;
};

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t value = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return value;
  }
  std::uint64_t number(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | byte();
    return value;
  }
  std::span<const std::uint8_t> take(std::size_t count) {
    const auto part = bytes_.first(std::min(count, bytes_.size()));
    bytes_ = bytes_.subspan(part.size());
    return part;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

std::vector<std::uint8_t> key_block(AeadCipher cipher) {
  const std::size_t size = 2 * (link::e2e::aead_key_size(cipher) + link::e2e::aead_fixed_iv_size(cipher));
  std::vector<std::uint8_t> block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(0x5A ^ (i * 29));
  return block;
}

// The HSM's side: what the client opens with, it seals with.
SessionKeys hsm_side(const SessionKeys& client) {
  auto copy = [](const support::SecretVec& from) {
    auto to = support::SecretVec::with_capacity(from.size());
    to.extend_from_slice(from.inner_secret());
    return to;
  };
  return SessionKeys{client.cipher, copy(client.server_write_key), copy(client.client_write_key),
                     copy(client.server_write_iv), copy(client.client_write_iv)};
}

wire::HsmResponse reply_with(std::vector<std::uint8_t> payload) {
  wire::korv_msg_fixed header{};
  header.e2e_msg = wire::e2e_channel::kE2eMessage;
  return wire::HsmResponse(header, std::move(payload));
}

// One reply record sealed by the HSM at `sequence_number`, as the HSM sends
// it: the record's body followed by the number.
std::optional<wire::HsmResponse> sealed_reply(const SessionKeys& hsm, std::uint64_t sequence_number,
                                              std::span<const std::uint8_t> plaintext) {
  auto sealer = TlsStream::client(hsm, sequence_number);
  std::vector<std::uint8_t> record;
  if (!sealer || !sealer->seal(plaintext, record)) return std::nullopt;
  std::vector<std::uint8_t> payload(record.begin() + link::e2e::kRecordHeaderSize, record.end());
  payload.resize(payload.size() + 8);
  wire::put_be64(payload, payload.size() - 8, sequence_number);
  return reply_with(std::move(payload));
}

// What the channel must hand over for `plaintext`: the de-framed reply, or
// nothing when the plaintext is not a well-framed reply.
std::optional<wire::HsmResponse> deframed(std::span<const std::uint8_t> plaintext) {
  wire::HsmResponse expected = reply_with({});
  if (!wire::e2e_channel::create_e2e_decrypt_record(expected, plaintext)) return std::nullopt;
  return expected;
}

[[noreturn]] void fail() {
  std::abort();
}

struct Outcome {
  bool accepted = false;
  wire::korv_msg_fixed header{};
  std::vector<std::uint8_t> payload;
};

Outcome deliver(const link::e2e::TavrinE2eConnection& session, wire::HsmResponse reply, bool secret) {
  Outcome outcome;
  if (secret) {
    auto opened = session.process_e2e_secret_response(std::move(reply));
    if (!opened) {
      (void)opened.error().to_string();
      return outcome;
    }
    const auto bytes = opened->payload();
    outcome = {true, opened->header(), {bytes.begin(), bytes.end()}};
    return outcome;
  }
  auto opened = session.process_e2e_response(std::move(reply));
  if (!opened) {
    (void)opened.error().to_string();
    return outcome;
  }
  outcome = {true, opened->header(), {opened->payload().begin(), opened->payload().end()}};
  return outcome;
}

struct Sent {
  wire::HsmResponse reply;
  // Sealed by the HSM, and what it must open to (nothing: not well framed).
  bool authentic;
  std::optional<wire::HsmResponse> expected;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillon::fuzz::discard_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in({data, size});
  static constexpr AeadCipher kCiphers[] = {AeadCipher::Aes128Gcm, AeadCipher::Aes256Gcm, AeadCipher::ChaCha20Poly1305};
  const AeadCipher cipher = kCiphers[in.byte() % 3];
  auto client_keys = SessionKeys::from_key_block(cipher, key_block(cipher));
  if (!client_keys) fail();
  const SessionKeys hsm_keys = hsm_side(*client_keys);
  auto client = TlsStream::client(*client_keys);
  if (!client) fail();
  const link::e2e::TavrinE2eConnection session(link::e2e::OutOfOrderTlsStream(std::move(*client)), 1);

  WindowModel window;
  std::set<std::uint64_t> accepted;
  std::vector<Sent> history;

  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const std::uint8_t op = in.byte();
    const bool secret = (op & 4) != 0;
    std::optional<Sent> sent;
    switch (op & 3) {
      case 0: {
        // Sealed by the HSM, at a number near the model's base or anywhere.
        const std::uint8_t mode = in.byte();
        const std::uint64_t n =
            (mode & 0x80) != 0 ? in.number(8) : window.base() + static_cast<std::int16_t>(in.number(2));
        const auto plaintext = in.take(in.number(2) % (link::e2e::kMaxRecordPlaintext + 1));
        auto reply = sealed_reply(hsm_keys, n, plaintext);
        if (!reply) fail();
        sent = Sent{std::move(*reply), true, deframed(plaintext)};
        break;
      }
      case 1: {
        // Arbitrary bytes where the record and its number go.
        const auto payload = in.take(in.number(2));
        sent = Sent{reply_with({payload.begin(), payload.end()}), false, std::nullopt};
        break;
      }
      case 2: {
        // An earlier sealed reply once more: still the HSM's, so only the
        // window may refuse it.
        if (history.empty()) continue;
        sent = history[in.byte() % history.size()];
        break;
      }
      case 3: {
        // An earlier reply with one byte altered.
        if (history.empty()) continue;
        Sent altered = history[in.byte() % history.size()];
        auto& payload = altered.reply.payload_mut();
        const std::size_t at = in.number(2);
        const std::uint8_t mask = in.byte() | 1;
        if (payload.empty()) continue;
        payload[at % payload.size()] ^= mask;
        altered.authentic = false;
        altered.expected.reset();
        sent = std::move(altered);
        break;
      }
    }

    // Whether the window admits the number this reply claims.
    wire::HsmResponse probe = sent->reply;
    const auto claimed = wire::e2e_channel::prepare_e2e_response_for_decrypt(probe);
    const bool admitted = claimed && window.offer(*claimed);

    if (sent->authentic && (op & 3) == 0) history.push_back(*sent);
    const Outcome outcome = deliver(session, sent->reply, secret);
    const auto& expected = sent->expected;
    if (!outcome.accepted) {
      if (sent->authentic && admitted && expected) fail();  // a fresh, sound reply refused
      continue;
    }
    if (!sent->authentic) fail();                   // an altered or forged reply accepted
    if (!admitted || !expected) fail();             // accepted outside the window, or unframed
    if (!accepted.insert(*claimed).second) fail();  // the same number accepted twice
    if (outcome.header.status != expected->header().status ||
        !std::ranges::equal(outcome.payload, expected->payload())) {
      fail();  // not what the HSM sealed
    }
  }
  return 0;
}
