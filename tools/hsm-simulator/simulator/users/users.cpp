/*
 * Keeps the user accounts and login sessions of a simulated HSM and answers the commands that
 * change or list them. register_users puts a UserStore into the device state and installs a
 * handler for each opcode. user_command reads the inner packet data, passes it as Inputs to a
 * command function and packs its answer, or the code of a thrown CommandRefused, into the reply.
 * Permission checks go through the store's map from session to user id. Masked users go through
 * masked_command instead. The functions at the end reach the same store through with_state, so
 * they need register_users to have run.
 */
#include "simulator/users/users.hpp"

#include "log/log.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/objects/body.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/status.hpp"

#include <algorithm>
#include <cctype>

namespace quillon::simulator::users {
namespace {

using objects::Bytes;
using objects::CommandRefused;
using objects::View;

constexpr std::string_view kUsersTarget = "quillon_hsm_simulator::users";

constexpr std::size_t kUserBlockSize = 64;
// Tested as a single bit of the flags word, whereas kMofNKeyFlag has to equal the whole word.
constexpr std::uint32_t kKeyBlockFlag = 0x40000000;
constexpr std::uint32_t kMofNKeyFlag = 0x10;
// 256 bytes of modulus followed by 256 bytes of exponent.
constexpr std::size_t kKeyBlockSize = 512;
constexpr std::size_t kSignatureSize = 256;
constexpr std::size_t kMinPassword = 7;
constexpr std::size_t kMaxPassword = 32;
// DigestInfo of SHA-256 before the 32 digest bytes.
constexpr auto kSha256DigestInfo = std::to_array<std::uint8_t>(
    {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20});

// Leaves a command at any depth. user_command and masked_command catch the exception and turn its
// code into a reply, so a command must finish its checks before it changes the store.
[[noreturn]] void refuse(std::uint32_t code, std::string why) {
  throw CommandRefused{code, std::move(why)};
}

// A sub-header code and what follows it.
struct Answer {
  std::uint32_t status = 0;
  Bytes payload;
};

// The inputs of a command travel back to back; the user block says how long
// the secret after it is.
struct Inputs {
  // Only a view: the bytes belong to the inner packet data, which the handler keeps alive while
  // the command runs.
  View all;
  std::size_t at = 0;
  View take(std::size_t n) {
    // Compares with what is left instead of adding n to the position, so a huge length from the
    // request cannot wrap. With 100 bytes and 64 taken, a length of 37 is refused and 36 is
    // accepted.
    if (all.size() - at < n) refuse(code::kInvalidInput, "input cut short");
    View out = all.subspan(at, n);
    at += n;
    return out;
  }
  std::size_t left() const { return all.size() - at; }
};

// The store has to exist already; register_users creates it before it installs the handlers.
UserStore& store_of(DeviceState& state) {
  return *state.users;
}

// Names are stored and compared in lower case. The lambda takes unsigned char because std::tolower
// is undefined for negative char values.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The 64-byte first input of every user command.
struct UserBlock {
  std::uint32_t flags = 0;
  std::uint32_t session = 0;
  std::uint32_t type = 0;
  std::string name;
  std::uint32_t secret_length = 0;

