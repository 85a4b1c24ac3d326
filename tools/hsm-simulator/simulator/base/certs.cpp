/*
 * Builds a fresh set of EC P-256 keys and X.509 certificates in memory and turns the client's
 * share of them into PEM text. generate_pki must run first: it makes the CAs, then the identities
 * they sign, because issue reads the issuer's finished certificate and key. add_client_files then
 * reads the filled Pki, records the paths in SimulatorFiles and hands the texts to a FileSet.
 * Errors travel upwards as text, an empty string meaning success, and the first failure ends the
 * run with the output partly filled.
 */
#include "simulator/base/certs.hpp"

#include "simulator/base/file_set.hpp"
#include "simulator/base/simulator_files.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

namespace quillon::simulator {

void KeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}
void CertFree::operator()(X509* cert) const {
  X509_free(cert);
}

namespace {

// 365 days, or 31,536,000 seconds, which fits even a 32-bit long; issue also uses it negated.
constexpr long kValiditySeconds = 365L * 24 * 3600;

enum class Role { Ca, Server, Client };

// Reports the oldest error in the thread's OpenSSL queue, then empties the queue so that a later
// failure is not described by a leftover entry.
std::string openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return fmt::format("{}: {}", what, code != 0 ? text : "unknown OpenSSL error");
}

// Null when generation fails; make_identity checks for it.
KeyPtr make_key() {
  return KeyPtr(EVP_EC_gen("P-256"));
}

// X509_add_ext stores a copy, so the extension made here is freed whether or not adding it worked.
// The -1 appends it after those already present.
bool add_extension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The shift clears the top bit and the OR sets the lowest: eight zero bytes give 1, eight 0xFF
// bytes give 0x7FFFFFFFFFFFFFFF.
bool set_random_serial(X509* cert) {
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) return false;
  serial = (serial >> 1) | 1;  // positive and non-zero
  return ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial) == 1;
}

