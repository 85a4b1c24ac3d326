/*
 * Builds EC and RSA private keys from their raw numbers and encodes them as unencrypted PKCS#8
 * DER. Both routes turn bytes into numbers with secret_bn, collect them in a parameter builder,
 * let key_from_params make the key and share one encoder that fills a SecretVec. The EC route has
 * two steps: create derives the public point, verifies the pair and keeps the key, and a later
 * call consumes it for encoding. The RSA route does everything in one call. Both clear the
 * thread's error queue before their first OpenSSL call, so that their errors carry their own
 * entries.
 */
#include "support/openssl/private_key_info.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/openssl/ec_group.hpp"
#include "support/openssl/ossl_ptr.hpp"
#include "support/openssl/private_key_info_encode.hpp"
#include "support/slice.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace quillon::support {

namespace {

// The shared encoder logs under its own target, so the trace of one key runs through two targets:
// its algorithm's and this one.
constexpr std::string_view kEncodeTarget = "openssl_sys_binding::private_key_info_encoding::encode";
constexpr std::string_view kEcTarget = "openssl_sys_binding::private_key_info_encoding::ec";
constexpr std::string_view kRsaTarget = "openssl_sys_binding::private_key_info_encoding::rsa";

// Private numbers live in secure-heap big numbers; the parameter builder
// then places them in the secure part of the parameter array, which
// OSSL_PARAM_free wipes.
using SecretParams = ossl::Params;

// Returns null when either the allocation or the conversion fails, and leaves the reason in the
// error queue for the caller to take. BN_bin2bn fills the number it is given, so its result is no
// second object to free. An empty span yields zero, not an error.
ossl::BnClear secret_bn(std::span<const std::uint8_t> bytes) {
  ossl::BnClear bn(BN_secure_new());
  if (!bn || BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get()) == nullptr) return nullptr;
  return bn;
}

// A key pair from parameters; no consistency check is made here.
ossl::Pkey key_from_params(const char* type, const OSSL_PARAM* params) {
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  // EVP_PKEY_fromdata stores a newly allocated key here; nothing owns it until it is wrapped at
  // the return.
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, const_cast<OSSL_PARAM*>(params)) <= 0) {
    return nullptr;
  }
  return ossl::Pkey(raw);
}

}  // namespace

namespace detail {

// Borrows the key: the caller still owns it afterwards, whatever the result.
std::expected<SecretVec, PrivateKeyInfoEncodingError> from_pkey_ptr_to_private_key_info_der_encoding(
    const EVP_PKEY* key) {
  if (key == nullptr) return std::unexpected(PrivateKeyInfoEncodingError(pkcs8_cases::NullPKeyPointer{}));
  log::trace(kEncodeTarget, "Creating memory bio for DER encoding of PKEY.");
  // The DER holds the private key in the clear, hence a secure-memory BIO in place of the ordinary
  // memory one.
  ossl::Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio) return std::unexpected(PrivateKeyInfoEncodingError(pkcs8_cases::MemBioInit{OpensslErrorQueue::take()}));
  log::trace(kEncodeTarget, "Starting DER encoding of PKEY.");
  if (i2d_PKCS8PrivateKeyInfo_bio(bio.get(), const_cast<EVP_PKEY*>(key)) <= 0) {
    return std::unexpected(PrivateKeyInfoEncodingError(pkcs8_cases::DerEncoding{OpensslErrorQueue::take()}));
  }
  log::trace(kEncodeTarget, "Successfully created DER encoding. Reading result from BIO.");
  char* data = nullptr;
  // Yields a pointer into the BIO's own buffer, so the bytes have to be copied out before bio is
  // destroyed.
  long length = BIO_get_mem_data(bio.get(), &data);
  if (length < 0) return std::unexpected(PrivateKeyInfoEncodingError(pkcs8_cases::ReadBioLength{length}));
  auto view = get_slice(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
  if (!view) return std::unexpected(PrivateKeyInfoEncodingError(pkcs8_cases::ReadBioSlice{view.error()}));
  // The view has two layers: the outer one is an error, the inner one may hold no slice, which
  // gives an empty result. Reserving the full size first means that the append doesn't have to
  // grow the buffer while it holds key bytes.
  SecretVec out = SecretVec::with_capacity(view->has_value() ? (*view)->size() : 0);
  if (view->has_value()) out.extend_from_slice(**view);
  return out;  // the secure-heap BIO is wiped as it is freed
}

}  // namespace detail

