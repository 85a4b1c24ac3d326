/*
 * Parses PEM bytes into owned OpenSSL certificates and judges them, reporting each refusal as a
 * typed error. Both entry points that take PEM go through read_certificates, so they fail alike on
 * malformed or empty input. A chain object comes only from a passed expiry check; the signature
 * check then runs separately on the certificates it holds. Failures inside OpenSSL carry its
 * thread-local error queue, which is why that queue is cleared before reading.
 */
#include "support/openssl/x509_chain.hpp"

#include "error/variant_error_bodies.hpp"
#include "support/openssl/ossl_ptr.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace quillon::support {

// Defined here so that the header needs no OpenSSL types.
struct X509Chain::Impl {
  std::vector<ossl::X509Ptr> certificates;
};

namespace {

// Every certificate of the PEM, in order. Running out of PEM blocks ends the
// reading; any other failure is a parse error.
std::expected<std::vector<ossl::X509Ptr>, X509ChainError> read_certificates(std::span<const std::uint8_t> pem) {
  // Errors left by earlier calls on this thread would otherwise be reported as this reading's.
  ERR_clear_error();
  std::vector<ossl::X509Ptr> certificates;
  // The length parameter is an int, and OpenSSL takes a negative one to mean a NUL-terminated
  // string, so the size is capped before the cast.
  ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(std::min<std::size_t>(pem.size(), INT_MAX))));
  if (!bio) return std::unexpected(X509ChainError(x509_cases::CertificateParsing{OpensslErrorQueue::take()}));
  for (;;) {
    ossl::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
      unsigned long last = ERR_peek_last_error();
      if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        // The end of input also leaves an error queued; it is dropped so that later code does not
        // see it.
        ERR_clear_error();
        break;
      }
      return std::unexpected(X509ChainError(x509_cases::CertificateParsing{OpensslErrorQueue::take()}));
    }
    certificates.push_back(std::move(certificate));
  }
  // Callers rely on a successful result holding at least one certificate: get_extended_key_usage
  // takes front() unchecked.
  if (certificates.empty()) return std::unexpected(X509ChainError(x509_cases::NoCertificatesFound{}));
  return certificates;
}

}  // namespace

X509Chain::X509Chain(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X509Chain::X509Chain(X509Chain&&) noexcept = default;
X509Chain& X509Chain::operator=(X509Chain&&) noexcept = default;
// Needs the complete Impl, as unique_ptr deletes it here.
X509Chain::~X509Chain() = default;

std::size_t X509Chain::size() const noexcept {
  // A moved-from chain has a null impl_, so this must not be called on one.
  return impl_->certificates.size();
}

std::expected<X509Chain, X509ChainError> X509Chain::check_chain_expiration(std::span<const std::uint8_t> pem) {
  auto certificates = read_certificates(pem);
  if (!certificates) return std::unexpected(certificates.error());
  ossl::Asn1Time now(X509_gmtime_adj(nullptr, 0));
  if (!now) {
    return std::unexpected(X509ChainError(
        x509_cases::OpensslInternal{"Failed to convert current time to Asn1Time format", OpensslErrorQueue::take()}));
  }
  for (std::size_t i = 0; i < certificates->size(); ++i) {
    int days = 0, seconds = 0;
    // The difference runs from notAfter to now, so it is positive once expired: 10 seconds past
    // gives days 0, seconds 10, while an exact match gives 0 and 0 and passes.
    if (ASN1_TIME_diff(&days, &seconds, X509_get0_notAfter((*certificates)[i].get()), now.get()) != 1) {
      return std::unexpected(X509ChainError(x509_cases::OpensslInternal{
          "Failed to compare Asn1Time from certificate with current time.", OpensslErrorQueue::take()}));
    }
    if (days > 0 || seconds > 0) return std::unexpected(X509ChainError(x509_cases::CertificateExpired{i}));
  }
  return X509Chain(std::make_unique<Impl>(Impl{std::move(*certificates)}));
}

std::expected<void, X509ChainError> X509Chain::check_signing_algorithm() const {
  for (std::size_t i = 0; i < impl_->certificates.size(); ++i) {
    int signature_nid = X509_get_signature_nid(impl_->certificates[i].get());
    int digest_nid = NID_undef;
    int key_nid = NID_undef;
    // The signature identifier is split into digest and key type: sha256WithRSAEncryption yields
    // SHA-256 and passes, sha1WithRSAEncryption yields SHA-1 and is refused.
    if (OBJ_find_sigid_algs(signature_nid, &digest_nid, &key_nid) == 0 || digest_nid == NID_md5 ||
        digest_nid == NID_sha1) {
      return std::unexpected(X509ChainError(x509_cases::UnsupportedSignatureAlgorithm{i}));
    }
  }
  return {};
}

std::expected<ExtendedKeyUsage, X509ExtendedKeyUsageError> get_extended_key_usage(std::span<const std::uint8_t> pem) {
  auto certificates = read_certificates(pem);
  if (!certificates)
    return std::unexpected(X509ExtendedKeyUsageError(x509_cases::X509ChainCheckError{certificates.error()}));
  X509* first = certificates->front().get();
  bool critical = false;
  // Starting from -1 searches from the first extension; a negative result means none was found,
  // and critical stays false.
  int position = X509_get_ext_by_NID(first, NID_ext_key_usage, -1);
  if (position >= 0) {
    int flag = X509_EXTENSION_get_critical(X509_get_ext(first, position));
    if (flag == 1) {
      critical = true;
    } else if (flag != 0) {
      return std::unexpected(X509ExtendedKeyUsageError(x509_cases::ParsingError{"Failed to get extension critical"}));
    }
  }
  return ExtendedKeyUsage{X509_get_extended_key_usage(first), critical};
}

}  // namespace quillon::support

// The compiled bodies of the error types declared in the header.
#include "support/openssl/x509_chain.gen.inc"
#include "support/openssl/x509_extended_key_usage_error.gen.inc"
