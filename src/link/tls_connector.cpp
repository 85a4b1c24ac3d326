#include "link/tls_connector.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillon::link {

namespace {
constexpr std::string_view kFormattingTarget = "quillon_provider_common::server_connection::certificate_formatting";
constexpr std::string_view kConnectionTarget = "quillon_provider_common::server_connection::openssl_connection";
constexpr std::string_view kNegotiateTarget =
    "quillon_provider_common::e2e_encryption::openssl_connector::negotiate_future";

constexpr const char* kCipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void free_bio(BIO* bio) {
  BIO_free(bio);
}
void free_cert_stack(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, free_bio>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), free_cert_stack>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;

// The queued OpenSSL errors of the calling thread, oldest first; clears them.
std::string take_openssl_errors() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!out.empty()) out += "; ";
    out += buffer;
  }
  return out.empty() ? std::string("no error reported") : out;
}

BioPtr memory_bio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

CertPtr read_first_certificate(std::string_view pem) {
  BioPtr bio = memory_bio(pem);
  if (!bio) return nullptr;
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The identity opened from the PKCS#12 bundle. Once made it is only read:
// the contexts built from it take references to its objects.
struct ClientIdentity {
  KeyPtr key;
  CertPtr certificate;
  CertStackPtr chain;
};

std::expected<ClientIdentity, ConnectionError> open_client_identity(const ServerAuthenticationData& identity) {
  auto der =
      CertFormatter::export_rsa_pem_to_pkcs12(identity.certificate_pem, identity.private_key_pem.inner_secret(), "");
  if (!der) {
    if (der.error().is<CertFormatError::EncryptedPrivateKey>() && !identity.private_key_file.empty()) {
      log::error(kConnectionTarget,
                 "The client private key in {} is encrypted; it is read without a pass phrase, so store it "
                 "unencrypted.",
                 identity.private_key_file);
    }
    return std::unexpected(connection_error_from(der.error()));
  }

  auto bytes = der->inner_secret();
  const unsigned char* cursor = bytes.data();
  Pkcs12Ptr bundle(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  ClientIdentity opened;
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  if (!bundle || PKCS12_parse(bundle.get(), "", &key, &certificate, &chain) != 1) {
    log::error(kConnectionTarget, "Failed to create cert/key from provided pfx file. Error: {}",
               core::debug_quote(take_openssl_errors()));
    return std::unexpected(ConnectionError::InvalidClientCert{});
  }
  opened.key.reset(key);
  opened.certificate.reset(certificate);
  opened.chain.reset(chain);
  return opened;
}

// Given to OpenSSL's PEM key reader, which calls it only for an encrypted
// key. Without it OpenSSL would prompt on the host's terminal (or read the
// host's standard input) and block the calling runtime thread. It supplies no
// pass phrase and notes in `*encrypted` that it was asked.
int refuse_pass_phrase(char*, int, int, void* encrypted) {
  if (encrypted != nullptr) *static_cast<bool*>(encrypted) = true;
  return 0;
}

// The key of `identity` as an object, to be compared with one opened
// before; null when it cannot be read (an encrypted key among them: the
// PKCS#12 conversion then says why, as on every attempt).
KeyPtr read_key(const ServerAuthenticationData& identity) {
  const std::string_view text = identity.private_key_pem.inner_secret();
  BioPtr bio = memory_bio(text);
  bool encrypted = false;
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_pass_phrase, &encrypted) : nullptr);
  if (!key) ERR_clear_error();
  return key;
}

ConnectionError context_build_failed() {
  log::error(kConnectionTarget, "Failed to create server connection context. Error: {}",
             core::debug_quote(take_openssl_errors()));
  return ConnectionError::ClientSSLInitialization{"Failed to build connection context."};
}
}  // namespace

std::expected<support::SecretVec, CertFormatError> CertFormatter::export_rsa_pem_to_pkcs12(
    std::string_view certificate_pem, std::string_view private_key_pem, std::string_view pass_phrase) {
  ERR_clear_error();
  BioPtr key_bio = memory_bio(private_key_pem);
  bool encrypted = false;
  KeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, refuse_pass_phrase, &encrypted) : nullptr);
  if (!key) {
    std::string errors = take_openssl_errors();
    if (encrypted) return std::unexpected(CertFormatError::EncryptedPrivateKey{});
    return std::unexpected(CertFormatError::InvalidPrivateKeyPem{std::move(errors)});
  }

  CertPtr certificate = read_first_certificate(certificate_pem);
  if (!certificate) return std::unexpected(CertFormatError::InvalidCertificatePem{take_openssl_errors()});

  const std::string pass(pass_phrase);
  char empty_name[] = "";
  Pkcs12Ptr bundle(PKCS12_create(pass.c_str(), empty_name, key.get(), certificate.get(), nullptr, 0, 0, 2048, 2048, 0));
  if (!bundle || PKCS12_set_mac(bundle.get(), pass.c_str(), -1, nullptr, 0, 2048, nullptr) != 1) {
    return std::unexpected(CertFormatError::Pkcs12CreationFailed{take_openssl_errors()});
  }

  unsigned char* der = nullptr;
  int length = i2d_PKCS12(bundle.get(), &der);
  if (length <= 0 || der == nullptr) {
    return std::unexpected(CertFormatError::Pkcs12SerializationFailed{take_openssl_errors()});
  }
  support::SecretVec out = support::SecretVec::with_capacity(static_cast<std::size_t>(length));
  out.extend_from_slice(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return out;
}

