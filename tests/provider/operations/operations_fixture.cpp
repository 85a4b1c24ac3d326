/*
 * Builds the byte strings the operation tests feed in, computes with OpenSSL what the HSM should
 * have produced, and places keys in the store of the HSM numbered kHsm. SetUp must succeed before
 * the members that use the connection, since it fills in `connection` and `session_handle`.
 * Coroutines are run to their result through `runtime`, which lets the tests stay plain sequential
 * code.
 */
#include "operations_fixture.hpp"

namespace quillon::provider::testing {

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  // The sum is cut to a byte: seed 1 gives 1, 8, 15 and so on, repeating after 256 bytes.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Each step runs only if the ones before it succeeded, while the context and cipher are freed
// either way.
Bytes ssl_cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt, const Bytes& aad,
                 const Bytes& tag, Bytes* tag_out) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 32);
  int length = 0, final_length = 0;
  bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  // A decryption needs the expected tag before the final call, which is where it is checked.
  if (ok && !tag.empty()) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                             const_cast<std::uint8_t*>(tag.data())) == 1;
  }
  int ignored = 0;
  // A null output marks the bytes as AAD, which GCM takes before any data.
  if (ok && !aad.empty()) ok = EVP_CipherUpdate(ctx, nullptr, &ignored, aad.data(), static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
       EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1;
  // The tag exists only once the final call is done; it is read at its full 16 bytes.
  if (ok && tag_out != nullptr) {
    tag_out->resize(16);
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag_out->data()) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  // A fixed marker instead of an empty result, because empty is a valid answer for empty data.
  if (!ok) return {0xBA, 0xD0};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

Bytes ssl_mac(const char* mac, const char* sub, const Bytes& key, const Bytes& data) {
  // 64 bytes hold the longest common digest, SHA-512; the result is then cut to the length
  // reported.
  Bytes out(64);
  std::size_t length = 0;
  EVP_Q_mac(nullptr, mac, nullptr, sub, nullptr, key.data(), key.size(), data.data(), data.size(), out.data(),
            out.size(), &length);
  out.resize(length);
  return out;
}

void OperationsTest::SetUp() {
  KeyStoreTest::SetUp();
  connection = connection_of(kHsm);
  // Stops here on a null connection, which the next line would dereference.
  ASSERT_TRUE(connection);
  auto handle = runtime.run(connection->get_hsm_cryptographic_session_handle());
  ASSERT_TRUE(handle) << handle.error().to_string();
  session_handle = *handle;
}

std::uint64_t OperationsTest::put_secret(std::uint32_t key_type, const Bytes& value, std::uint64_t handle) {
  objects::KeyObject key;
  key.object_class = objects::kSecretKey;
  key.key_type = key_type;
  key.material = value;
  for (auto usage : {objects::type::kEncrypt, objects::type::kDecrypt, objects::type::kSign, objects::type::kVerify}) {
    key.attributes[usage] = objects::Value::of_flag(true);
  }
  put_key(kHsm, handle, std::move(key));
  return handle;
}

// Takes two handles: with 0x10 the private key is at 0x10 and the public key at 0x11, so the next
// free one is 0x12.
Bytes OperationsTest::put_ec_pair(int nid, std::uint64_t handle, bool may_sign) {
  auto pair = objects::crypto::generate_ec(nid);
  objects::KeyObject private_key;
  private_key.object_class = objects::kPrivateKey;
  private_key.key_type = objects::kEc;
  private_key.material = pair.private_key;
  // The curve's number is carried in this attribute on both halves of the pair.
  private_key.attributes[objects::type::kModulusBits] = objects::Value::of_number(static_cast<std::uint64_t>(nid));
  private_key.attributes[objects::type::kSign] = objects::Value::of_flag(may_sign);
  put_key(kHsm, handle, std::move(private_key));
  objects::KeyObject public_key;
  public_key.object_class = objects::kPublicKey;
  public_key.key_type = objects::kEc;
  public_key.material = pair.public_key;
  public_key.attributes[objects::type::kModulusBits] = objects::Value::of_number(static_cast<std::uint64_t>(nid));
  public_key.attributes[objects::type::kVerify] = objects::Value::of_flag(true);
  public_key.attributes[objects::type::kEcParams] = objects::Value::of_bytes(objects::crypto::ec_params_of(nid));
  put_key(kHsm, handle + 1, std::move(public_key));
  return pair.public_key;
}

// Gives 0 also when the metrics cannot be read, so tests compare two readings.
std::size_t OperationsTest::error_count() {
  auto metrics = runtime.run(connection->metrics());
  return metrics ? (*metrics)->error_count() : 0;
}

void OperationsTest::disconnect() {
  runtime.run(connection->to_disconnected(updater));
}

}  // namespace quillon::provider::testing
