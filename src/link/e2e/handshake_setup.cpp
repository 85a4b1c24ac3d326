/*
 * Runs a TLS 1.2 client handshake with the HSM over an in-memory pipe and turns its result into a
 * record stream that seals and opens without OpenSSL. The setup reads the CA file once and hands
 * out handshakes. The first poll of a handshake builds a configured context, and each poll then
 * pushes the negotiation as far as the bytes in the pipe allow. When it completes, the session
 * keys are derived again from the master secret and the two randoms, the OpenSSL connection is
 * freed and the stream takes over. Certificate errors met on the way go through one callback that
 * waives a few of them.
 */
#include "link/e2e/handshake_setup.hpp"

#include "link/tls_connector.hpp"
#include "log/log.hpp"
#include "support/descriptor_read.hpp"
#include "support/secret_vec.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>
#include <variant>

namespace quillon::link::e2e {

namespace {

// Only AEAD suites of the link's list: their records are sealed outside
// OpenSSL, by `TlsStream`.
constexpr std::string_view kNonAeadSuites = ":!SHA1:!SHA256:!SHA384:!AESCCM:!ARIA:!CAMELLIA";
// A TLS 1.2 master secret has this length whatever the suite; derive_session_keys treats any other
// length as a session without keys.
constexpr std::size_t kMasterSecretSize = 48;
constexpr std::size_t kRandomSize = 32;
// The label is part of the PRF seed, so its bytes must match the TLS 1.2 specification exactly,
// without a terminator.
constexpr std::string_view kKeyExpansionLabel = "key expansion";

// The free function is a template argument, so the deleter has no state and the pointers below
// stay as small as raw ones.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfContextPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// Reached from the verification callback through the context's app data.
bool kFlagOff = false;
// Only the addresses of the two flags matter: build stores one of them in the context and
// verify_callback compares pointers. They are static, so the stored pointer outlives every
// context.
bool kFlagOn = true;

// The calling thread's queued OpenSSL errors, oldest first; clears them.
std::string take_errors() {
  std::string out;
  // ERR_get_error removes the oldest entry and gives 0 once the queue is empty. Two queued errors
  // A and B come out as "A; B".
  while (unsigned long code = ERR_get_error()) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!out.empty()) out += "; ";
    out += buffer.data();
  }
  return out.empty() ? std::string("no error reported") : out;
}

// Empties the error queue into the returned error, so it must run before anything else clears the
// queue, and a second call for the same failure would find nothing.
EstablishE2eError library_error() {
  return EstablishE2eError::TlsLibrary{take_errors()};
}

// Every certificate block of `pem`, in order; other blocks are skipped.
// Nothing when a certificate block is damaged.
std::optional<std::vector<CertPtr>> read_certificates(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so `pem` must stay alive until this function
  // returns.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  std::vector<CertPtr> certificates;
  while (true) {
    CertPtr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    certificates.push_back(std::move(certificate));
  }
  // The loop ends in the same way at the end of the text and at a damaged block; only the last
  // queued error tells them apart. "No start line" means that no further block was found, so an
  // empty text gives an empty list and not a failure. For a damaged block the errors stay queued
  // for the caller's take_errors.
  const unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
    return certificates;
  }
  return std::nullopt;
}

