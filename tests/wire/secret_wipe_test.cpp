// A password handed to a request builder must not survive in freed memory:
// not through the request's copies and assignments, not through the packet
// that goes to the link or its end-to-end framing, and not through a reply
// turned into a secret reply.

#include "support/secure_wipe.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "wire/commands/e2e_framing.hpp"
#include "wire/commands/login.hpp"
#include "wire/commands/users.hpp"
#include "wire/crypto/aes.hpp"
#include "wire/crypto/des3.hpp"
#include "wire/crypto/mac_random.hpp"
#include "wire/crypto/rsa.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::wire {
namespace {

constexpr std::string_view kPassword = "pw-M4rker-that-must-never-leak-9";

support::SecretVec password() {
  return support::SecretVec(std::vector<std::uint8_t>(kPassword.begin(), kPassword.end()));
}

Username admin() {
  return Username::try_from("admin").value();
}

HsmRequest login_request() {
  return login::create_request(0x40000007, 2, admin(), password(), std::nullopt).value();
}

HsmRequest logout_request() {
  return logout::create_request(0x40000007).value();
}

bool holds_password(std::span<const std::uint8_t> bytes) {
  return std::search(bytes.begin(), bytes.end(), kPassword.begin(), kPassword.end()) != bytes.end();
}

TEST(SecretRequests, BuildersOfPasswordCommandsDeclareTheirBodiesSecret) {
  struct Case {
    const char* name;
    std::function<std::optional<HsmRequest>()> build;
    BodySecrecy secrecy;
  };
  auto built = [](auto request) {
    return request ? std::optional<HsmRequest>(std::move(request.value())) : std::nullopt;
  };
  const Case cases[] = {
      {"login", [] { return std::optional<HsmRequest>(login_request()); }, BodySecrecy::Secret},
      {"create user", [&] { return built(user::create::create_request(7, 2, admin(), password())); },
       BodySecrecy::Secret},
      {"change password",
       [&] { return built(user::change_password::create_request(7, 2, admin(), password(), std::nullopt)); },
       BodySecrecy::Secret},
      {"logout", [] { return std::optional<HsmRequest>(logout_request()); }, BodySecrecy::Plain},
      {"delete user", [&] { return built(user::delete_user::create_request(7, 2, admin())); }, BodySecrecy::Plain},
  };
  for (const auto& c : cases) {
    auto request = c.build();
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->body_secrecy(), c.secrecy) << c.name;
    const bool redacted = request->debug_string().ends_with(
        fmt::format("payload: [redacted; {} bytes] }}", request->payload_slice().size()));
    EXPECT_EQ(redacted, c.secrecy == BodySecrecy::Secret) << c.name;
    if (c.secrecy == BodySecrecy::Secret) {
      EXPECT_TRUE(holds_password(request->payload_slice())) << c.name;
    }
  }
}