// The destructor and moves are defined below this struct because unique_ptr needs the complete
// type to delete it.
struct EcPrivateKey::Impl {
  ossl::Pkey key;
};

EcPrivateKey::EcPrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EcPrivateKey::EcPrivateKey(EcPrivateKey&&) noexcept = default;
EcPrivateKey& EcPrivateKey::operator=(EcPrivateKey&&) noexcept = default;
EcPrivateKey::~EcPrivateKey() = default;

// Takes only the scalar and computes the public half from it, so the caller can't supply a
// mismatched pair. Each stage has its own error case, and the smart pointers release the earlier
// stages on failure.
std::expected<EcPrivateKey, EcPrivateKeyInitError> EcPrivateKey::create(EcKeyCurve curve,
                                                                        std::span<const std::uint8_t> scalar) {
  using E = EcPrivateKeyInitError;
  ERR_clear_error();
  auto d = secret_bn(scalar);
  if (!d) return std::unexpected(E(pkcs8_cases::EcBigNumConversion{OpensslErrorQueue::take()}));
  auto group = detail::ec_group_from_curve(curve.curve());
  if (!group) return std::unexpected(E(pkcs8_cases::EcCurveToEcGroup{group.error()}));
  EC_GROUP_set_asn1_flag(group->get(), OPENSSL_EC_NAMED_CURVE);
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx) return std::unexpected(E(pkcs8_cases::BigNumContextCreation{OpensslErrorQueue::take()}));

  ossl::EcPoint point(EC_POINT_new(group->get()));
  if (!point) return std::unexpected(E(pkcs8_cases::EcPointCreation{OpensslErrorQueue::take()}));
  log::trace(kEcTarget, "Created EC public key point from ec group.");
  // The scalar sits in the generator's place and the other point and factor are null, so this
  // computes d × G alone.
  if (EC_POINT_mul(group->get(), point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) {
    return std::unexpected(E(pkcs8_cases::PublicKeyPointCalculation{OpensslErrorQueue::take()}));
  }
  log::trace(kEcTarget, "Successfully derived public key point.");

  // The first call, without a buffer, returns the length needed, or 0 on failure. For P-256 that
  // is 65: the byte 0x04, then 32 bytes each for x and y. Testing for 0 first avoids a second call
  // with an empty buffer.
  std::size_t length =
      EC_POINT_point2oct(group->get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get());
  std::vector<std::uint8_t> public_octets(length);
  if (length == 0 || EC_POINT_point2oct(group->get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, public_octets.data(),
                                        length, ctx.get()) != length) {
    return std::unexpected(E(pkcs8_cases::PublicKeyPointCalculation{OpensslErrorQueue::take()}));
  }
  // The builder keeps pointers to the octets and to d until OSSL_PARAM_BLD_to_param copies them,
  // so both must live until then. Any failed push leaves params null, which makes key null and
  // ends in the single PrivateKeyCreation error below.
  ossl::ParamBld builder(OSSL_PARAM_BLD_new());
  SecretParams params;
  if (builder &&
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(curve_nid(curve.curve())),
                                      0) &&
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, public_octets.data(),
                                       public_octets.size()) &&
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())) {
    params.reset(OSSL_PARAM_BLD_to_param(builder.get()));
  }
  ossl::Pkey key = params ? key_from_params("EC", params.get()) : nullptr;
  if (!key) return std::unexpected(E(pkcs8_cases::PrivateKeyCreation{OpensslErrorQueue::take()}));
  log::trace(kEcTarget, "Successfully create EC private key object from private key components.");

  // Scalar in range, public point valid and equal to scalar × generator.
  ossl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // Negative results are failures as well, hence <= 0 and not a test for 0.
  if (!check || EVP_PKEY_check(check.get()) <= 0) {
    return std::unexpected(E(pkcs8_cases::PrivateKeyVerification{OpensslErrorQueue::take()}));
  }
  log::trace(kEcTarget, "Successfully verified the EC private key object.");
  return EcPrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