// The whole HSM CA file, or the reason it cannot be read. Only a regular
// file is read: a directory would read as empty (and the handshake then fail
// for a missing issuer, far from the cause), a FIFO would hold the runtime's
// thread until someone writes to it and a device may never end.
std::optional<std::string> read_file(const std::string& path, std::string& error) {
  // The type of the file is checked after opening, on the descriptor, so the file that is checked
  // is the one that is read. O_NONBLOCK keeps the open itself from waiting on a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // Closes the descriptor on every return below. The error text is made from errno before the
  // close can change it.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // No call has failed here, so errno says nothing; the text for EISDIR is chosen by hand.
  if (S_ISDIR(metadata.st_mode)) {
    error = std::strerror(EISDIR);
    return std::nullopt;
  }
  if (!S_ISREG(metadata.st_mode)) {
    error = "not a regular file";
    return std::nullopt;
  }
  auto text = support::read_to_end(fd);
  if (!text) {
    error = std::strerror(text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

// Adapts OpenSSL's C callback to certificate_verification_callback. The connection is found
// through the store context and the flag through the connection's context; without a connection
// the flag counts as off, which is the stricter choice. Returning 0 ends the verification, and
// with it the handshake.
int verify_callback(int preverify_ok, X509_STORE_CTX* store_context) {
  auto* connection = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const bool flag = connection != nullptr && SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)) == &kFlagOn;
  return certificate_verification_callback(preverify_ok != 0, store_context, flag) ? 1 : 0;
}

// The first certificate of the PEM text is the client's own and the others become its chain, so
// their order in the text matters. The key comes last: with its certificate in place, OpenSSL can
// refuse a key that does not match.
std::expected<void, EstablishE2eError> install_identity(SSL_CTX* context, const ServerAuthenticationData& identity) {
  auto certificates = read_certificates(identity.certificate_pem);
  if (!certificates) return std::unexpected(library_error());
  for (std::size_t i = 0; i < certificates->size(); ++i) {
    X509* certificate = (*certificates)[i].get();
    if (i == 0) {
      // The context takes its own reference here, so the vector still frees this one, unlike the
      // chain certificates below.
      if (SSL_CTX_use_certificate(context, certificate) != 1) return std::unexpected(library_error());
      log::trace(kConnectorTarget, "Client certificate for mTLS is added successfully.");
      continue;
    }
    // The context takes the certificate over only when the call succeeds.
    if (SSL_CTX_add_extra_chain_cert(context, certificate) != 1) return std::unexpected(library_error());
    (void)(*certificates)[i].release();
    log::trace(kConnectorTarget, "Extra client certificate chain for mTLS is added successfully.");
  }
  const std::string_view key_pem = identity.private_key_pem.inner_secret();
  BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  // With an explicit callback, OpenSSL does not fall back to its default one, which would ask for
  // a pass phrase on the terminal and block the thread.
  KeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, refusing_pass_phrase_callback, nullptr)
                     : nullptr);
  if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1) return std::unexpected(library_error());
  log::trace(kConnectorTarget, "Client private key for mTLS is added successfully.");
  return {};
}