ConnectionError connection_error_from(const CertFormatError& error) {
  log::error(kFormattingTarget, "Cert format conversion failed: {}", error.to_string());
  return ConnectionError::InvalidClientCert{};
}

TlsConnector::TlsConnector(TlsConnector&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

TlsConnector& TlsConnector::operator=(TlsConnector&& other) noexcept {
  if (this != &other) {
    if (context_) SSL_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

TlsConnector::~TlsConnector() {
  if (context_) SSL_CTX_free(context_);
}

ssl_ctx_st* TlsConnector::release() {
  return std::exchange(context_, nullptr);
}

// A list that only grows, read without a lock: a connect of a forked child
// may find it as a thread of the parent left it, and a reader never meets an
// entry half made (each is complete before the exchange that publishes it).
// An entry lives as long as the list.
class OpenedIdentities {
 public:
  OpenedIdentities() = default;
  OpenedIdentities(const OpenedIdentities&) = delete;
  OpenedIdentities& operator=(const OpenedIdentities&) = delete;
  ~OpenedIdentities() {
    for (Entry* entry = head_.load(std::memory_order_acquire); entry != nullptr;) {
      delete std::exchange(entry, entry->next);
    }
  }

  // The identity opened earlier from this certificate and a key equal to
  // this one, or null.
  const ClientIdentity* find(const ServerAuthenticationData& identity) const {
    KeyPtr key;
    for (const Entry* entry = head_.load(std::memory_order_acquire); entry != nullptr; entry = entry->next) {
      if (entry->certificate_pem != identity.certificate_pem) continue;
      if (!key) key = read_key(identity);
      if (!key) return nullptr;
      if (EVP_PKEY_eq(key.get(), entry->identity.key.get()) == 1) return &entry->identity;
    }
    ERR_clear_error();
    return nullptr;
  }

  // Keeps `opened` for the later connectors; null (and `opened` left as it
  // is) once the list holds as many identities as a cluster ever needs.
  const ClientIdentity* keep(const ServerAuthenticationData& identity, ClientIdentity& opened) {
    if (count_.fetch_add(1, std::memory_order_relaxed) >= kMostKept) return nullptr;
    auto* entry = new Entry{identity.certificate_pem, std::move(opened), head_.load(std::memory_order_relaxed)};
    while (!head_.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return &entry->identity;
  }

 private:
  struct Entry {
    std::string certificate_pem;
    ClientIdentity identity;
    Entry* next;
  };
  // A configured identity and the default one, replaced a few times.
  static constexpr int kMostKept = 8;
  std::atomic<Entry*> head_{nullptr};
  std::atomic<int> count_{0};
};

std::shared_ptr<OpenedIdentities> make_opened_identities() {
  return std::make_shared<OpenedIdentities>();
}

std::expected<TlsConnector, ConnectionError> create_connector_from_authentication_data(
    const CheckedAuthenticationData& authentication) {
  ERR_clear_error();
  // A default identity that could not be read: the HSMs would refuse the
  // link for want of a client certificate, after a handshake that says less.
  if (!authentication.client_identity && !authentication.unread_default_client_identity.empty())
    return std::unexpected(ConnectionError::InvalidClientCert{authentication.unread_default_client_identity});
  // The cluster's identity opens once; a connector of a hand-made value
  // without the shared list, or beyond its room, opens its own.
  std::optional<ClientIdentity> own;
  const ClientIdentity* identity = nullptr;
  if (authentication.client_identity) {
    OpenedIdentities* opened_before = authentication.opened_identities.get();
    if (opened_before != nullptr) identity = opened_before->find(*authentication.client_identity);
    if (identity == nullptr) {
      auto opened = open_client_identity(*authentication.client_identity);
      if (!opened) return std::unexpected(opened.error());
      if (opened_before != nullptr) identity = opened_before->keep(*authentication.client_identity, *opened);
      if (identity == nullptr) identity = &own.emplace(std::move(*opened));
    }
  }

  std::vector<CertPtr> roots;
  for (const std::string& text : authentication.trust_anchors) {
    CertPtr root = read_first_certificate(text);
    if (!root) {
      ERR_clear_error();
      return std::unexpected(ConnectionError::InvalidCACertificate{});
    }
    roots.push_back(std::move(root));
  }

  ContextPtr context(SSL_CTX_new(TLS_method()));
  if (!context || !apply_connector_defaults(context.get())) return std::unexpected(context_build_failed());
  if (identity != nullptr) {
    // Each takes a reference of its own; the identity stays as it is.
    if (SSL_CTX_use_certificate(context.get(), identity->certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), identity->key.get()) != 1) {
      return std::unexpected(context_build_failed());
    }
    const int extras = identity->chain ? sk_X509_num(identity->chain.get()) : 0;
    for (int i = 0; i < extras; ++i) {
      X509* extra = sk_X509_value(identity->chain.get(), i);
      if (X509_up_ref(extra) != 1) return std::unexpected(context_build_failed());
      // The context takes over the reference only when the call succeeds.
      if (SSL_CTX_add_extra_chain_cert(context.get(), extra) != 1) {
        X509_free(extra);
        return std::unexpected(context_build_failed());
      }
    }
  }
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), 0) != 1) {
    return std::unexpected(context_build_failed());
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context.get());
  for (const CertPtr& root : roots) {
    // A certificate the store refuses (a duplicate, say) is no failure.
    if (X509_STORE_add_cert(store, root.get()) != 1) ERR_clear_error();
  }
  return TlsConnector(context.release());
}

