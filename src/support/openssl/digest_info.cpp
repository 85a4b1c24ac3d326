/*
 * Produces the DER bytes of a DigestInfo from a raw digest and its algorithm. A digest with the
 * length given in its algorithm's row becomes the row's stored prefix followed by the digest, with
 * no OpenSSL object involved. Anything else goes through OpenSSL: an OID object and a NULL type
 * are made, an X509_SIG is filled with the OID and the digest, and the structure is measured and
 * then encoded. The helpers return error types of their own, which the entry point boxes as an
 * internal error, except that an encoding over the size limit gets its own case.
 */
#include "support/openssl/digest_info.hpp"

#include "log/log.hpp"
#include "support/openssl/ossl_ptr.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <limits>

namespace quillon::support {

namespace {

// Steps of the whole conversion are logged under the first target, operations on single OpenSSL
// objects under the second.
constexpr std::string_view kDigestInfoTarget = "openssl_sys_binding::pkcs1_v15_encoding";
constexpr std::string_view kApiTarget = "openssl_sys_binding::public_api_impl";

// The rows' NIDs are the ones OpenSSL declares.
static_assert(kSha1.nid == NID_sha1 && kSha224.nid == NID_sha224 && kSha256.nid == NID_sha256 &&
                  kSha384.nid == NID_sha384 && kSha512.nid == NID_sha512,
              "a digest row's NID is not OpenSSL's");

namespace sig = asn1_cases::x509_signature;

// OBJ_nid2obj gives OpenSSL's static object for built-in NIDs; freeing it is
// a no-op, so the algorithm identifier may keep it.
std::expected<ossl::Asn1ObjectPtr, Asn1ObjectError> object_from_digest_nid(int nid) {
  // OpenSSL has an object for NID_undef too (with an empty OID); it names no digest.
  ossl::Asn1ObjectPtr object(nid == NID_undef ? nullptr : OBJ_nid2obj(nid));
  // An algorithm without a row ends here, because its NID_undef became a null object above.
  // OBJ_nid2obj was not called in that case, so it adds no reason to the queue taken.
  if (!object) {
    return std::unexpected(
        Asn1ObjectError(asn1_cases::asn1_object::NidToAsn1ObjectConversion{OpensslErrorQueue::take()}));
  }
  log::trace(kApiTarget, "Initialized Asn1Object from the provided NID.");
  return object;
}

std::expected<ossl::Asn1TypePtr, Asn1TypeError> null_type() {
  ossl::Asn1TypePtr type(ASN1_TYPE_new());
  if (!type) return std::unexpected(Asn1TypeError(asn1_cases::asn1_type::Initialization{OpensslErrorQueue::take()}));
  // The setter returns nothing to check. A NULL type carries no value, hence the null pointer.
  ASN1_TYPE_set(type.get(), V_ASN1_NULL, nullptr);
  log::trace(kApiTarget, "Initialized Asn1Type with NULL type and null parameter.");
  return type;
}

// Stores the OID with a NULL parameter in the signature's algorithm identifier. X509_ALGOR_set0
// keeps the `object` pointer itself, not a copy, so the caller must have given up its ownership
// first. `type` is only read and stays the caller's.
std::expected<void, X509SignatureError> set_algorithm(X509_SIG* signature, ASN1_OBJECT* object, const ASN1_TYPE* type) {
  X509_ALGOR* algorithm = nullptr;
  // The pointer refers to a part inside `signature`, so it must not be freed here.
  X509_SIG_getm(signature, &algorithm, nullptr);
  if (algorithm == nullptr) return std::unexpected(X509SignatureError(sig::AlgorithmNotInitialized{}));
  // The set call below writes V_ASN1_NULL whatever `type` says, so another type is refused before
  // the structure is touched.
  if (ASN1_TYPE_get(type) != V_ASN1_NULL) {
    X509AlgorithmError inner{asn1_cases::x509_algorithm::ParameterType{
        core::box_error(Asn1TypeError(asn1_cases::asn1_type::UnsupportedType{}))}};
    return std::unexpected(X509SignatureError(sig::X509AlgorithmUpdateFailed{core::box_error(std::move(inner))}));
  }
  int result = X509_ALGOR_set0(algorithm, object, V_ASN1_NULL, nullptr);
  if (result <= 0) {
    X509AlgorithmError inner{asn1_cases::x509_algorithm::Initialization{OpensslErrorQueue::take()}};
    return std::unexpected(X509SignatureError(sig::X509AlgorithmUpdateFailed{core::box_error(std::move(inner))}));
  }
  log::trace(kApiTarget, "Successfully set ({}) the object and parameter for Asn1Object.", result);
  return {};
}

std::expected<void, X509SignatureError> set_digest(X509_SIG* signature, const std::vector<std::uint8_t>& digest) {
  // ASN1_STRING_set takes an int and reads a negative length as "measure a C string", so a size
  // that would turn negative in the cast must stop here.
  if (digest.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(X509SignatureError(sig::BufferTooLarge{digest.size()}));
  }
  ASN1_OCTET_STRING* string = nullptr;
  X509_SIG_getm(signature, nullptr, &string);
  if (string == nullptr) return std::unexpected(X509SignatureError(sig::OctetStringNotInitialized{}));
  // The bytes are copied, so the signature does not depend on `digest` afterwards.
  int result = ASN1_STRING_set(string, digest.data(), static_cast<int>(digest.size()));
  if (result <= 0) return std::unexpected(X509SignatureError(sig::Asn1StringUpdateFailed{OpensslErrorQueue::take()}));
  log::trace(kApiTarget, "Setting elements in ASN1_OCTET_STRING returned value: {}", result);
  return {};
}

// Measures first and compares with the capacity before writing, so the
// encoder can never write past the buffer.
std::expected<std::vector<std::uint8_t>, X509SignatureError> into_der(ossl::X509SigPtr signature,
                                                                      std::size_t digest_length) {
  // The 512 bytes leave room for the headers, the OID and the NULL. A 10-byte digest under SHA-256
  // encodes to 19 + 10 = 29 bytes against a capacity of 522.
  const std::size_t capacity = digest_length + 512;
  int length = i2d_X509_SIG(signature.get(), nullptr);
  if (length < 0) return std::unexpected(X509SignatureError(sig::DerConversion{OpensslErrorQueue::take()}));
  if (static_cast<std::size_t>(length) > capacity) {
    return std::unexpected(
        X509SignatureError(sig::DerEncodingLengthLargerThanExpected{static_cast<std::size_t>(length), capacity}));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  // The encoder moves the pointer it is given past the bytes written, so it gets a separate
  // cursor.
  unsigned char* cursor = out.data();
  int written = i2d_X509_SIG(signature.get(), &cursor);
  if (written < 0) return std::unexpected(X509SignatureError(sig::DerConversion{OpensslErrorQueue::take()}));
  // `out` was sized from the first call, so a different count would leave it with missing or
  // surplus bytes.
  if (written != length) return std::unexpected(X509SignatureError(sig::DerEncodingLengthConversion{}));
  return out;
}

// Lets each step's error type travel in the one InternalError case by boxing it.
template <class E>
DigestDataToDerEncodingError internal(E error) {
  return DigestDataToDerEncodingError(digest_info_cases::InternalError{core::box_error(std::move(error))});
}

}  // namespace

int digest_info_algorithm_nid(DigestInfoAlgorithm algorithm) noexcept {
  const ShaDigest* row = find_sha_digest(algorithm);
  return row != nullptr ? row->nid : NID_undef;
}

std::expected<std::vector<std::uint8_t>, DigestDataToDerEncodingError> from_digest_data_to_der_encoding(
    std::vector<std::uint8_t> digest, DigestInfoAlgorithm algorithm) {
  // A digest of its algorithm's length, as every signature's is, is its
  // row's DER prefix followed by the digest: the bytes the encoder below
  // writes for it, without the encoder's objects (about 9k instructions of
  // every signature).
  if (const ShaDigest* row = find_sha_digest(algorithm); row != nullptr && digest.size() == row->digest_length) {
    std::vector<std::uint8_t> out;
    // The size is known, so one allocation holds both parts: for SHA-256, 19 prefix bytes and 32
    // digest bytes make 51.
    out.reserve(row->digest_info_prefix.size() + digest.size());
    out.insert(out.end(), row->digest_info_prefix.begin(), row->digest_info_prefix.end());
    out.insert(out.end(), digest.begin(), digest.end());
    log::trace(kDigestInfoTarget, "Successfully converted the X509 Signature structure to DER encoding.");
    return out;
  }
  // Reached when the algorithm has no row or the digest's length is not the row's. The first case
  // fails at the next step, while the second is encoded with the digest at the length it has.
  // Clearing the queue keeps entries of earlier calls out of the errors taken below.
  ERR_clear_error();
  auto object = object_from_digest_nid(digest_info_algorithm_nid(algorithm));
  if (!object) return std::unexpected(internal(object.error()));
  log::trace(kDigestInfoTarget, "Created algorithm OID object from digest mechanism.");

  auto type = null_type();
  if (!type) return std::unexpected(internal(type.error()));
  log::trace(kDigestInfoTarget, "Created Asn1 type containing null parameter.");

  ossl::X509SigPtr signature(X509_SIG_new());
  if (!signature) return std::unexpected(internal(X509SignatureError(sig::Initialization{OpensslErrorQueue::take()})));
  log::trace(kApiTarget, "Successfully initialized X509_SIG structure.");
  log::trace(kDigestInfoTarget, "Initialized X509Signature object.");

  // The algorithm identifier takes the (static) object over.
  if (auto set = set_algorithm(signature.get(), object->release(), type->get()); !set) {
    return std::unexpected(internal(set.error()));
  }
  log::trace(kDigestInfoTarget, "Successfully set the OID and type in X509 signature object.");

  if (auto set = set_digest(signature.get(), digest); !set) return std::unexpected(internal(set.error()));
  log::trace(kDigestInfoTarget, "Successfully set the digest value in X509 signature object.");

  // The signature is moved in and so is released when into_der returns, on success and on failure.
  // The digest's size sets the limit for the encoding.
  auto der = into_der(std::move(signature), digest.size());
  if (!der) {
    // The size limit is the one failure callers can tell apart by case; the rest are boxed as
    // internal.
    if (der.error().is<sig::DerEncodingLengthLargerThanExpected>()) {
      return std::unexpected(DigestDataToDerEncodingError(digest_info_cases::InvalidMaximumLength{der.error()}));
    }
    return std::unexpected(internal(der.error()));
  }
  log::trace(kDigestInfoTarget, "Successfully converted the X509 Signature structure to DER encoding.");
  // `*der` is a reference into the local result, so without the move the vector would be copied.
  return std::move(*der);
}

}  // namespace quillon::support