// Looks at the bulk cipher only, not at the key exchange or digest: ECDHE-RSA-AES256-GCM-SHA384
// gives Aes256Gcm, while a CBC suite gives nothing and makes derive_session_keys fail.
std::optional<AeadCipher> aead_of(const SSL_CIPHER* cipher) {
  switch (SSL_CIPHER_get_cipher_nid(cipher)) {
    case NID_aes_128_gcm: return AeadCipher::Aes128Gcm;
    case NID_aes_256_gcm: return AeadCipher::Aes256Gcm;
    case NID_chacha20_poly1305: return AeadCipher::ChaCha20Poly1305;
    default: return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The pipe

void EstablishedConnectionFree::operator()(ssl_st* connection) const noexcept {
  // Records are ours now: OpenSSL must not seal a closing alert, which would
  // reuse a sequence number.
  SSL_set_quiet_shutdown(connection, 1);
  // Also frees the BIO given to SSL_set_bio, so this end of the pipe goes with the connection.
  SSL_free(connection);
}

// ---------------------------------------------------------------------------
// The negotiation

struct NegotiateFuture::State {
  // Holds what the first poll needs; the pipe end is still owned here and not yet by a connection.
  struct Unstarted {
    ContextPtr context;
    PipeEnd client_end;
  };
  struct Handshaking {
    EstablishedConnection connection;
  };
  // The state during a poll and after the last one. A poll that finds it fails with
  // InvalidFutureState.
  struct Consumed {};
  std::variant<Unstarted, Handshaking, Consumed> value;
  // Named in a refused certificate's reason: the file the HSM's chain was
  // checked against, and whether it held any certificate at all.
  std::string ca_file_path;
  bool no_anchors = false;
};

// The special members are defined here because State is complete only in this source, and the
// unique_ptr needs the complete type to destroy it. A moved-from future has no state and must not
// be polled.
NegotiateFuture::NegotiateFuture(std::unique_ptr<State> state) : state_(std::move(state)) {}
NegotiateFuture::NegotiateFuture(NegotiateFuture&&) noexcept = default;
NegotiateFuture& NegotiateFuture::operator=(NegotiateFuture&&) noexcept = default;
NegotiateFuture::~NegotiateFuture() = default;

// Does all the configuration that can fail before any handshake byte is written.
// `hsm_tls_identity` may be null, and is used only during the call.
std::expected<NegotiateFuture, EstablishE2eError> NegotiateFuture::build(
    std::string ca_file_path, const std::expected<std::string, std::string>& ca_file,
    bool disable_basic_constraints_validation, const ServerAuthenticationData* hsm_tls_identity, PipeEnd client_end) {
  // Drops errors left on this thread by earlier work, so that take_errors reports only what fails
  // below.
  ERR_clear_error();
  ContextPtr context(SSL_CTX_new(TLS_method()));
  if (!context || !apply_connector_defaults(context.get(), kNonAeadSuites)) return std::unexpected(library_error());

  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
    return std::unexpected(EstablishE2eError::MinTlsVersion{kTls12Version, take_errors()});
  }
  // The two handshake steps and a window that starts at 1 hold for TLS 1.2
  // only.
  if (SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION) != 1) return std::unexpected(library_error());

  // The file was read when the setup was constructed; a failure kept since then is reported here,
  // at each handshake that needs the file.
  if (!ca_file) return std::unexpected(EstablishE2eError::CertFileUnusable{ca_file_path, ca_file.error()});
  // A file without certificates passes as an empty list. The handshake then fails for want of an
  // issuer, and poll adds the cause to its message.
  auto anchors = read_certificates(*ca_file);
  if (!anchors) return std::unexpected(EstablishE2eError::CertFileUnusable{ca_file_path, take_errors()});

  // Owned here until SSL_CTX_set_cert_store takes it over, so an early return frees it. Adding a
  // certificate takes a reference, and the list still frees its own.
  StorePtr store(X509_STORE_new());
  if (!store) return std::unexpected(library_error());
  for (const CertPtr& anchor : *anchors) {
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) return std::unexpected(library_error());
    log::trace(kConnectorTarget, "Added new trust anchor from chain into certificate store builder");
  }
  // Replaces the default verify paths: the inner session trusts exactly the
  // HSM CA file.
  SSL_CTX_set_cert_store(context.get(), store.release());

  // Must be one of the two static addresses: verify_callback recognises the flag by its pointer,
  // not by its value.
  SSL_CTX_set_app_data(context.get(), disable_basic_constraints_validation ? &kFlagOn : &kFlagOff);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, verify_callback);
  SSL_CTX_set_options(context.get(), SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_RENEGOTIATION);

  // Without an identity the context has no client certificate, and a server that asks for one gets
  // an empty list.
  if (hsm_tls_identity != nullptr) {
    if (auto installed = install_identity(context.get(), *hsm_tls_identity); !installed) {
      return std::unexpected(installed.error());
    }
  }
  log::trace(kConnectorTarget, "SslConnector built successfully.");
  auto state = std::make_unique<State>();
  state->value = State::Unstarted{std::move(context), std::move(client_end)};
  state->no_anchors = anchors->empty();
  // Moved only now, since the error returns above still put the path in their messages.
  state->ca_file_path = std::move(ca_file_path);
  return NegotiateFuture(std::move(state));
}

// Makes one attempt at the handshake. An empty optional means pending: bytes must move through the
// pipe before another poll can get further. For example, a first poll that wants input leaves
// Handshaking, a second that completes returns the connection, and a third returns
// InvalidFutureState.
std::expected<std::optional<EstablishedConnection>, EstablishE2eError> NegotiateFuture::poll() {
  log::trace(kNegotiateTarget, "Polling for negotiation future completion");
  // The state is taken out first, so each path that does not put Handshaking back leaves Consumed
  // behind, success and failure alike.
  auto taken = std::exchange(state_->value, State::Consumed{});
  EstablishedConnection connection;
  int result = 0;
  if (auto* unstarted = std::get_if<State::Unstarted>(&taken)) {
    log::trace(kNegotiateTarget, "Start E2E negotiation using openssl connector");
    ERR_clear_error();
    connection.reset(SSL_new(unstarted->context.get()));
    if (!connection) return std::unexpected(library_error());
    // No server name is sent, and none is checked.
    BIO* end = unstarted->client_end.release();
    // The same BIO serves for reading and writing. OpenSSL then takes over a single reference,
    // which matches the single release above.
    SSL_set_bio(connection.get(), end, end);
    // The connection holds its own reference to the context, so verify_callback can still reach
    // the flag through it.
    unstarted->context.reset();
    result = SSL_connect(connection.get());
  } else if (auto* handshaking = std::get_if<State::Handshaking>(&taken)) {
    log::trace(kNegotiateTarget, "Continuing E2E Handshake with openssl connector");
    connection = std::move(handshaking->connection);
    // The role was set by SSL_connect on the first poll, so this only resumes where the handshake
    // stopped.
    result = SSL_do_handshake(connection.get());
  } else {
    return std::unexpected(EstablishE2eError::InvalidFutureState{});
  }

  if (result == 1) {
    log::trace(kNegotiateTarget, "E2E Negotiation Complete");
    return std::optional<EstablishedConnection>(std::move(connection));
  }
  // Wanting to read or write is the normal result when the pipe has no bytes or no room; anything
  // else ends the negotiation.
  const int error = SSL_get_error(connection.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    log::trace(kNegotiateTarget, "E2E Handshake still in progress. WouldBlock");
    state_->value = State::Handshaking{std::move(connection)};
    log::trace(kNegotiateTarget, "E2E Negotiation pending");
    return std::optional<EstablishedConnection>();
  }
  std::string text = take_errors();
  // The queued errors say only that verification failed; the reason is in the verify result, which
  // the verification callback may have set. With an empty CA file ca.crt the text ends in "checked
  // against the HSM CA file ca.crt, named by hsm_ca_file, which holds no certificate)".
  if (const long verified = SSL_get_verify_result(connection.get()); verified != X509_V_OK) {
    text += fmt::format(" (certificate verification: {}; checked against the HSM CA file {}, named by hsm_ca_file{})",
                        X509_verify_cert_error_string(verified), state_->ca_file_path,
                        state_->no_anchors ? ", which holds no certificate" : "");
  }
  log::trace(kNegotiateTarget, "E2E Handshake error. Error: {}", text);
  return std::unexpected(EstablishE2eError::TlsLibrary{std::move(text)});
}

