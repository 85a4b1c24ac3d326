/*
 * Makes throwaway keys and X.509 certificates with OpenSSL and passes them around as PEM text. A
 * TestCa generates an EC key and signs its own certificate when constructed; issue() then makes a
 * fresh leaf key, parses the CA's key and certificate back from their PEM and signs the leaf with
 * them. Because just the PEM text is kept between calls, results can be copied freely and no
 * OpenSSL object has to be shared.
 */
#include "tests/link/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace quillon::testing {

namespace {

// These deleters let unique_ptr free OpenSSL objects even when check() throws halfway through.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The pointer refers to the BIO's own buffer, which has no terminating zero to rely on. The bytes
// are therefore copied by length, and the copy outlives the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// The BIO reads `pem` in place, so the string must outlive it; the parsed key does not depend on
// either. With no callback given, OpenSSL would ask on the terminal for an encrypted key's pass
// phrase, so pass unencrypted text.
std::unique_ptr<EVP_PKEY, KeyFree> read_key(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "read key");
  return key;
}

std::unique_ptr<X509, CertFree> read_cert(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<X509, CertFree> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "read certificate");
  return cert;
}

// The context names issuer and subject because some values are computed from a certificate: "hash"
// digests the subject's public key, so that key must be set first. X509_add_ext stores a copy,
// hence the free here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer_cert means self-signed: the subject name doubles as issuer name, and issuer_key
// must then be the subject's own key.
std::string sign_certificate(const std::string& common_name, EVP_PKEY* subject_key, X509* issuer_cert,
                             EVP_PKEY* issuer_key, bool is_ca, const std::vector<std::string>& dns_names) {
  // Shared by all calls, so certificates from one process are numbered 1, 2, 3 and never repeat a
  // serial under one CA. The increment is not synchronised; keep calls on one thread.
  static long serial = 1;
  std::unique_ptr<X509, CertFree> cert(X509_new());
  // The field counts from zero: 2 stands for version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago, which tolerates small clock differences, until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer_cert ? X509_get_subject_name(issuer_cert) : name);
  X509* issuer_for_ext = issuer_cert ? issuer_cert : cert.get();
  if (is_ca) {
    add_extension(cert.get(), issuer_for_ext, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), issuer_for_ext, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), issuer_for_ext, NID_basic_constraints, "critical,CA:FALSE");
  }
  add_extension(cert.get(), issuer_for_ext, NID_subject_key_identifier, "hash");
  if (!dns_names.empty()) {
    std::string san;
    // Names a.test and b.test give "DNS:a.test,DNS:b.test".
    for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    add_extension(cert.get(), issuer_for_ext, NID_subject_alt_name, san.c_str());
  }
  // Signing comes last, since the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert.get());
  return bio_text(bio.get());
}

}  // namespace

std::string PemKey::encrypted_private_key_pem(const std::string& pass_phrase) const {
  auto key = read_key(private_key_pem);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), pass_phrase.c_str(),
                                      static_cast<int>(pass_phrase.size()), nullptr, nullptr) == 1,
        "encrypt key");
  return bio_text(bio.get());
}

// The null cipher writes the key unencrypted, which read_key relies on.
PemKey make_key(KeyKind kind) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(kind == KeyKind::Ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
  check(key != nullptr, "generate key");
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return PemKey{bio_text(bio.get())};
}

TestCa::TestCa(const std::string& name) {
  ca_.key = make_key(KeyKind::Ec);
  auto key = read_key(ca_.key.private_key_pem);
  ca_.certificate_pem = sign_certificate(name, key.get(), nullptr, key.get(), true, {});
}

// Each call generates a new key, so equal options still give different identities.
Issued TestCa::issue(const LeafOptions& options) const {
  Issued leaf;
  leaf.key = make_key(options.key_kind);
  auto subject_key = read_key(leaf.key.private_key_pem);
  auto ca_key = read_key(ca_.key.private_key_pem);
  auto ca_cert = read_cert(ca_.certificate_pem);
  leaf.certificate_pem =
      sign_certificate(options.common_name, subject_key.get(), ca_cert.get(), ca_key.get(), false, options.dns_names);
  return leaf;
}

}  // namespace quillon::testing
