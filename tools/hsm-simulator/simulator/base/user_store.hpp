#pragma once
// The users an HSM keeps and what it remembers about their logins, quorum
// tokens and partition settings: part of the device state, so that commands
// outside the user commands (a key change that needs a quorum's approval) can
// read it without depending on the user commands themselves.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillon::simulator::users {

// The user types of the protocol.
inline constexpr std::uint32_t kCryptoUser = 1;
inline constexpr std::uint32_t kCryptoOfficer = 2;
inline constexpr std::uint32_t kPrecryptoOfficer = 6;

struct User {
  std::uint32_t id = 0;
  std::uint32_t type = kCryptoUser;
  std::string name;  // as the HSM compares it: small letters
  std::string password;
  std::uint32_t failed_logins = 0;              // bits 0 to 29 of the listed status word
  bool mfa_enabled = false;                     // bit 30
  bool key_registered = false;                  // bit 31 (a quorum or multi-factor key)
  std::vector<std::uint8_t> mfa_public_key;     // SubjectPublicKeyInfo DER, when registered
  std::vector<std::uint8_t> quorum_public_key;  // SubjectPublicKeyInfo DER, when registered
};

struct UserStore {
  std::vector<User> users;
  std::uint32_t next_id = 1;
  // The user each session is logged in as.
  std::map<std::uint32_t, std::uint32_t> sessions;
  // A test's refusal: the next requests of an opcode get this code.
  std::map<std::uint16_t, std::uint32_t> refusals;
  std::uint32_t lock_after = 5;                             // failed logins that lock a user
  std::uint32_t page_size = 200;                            // at most this many records per list reply
  std::map<std::uint32_t, std::uint8_t> m_values;           // quorum M value per service
  std::map<std::uint32_t, std::uint32_t> m_value_refusals;  // a test's lasting refusal per service
  std::array<std::uint8_t, 32> masking_key{};               // the cluster's, shared with the key objects
  // Quorum tokens (quorum.cpp): the two token time-outs in seconds, whether
  // tokens exist (which forbids changing the time-outs), the token data of
  // every approval the HSM accepted, and every deletion asked for.
  std::array<std::uint32_t, 2> token_timeouts{3600, 600};
  bool tokens_exist = false;
  std::vector<std::vector<std::uint8_t>> approved_tokens;
  struct Deletion {
    std::uint32_t selector = 0;
    std::vector<std::uint8_t> token;  // empty when the request carried none
  };
  std::vector<Deletion> deletions;
  // The tokens the HSM holds, as its token list reports them: the 80-byte
  // record, the names of its approvers and the trailing word.
  struct HeldToken {
    std::vector<std::uint8_t> record;
    std::vector<std::string> approvers;
    std::uint16_t info = 0;
  };
  std::vector<HeldToken> held_tokens;
  // Partition settings (partition.cpp): each policy's value by its code, and
  // the trust anchor of each occupied slot with its version.
  std::map<std::uint32_t, bool> policies{{513, false}, {514, false}, {522, false}};
  struct TrustAnchor {
    std::string certificate;
    std::uint32_t version = 0;
  };
  std::map<std::uint32_t, TrustAnchor> trust_anchors;

  User* find(const std::string& name);
};

}  // namespace quillon::simulator::users