// ---------------------------------------------------------------------------
// Keys

std::expected<SessionKeys, std::string> derive_session_keys(ssl_st* connection) {
  // Other versions return other material from the calls below, silently.
  if (SSL_version(connection) != TLS1_2_VERSION) {
    return std::unexpected(fmt::format("the inner session uses {}, not TLS 1.2", SSL_get_version(connection)));
  }
  const SSL_CIPHER* suite = SSL_get_current_cipher(connection);
  // A missing suite and a suite that is not AEAD both end as an empty cipher; the message below
  // tells them apart.
  const std::optional<AeadCipher> cipher = suite != nullptr ? aead_of(suite) : std::nullopt;
  if (!cipher) {
    return std::unexpected(fmt::format("the inner session uses {}, not an AEAD suite",
                                       suite != nullptr ? SSL_CIPHER_get_name(suite) : "no suite"));
  }
  // The PRF digest of an AEAD suite is its handshake digest; it has no MAC
  // digest.
  const EVP_MD* digest = SSL_CIPHER_get_handshake_digest(suite);
  // Borrowed from the connection: it must not be freed here and is valid only while the connection
  // lives.
  SSL_SESSION* session = SSL_get_session(connection);
  if (digest == nullptr || session == nullptr) return std::unexpected(std::string("the inner session has no keys"));

  // Sized to 48 bytes so that OpenSSL can write into it, then cut to the number of bytes it
  // reports. A session without a master secret leaves 0 and fails the size check below.
  auto master = support::SecretVec::with_capacity(kMasterSecretSize);
  master.resize(kMasterSecretSize);
  master.resize(SSL_SESSION_get_master_key(session, master.inner_secret_mut().data(), kMasterSecretSize));
  // 77 bytes: the label in 0 to 12, the server random in 13 to 44 and the client random in 45 to
  // 76. Key expansion puts the server's random first, the reverse of the order used for the master
  // secret; swapping them would give keys that the HSM does not share.
  std::array<std::uint8_t, kKeyExpansionLabel.size() + 2 * kRandomSize> seed{};
  std::copy(kKeyExpansionLabel.begin(), kKeyExpansionLabel.end(), seed.begin());
  std::uint8_t* randoms = seed.data() + kKeyExpansionLabel.size();
  if (master.size() != kMasterSecretSize || SSL_get_server_random(connection, randoms, kRandomSize) != kRandomSize ||
      SSL_get_client_random(connection, randoms + kRandomSize, kRandomSize) != kRandomSize) {
    return std::unexpected(std::string("the inner session has no keys"));
  }

  // One key and one fixed IV part for each direction, with no MAC keys since the suites are AEAD.
  // A 16-byte key with a 4-byte IV part gives 2 * (16 + 4) = 40 bytes.
  const std::size_t block_size = 2 * (aead_key_size(*cipher) + aead_fixed_iv_size(*cipher));
  auto key_block = support::SecretVec::with_capacity(block_size);
  key_block.resize(block_size);
  KdfPtr kdf(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr));
  // A PRF that cannot be fetched becomes a null context, so the single check before the derivation
  // covers both failures.
  KdfContextPtr prf(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  // The parameters point at the master secret and the seed without copying them, so both must
  // outlive the derivation. The label travels inside the seed, as this KDF concatenates the two
  // anyway.
  const std::array<OSSL_PARAM, 4> params{
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(digest)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, master.inner_secret_mut().data(), master.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed.data(), seed.size()), OSSL_PARAM_construct_end()};
  if (!prf || EVP_KDF_derive(prf.get(), key_block.inner_secret_mut().data(), block_size, params.data()) != 1) {
    return std::unexpected(fmt::format("the key block cannot be derived: {}", take_errors()));
  }
  auto keys = SessionKeys::from_key_block(*cipher, key_block.inner_secret());
  if (!keys) return std::unexpected(std::string("the key block has the wrong size"));
  return std::move(*keys);
}

