/*
 * Protects TLS 1.2 records outside OpenSSL's own record layer, so that each can be opened or
 * sealed at a sequence number of the caller's choice. from_server derives the key block of a
 * finished handshake again and splits it into the keys and IVs of the two directions. After that
 * the connection is no longer needed: open uses the client's half and seal the server's. Both
 * build the nonce and the authenticated header from the sequence number they are given.
 */
#include "simulator/e2e/record_protection.hpp"

#include "simulator/base/byte_order.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <array>

namespace quillon::simulator::e2e {

namespace {
constexpr std::size_t kTag = 16;
// GCM records carry this part of the nonce in front of the ciphertext; ChaCha20-Poly1305 records
// carry none.
constexpr std::size_t kExplicit = 8;
constexpr std::uint8_t kApplicationData = 23;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// type 23, version 3.3, sequence number and plaintext length.
std::array<std::uint8_t, 13> header_data(std::uint64_t sequence_number, std::size_t length) {
  // The length is that of the plaintext, without nonce and tag. Sequence 1 with 56 bytes gives
  // seven zero bytes, then 01, 17 03 03, 00 38 in hex.
  std::array<std::uint8_t, 13> aad{};
  store_be<std::uint64_t>(aad, 0, sequence_number);
  aad[8] = kApplicationData;
  aad[9] = 3;
  aad[10] = 3;
  store_be<std::uint16_t>(aad, 11, static_cast<std::uint16_t>(length));
  return aad;
}

// key_block = PRF(master, "key expansion", server_random + client_random),
// through the EVP_PKEY interface of the PRF.
bool key_block(SSL* connection, const EVP_MD* digest, std::vector<std::uint8_t>& out) {
  // A TLS 1.2 master secret has 48 bytes; any other size fails the check below.
  std::array<std::uint8_t, 48> master{};
  std::array<std::uint8_t, 32> client_random{};
  std::array<std::uint8_t, 32> server_random{};
  const std::size_t master_size = SSL_SESSION_get_master_key(SSL_get_session(connection), master.data(), master.size());
  SSL_get_client_random(connection, client_random.data(), client_random.size());
  SSL_get_server_random(connection, server_random.data(), server_random.size());
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> prf(EVP_PKEY_CTX_new_id(EVP_PKEY_TLS1_PRF, nullptr));
  std::size_t size = out.size();
  static constexpr char kLabel[] = "key expansion";
  // The PRF joins its seeds in the order they are added, so label, server random and client random
  // must stay in this order or the keys will not match the client's. The label goes in without its
  // closing zero byte. The caller sets the size of `out`, and that much must come back.
  const bool ok = prf && master_size == master.size() && EVP_PKEY_derive_init(prf.get()) == 1 &&
                  EVP_PKEY_CTX_set_tls1_prf_md(prf.get(), digest) == 1 &&
                  EVP_PKEY_CTX_set1_tls1_prf_secret(prf.get(), master.data(), static_cast<int>(master.size())) == 1 &&
                  EVP_PKEY_CTX_add1_tls1_prf_seed(prf.get(), reinterpret_cast<const unsigned char*>(kLabel),
                                                  sizeof kLabel - 1) == 1 &&
                  EVP_PKEY_CTX_add1_tls1_prf_seed(prf.get(), server_random.data(), server_random.size()) == 1 &&
                  EVP_PKEY_CTX_add1_tls1_prf_seed(prf.get(), client_random.data(), client_random.size()) == 1 &&
                  EVP_PKEY_derive(prf.get(), out.data(), &size) == 1 && size == out.size();
  // Wiped on success and failure alike, with a call that the optimizer does not remove.
  OPENSSL_cleanse(master.data(), master.size());
  return ok;
}
}  // namespace

RecordProtection::~RecordProtection() {
  OPENSSL_cleanse(client_.key.data(), client_.key.size());
  OPENSSL_cleanse(server_.key.data(), server_.key.size());
}

// Needs a finished handshake, since the suite, the randoms and the master secret are read from the
// connection. On failure `error` says why and nothing is returned.
std::unique_ptr<RecordProtection> RecordProtection::from_server(SSL* connection, std::string& error) {
  // TLS 1.3 derives its keys in another way, so the key block below would be wrong for it.
  if (SSL_version(connection) != TLS1_2_VERSION) {
    error = fmt::format("the inner session uses {}", SSL_get_version(connection));
    return nullptr;
  }
  const SSL_CIPHER* suite = SSL_get_current_cipher(connection);
  std::unique_ptr<RecordProtection> out(new RecordProtection);
  std::size_t key_size = 0;
  switch (SSL_CIPHER_get_cipher_nid(suite)) {
    case NID_aes_128_gcm: out->cipher_ = EVP_aes_128_gcm(), key_size = 16; break;
    case NID_aes_256_gcm: out->cipher_ = EVP_aes_256_gcm(), key_size = 32; break;
    case NID_chacha20_poly1305: out->cipher_ = EVP_chacha20_poly1305(), key_size = 32, out->gcm_ = false; break;
    default: error = fmt::format("the inner session uses {}", SSL_CIPHER_get_name(suite)); return nullptr;
  }
  // GCM takes 4 fixed bytes from the key block and gets 8 more with each record; ChaCha20-Poly1305
  // takes all 12 from the key block.
  const std::size_t iv_size = out->gcm_ ? 4 : 12;
  // AEAD suites have no MAC keys, so two keys and two IVs are the whole block: 2 * (16 + 4) = 40
  // bytes for AES-128-GCM, 88 for the other two.
  std::vector<std::uint8_t> block(2 * (key_size + iv_size));
  if (!key_block(connection, SSL_CIPHER_get_handshake_digest(suite), block)) {
    error = "the key block cannot be derived";
    return nullptr;
  }
  // TLS fixes this order: both keys, client first, then both IVs. For AES-128-GCM that is bytes 0
  // to 15, 16 to 31, 32 to 35 and 36 to 39.
  auto at = block.begin();
  out->client_.key.assign(at, at + key_size);
  out->server_.key.assign(at + key_size, at + 2 * key_size);
  out->client_.iv.assign(at + 2 * key_size, at + 2 * key_size + iv_size);
  out->server_.iv.assign(at + 2 * key_size + iv_size, block.end());
  OPENSSL_cleanse(block.data(), block.size());
  // Explicit nonces only need to be unique; starting them anywhere shows a
  // client that reads them from the record rather than assuming them.
  RAND_bytes(reinterpret_cast<unsigned char*>(&out->explicit_counter_), sizeof out->explicit_counter_);
  return out;
}

// Gives the 12-byte nonce of a record. For GCM it is the fixed IV followed by the 8 carried bytes,
// and the sequence number counts only in the authenticated header. For ChaCha20-Poly1305 the
// number itself makes the nonce unique.
std::vector<std::uint8_t> RecordProtection::nonce(const Direction& direction, std::uint64_t sequence_number,
                                                  std::span<const std::uint8_t> carried) const {
  if (gcm_) {
    std::vector<std::uint8_t> n(direction.iv);
    n.insert(n.end(), carried.begin(), carried.end());
    return n;
  }
  std::vector<std::uint8_t> n(direction.iv);
  // XORs the number, big-endian, into the last 8 bytes; the first 4 stay as they are. For 0x0102,
  // byte 11 takes 02 and byte 10 takes 01.
  for (int i = 0; i < 8; ++i) n[11 - i] ^= static_cast<std::uint8_t>(sequence_number >> (8 * i));
  return n;
}

// Keeps no count of the numbers seen, so records may come in any order.
std::optional<std::vector<std::uint8_t>> RecordProtection::open(std::uint64_t sequence_number,
                                                                std::span<const std::uint8_t> body) {
  const std::size_t carried = gcm_ ? kExplicit : 0;
  // Guards the subtraction below: at least 24 bytes for GCM and 16 for ChaCha20-Poly1305, which is
  // a record with empty text.
  if (body.size() < carried + kTag) return std::nullopt;
  const auto text = body.subspan(carried, body.size() - carried - kTag);
  // A copy, because the call that sets the tag takes a pointer to writable memory.
  std::vector<std::uint8_t> tag(body.end() - kTag, body.end());
  const auto iv = nonce(client_, sequence_number, body.first(carried));
  const auto aad = header_data(sequence_number, text.size());
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  std::vector<std::uint8_t> plain(text.size());
  int n = 0;
  // The header goes in with no output buffer, which marks it as authenticated only. The tag must
  // be set before the final call, since that is where it is compared.
  const bool ok = ctx && EVP_CipherInit_ex(ctx.get(), cipher_, nullptr, client_.key.data(), iv.data(), 0) == 1 &&
                  EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  EVP_CipherUpdate(ctx.get(), plain.data(), &n, text.data(), static_cast<int>(text.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), plain.data() + n, &n) == 1;
  // The text is already decrypted at this point, but without a matching tag it must not reach the
  // caller.
  if (!ok) return std::nullopt;
  return plain;
}

std::vector<std::uint8_t> RecordProtection::seal(std::uint64_t sequence_number,
                                                 std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> body;
  if (gcm_) {
    body.resize(kExplicit);
    // One step per record keeps the GCM nonce from repeating under the same key, whatever sequence
    // number the caller passes.
    store_be<std::uint64_t>(body, 0, explicit_counter_++);
  }
  // Must run before the body grows: here it holds just the 8 carried bytes for GCM, or nothing,
  // and all of it goes into the nonce.
  const auto iv = nonce(server_, sequence_number, body);
  const auto aad = header_data(sequence_number, plaintext.size());
  const std::size_t start = body.size();
  // Sized in full before any pointer into it is taken. The ciphertext is as long as the plaintext,
  // and the tag fills the last 16 bytes.
  body.resize(start + plaintext.size() + kTag);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int last = 0;
  // The tag exists only after the final call, so it is fetched last.
  const bool ok =
      ctx && EVP_CipherInit_ex(ctx.get(), cipher_, nullptr, server_.key.data(), iv.data(), 1) == 1 &&
      EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_CipherUpdate(ctx.get(), body.data() + start, &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), body.data() + start + n, &last) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTag, body.data() + start + plaintext.size()) == 1;
  // An empty result means failure; a sealed body has at least the 16 bytes of its tag.
  if (!ok) body.clear();
  return body;
}

}  // namespace quillon::simulator::e2e