// Moving impl_ into a local frees the key on return, whether or not the encoding succeeded. The
// object is empty afterwards, so this may be called once, and not on a moved-from object: impl
// would be null below.
std::expected<SecretVec, EcPrivateKeyEncodingError> EcPrivateKey::into_private_key_info_der_encoding() && {
  auto impl = std::move(impl_);
  log::trace(kEcTarget, "Initiated PKey object for DER encoding of private key.");
  auto der = detail::from_pkey_ptr_to_private_key_info_der_encoding(impl->key.get());
  if (!der) return std::unexpected(EcPrivateKeyEncodingError(pkcs8_cases::Encoding{der.error()}));
  log::trace(kEcTarget, "Successfully encoded the private key components in DER encoding.");
  // der is an expected, not the return type itself, so without the move its content would not be
  // moved out automatically.
  return std::move(*der);
}

std::expected<SecretVec, RsaPrivateKeyInfoEncodingError>
from_rsa_private_key_components_to_private_key_info_der_encoding(const RsaPrivateKeyComponents& k) {
  using E = RsaPrivateKeyInfoEncodingError;
  ERR_clear_error();
  // Runs parallel to names: the same index must mean the same number in both. Index 3 pairs k.p
  // with FACTOR1, 5 pairs k.dp with EXPONENT1 and 7 pairs k.qinv with COEFFICIENT1. Reordering one
  // array alone would file a number under the wrong parameter.
  const std::span<const std::uint8_t> parts[] = {k.n, k.e, k.d, k.p, k.q, k.dp, k.dq, k.qinv};
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  // Has to outlive the OSSL_PARAM_BLD_to_param call, because the builder only points to these
  // numbers. Growth of the vector moves the owning pointers, not the numbers themselves.
  std::vector<ossl::BnClear> numbers;
  for (auto part : parts) {
    numbers.push_back(secret_bn(part));
    if (!numbers.back()) return std::unexpected(E(pkcs8_cases::RsaBigNumConversion{OpensslErrorQueue::take()}));
  }
  ossl::ParamBld builder(OSSL_PARAM_BLD_new());
  // Starts false without a builder, which skips the loop; the first failed push ends it.
  bool pushed = static_cast<bool>(builder);
  for (std::size_t i = 0; pushed && i < numbers.size(); ++i) {
    pushed = OSSL_PARAM_BLD_push_BN(builder.get(), names[i], numbers[i].get()) == 1;
  }
  SecretParams params(pushed ? OSSL_PARAM_BLD_to_param(builder.get()) : nullptr);
  ossl::Pkey key = params ? key_from_params("RSA", params.get()) : nullptr;
  // Covers a missing builder, a failed push, failed parameters and a failed key creation alike;
  // the queue entries tell them apart.
  if (!key) return std::unexpected(E(pkcs8_cases::RsaPrivateKeyCreation{OpensslErrorQueue::take()}));
  log::trace(kRsaTarget, "Successfully created rsa private key object for der encoding.");
  log::trace(kRsaTarget, "Created PKey from rsa private key. Encoding it to DER.");
  auto der = detail::from_pkey_ptr_to_private_key_info_der_encoding(key.get());
  if (!der) return std::unexpected(E(pkcs8_cases::Encoding{der.error()}));
  log::trace(kRsaTarget, "Successfully encoded private key. Proceeding with import.");
  return std::move(*der);
}

}  // namespace quillon::support

// The compiled bodies of the error types declared in the header.
#include "support/openssl/ec_private_key_encoding_error.gen.inc"
#include "support/openssl/private_key_info.gen.inc"