// ---------------------------------------------------------------------------
// The set-up

namespace {

std::expected<std::string, std::string> read_ca_file(const std::string& path) {
  std::string error;
  auto text = read_file(path, error);
  if (!text) return std::unexpected(std::move(error));
  return std::move(*text);
}

}  // namespace

// Reads the CA file here, once, and keeps either its text or the reason it failed; construction
// itself does not report the failure. Copies of the setup share that one result, and later changes
// to the file are not picked up.
OpenSslE2eHandshakeSetup::OpenSslE2eHandshakeSetup(const CheckedAuthenticationData& authentication)
    : hsm_ca_file_path_(authentication.hsm_ca_file_path),
      hsm_ca_file_(std::make_shared<const std::expected<std::string, std::string>>(
          read_ca_file(authentication.hsm_ca_file_path))),
      disable_basic_constraints_validation_(authentication.disable_basic_constraints_validation),
      hsm_tls_client_identity_(authentication.hsm_tls_client_identity) {}

// Only joins the setup and the pipe end; the context and the first handshake bytes come from the
// first poll.
E2eHandshake OpenSslE2eHandshakeSetup::initiate_handshake(PipeEnd client_end) const {
  return E2eHandshake(*this, std::move(client_end));
}

// An empty optional means that the handshake is pending, and a stream means that it is done.
// Polling again after the stream was returned gives an error, since the negotiation is consumed.
std::expected<std::optional<OutOfOrderTlsStream>, E2eEncryptionError> E2eHandshake::poll() {
  if (!negotiation_) {
    struct stat metadata {};
    // Checks only that the path still resolves; the certificates come from the text read at
    // construction. A file removed since then fails here, while one that was missing then and
    // exists now passes here and fails in build with the kept reason.
    if (::stat(setup_.hsm_ca_file_path().c_str(), &metadata) != 0) {
      // Saved at once, because building the error value may run calls that change errno.
      const int error = errno;
      return std::unexpected(
          E2eEncryptionError::InvalidCACertPath{setup_.hsm_ca_file_path(), hsm_ca_file_unusable(std::strerror(error))});
    }
    log::trace(kConnectorTarget, "Starting Negotiation");
    const auto& identity = setup_.hsm_tls_client_identity();
    auto built = NegotiateFuture::build(setup_.hsm_ca_file_path(), setup_.hsm_ca_file(),
                                        setup_.disable_basic_constraints_validation(), identity ? &*identity : nullptr,
                                        std::move(client_end_));
    if (!built) return std::unexpected(E2eEncryptionError::from(std::move(built.error())));
    negotiation_.emplace(std::move(*built));
  }
  auto polled = negotiation_->poll();
  if (!polled) return std::unexpected(E2eEncryptionError::from(std::move(polled.error())));
  if (!*polled) return std::optional<OutOfOrderTlsStream>();

  // Owned by this call from now on and freed when it returns, so the keys must be derived before
  // that. Nothing more is sent through OpenSSL.
  EstablishedConnection connection = std::move(**polled);
  auto keys = derive_session_keys(connection.get());
  if (!keys) return std::unexpected(E2eEncryptionError::NegotiateFailed{keys.error()});
  auto stream = TlsStream::client(*keys);
  if (!stream) return std::unexpected(E2eEncryptionError::NegotiateFailed{"the session keys cannot be installed"});
  return std::optional<OutOfOrderTlsStream>(std::in_place, std::move(*stream));
}

// ---------------------------------------------------------------------------
// Verification

