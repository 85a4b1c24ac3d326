// Arbitrary bytes for the reply parsers of the cryptographic commands: RSA
// and ECDSA signing and verifying, RSA, AES and triple-DES ciphers, HMAC,
// CMAC, random bytes, the unwrap replies and the key probes. An ECDSA
// signature that parses is also re-encoded in each form the engine hands to
// its host. Input layout: one selector byte (which parser), one flags byte,
// then a 56-byte reply header (zero when fewer bytes remain) and the payload.
// The low two flag bits set the status to one the parsers branch on (as
// read, success, "result size", "key sanity checks passed"), so that the
// fuzzer reaches their payload decoding and probe verdicts. Nothing may
// crash, read out of bounds or leak.

#include "discarding_log.hpp"
#include "wire/crypto/aes.hpp"
#include "wire/crypto/des3.hpp"
#include "wire/crypto/ecdsa.hpp"
#include "wire/crypto/mac_random.hpp"
#include "wire/crypto/rsa.hpp"
#include "wire/packet_header.hpp"
#include "wire/response.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace quillon::wire;

// Renders whatever a parser returned, so the error texts run too.
template <class T, class E>
void consume(const std::expected<T, E>& result) {
  if (result) return;
  if constexpr (requires { result.error()->to_string(); }) {
    (void)result.error()->to_string();
  } else {
    (void)result.error().to_string();
    (void)result.error().debug_string();
    (void)result.error().error_cause();
    (void)result.error().retryable();
  }
}

// The statuses the parsers treat apart: the header's own, success, an
// invalid-length refusal (which proves a key in a probe) and the firmware's
// "key sanity checks passed".
constexpr std::array<std::uint32_t, 3> kForcedStatus{0, 183, 291};

void ecdsa_signature(HsmResponse response) {
  using namespace ecdsa::sign_verify;
  auto signature = EcdsaSign::process_response(std::move(response));
  consume(signature);
  if (!signature) return;
  (void)signature->debug_string();
  Qv1EcdsaSignature raw = *signature;
  consume(std::move(raw).into_concatenated_non_der_encoded_byte_array());
  Qv1EcdsaSignature der = *signature;
  consume(std::move(der).into_concatenated_der_encoded_byte_array());
  (void)std::move(*signature).into_r_and_s();
}

void parse(std::size_t selector, std::uint8_t flags, const HsmResponse& response) {
  namespace aes = aes_encrypt_decrypt;
  namespace des3 = des3_encrypt_decrypt;
  namespace ecdsa_sv = ecdsa::sign_verify;
  // Each parser takes the reply by value, as the callers hand it over.
  auto r = [&] { return response; };
  switch (selector) {
    case 0: consume(rsa::rsa_pkcs::PrivateKeyRsaPkcsSign::process_response(r())); break;
    case 1: consume(rsa::rsa_pkcs::PublicKeyRsaPkcsVerify::process_response(r())); break;
    case 2: consume(rsa::rsa_pkcs::RsaPkcsEncrypt::process_response(r())); break;
    case 3: consume(rsa::rsa_pkcs::RsaPkcsDecrypt::process_response(r())); break;
    case 4: consume(rsa::rsa_pkcs::PrivateKeyRsaPkcsSignInit::process_response(r())); break;
    case 5: consume(rsa::rsa_pkcs::PublicKeyRsaPkcsVerifyInit::process_response(r())); break;
    case 6: consume(rsa::rsa_pkcs::RsaPkcsEncryptInit::process_encrypt_init_response(r())); break;
    case 7: consume(rsa::rsa_pkcs::RsaPkcsDecryptInit::process_response(r())); break;
    case 8:
      consume(rsa::rsa_pkcs::RsaPkcsUnwrapKey::process_response(r()));
      consume(rsa::rsa_pkcs_oaep::RsaPkcsOaepUnwrapKey::process_response(r()));
      consume(rsa::rsa_aes::RsaAesUnwrapKey::process_response(r()));
      break;
    case 9:
      consume(rsa::rsa_no_padding::PrivateKeyRsaNoPaddingEncrypt::process_response(r()));
      consume(rsa::rsa_no_padding::PublicKeyRsaNoPaddingDecrypt::process_response(r()));
      consume(rsa::rsa_no_padding::PublicKeyRsaNoPaddingEncrypt::process_response(r()));
      consume(rsa::rsa_no_padding::PrivateKeyRsaNoPaddingDecrypt::process_response(r()));
      break;
    case 10: consume(rsa::rsa_pkcs_oaep::process_rsa_pkcs_oaep_encryption_response(r())); break;
    case 11: consume(rsa::rsa_pkcs_oaep::process_rsa_pkcs_oaep_decryption_response(r())); break;
    case 12: consume(rsa::rsa_pkcs_pss::PrivateKeyRsaPkcsPssSign::process_response(r())); break;
    case 13: consume(rsa::rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::process_response(r())); break;
    case 14: ecdsa_signature(r()); break;
    case 15: consume(ecdsa_sv::EcdsaSignInit::process_response_and_get_prime_length(r())); break;
    case 16:
      consume(ecdsa_sv::EcdsaVerify::process_response(r()));
      consume(ecdsa_sv::EcdsaVerifyInit::process_response(r()));
      break;
    case 17:
      consume(aes::aes_cbc::process_cbc_encrypt_response(r()));
      consume(aes::aes_cbc::process_cbc_decrypt_response(r()));
      consume(aes::aes_ecb::process_ecb_encrypt_response(r()));
      consume(aes::aes_ecb::Qv1AesEcbDecryption::process_response(r()));
      consume(aes::aes_ctr::process_ctr_encrypt_response(r()));
      consume(aes::aes_ctr::process_ctr_decrypt_response(r()));
      break;
    case 18:
      consume(aes::common::process_encrypt_init_response_for_aes_key(r()));
      consume(aes::common::process_decrypt_init_response_for_aes_key(r()));
      break;
    case 19:
      // Every tag length a caller may ask for, and some no caller does.
      consume(aes::aes_gcm::process_encrypt_response(r(), flags >> 2));
      consume(aes::aes_gcm::process_decrypt_response(r()));
      break;
    case 20:
      consume(des3::common::process_des3_response(r()));
      consume(des3::common::process_encrypt_init_response_for_des3_key(r()));
      consume(des3::common::process_decrypt_init_response_for_des3_key(r()));
      break;
    case 21:
      consume(hmac::get_hmac_result(r()));
      consume(generate_random::get_generate_random_response(r()));
      break;
    case 22: consume(cmac::sign_verify::process_cmac_sign_response(r())); break;
    case 23:
      consume(cmac::sign_verify::CmacSignInit::process_response(r()));
      consume(cmac::sign_verify::CmacVerify::process_response(r()));
      consume(cmac::sign_verify::CmacVerifyInit::process_response(r()));
      break;
    default: break;
  }
}

constexpr std::size_t kSelectors = 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillon::fuzz::discard_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t selector = data[0] % kSelectors;
  const std::uint8_t flags = data[1];
  std::span<const std::uint8_t> rest(data + 2, size - 2);

  korv_msg_fixed header{};
  if (auto parsed = korv_msg_fixed::from_slice(rest)) {
    header = *parsed;
    rest = rest.subspan(korv_msg_fixed::kSize);
  }
  if (const std::size_t forced = flags & 3; forced != 0) header.status = kForcedStatus[forced - 1];
  const HsmResponse response(header, std::vector<std::uint8_t>(rest.begin(), rest.end()));
  parse(selector, flags, response);
  return 0;
}