// Issues a certificate for `key` named `common_name`; self-signed when
// `issuer` is null.
// An expired certificate was valid for a year until a day ago.
CertPtr issue(EVP_PKEY* key, const char* common_name, Role role, const Identity* issuer, bool expired = false) {
  CertPtr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !set_random_serial(cert.get())) return nullptr;
  // Offsets in seconds from now. A normal certificate starts an hour back, so a peer whose clock
  // runs slightly behind still accepts it. An expired one runs from 365 days ago to 24 hours ago,
  // which keeps its start before its end.
  const long not_before = expired ? -kValiditySeconds : -3600;
  const long not_after = expired ? -24L * 3600 : kValiditySeconds;
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after) == nullptr) {
    return nullptr;
  }
  // Points into the certificate, which keeps ownership. The name must be complete before the
  // issuer name is set below, since a self-signed certificate copies it from here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name);
  const auto* org = reinterpret_cast<const unsigned char*>("Quillon HSM simulator");
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, org, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) != 1) {
    return nullptr;
  }
  // Without an issuer the certificate stands in as its own: its subject becomes the issuer name
  // and its own key signs it.
  X509* issuer_cert = issuer != nullptr ? issuer->cert.get() : cert.get();
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : key;
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert)) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }

  X509V3_CTX ctx;
  // The context tells the extension code whose key identifiers to use. The public key must already
  // be set, because "hash" is computed from it. The subject key identifier goes in before the
  // authority one: a self-signed certificate looks up its issuer's identifier in itself, and
  // "keyid:always" fails when there is none.
  X509V3_set_ctx(&ctx, issuer_cert, cert.get(), nullptr, nullptr, 0);
  bool ok = add_extension(cert.get(), ctx, NID_subject_key_identifier, "hash") &&
            add_extension(cert.get(), ctx, NID_authority_key_identifier, "keyid:always");
  // Each chain starts with `ok`, so after one failure no further extension is tried and the check
  // before signing returns null.
  switch (role) {
    case Role::Ca:
      ok = ok && add_extension(cert.get(), ctx, NID_basic_constraints, "critical,CA:TRUE") &&
           add_extension(cert.get(), ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Role::Server:
      // The DNS name repeats the common name, so a server issued as "NotTheHsm" mismatches in both
      // places.
      ok = ok && add_extension(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE") &&
           add_extension(cert.get(), ctx, NID_key_usage, "critical,digitalSignature") &&
           add_extension(cert.get(), ctx, NID_ext_key_usage, "serverAuth") &&
           add_extension(cert.get(), ctx, NID_subject_alt_name, fmt::format("DNS:{}", common_name).c_str());
      break;
    case Role::Client:
      ok = ok && add_extension(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE") &&
           add_extension(cert.get(), ctx, NID_key_usage, "critical,digitalSignature") &&
           add_extension(cert.get(), ctx, NID_ext_key_usage, "clientAuth");
      break;
  }
  // Signing comes last because the signature covers all fields and extensions; a later change
  // would invalidate it. X509_sign returns the signature's size, so 0 means failure.
  if (!ok || X509_sign(cert.get(), signing_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Replaces the key and certificate in `out`. `issuer` must already be complete, and is null for a
// CA that signs itself.
std::string make_identity(const char* common_name, Role role, const Identity* issuer, Identity& out,
                          bool expired = false) {
  out.key = make_key();
  if (!out.key) return openssl_error("EC key generation failed");
  out.cert = issue(out.key.get(), common_name, role, issuer, expired);
  if (!out.cert) return openssl_error(fmt::format("issuing the certificate for {} failed", common_name));
  // The TLS library fills a certificate's cache of decoded extensions on its
  // first use, under the certificate's lock, and a thread that finds the
  // cache filled reads it without that lock. The certificates are shared by
  // every listener and used from several serving threads at once, so the
  // cache is filled here, before any of those threads exists.
  if (X509_check_purpose(out.cert.get(), -1, 0) != 1) {
    return openssl_error(fmt::format("decoding the extensions of {}", common_name));
  }
  return {};
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

// What `write` puts into a memory BIO, as text; empty when it failed.
template <class Write>
std::string pem_text(Write write) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free_all);
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before that buffer is wiped
  // and freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  std::string text(data, static_cast<std::size_t>(size));
  // The BIO may hold a private key: wiped before it is freed.
  if (size > 0) OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  return text;
}

// Only queues the PEM text under `path`; the mode lets others read it, as a certificate holds no
// secret.
std::string add_cert(X509* cert, const std::filesystem::path& path, FileSet& files) {
  auto text = pem_text([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
  if (text.empty()) return openssl_error("writing " + path.string());
  files.add(path, std::move(text), 0644);
  return {};
}

}  // namespace

std::string generate_pki(std::size_t hsm_count, Pki& out, ServerCertificates servers) {
  if (auto e = make_identity("Quillon simulator HSM CA", Role::Ca, nullptr, out.hsm_ca); !e.empty()) return e;
  if (auto e = make_identity("Quillon simulator client CA", Role::Ca, nullptr, out.client_ca); !e.empty()) return e;
  if (auto e = make_identity("Quillon simulator client", Role::Client, &out.client_ca, out.client); !e.empty()) {
    return e;
  }
  // A stranger CA, never written anywhere, issues the servers' certificates
  // when the client must not know their issuer.
  Identity stranger;
  // The stranger CA may die with this function: a signed certificate holds its issuer's name and
  // signature, not a pointer to the issuer.
  if (servers == ServerCertificates::UnknownIssuer) {
    if (auto e = make_identity("Quillon simulator stranger CA", Role::Ca, nullptr, stranger); !e.empty()) return e;
  }
  // Only UnknownIssuer changes the signer; the wrong-name and expired certificates still chain to
  // the HSM CA, so each case differs from a valid one in a single respect.
  const Identity* issuer = servers == ServerCertificates::UnknownIssuer ? &stranger : &out.hsm_ca;
  const char* name = servers == ServerCertificates::WrongName ? "NotTheHsm" : kServerName;
  // One empty identity per HSM, filled in place below; a count of 0 succeeds with no servers.
  out.servers.resize(hsm_count);
  for (auto& server : out.servers) {
    if (auto e = make_identity(name, Role::Server, issuer, server, servers == ServerCertificates::Expired);
        !e.empty()) {
      return e;
    }
  }
  return {};
}

std::string add_client_files(const Pki& pki, const std::filesystem::path& dir, FileSet& files, SimulatorFiles& out) {
  out.hsm_ca = dir / "hsm-ca.pem";
  out.trust_anchor_dir = dir / "trust-anchors";
  out.client_ca = dir / "client-ca.pem";
  out.client_cert = dir / "client-cert.pem";
  out.client_key = dir / "client-key.pem";
  std::string error;
  // The HSM CA is added twice, as a single file and inside the trust anchor directory. The CAs'
  // private keys are not added.
  for (auto [cert, path] :
       {std::pair{pki.hsm_ca.cert.get(), out.hsm_ca},
        std::pair{pki.hsm_ca.cert.get(), out.trust_anchor_dir / "hsm-ca.pem"},
        std::pair{pki.client_ca.cert.get(), out.client_ca}, std::pair{pki.client.cert.get(), out.client_cert}}) {
    if (error = add_cert(cert, path, files); !error.empty()) return error;
  }
  // The null cipher and passphrase below give unencrypted PEM, which loads without a password; the
  // file is therefore readable by its owner only.
  EVP_PKEY* key = pki.client.key.get();
  auto key_text =
      pem_text([key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  if (key_text.empty()) return openssl_error("writing " + out.client_key.string());
  files.add(out.client_key, std::move(key_text), 0600);
  // Cleared so that a repeated call does not append to old paths. Entry i belongs to
  // pki.servers[i]: two servers give hsm-0-cert.pem and hsm-1-cert.pem.
  out.server_certs.clear();
  for (std::size_t i = 0; i < pki.servers.size(); ++i) {
    out.server_certs.push_back(dir / fmt::format("hsm-{}-cert.pem", i));
    if (error = add_cert(pki.servers[i].cert.get(), out.server_certs.back(), files); !error.empty()) return error;
  }
  return {};
}

}  // namespace quillon::simulator