bool certificate_verification_callback(bool preverify_ok, x509_store_ctx_st* store_context,
                                       bool disable_basic_constraints_validation) {
  // Depth 0 is the HSM's own certificate; higher depths are its issuers. The decisions below do
  // not depend on it, so a waiver holds for the whole chain.
  const int depth = X509_STORE_CTX_get_error_depth(store_context);
  log::debug(kConnectorTarget, "Certificate verification callback with verify result from OpenSSL: {}, at depth: {}",
             preverify_ok, depth);
  // Resetting the error matters as much as returning true: otherwise the waived code would remain
  // as the connection's verify result.
  auto accept = [&] {
    X509_STORE_CTX_set_error(store_context, X509_V_OK);
    return true;
  };
  auto reject = [&] {
    X509_STORE_CTX_set_error(store_context, X509_V_ERR_APPLICATION_VERIFICATION);
    return false;
  };
  // Leaves both OpenSSL's verdict and its code as they are, so poll can name the original reason.
  auto pass_through = [&](int code) {
    log::error(kConnectorTarget, "Certificate verification error with error code {} and depth {}: {}", code, depth,
               X509_verify_cert_error_string(code));
    return preverify_ok;
  };

  if (X509_STORE_CTX_get_current_cert(store_context) == nullptr) {
    log::error(kConnectorTarget, "UX000: HSM failed to provide a certificate for validation");
    return reject();
  }
  const int code = X509_STORE_CTX_get_error(store_context);
  switch (code) {
    // OpenSSL also calls back for certificates that pass, not only for errors.
    case X509_V_OK: return preverify_ok;
    // Covers expiry alone. A certificate that is not valid yet has another code and goes to the
    // default case. OpenSSL calls back for each problem separately, so other errors of an expired
    // certificate are still judged on their own.
    case X509_V_ERR_CERT_HAS_EXPIRED:
      log::debug(kConnectorTarget, "Cluster certificate has expired. Ignoring.");
      return accept();
    // Waived only for signatures made with SHA-1: sha1WithRSAEncryption is accepted, while
    // md5WithRSAEncryption keeps OpenSSL's verdict.
    case X509_V_ERR_CA_MD_TOO_WEAK: {
      log::debug(kConnectorTarget, "Openssl found weak cluster certificate during certificate verification");
      X509* certificate = X509_STORE_CTX_get_current_cert(store_context);
      if (certificate == nullptr) {
        log::error(kConnectorTarget, "UX000: HSM failed to provide a certificate for validation");
        return reject();
      }
      // The algorithm and its identifier point into the certificate and are not freed here.
      const X509_ALGOR* algorithm = nullptr;
      X509_get0_signature(nullptr, &algorithm, certificate);
      const ASN1_OBJECT* identifier = nullptr;
      X509_ALGOR_get0(&identifier, nullptr, nullptr, algorithm);
      // Room for 80 characters and the terminator; a longer name is cut, which affects only the
      // log, since the decision uses the numeric identifier.
      std::array<char, 81> name{};
      OBJ_obj2txt(name.data(), static_cast<int>(name.size()), identifier, 0);
      log::debug(kConnectorTarget, "Cluster certificate's algorithm is {}", name.data());
      int digest = NID_undef;
      int public_key = NID_undef;
      // Splits the signature algorithm into its digest and key parts. An identifier that OpenSSL
      // does not know has no digest to judge and is rejected.
      if (OBJ_find_sigid_algs(OBJ_obj2nid(identifier), &digest, &public_key) != 1) {
        log::error(kConnectorTarget, "UX000: HSM failed to provide a certificate with valid signature_algorithms");
        return reject();
      }
      if (digest == NID_sha1) {
        log::debug(kConnectorTarget, "Allowing the use of weak cluster certificate using algorithm {}", name.data());
        return accept();
      }
      log::debug(kConnectorTarget, "Not allowing the use of weak cluster certificate using algorithm {}", name.data());
      return pass_through(code);
    }
    // This case and the next are the only ones that depend on the flag; with it off, both keep
    // OpenSSL's verdict.
    case X509_V_ERR_INVALID_PURPOSE:
      if (!disable_basic_constraints_validation) return pass_through(code);
      log::debug(kConnectorTarget, "Unsuitable certificate purpose. Ignoring.");
      return accept();
    case X509_V_ERR_INVALID_CA:
      if (!disable_basic_constraints_validation) return pass_through(code);
      log::debug(kConnectorTarget, "Invalid CA certificate. Ignoring.");
      return accept();
    // Everything else, such as an unknown issuer or a bad signature, stays as OpenSSL decided.
    default: return pass_through(code);
  }
}

}  // namespace quillon::link::e2e
