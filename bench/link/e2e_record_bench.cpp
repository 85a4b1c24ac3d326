// Sealing and opening one 300-byte record of the end-to-end channel, against
// OpenSSL's EVP AEAD doing the same work on the same bytes: the cost our
// record layer adds around the cipher on the path of every signature.
//
//   cmake --preset release -DQUILLON_BUILD_BENCHMARKS=ON
//   cmake --build --preset release --target e2e_record_bench && build/release/bench/e2e_record_bench

#include "link/e2e/tls_stream.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using quillon::link::e2e::AeadCipher;
using quillon::link::e2e::SessionKeys;
using quillon::link::e2e::TlsStream;

// AEAD ciphertext is as long as its plaintext, so this one size also fits the ciphertext and
// decrypted arrays of the EVP benchmark.
constexpr std::size_t kPlaintextSize = 300;

// Reverses the cast in Ciphers: range(0) is the enum value registered there as the benchmark's
// argument.
AeadCipher cipher_of(const benchmark::State& state) {
  return static_cast<AeadCipher>(state.range(0));
}

// Room for a key and a fixed IV in each direction: 16-byte keys with 4-byte IVs would need 2 * (16
// + 4) = 40 bytes. The fill is deterministic (1, 8, 15 and so on, cut to a byte), so both
// benchmarks derive their keys from the same block.
std::vector<std::uint8_t> key_block(AeadCipher cipher) {
  const std::size_t size =
      2 * (quillon::link::e2e::aead_key_size(cipher) + quillon::link::e2e::aead_fixed_iv_size(cipher));
  std::vector<std::uint8_t> block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return block;
}

// The peer's view of the same session: the two directions swapped.
SessionKeys swapped(const SessionKeys& keys) {
  // Initialised by position, so the order of these values must follow the order of the fields in
  // SessionKeys.
  return SessionKeys{keys.cipher, keys.server_write_key, keys.client_write_key, keys.server_write_iv,
                     keys.client_write_iv};
}

void BM_RecordLayerSealOpen(benchmark::State& state) {
  const AeadCipher cipher = cipher_of(state);
  const auto keys = SessionKeys::from_key_block(cipher, key_block(cipher));
  auto client = TlsStream::client(*keys);
  // Both ends are built as clients, so only the swapped keys make this one read with what the
  // other writes with.
  auto peer = TlsStream::client(swapped(*keys));
  const std::vector<std::uint8_t> plaintext(kPlaintextSize, 0x5A);
  std::vector<std::uint8_t> record;
  // The 64 spare bytes leave room for what sealing adds to the text. clear() keeps the capacity,
  // so the loop reuses this buffer.
  record.reserve(kPlaintextSize + 64);
  for (auto _ : state) {
    record.clear();
    // Read before seal(), so that it is the number this record is sealed under; the peer is then
    // set to the same one before it opens the record.
    const std::uint64_t sequence = client->write_sequence_number();
    if (!client->seal(plaintext, record)) state.SkipWithError("seal");
    peer->set_next_read_sequence_number(sequence);
    auto opened = peer->open(record);
    if (!opened || opened->size() != kPlaintextSize) state.SkipWithError("open");
    benchmark::DoNotOptimize(opened);
  }
  // The 300 bytes count once per iteration although they are both sealed and opened. The EVP
  // benchmark counts the same way, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlaintextSize));
}

// The same AEAD work straight on EVP: one context per direction, keyed
// once; per record a nonce, 13 bytes of additional data, the text, the tag.
void BM_EvpAeadSealOpen(benchmark::State& state) {
  const AeadCipher cipher = cipher_of(state);
  const char* name = cipher == AeadCipher::Aes128Gcm   ? "AES-128-GCM"
                     : cipher == AeadCipher::Aes256Gcm ? "AES-256-GCM"
                                                       : "ChaCha20-Poly1305";
  // Fetched once, outside the timed loop, so the algorithm lookup is not part of the cost per
  // record.
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> type(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                               &EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> sealer(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> opener(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto block = key_block(cipher);
  // Only the key is set here, taken from the front of the block; the null IV is supplied later,
  // per record.
  EVP_EncryptInit_ex2(sealer.get(), type.get(), block.data(), nullptr, nullptr);
  EVP_DecryptInit_ex2(opener.get(), type.get(), block.data(), nullptr, nullptr);
  const std::vector<std::uint8_t> plaintext(kPlaintextSize, 0x5A);
  std::array<std::uint8_t, kPlaintextSize> ciphertext{};
  std::array<std::uint8_t, kPlaintextSize> decrypted{};
  std::array<std::uint8_t, 16> tag{};
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 13> aad{};
  std::uint64_t sequence = 1;
  for (auto _ : state) {
    // The low byte of the sequence number goes into the last nonce byte and the last byte of the
    // eight-byte number that opens the additional data. The increment waits for the second use, so
    // both get the same value, 1 in the first iteration.
    nonce[11] = static_cast<std::uint8_t>(sequence);
    aad[7] = static_cast<std::uint8_t>(sequence++);
    int n = 0;
    // Null cipher and key keep those already in the context, so only the nonce changes and the key
    // setup is not repeated.
    EVP_EncryptInit_ex2(sealer.get(), nullptr, nullptr, nonce.data(), nullptr);
    // A null output buffer marks the input as additional data, which has to go in before the text.
    EVP_EncryptUpdate(sealer.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(sealer.get(), ciphertext.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(sealer.get(), ciphertext.data() + n, &n);
    // The tag exists only once the final call has finished the encryption.
    EVP_CIPHER_CTX_ctrl(sealer.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
    EVP_DecryptInit_ex2(opener.get(), nullptr, nullptr, nonce.data(), nullptr);
    EVP_DecryptUpdate(opener.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(opener.get(), decrypted.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size()));
    // The expected tag has to be in place before the final call, which compares it and returns 1
    // only on a match.
    EVP_CIPHER_CTX_ctrl(opener.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
    if (EVP_DecryptFinal_ex(opener.get(), decrypted.data() + n, &n) != 1) state.SkipWithError("open");
    benchmark::DoNotOptimize(decrypted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlaintextSize));
}

void Ciphers(benchmark::internal::Benchmark* bench) {
  bench->ArgName("cipher");
  for (AeadCipher cipher : {AeadCipher::Aes128Gcm, AeadCipher::Aes256Gcm, AeadCipher::ChaCha20Poly1305}) {
    bench->Arg(static_cast<int>(cipher));
  }
}

// Each benchmark runs once per cipher, giving a record-layer and an EVP result to compare for all
// three.
BENCHMARK(BM_RecordLayerSealOpen)->Apply(Ciphers);
BENCHMARK(BM_EvpAeadSealOpen)->Apply(Ciphers);

}  // namespace
