#pragma once
// The record layer of an established inner TLS 1.2 session, on the client's
// side. The handshake runs in OpenSSL; once it is done, application records
// are sealed and opened here, with sequence numbers this layer owns, so that
// a reply can be opened at whatever number the HSM sealed it under.
//
// Only AEAD suites are used: AES-GCM (a 4-byte salt from the key block and an
// 8-byte explicit nonce carried in the record, here the record's sequence
// number) and ChaCha20-Poly1305 (the 12-byte IV XOR the sequence number,
// nothing carried). The additional data of both is
// seq(8) || type || 03 03 || plaintext length(2).
//
// Not safe for concurrent use: the session keeps it under its lock.

#include "support/secret_vec.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_cipher_ctx_st;

namespace quillon::link::e2e {

enum class AeadCipher { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };

inline constexpr std::size_t kRecordHeaderSize = 5;
inline constexpr std::size_t kMaxRecordPlaintext = 16384;
inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kGcmExplicitNonceSize = 8;

// The lengths one suite takes from the TLS 1.2 key block.
std::size_t aead_key_size(AeadCipher cipher);
std::size_t aead_fixed_iv_size(AeadCipher cipher);
// Bytes a record adds around its plaintext, header included.
std::size_t aead_record_overhead(AeadCipher cipher);

// The key material of both directions, split from the key block as TLS 1.2
// lays it out for AEAD suites (no MAC keys): client key, server key, client
// IV, server IV.
struct SessionKeys {
  AeadCipher cipher;
  support::SecretVec client_write_key;
  support::SecretVec server_write_key;
  support::SecretVec client_write_iv;
  support::SecretVec server_write_iv;

  static std::optional<SessionKeys> from_key_block(AeadCipher cipher, std::span<const std::uint8_t> key_block);
};

// The record-layer operations the out-of-order window needs.
class SequenceNumber {
 public:
  // The number the next record written will carry.
  virtual std::uint64_t write_sequence_number() const = 0;
  // The number the next record read will be opened with.
  virtual void set_next_read_sequence_number(std::uint64_t value) = 0;

 protected:
  ~SequenceNumber() = default;
};

class TlsStream final : public SequenceNumber {
 public:
  // The client's side of a session whose first records (the Finished
  // messages) used number 0 in each direction. Nothing when the TLS library
  // cannot set up the ciphers.
  static std::optional<TlsStream> client(const SessionKeys& keys, std::uint64_t first_sequence_number = 1);

  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  std::uint64_t write_sequence_number() const override;
  void set_next_read_sequence_number(std::uint64_t value) override;
  std::uint64_t next_read_sequence_number() const { return read_sequence_; }
  AeadCipher cipher() const { return cipher_; }

  // Appends one application-data record carrying `plaintext` (at most 16384
  // bytes) to `out`, at the write sequence number, and advances it. False,
  // with `out` unchanged and the number not advanced, when it cannot.
  bool seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
  // Opens one whole record in place at the read sequence number, which then
  // advances. The plaintext, a view into `record`, or nothing when the record
  // does not authenticate. A record with an empty body opens to nothing at all.
  std::optional<std::span<std::uint8_t>> open(std::span<std::uint8_t> record);

 private:
  struct CipherContextFree {
    void operator()(evp_cipher_ctx_st* context) const noexcept;
  };
  using CipherContext = std::unique_ptr<evp_cipher_ctx_st, CipherContextFree>;

  TlsStream(AeadCipher cipher, CipherContext sealer, CipherContext opener);

  AeadCipher cipher_;
  // Keyed and given their fixed IVs once; the stream keeps no copy of
  // either. A record passes only its additional data.
  CipherContext sealer_;
  CipherContext opener_;
  std::uint64_t write_sequence_ = 0;
  std::uint64_t read_sequence_ = 0;
};

}  // namespace quillon::link::e2e
