// The request library's atomic generate-and-wrap against the simulated HSM:
// the entry's direct-mode request goes to the simulator as wire bytes, the
// simulator generates the key and wraps it for the recipient with its own
// code, and the system OpenSSL, holding the recipient's private key, unwraps
// what comes back and compares it with the key the HSM stored.
#include "request_lib/key_generation.hpp"
#include "request_lib/request.hpp"
#include "simulator/base/device_state.hpp"
#include "tests/integration/oracle.hpp"
#include "tests/integration/simulated_cluster.hpp"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace quillon::integration {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Carries each direct-mode request to HSM 0 and spreads the reply payload
// over the request's reply areas in order.
class ToSimulator {
 public:
  // The lambda keeps a reference to the cluster, so the cluster must outlive this object. Its
  // return value reports only whether the exchange took place; the HSM's own verdict travels
  // separately in `call.result`, so a refused command still returns 0 here.
  explicit ToSimulator(SimulatedCluster& cluster)
      : scope_([&cluster](request_lib::DirectCall& call) -> std::uint32_t {
          const auto header = call.header.to_bytes();
          simulator::Packet packet;
          packet.header = simulator::Header::decode(
              std::span<const std::uint8_t, simulator::kHeaderSize>(header.data(), simulator::kHeaderSize));
          packet.payload.assign(call.body.begin(), call.body.end());
          auto reply = cluster.device(0).handle(packet);
          // With no reply there is no status to pass on, so the exchange itself fails and
          // `call.result` and the reply areas stay as they were.
          if (!reply) return wire::codes::ONDREL_INVALID_MSG;
          call.result = reply->header.status;
          std::span<const std::uint8_t> rest(reply->payload);
          // Each area takes what it can hold and the next one goes on from there: a 10-byte
          // payload over areas of 4 and 16 bytes gives 4 and then 6. Areas past the end of a short
          // reply are left untouched, and surplus payload is dropped.
          for (auto area : call.outputs) {
            const std::size_t n = std::min(area.size(), rest.size());
            std::copy_n(rest.begin(), n, area.begin());
            rest = rest.subspan(n);
          }
          return 0;
        }) {}

 private:
  request_lib::ScopedDirectTransport scope_;
};