TEST(SecretRequests, NoFreedBlockHoldsThePasswordOverTheRequestsLife) {
  testing::FreedBlockScan scan(kPassword);
  {
    HsmRequest login = login_request();
    HsmRequest copy = login;
    HsmRequest assigned_over = login_request();
    assigned_over = logout_request();  // copy-assigned from a temporary: a move
    HsmRequest copied_over = login_request();
    const HsmRequest logout = logout_request();
    copied_over = logout;
    HsmRequest moved = std::move(copy);

    auto framed = e2e_channel::prepare_packet_data_wrapper(login);
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->request.body_secrecy(), BodySecrecy::Secret);

    auto packet = std::move(login).prepare_packet_to_dispatch();
    ASSERT_TRUE(packet);
    EXPECT_TRUE(holds_password(packet->bytes()));
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(SecretResponses, ConversionLeavesNoCopyOfTheSecretBehind) {
  testing::FreedBlockScan scan(kPassword);
  {
    std::vector<std::uint8_t> payload;
    payload.reserve(4 * kPassword.size());  // spare capacity, as a reply buffer that was read into
    payload.insert(payload.end(), kPassword.begin(), kPassword.end());
    HsmResponse response(korv_msg_fixed{}, std::move(payload));
    SecretHsmResponse secret = std::move(response).into_secret_response();
    EXPECT_TRUE(holds_password(secret.payload()));
  }
  EXPECT_EQ(scan.found(), 0);
}

// Plaintext handed to the crypto builders, and MAC input, is as secret as a
// password: neither the builder's own copy nor the request leaves it behind.
TEST(SecretRequests, CryptoBuildersLeaveNoPlaintextBehind) {
  testing::FreedBlockScan scan(kPassword);
  {
    auto plaintext = [](std::size_t size = 64) {
      std::vector<std::uint8_t> bytes(size, 1);
      std::copy(kPassword.begin(), kPassword.end(), bytes.begin());
      return bytes;
    };
    std::vector<HsmRequest> requests;
    requests.reserve(11);
    requests.push_back(aes_encrypt_decrypt::aes_cbc::create_encrypt_aes_cbc_request(3, 7, {}, plaintext(), 64).value());
    requests.push_back(aes_encrypt_decrypt::aes_ctr::create_aes_ctr_encrypt_request(3, 7, {}, plaintext()).value());
    requests.push_back(aes_encrypt_decrypt::aes_gcm::create_encrypt_aes_gcm_request(
                           3, 7, std::vector<std::uint8_t>(12, 0), std::nullopt, plaintext(), 16)
                           .value());
    requests.push_back(rsa::rsa_pkcs::RsaPkcsEncrypt::create_request(7, 3, plaintext(), 256).value());
    requests.push_back(hmac::create_hmac_request(7, 3, plaintext(), core::HashAlgorithm::Sha256).value());
    requests.push_back(cmac::sign_verify::create_cmac_sign_request(7, 3, plaintext()).value());
    requests.push_back(
        des3_encrypt_decrypt::des3_cbc::create_encrypt_des3_cbc_request(3, 7, {}, plaintext(), 64, true).value());
    requests.push_back(
        rsa::rsa_no_padding::PublicKeyRsaNoPaddingEncrypt::create_request(7, 3, plaintext(), 256).value());
    // Builders that borrow the plaintext: the caller's buffer is the caller's
    // to wipe, the request's copy is theirs.
    std::vector<std::uint8_t> borrowed = plaintext();
    requests.push_back(aes_encrypt_decrypt::aes_ecb::create_encrypt_aes_ecb_request(3, 7, borrowed).value());
    requests.push_back(des3_encrypt_decrypt::des3_ecb::create_encrypt_des3_ecb_request(3, 7, borrowed, false).value());
    requests.push_back(
        rsa::rsa_pkcs_oaep::create_rsa_pkcs_oaep_encryption_request(3, 7, borrowed, core::HashAlgorithm::Sha256, 256)
            .value());
    support::secure_wipe(borrowed.data(), borrowed.size());
    for (const auto& request : requests) {
      EXPECT_EQ(request.body_secrecy(), BodySecrecy::Secret);
      EXPECT_TRUE(holds_password(request.payload_slice()));
    }
    // Too long for its request: refused, and still wiped.
    EXPECT_FALSE(aes_encrypt_decrypt::aes_ctr::create_aes_ctr_encrypt_request(3, 7, {}, plaintext(70000)));
  }
  EXPECT_EQ(scan.found(), 0);
}

// A decrypt reply's plaintext stays in the one block the caller is handed
// (and wipes): the parsers that read a length-value reply leave no copy of it
// behind, nor of the bytes that follow the value, nor on a short reply.
TEST(SecretResponses, DecryptParsersLeaveNoPlaintextBehind) {
  testing::FreedBlockScan scan(kPassword);
  {
    auto reply = [](std::size_t announced) {
      std::vector<std::uint8_t> payload;
      payload.reserve(2 + 2 * kPassword.size());  // one block: growth would free copies
      payload.push_back(static_cast<std::uint8_t>(announced >> 8));
      payload.push_back(static_cast<std::uint8_t>(announced));
      payload.insert(payload.end(), kPassword.begin(), kPassword.end());
      payload.insert(payload.end(), kPassword.begin(), kPassword.end());  // past the value: dropped
      return HsmResponse(korv_msg_fixed{}, std::move(payload));
    };
    auto pkcs = rsa::rsa_pkcs::RsaPkcsDecrypt::process_response(reply(kPassword.size()));
    auto oaep = rsa::rsa_pkcs_oaep::process_rsa_pkcs_oaep_decryption_response(reply(kPassword.size()));
    auto raw = rsa::rsa_no_padding::PrivateKeyRsaNoPaddingDecrypt::process_response(reply(kPassword.size()));
    ASSERT_TRUE(pkcs && oaep && raw);
    for (auto* plain : {&*pkcs, &*oaep}) {
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()), kPassword);
      support::secure_wipe(plain->data(), plain->size());
    }
    support::secure_wipe(raw->data(), raw->size());
    auto short_reply = rsa::rsa_pkcs::RsaPkcsDecrypt::process_response(reply(500));
    ASSERT_FALSE(short_reply);
    EXPECT_EQ(short_reply.error().to_string(), "Payload length 64 is smaller than expected 500.");
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(SecretRequests, TheScanSeesAPlainPasswordCopy) {
  testing::FreedBlockScan scan(kPassword);
  { std::vector<std::uint8_t> plain(kPassword.begin(), kPassword.end()); }
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::wire