  // Deletion carries the name length in one byte, the others in a word.
  static UserBlock read(View block, bool length_byte = false) {
    if (block.size() != kUserBlockSize) refuse(code::kInvalidInput, "user block size");
    UserBlock out;
    out.flags = objects::be32(block, 8);
    out.session = objects::be32(block, 12);
    out.type = objects::be32(block, 20);
    const std::uint32_t length = length_byte ? block[24] : objects::be32(block, 24);
    // The name starts at byte 28 and the secret length at byte 60, so 31 characters plus the zero
    // behind them fill the space exactly: 28 + 31 = 59 is the last byte a terminator can have.
    // Checking the length first keeps the index inside the block.
    if (length > 31 || block[28 + length] != 0) refuse(code::kInvalidInput, "user name length");
    out.name = lowered(std::string(block.begin() + 28, block.begin() + 28 + length));
    out.secret_length = objects::be32(block, 60);
    return out;
  }
};

// The password an encrypted blob carries, after every check the HSM makes:
// whole blocks, a valid padding, this session and an application this HSM
// initialised.
std::string decrypt_password(const DeviceState& state, View blob, std::uint32_t session) {
  // The first 16 bytes are the IV, so 32 is the IV and a single encrypted block; this also makes
  // sure there is a last byte to read the padding from.
  if (blob.size() < 32 || blob.size() % 16 != 0) refuse(code::kAuthFailure, "encrypted password size");
  const Bytes plain = objects::crypto::aes_cbc_decrypt(state.password_key, blob.first(16), blob.subspan(16));
  const std::uint8_t pad = plain.back();
  // The padding is 1 to 16 bytes, each holding the padding length, and 8 bytes for session and
  // application must remain in front of it. The size is tested before the bytes are compared,
  // which keeps plain.end() - pad in range.
  if (pad == 0 || pad > 16 || plain.size() < std::size_t{pad} + 8 ||
      !std::all_of(plain.end() - pad, plain.end(), [pad](std::uint8_t b) { return b == pad; })) {
    refuse(code::kAuthFailure, "encrypted password padding");
  }
  const std::size_t body = plain.size() - pad;
  // The plaintext is password, session, application, padding. A 7-character password gives 7 + 4 +
  // 4 = 15 bytes and one padding byte of 1: body is 15, the session is at 7, the application at
  // 11, and the first 7 bytes are the password.
  const std::uint32_t sealed_session = objects::be32(plain, body - 8);
  const std::uint32_t sealed_app = objects::be32(plain, body - 4);
  if (sealed_session != session) refuse(code::kAuthFailure, "password sealed for another session");
  const auto& apps = state.session_setup.app_ids;
  if (std::find(apps.begin(), apps.end(), sealed_app) == apps.end()) {
    refuse(code::kAuthFailure, "password sealed for an unknown application");
  }
  return std::string(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(body - 8));
}

// Returns null both when nobody is logged in on the session and when the id stored for it has no
// user. The pointer goes into store.users, so adding or deleting a user invalidates it.
const User* session_user(UserStore& store, std::uint32_t session) {
  auto found = store.sessions.find(session);
  if (found == store.sessions.end()) return nullptr;
  for (const User& user : store.users) {
    if (user.id == found->second) return &user;
  }
  return nullptr;
}

bool is_officer(std::uint32_t type) {
  return type == kCryptoOfficer || type == 3;
}

// The type is read from the stored user at each call, so a change of type takes effect in sessions
// that are already open.
void require_officer(UserStore& store, std::uint32_t session) {
  const User* user = session_user(store, session);
  if (user == nullptr || !is_officer(user->type)) refuse(code::kOfficerNotLoggedIn, "no crypto officer logged in");
}

// Looks through the sessions by user id, as one user can be logged in on several of them.
bool logged_in_anywhere(const UserStore& store, std::uint32_t id) {
  return std::any_of(store.sessions.begin(), store.sessions.end(), [id](const auto& s) { return s.second == id; });
}

// Can only run on the decrypted password, as the encrypted blob is longer by the IV, the 8 trailer
// bytes and the padding. Both limits, 7 and 32, are accepted lengths.
void check_password_length(const std::string& password) {
  if (password.size() < kMinPassword || password.size() > kMaxPassword) refuse(code::kPasswordLength, "length");
}

// A PKCS#1 v1.5 signature whose DigestInfo carries `digest` as SHA-256.
bool signature_matches(View public_key, View signature, View digest) {
  try {
    // Recovers the signed bytes with the public key and compares them whole, prefix and digest, 19
    // + 32 = 51 bytes. A signature over another digest type or with extra bytes therefore does not
    // match. A refusal thrown on the way counts as a mismatch, which lets each caller answer with
    // its own code.
    const Bytes recovered = objects::crypto::rsa_public_recover(public_key, signature, true);
    Bytes expected(kSha256DigestInfo.begin(), kSha256DigestInfo.end());
    objects::append(expected, digest);
    return recovered == expected;
  } catch (const CommandRefused&) {
    return false;
  }
}

Answer ok() {
  return {0, objects::sub_header(0)};
}

Answer login(DeviceState& state, Inputs in) {
  UserStore& store = store_of(state);
  const UserBlock block = UserBlock::read(in.take(kUserBlockSize));
  if (block.secret_length == 0) refuse(code::kInvalidInput, "no password");
  const View blob = in.take(block.secret_length);
  // A two-step login's signature follows the password; the zero padding
  // that fills the request never opens as one.
  std::optional<View> signature;
  // More than 256 bytes must be left for a signature to be looked for. A candidate of zeros only
  // is taken as filler, so a user with multi-factor login is then refused for the missing
  // signature.
  if ((block.flags & kKeyBlockFlag) != 0 && in.left() > kSignatureSize) {
    const View candidate = in.take(kSignatureSize);
    if (std::any_of(candidate.begin(), candidate.end(), [](std::uint8_t b) { return b != 0; })) signature = candidate;
  }
  // Runs before the user lookup, so a blob that does not open is answered with kAuthFailure
  // whatever the name, and it does not count as a failed login.
  const std::string password = decrypt_password(state, blob, block.session);

  User* user = store.find(block.name);
  if (user == nullptr) refuse(code::kUserDoesNotExist, "no such user");
  // A stored user of type 3 may also log in by naming the officer type; otherwise the types must
  // be equal.
  if (user->type != block.type && !(block.type == kCryptoOfficer && user->type == 3)) {
    refuse(code::kInvalidUser, "user type differs");
  }
  // A session holds one login at a time. Only this session is looked at, so the same user can log
  // in on another one.
  if (const User* current = session_user(store, block.session); current != nullptr) {
    refuse(current->id == user->id ? code::kUserAlreadyLoggedIn : code::kAnotherUserLoggedIn, "session in use");
  }
  // Comes before the password comparison, so even the right password does not open a locked user.
  // With lock_after at 5, the fifth failure still answers kLoginFailure and the next attempt
  // kUserLocked.
  if (user->failed_logins >= store.lock_after) refuse(code::kUserLocked, "locked");
  bool accepted = user->password == password;
  if (accepted && user->mfa_enabled) {
    // The signature covers the SHA-256 digest of the encrypted blob as received, not of the
    // password. It is checked only after the password matched, and either failure gives the same
    // answer.
    accepted =
        signature && signature_matches(user->mfa_public_key, *signature, objects::crypto::digest("SHA256", blob));
  }
  if (!accepted) {
    // Counts wrong passwords and wrong signatures alike; only a successful login sets the count
    // back to zero.
    ++user->failed_logins;
    refuse(code::kLoginFailure, "wrong password or signature");
  }
  user->failed_logins = 0;
  store.sessions[block.session] = user->id;
  log::debug(kUsersTarget, "HSM {}: {} logged in on session {:#x}", state.identity.index, user->name, block.session);
  return ok();
}

Answer logout(DeviceState& state, Inputs in) {
  UserStore& store = store_of(state);
  // Logout sends no full user block, just its first 20 bytes, with the session at the same offset
  // 12.
  const View prefix = in.take(20);
  if (store.sessions.erase(objects::be32(prefix, 12)) == 0) refuse(code::kUserNotLoggedIn, "nobody logged in");
  return ok();
}

bool valid_name(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

Answer create_user(DeviceState& state, Inputs in) {
  UserStore& store = store_of(state);
  const UserBlock block = UserBlock::read(in.take(kUserBlockSize));
  // Checked before the name and the password, so a caller who is no officer learns nothing about
  // existing users.
  require_officer(store, block.session);
  if (!valid_name(block.name)) refuse(code::kInvalidInput, "user name characters");
  if (block.secret_length == 0) refuse(code::kInvalidInput, "no password");
  const std::string password = decrypt_password(state, in.take(block.secret_length), block.session);
  check_password_length(password);
  if (store.find(block.name) != nullptr) refuse(code::kUserExists, "user exists");
  if (block.type != kCryptoUser && block.type != kCryptoOfficer && block.type != kPrecryptoOfficer) {
    refuse(code::kInvalidUser, "user type");
  }
  User user;
  // The id is taken only after every check has passed, so a refused creation uses none up.
  user.id = store.next_id++;
  user.type = block.type;
  user.name = block.name;
  user.password = password;
  store.users.push_back(std::move(user));
  return ok();
}

// The user whose password or quorum key a request changes: the caller
// itself, or anyone when an officer asks; the type named must be the user's
// (a pre-officer answers to the officer type).
User* changed_user(UserStore& store, const UserBlock& block) {
  // The order decides the answer: a missing login first, then an unknown name, then the lack of
  // officer rights, then the type. An ordinary user naming an unknown user thus gets
  // kUserDoesNotExist, not kOfficerNotLoggedIn.
  const User* caller = session_user(store, block.session);
  if (caller == nullptr) refuse(code::kUserNotLoggedIn, "nobody logged in");
  User* target = store.find(block.name);
  if (target == nullptr) refuse(code::kUserDoesNotExist, "no such user");
  if (!is_officer(caller->type) && caller->id != target->id) refuse(code::kOfficerNotLoggedIn, "not an officer");
  if (target->type != block.type && !(block.type == kCryptoOfficer && target->type == 3)) {
    refuse(code::kInvalidUser, "user type differs");
  }
  return target;
}

// A quorum key: the token, the key block and a signature over the token's
// SHA-256 digest, for the caller itself or, by an officer, for another user.
Answer register_quorum_key(UserStore& store, const UserBlock& block, Inputs& in) {
  // The inputs are passed by reference and continue right behind the user block that
  // change_password has already taken.
  User* target = changed_user(store, block);
  if (block.secret_length == 0) refuse(code::kInvalidInput, "no token");
  const View token = in.take(block.secret_length);
  const View key_block = in.take(kKeyBlockSize);
  const View signature = in.take(kSignatureSize);
  // The exponent is right-aligned in its 256 bytes, so the leading zeros are dropped: 65537
  // arrives as 253 zero bytes and then 01 00 01, of which the last three remain.
  View exponent = key_block.subspan(256);
  while (!exponent.empty() && exponent.front() == 0) exponent = exponent.subspan(1);
  Bytes public_key = objects::crypto::rsa_public_key(key_block.first(256), exponent);
  // Verified with the key that is being registered, which shows that the sender holds its private
  // half. The user is changed only afterwards, so a refusal keeps the earlier quorum key.
  if (!signature_matches(public_key, signature, objects::crypto::digest("SHA256", token))) {
    refuse(code::kInvalidInput, "token signature");
  }
  target->quorum_public_key = std::move(public_key);
  target->key_registered = true;
  return ok();
}

Answer change_password(DeviceState& state, Inputs in) {
  UserStore& store = store_of(state);
  const UserBlock block = UserBlock::read(in.take(kUserBlockSize));
  // This request carries a plain token where the others carry an encrypted password, so it has to
  // branch off before decrypt_password.
  if (block.flags == kMofNKeyFlag) return register_quorum_key(store, block, in);
  User* target = changed_user(store, block);
  if (block.secret_length == 0) refuse(code::kInvalidInput, "no password");
  const View blob = in.take(block.secret_length);
  const std::string password = decrypt_password(state, blob, block.session);
  check_password_length(password);
  if ((block.flags & kKeyBlockFlag) != 0) {
    // A multi-factor key: the modulus, then the exponent right-aligned, and
    // a signature over the encrypted password's digest.
    const View key_block = in.take(kKeyBlockSize);
    const View signature = in.take(kSignatureSize);
    View exponent = key_block.subspan(256);
    while (!exponent.empty() && exponent.front() == 0) exponent = exponent.subspan(1);
    Bytes public_key = objects::crypto::rsa_public_key(key_block.first(256), exponent);
    // The digest is taken over the blob as received, the same bytes that a two-step login signs.
    if (!signature_matches(public_key, signature, objects::crypto::digest("SHA256", blob))) {
      refuse(code::kInvalidInput, "signature");
    }
    target->mfa_public_key = std::move(public_key);
    target->mfa_enabled = true;
    target->key_registered = true;
  } else {
    // A change without a key block turns the second step off. The stored key and key_registered
    // stay as they were, but login looks at the key only while mfa_enabled is set.
    target->mfa_enabled = false;
  }
  // Set after the signature check, so a refused key leaves the old password in force.
  target->password = password;
  // The initial officer is activated by replacing its default password.
  if (target->type == kPrecryptoOfficer) target->type = kCryptoOfficer;
  return ok();
}

Answer delete_user(DeviceState& state, Inputs in) {
  UserStore& store = store_of(state);
  // With the length in byte 24 alone, a 5-character name has 5 there and other bytes behind it;
  // read as a word, that would be at least 0x05000000 and be refused.
  const UserBlock block = UserBlock::read(in.take(kUserBlockSize), true);
  require_officer(store, block.session);
  auto found =
      std::find_if(store.users.begin(), store.users.end(), [&](const User& u) { return u.name == block.name; });
  if (found == store.users.end()) refuse(code::kUserDoesNotExist, "no such user");
  if (found->type != block.type) refuse(code::kInvalidUser, "user type differs");
  // Keeps the session map from holding the id of a user that is gone. As the calling officer is
  // logged in too, it cannot delete itself.
  if (logged_in_anywhere(store, found->id)) refuse(code::kLoggedInUserChangeDenied, "user logged in");
  store.users.erase(found);
  return ok();
}

// The users after `start` (by id), at most a page of them, with the number
// of users from `start` on.
Answer list_users(DeviceState& state, Inputs in) {
  UserStore& store = store_of(state);
  const View input = in.take(28);
  const std::uint32_t start = objects::be32(input, 20);
  // The request may ask for fewer users than a page, never for more.
  const std::uint32_t count = std::min(objects::be32(input, 24), store.page_size);
  std::vector<const User*> after;
  for (const User& user : store.users) {
    if (user.id > start) after.push_back(&user);
  }
  std::sort(after.begin(), after.end(), [](const User* a, const User* b) { return a->id < b->id; });
  // With users 1 to 5, start 2 and a page of 2, the ids after the start are 3, 4 and 5: the reply
  // says 3 remaining and 2 sent and carries 3 and 4. Asking again from 4 gives the last one.
  // Sorting by id is what makes this paging work, as inserted masked users may sit out of id order
  // in the store.
  const std::size_t sent = std::min<std::size_t>(after.size(), count);
  Bytes payload = objects::sub_header(0);
  objects::put_be32(payload, static_cast<std::uint32_t>(after.size()));
  objects::put_be32(payload, static_cast<std::uint32_t>(sent));
  for (std::size_t i = 0; i < sent; ++i) {
    const User& user = *after[i];
    objects::put_be32(payload, user.id);
    objects::put_be32(payload, user.type);
    // A fixed 32-byte field filled up with zeros; a name from a user block has at most 31
    // characters, so at least one zero follows it.
    Bytes name(32, 0);
    std::copy(user.name.begin(), user.name.end(), name.begin());
    objects::append(payload, name);
    // The failure count shares the word with two flags and is cut to the lower 30 bits. Two
    // failures with both flags set give 0xC0000002.
    std::uint32_t status = user.failed_logins & 0x3FFFFFFFu;
    if (user.mfa_enabled) status |= 0x40000000u;
    if (user.key_registered) status |= 0x80000000u;
    objects::put_be32(payload, status);
  }
  return {0, std::move(payload)};
}

Answer get_m_value(DeviceState& state, Inputs in) {
  UserStore& store = store_of(state);
  const View input = in.take(20);
  const std::uint32_t service = objects::be32(input, 16);
  // Unlike the refusals in user_command, an entry here is not removed when used, so it applies to
  // each request for the service.
  if (auto refusal = store.m_value_refusals.find(service); refusal != store.m_value_refusals.end()) {
    refuse(refusal->second, "a test refuses this service's M value");
  }
  const auto found = store.m_values.find(service);
  // The M value travels in the sub-header's third word.
  Bytes payload = objects::sub_header(0);
  // A service without an entry is answered with 0. An M of 3 is written big-endian, as 00 00 00 03
  // in payload bytes 8 to 11.
  const std::uint32_t m = found == store.m_values.end() ? 0 : found->second;
  for (std::size_t i = 0; i < 4; ++i) payload[8 + i] = static_cast<std::uint8_t>(m >> (24 - 8 * i));
  return {0, std::move(payload)};
}

// --- masked users ------------------------------------------------------------

constexpr std::size_t kMaskNonce = 8;
constexpr std::string_view kMaskedUserAad = "masked user";

View text_view(std::string_view text) {
  return View(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Stretches the 8-byte nonce to the 12 bytes of the GCM IV with a fixed filler. Sealing and
// opening both call this, so a change here makes users masked before it unreadable.
Bytes mask_iv(View nonce) {
  Bytes iv(nonce.begin(), nonce.end());
  iv.resize(12, 0x55);
  return iv;
}

void put_field(Bytes& out, View field) {
  objects::put_be32(out, static_cast<std::uint32_t>(field.size()));
  objects::append(out, field);
}

// A four-byte length, then that many bytes; take refuses a length that runs past the end.
View take_field(Inputs& in) {
  return in.take(objects::be32(in.take(4), 0));
}

// Everything but the id, which the inserting HSM takes from the request.
Bytes serialize_user(const User& user) {
  // The field order is the format: deserialize_user reads the same fields in the same order, so
  // the two must change together.
  Bytes out;
  objects::put_be32(out, user.type);
  objects::put_be32(out, user.failed_logins);
  out.push_back(static_cast<std::uint8_t>((user.mfa_enabled ? 1 : 0) | (user.key_registered ? 2 : 0)));
  put_field(out, text_view(user.name));
  put_field(out, text_view(user.password));
  put_field(out, user.mfa_public_key);
  put_field(out, user.quorum_public_key);
  return out;
}

User deserialize_user(View bytes) {
  Inputs in{bytes};
  User user;
  user.type = objects::be32(in.take(4), 0);
  user.failed_logins = objects::be32(in.take(4), 0);
  const std::uint8_t flags = in.take(1)[0];
  user.mfa_enabled = (flags & 1) != 0;
  user.key_registered = (flags & 2) != 0;
  const View name = take_field(in);
  user.name.assign(name.begin(), name.end());
  const View password = take_field(in);
  user.password.assign(password.begin(), password.end());
  const View mfa = take_field(in);
  user.mfa_public_key.assign(mfa.begin(), mfa.end());
  const View quorum = take_field(in);
  user.quorum_public_key.assign(quorum.begin(), quorum.end());
  return user;
}

// Sealed like a masked key (nonce, then AES-GCM over the padded record), so
// its size passes the client's checks of a masked object; the additional
// data tells a user from a key.
Bytes mask_user(const UserStore& store, const User& user) {
  Bytes plain = serialize_user(user);
  // Between 1 and 16 bytes, so there is always some padding to read back: a 50-byte record gets 14
  // bytes of value 14 and becomes 64, and a 48-byte one gets a full 16.
  const auto pad = static_cast<std::uint8_t>(16 - plain.size() % 16);
  plain.insert(plain.end(), pad, pad);
  Bytes out = objects::crypto::random_bytes(kMaskNonce);
  objects::append(out, objects::crypto::aes_gcm_seal(store.masking_key, mask_iv(View(out).first(kMaskNonce)),
                                                     text_view(kMaskedUserAad), plain));
  return out;
}

// Returns nothing, instead of refusing, for a blob that is too short, does not open or does not
// parse. insert_masked_user relies on this to tell a masked user from another object.
std::optional<User> unmask_user(const UserStore& store, View blob) {
  if (blob.size() < kMaskNonce + 32) return std::nullopt;
  try {
    Bytes plain = objects::crypto::aes_gcm_open(store.masking_key, mask_iv(blob.first(kMaskNonce)),
                                                text_view(kMaskedUserAad), blob.subspan(kMaskNonce));
    const std::uint8_t pad = plain.back();
    if (pad == 0 || pad > 16 || pad > plain.size()) return std::nullopt;
    plain.resize(plain.size() - pad);
    // A field cut short makes take throw, which the handler below turns into an empty result as
    // well.
    return deserialize_user(plain);
  } catch (const CommandRefused&) {
    return std::nullopt;
  }
}

// Masked-object commands travel in the end-to-end channel like the user
// commands, but answer a refusal in the reply's status.
template <class Fn>
std::optional<Packet> masked_command(DeviceState& state, const Packet& request, Fn fn) {
  // Holds the decoded input that the view passed to fn points into, so it has to outlive the call.
  auto inner = e2e::read_request_packet_data(request.payload);
  if (!inner) return make_reply(request, status::kInvalidInput);
  try {
    return make_reply(request, status::kOk, fn(store_of(state), View(inner->input)));
  } catch (const CommandRefused& refused) {
    log::debug(kUsersTarget, "HSM {}: opcode {} refused with {}: {}", state.identity.index, request.header.opcode,
               refused.status, refused.why);
    return make_reply(request, refused.status);
  }
}

// The user whose id the request names (at byte 24 of its 40-byte block).
std::optional<Packet> extract_masked_user(DeviceState& state, const Packet& request) {
  return masked_command(state, request, [](UserStore& store, View input) {
    Inputs in{input};
    // Read as 64 bits and compared unshortened, so an id above 32 bits matches no user.
    const std::uint64_t id = objects::be64(in.take(40), 24);
    const auto found = std::find_if(store.users.begin(), store.users.end(), [id](const User& u) { return u.id == id; });
    if (found == store.users.end()) refuse(objects::code::kInvalidObject, "no user with that id");
    const Bytes masked = mask_user(store, *found);
    Bytes payload = objects::sub_header(0);
    objects::put_be32(payload, static_cast<std::uint32_t>(masked.size()));
    objects::append(payload, masked);
    return payload;
  });
}

// The insertion's inputs: a 32-byte block (the target id at byte 24), the
// object's length, the object.
std::optional<View> masked_object_of(View input) {
  // The length must cover the rest exactly: an input of 136 bytes needs 100 at offset 32. The size
  // test comes first because the subtraction would wrap for a shorter input.
  if (input.size() < 36 || objects::be32(input, 32) != input.size() - 36) return std::nullopt;
  return input.subspan(36);
}

// A masked user is inserted under the id the request names; a user of the
// same name is refused as existing. Anything else is a masked key.
Handler insert_masked_user(Handler key_insertion) {
  return [key_insertion](DeviceState& state, const Packet& request) -> std::optional<Packet> {
    auto inner = e2e::read_request_packet_data(request.payload);
    const auto blob = inner ? masked_object_of(inner->input) : std::nullopt;
    // Only a blob that opens as a user is handled here. The rest goes unchanged to the handler
    // given at registration, or is refused if there is none.
    if (!blob || !unmask_user(store_of(state), *blob)) {
      if (key_insertion) return key_insertion(state, request);
      return make_reply(request, status::kInvalidInput);
    }
    return masked_command(state, request, [](UserStore& store, View input) {
      // The same blob opened with the same key just above, so neither optional is tested again.
      auto user = unmask_user(store, *masked_object_of(input));
      const std::uint64_t id = objects::be64(input, 24);
      if (store.find(user->name) != nullptr) refuse(code::kUserExists, "user exists");
      // Id 0 is refused; list_users returns ids greater than its start, so such a user could never
      // be listed.
      if (id == 0 || id > 0xFFFFFFFFu ||
          std::any_of(store.users.begin(), store.users.end(), [id](const User& u) { return u.id == id; })) {
        refuse(objects::code::kBadInput, "the user id is taken or out of range");
      }
      user->id = static_cast<std::uint32_t>(id);
      // Keeps later creations clear of the inserted id: with next_id at 4, inserting id 9 moves it
      // to 10, while id 2 leaves it at 4.
      store.next_id = std::max(store.next_id, user->id + 1);
      store.users.push_back(std::move(*user));
      Bytes payload = objects::sub_header(0);
      objects::put_be64(payload, id);
      return payload;
    });
  };
}

using UserCommand = Answer (*)(DeviceState&, Inputs);

// User commands travel inside the end-to-end channel; refusals are answered
// in the sub-header, the packet itself succeeds.
Handler user_command(std::uint16_t opcode, UserCommand fn) {
  // A refused listing still carries its two counts, both zero.
  auto refusal_of = [opcode](std::uint32_t code) {
    Bytes payload = objects::sub_header(code);
    if (opcode == kListUsersOpcode) payload.resize(payload.size() + 8, 0);
    return payload;
  };
  return [opcode, fn, refusal_of](DeviceState& state, const Packet& request) -> std::optional<Packet> {
    auto inner = e2e::read_request_packet_data(request.payload);
    // Answered in the packet's own status, as there is no command to refuse yet. A refusal set by
    // refuse_next stays pending.
    if (!inner) return make_reply(request, status::kInvalidInput);
    UserStore& store = store_of(state);
    if (auto refusal = store.refusals.find(opcode); refusal != store.refusals.end()) {
      // Copied before the erase, which invalidates the iterator. The refusal serves one request,
      // and the command itself does not run, so the store keeps its users and sessions.
      const std::uint32_t code = refusal->second;
      store.refusals.erase(refusal);
      return make_reply(request, status::kOk, refusal_of(code));
    }
    try {
      Answer answer = fn(state, Inputs{inner->input});
      return make_reply(request, status::kOk, std::move(answer.payload));
    } catch (const CommandRefused& refused) {
      log::debug(kUsersTarget, "HSM {}: opcode {} refused with {}: {}", state.identity.index, opcode, refused.status,
                 refused.why);
      return make_reply(request, status::kOk, refusal_of(refused.status));
    }
  };
}

}  // namespace

// The pointer leads into the store's vector and must not be kept across a change to the users.
const User* user_of_session(UserStore& store, std::uint32_t session) {
  return session_user(store, session);
}

bool quorum_signature_matches(const User& user, std::span<const std::uint8_t> signature,
                              std::span<const std::uint8_t> message) {
  // A user without a registered quorum key matches no signature.
  if (user.quorum_public_key.empty()) return false;
  return signature_matches(user.quorum_public_key, signature, objects::crypto::digest("SHA256", message));
}

// Compares with the lower-cased name, so every path that adds a user has to store it that way. The
// pointer is valid until a user is added or removed.
User* UserStore::find(const std::string& name) {
  const std::string key = lowered(name);
  for (User& user : users) {
    if (user.name == key) return &user;
  }
  return nullptr;
}

void register_users(Device& device) {
  device.with_state([](DeviceState& state) {
    // Comes before the handlers, which use the store without testing for null. Calling this again
    // replaces the store and the password key, which drops all users and sessions.
    state.users = std::make_shared<UserStore>();
    const Bytes key = objects::crypto::random_bytes(state.password_key.size());
    std::copy(key.begin(), key.end(), state.password_key.begin());
  });
  device.on_opcode(kLoginOpcode, user_command(kLoginOpcode, login));
  device.on_opcode(kLogoutOpcode, user_command(kLogoutOpcode, logout));
  device.on_opcode(kCreateUserOpcode, user_command(kCreateUserOpcode, create_user));
  device.on_opcode(kChangePasswordOpcode, user_command(kChangePasswordOpcode, change_password));
  device.on_opcode(kDeleteUserOpcode, user_command(kDeleteUserOpcode, delete_user));
  device.on_opcode(kListUsersOpcode, user_command(kListUsersOpcode, list_users));
  device.on_opcode(kGetMValueOpcode, user_command(kGetMValueOpcode, get_m_value));
  device.on_opcode(kExtractMaskedUserOpcode, extract_masked_user);
  // The argument is evaluated before on_opcode runs, so it picks up the handler installed until
  // now. A handler for masked keys must therefore be registered before this function is called.
  device.on_opcode(kInsertMaskedForcedOpcode, insert_masked_user(device.opcode_handler(kInsertMaskedForcedOpcode)));
}

// A user masked on one device opens on another only if both hold the same key.
void set_masking_key(Device& device, const std::array<std::uint8_t, 32>& key) {
  device.with_state([&](DeviceState& state) { store_of(state).masking_key = key; });
}

// Adds a user without the checks of create_user: no officer, password length, type or duplicate
// name is looked at, so the caller has to pass sensible values.
std::uint32_t add_user(Device& device, std::string name, std::uint32_t type, std::string password,
                       std::vector<std::uint8_t> mfa_public_key) {
  return device.with_state([&](DeviceState& state) {
    UserStore& store = store_of(state);
    User user;
    user.id = store.next_id++;
    user.type = type;
    user.name = lowered(std::move(name));
    user.password = std::move(password);
    // A given key turns on both flags, so the user then needs a signature at login; an empty one
    // leaves a plain password user.
    user.mfa_enabled = user.key_registered = !mfa_public_key.empty();
    user.mfa_public_key = std::move(mfa_public_key);
    store.users.push_back(std::move(user));
    return store.users.back().id;
  });
}

// Returns a copy, which stays valid after with_state ends but does not follow later changes.
std::optional<User> find_user(Device& device, const std::string& name) {
  return device.with_state([&](DeviceState& state) -> std::optional<User> {
    const User* user = store_of(state).find(name);
    return user == nullptr ? std::nullopt : std::optional(*user);
  });
}

std::vector<User> all_users(Device& device) {
  return device.with_state([](DeviceState& state) { return store_of(state).users; });
}

std::vector<std::string> logged_in(Device& device) {
  return device.with_state([](DeviceState& state) {
    UserStore& store = store_of(state);
    std::vector<std::string> names;
    // Walks the sessions, not the users, so a user logged in on two sessions is listed twice.
    for (const auto& [session, id] : store.sessions) {
      for (const User& user : store.users) {
        if (user.id == id) names.push_back(user.name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  });
}

// Holds one code per opcode: a second call before the next request replaces the first.
void refuse_next(Device& device, std::uint16_t opcode, std::uint32_t code) {
  device.with_state([&](DeviceState& state) { store_of(state).refusals[opcode] = code; });
}

// An upper limit for list_users; with 0 a listing reports how many users remain but carries none.
void set_page_size(Device& device, std::uint32_t size) {
  device.with_state([&](DeviceState& state) { store_of(state).page_size = size; });
}

void set_m_value(Device& device, std::uint32_t service, std::uint8_t value) {
  device.with_state([&](DeviceState& state) { store_of(state).m_values[service] = value; });
}

}  // namespace quillon::simulator::users