bool apply_connector_defaults(ssl_ctx_st* context, std::string_view cipher_exclusions) {
  SSL_CTX_set_options(context, SSL_OP_CRYPTOPRO_TLSEXT_BUG | SSL_OP_TLSEXT_PADDING | SSL_OP_SAFARI_ECDHE_ECDSA_BUG |
                                   SSL_OP_NO_COMPRESSION | SSL_OP_NO_SSLv3);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_AUTO_RETRY |
                                SSL_MODE_RELEASE_BUFFERS);
  const std::string ciphers = std::string(kCipherList) + std::string(cipher_exclusions);
  if (SSL_CTX_set_default_verify_paths(context) != 1 || SSL_CTX_set_cipher_list(context, ciphers.c_str()) != 1) {
    return false;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return true;
}

int refusing_pass_phrase_callback(char* buffer, int size, int rwflag, void* user_data) {
  log::error(kNegotiateTarget, "Fail to read the pem file. Reason: pem file is encrypted");
  return refuse_pass_phrase(buffer, size, rwflag, user_data);
}

void HandshakeReceipt::watch(ssl_st* session) {
  stop();
  BIO* bio = SSL_get_rbio(session);
  if (bio == nullptr) return;
  BIO_set_callback_arg(bio, reinterpret_cast<char*>(this));
  BIO_set_callback_ex(bio, record);
  watched_ = bio;
}

void HandshakeReceipt::stop() {
  if (watched_ == nullptr) return;
  BIO_set_callback_ex(watched_, nullptr);
  BIO_set_callback_arg(watched_, nullptr);
  watched_ = nullptr;
}

long HandshakeReceipt::record(BIO* bio, int operation, const char* bytes, std::size_t, int, long, int result,
                              std::size_t* processed) {
  // Called before and after every operation of the BIO; only a read's
  // return carries bytes. Whatever the operation, its result stands.
  if (operation == (BIO_CB_READ | BIO_CB_RETURN) && result > 0 && processed != nullptr && bytes != nullptr) {
    if (auto* receipt = reinterpret_cast<HandshakeReceipt*>(BIO_get_callback_arg(bio)))
      receipt->keep(bytes, *processed);
  }
  return result;
}

void HandshakeReceipt::keep(const char* bytes, std::size_t count) {
  const std::size_t room = std::min(count, first_.size() - kept_);
  std::memcpy(first_.data() + kept_, bytes, room);
  kept_ += room;
  total_ += count;
}

bool HandshakeReceipt::begins_as_tls() const {
  if (kept_ == 0) return true;
  if (first_[0] < 20 || first_[0] > 24) return false;
  return kept_ < 2 || first_[1] == 3;
}

std::string HandshakeReceipt::shown() const {
  std::string out =
      fmt::format("Received {} bytes before the handshake failed{}: ", total_, total_ > kept_ ? ", beginning" : "");
  append_escaped_bytes(out, first());
  return out;
}

}  // namespace quillon::link

// The compiled bodies of the error types declared in the header.
#include "link/tls_connector.gen.inc"
