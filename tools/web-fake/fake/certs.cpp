/*
 * Builds X.509 certificates with OpenSSL: a self-signed P-256 CA made once per process, and a
 * fresh key and leaf under it for each server identity. Both follow the same path: make_cert fills
 * in an unsigned certificate, add_ext attaches extensions, X509_sign completes it and to_pem
 * writes it out. Signing comes last because the signature covers the extensions too. A step that
 * fails its check ends in std::runtime_error.
 */
#include "fake/certs.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace quillon::webfake {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

struct Ca {
  Key key;
  Cert cert;
  std::string pem;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("web fake certificate: ") + what);
}

// Needs the subject's public key already set, since "hash" is computed from it; the issuer in the
// context is where "keyid" values come from. X509_add_ext stores a copy, so the extension made
// here is still ours to free.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer) {
  Cert cert(X509_new());
  check(cert != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1, "new");
  std::uint64_t serial = 0;
  check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  // The shift clears the top bit and the OR sets the lowest, so the serial is positive and never
  // zero: a random 0 becomes 1.
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), (serial >> 1) | 1) == 1, "serial");
  // Backdated by an hour so that a peer whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillon web fake"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate names itself, which is why the subject entries must be
  // filled in before this point.
  X509* signer_cert = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert)) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key) == 1, "pubkey");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // The data pointer refers to the BIO's own memory, so the text is copied before the BIO is
  // freed.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

// The static's initializer runs once even when threads race to it; if it throws, the next call
// tries again. The instance is never deleted, so references to it and its PEM stay valid until the
// process ends.
Ca& ca() {
  static Ca* instance = [] {
    auto* c = new Ca;
    c->key.reset(EVP_EC_gen("P-256"));
    check(c->key != nullptr, "CA key");
    c->cert = make_cert(c->key.get(), "Quillon web fake test CA", nullptr);
    add_ext(c->cert.get(), c->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c->cert.get(), c->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The leaf's "keyid:always" copies this identifier, and adding that extension fails if the CA
    // has none.
    add_ext(c->cert.get(), c->cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(c->cert.get(), c->key.get(), EVP_sha256()) > 0, "CA sign");
    c->pem = to_pem(c->cert.get());
    return c;
  }();
  return *instance;
}

}  // namespace

const std::string& test_ca_pem() {
  return ca().pem;
}

ServerIdentity issue_server_identity(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) {
  Ca& authority = ca();
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "server key");
  const std::string cn = dns_names.empty() ? "web fake" : dns_names.front();
  Cert cert = make_cert(key.get(), cn.c_str(), authority.cert.get());
  std::string san;
  // Appended piece by piece: GCC 12 reads a literal joined to a new string as an overlapping copy (a false -Wrestrict).
  for (const auto& d : dns_names) san.append(san.empty() ? "" : ",").append("DNS:").append(d);
  for (const auto& i : ips) san.append(san.empty() ? "" : ",").append("IP:").append(i);
  if (!san.empty()) add_ext(cert.get(), authority.cert.get(), NID_subject_alt_name, san);
  add_ext(cert.get(), authority.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), authority.cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), authority.cert.get(), NID_authority_key_identifier, "keyid:always");
  // X509_sign returns the signature's size, not 1, hence the test for a positive result.
  check(X509_sign(cert.get(), authority.key.get(), EVP_sha256()) > 0, "server sign");
  return {to_pem(cert.get()), key_pem(key.get())};
}

}  // namespace quillon::webfake