// What the recipient recovers: the RSA-OAEP (SHA-256) layer gives the AES
// key, which unwraps the rest (RFC 5649).
Bytes unwrap_as_recipient(EVP_PKEY* recipient, std::span<const std::uint8_t> wrapped) {
  // The RSA layer is exactly as long as the modulus, 256 bytes for the fixture's 2048-bit key,
  // which makes this the point where the two layers split. Every failure below returns an empty
  // result.
  const std::size_t modulus = static_cast<std::size_t>(EVP_PKEY_get_size(recipient));
  if (wrapped.size() <= modulus) return {};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(recipient, nullptr);
  Bytes aes_key(modulus);
  // Goes in as the buffer's capacity and comes back as the length of the recovered key.
  std::size_t aes_length = aes_key.size();
  const bool opened =
      EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
      EVP_PKEY_decrypt(ctx, aes_key.data(), &aes_length, wrapped.data(), modulus) == 1;
  EVP_PKEY_CTX_free(ctx);
  // The AES-256 cipher below reads 32 bytes of key whatever was recovered, so any other length
  // stops here.
  if (!opened || aes_length != 32) return {};
  const auto rest = wrapped.subspan(modulus);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  // OpenSSL refuses a wrap-mode cipher through EVP unless this flag is set before the init call.
  EVP_CIPHER_CTX_set_flags(cipher, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  Bytes out(rest.size());
  int length = 0, final_length = 0;
  // The null IV selects the standard's default initial value, which the unwrap checks: a wrong key
  // or altered bytes fail here instead of giving wrong plaintext.
  const bool ok = EVP_DecryptInit_ex(cipher, EVP_aes_256_wrap_pad(), nullptr, aes_key.data(), nullptr) == 1 &&
                  EVP_DecryptUpdate(cipher, out.data(), &length, rest.data(), static_cast<int>(rest.size())) == 1 &&
                  EVP_DecryptFinal_ex(cipher, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(cipher);
  if (!ok) return {};
  // The wrapped form carries 8 extra bytes and padding to a multiple of 8, so the plaintext is
  // shorter than the buffer: 40 wrapped bytes give back a 32-byte key.
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// GoogleTest builds a new fixture for each test, so no test sees keys stored by another;
// `stored_material` relies on that when it takes the first match.
class GenerateAndWrap : public ::testing::Test {
 protected:
  // A token AES-256 key, as the flat entries fill a record.
  request_lib::generate_record aes_record() {
    request_lib::generate_record record;
    record.session = 5;
    record.args.key_type = 31;
    record.args.value_length = 32;
    record.args.label = wire::ByteSpan(label_);
    record.args.token = 1;
    record.args.option = 1;
    // The same class number is what the tests later pass to `stored_material`.
    request_lib::default_attributes_for_backward_compatibility(&record.args, 4);
    return record;
  }

  // The key material the HSM stores for the one object of `object_class`.
  Bytes stored_material(std::uint32_t object_class) {
    // The material is copied out while the state is at hand, so no pointer into the store leaves
    // the callback. An empty result means that no object of the class exists.
    return cluster_.device(0).with_state([&](simulator::DeviceState& state) {
      auto& store = simulator::objects::store_of(state);
      for (auto handle : store.handles()) {
        const auto* object = store.find(handle);
        if (object->object_class == object_class) return object->material;
      }
      return Bytes{};
    });
  }

  const Bytes label_{'g', 'w'};
  // Members are built in this order and destroyed in reverse: the transport needs the cluster
  // throughout its life, and the DER below needs the key pair.
  SimulatedCluster cluster_{1};
  ToSimulator transport_{cluster_};
  oracle::Pkey recipient_ = oracle::generate("RSA", nullptr, 2048);
  Bytes recipient_der_ = oracle::public_der(recipient_.get());
};

TEST_F(GenerateAndWrap, SecretKeyReachesTheRecipient) {
  request_lib::generate_record record = aes_record();
  Bytes wrapped(1024);
  // Goes in as the room available and comes back as the length written, 256 + 40 = 296 bytes for a
  // 32-byte key.
  std::uint32_t capacity = static_cast<std::uint32_t>(wrapped.size());
  record.wrap = {.wrapping_data = wire::ByteSpan(recipient_der_),
                 .wrapped_key = std::span(wrapped),
                 .wrapped_capacity = &capacity};

  ASSERT_EQ(request_lib::QoxAtomicGenAndWrapSymKey(&record), 0u);
  ASSERT_GT(capacity, 256u);
  // Cut to the reported length, since the unused tail of the buffer would make the AES layer fail
  // its check.
  const Bytes key = unwrap_as_recipient(recipient_.get(), std::span(wrapped).first(capacity));
  // Checked before the comparison, because a failed unwrap and a missing object are both empty and
  // would compare equal.
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key, stored_material(4));
}

TEST_F(GenerateAndWrap, PrivateKeyOfAPairReachesTheRecipient) {
  const Bytes public_label{'p', 'u', 'b'}, private_label{'p', 'r', 'i', 'v'};
  request_lib::generate_record record;
  record.session = 5;
  record.args.key_type = 3;
  record.args.modulus_bits2 = NID_X9_62_prime256v1;
  record.args.label = wire::ByteSpan(public_label);
  record.args.token = 1;
  record.args.option = 1;
  // Copied before the default attributes are filled in, so each half gets those of its own class
  // and not the other's.
  record.private_args = record.args;
  record.private_args.label = wire::ByteSpan(private_label);
  record.private_args.m_value = 1;
  record.private_args.use_key_m_value = 1;
  request_lib::default_attributes_for_backward_compatibility(&record.args, 2);
  request_lib::default_attributes_for_backward_compatibility(&record.private_args, 3);
  Bytes wrapped(1024);
  std::uint32_t capacity = static_cast<std::uint32_t>(wrapped.size());
  record.wrap = {.wrapping_data = wire::ByteSpan(recipient_der_),
                 .wrapped_key = std::span(wrapped),
                 .wrapped_capacity = &capacity};

  ASSERT_EQ(request_lib::QoxAtomicGenAndWrapASymKey(&record), 0u);
  const Bytes private_der = unwrap_as_recipient(recipient_.get(), std::span(wrapped).first(capacity));
  ASSERT_FALSE(private_der.empty());
  EXPECT_EQ(private_der, stored_material(3));
  // Equal bytes alone would not show that the recipient can use them, so they must also parse as a
  // private key.
  EXPECT_TRUE(oracle::from_private_der(private_der));
}

TEST_F(GenerateAndWrap, TooSmallAnAreaLeavesNoKeyBehind) {
  request_lib::generate_record record = aes_record();
  Bytes wrapped(200);  // below the RSA layer alone
  std::uint32_t capacity = static_cast<std::uint32_t>(wrapped.size());
  record.wrap = {.wrapping_data = wire::ByteSpan(recipient_der_),
                 .wrapped_key = std::span(wrapped),
                 .wrapped_capacity = &capacity};

  EXPECT_EQ(request_lib::QoxAtomicGenAndWrapSymKey(&record), wire::codes::RET_RESULT_SIZE);
  EXPECT_EQ(capacity, 200u);
  EXPECT_TRUE(stored_material(4).empty());
}

}  // namespace
}  // namespace quillon::integration
