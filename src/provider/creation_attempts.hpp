#pragma once
// The attempts of one call that makes a key, and what a cut-off attempt
// leaves behind.
//
// A creating request whose link is lost before its answer may have been
// carried out: the HSM may hold the new key under a number no process
// knows, and the other HSMs give that number to their next key. The call
// does not fail for it while other HSMs can make the key: it is made again
// on the HSM the creating choice gives once that HSM is left out, and the
// request is never sent again to the HSM that may have made it (a second
// object there would be two keys for one call).
//
// So that what a cut-off attempt made can be told from every key a call
// got, a key pair's private key carries in its `Id` a marker of its call
// and of the attempt (`CreationMarker`), unless the caller gave an `Id` of
// its own: of two keys that carry one call's marker, the one of the earlier
// attempt is one no call got, since a call makes another attempt only once
// the one before is given up.

#include "link/hsm_info.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quillon::provider {

class HsmConnection;

// One attempt of one call: 16 bytes, a fixed head that no key made before
// carries by chance, 11 random bytes naming the call and the attempt's
// number plus one (an HSM hands an `Id` back without its trailing zero
// bytes, so the last byte is never zero).
struct CreationMarker {
  static constexpr std::size_t kSize = 16;
  static constexpr std::array<std::uint8_t, 4> kHead{0x51, 0x4B, 0x4D, 0x01};
  std::array<std::uint8_t, 11> call{};
  std::uint8_t attempt = 0;

  std::vector<std::uint8_t> bytes() const;
  // The marker an `Id` holds, if it holds one.
  static std::optional<CreationMarker> read(std::span<const std::uint8_t> id);
  // Whether both name one call.
  bool same_call(const CreationMarker& other) const { return call == other.call; }
  friend bool operator==(const CreationMarker&, const CreationMarker&) = default;
};

// An attempt cut off as its link was lost: the HSM, and the marker its
// request carried (none when the request carried none).
struct CutOffAttempt {
  std::weak_ptr<HsmConnection> connection;
  link::HsmInfo hsm;
  std::optional<CreationMarker> marker;
  // What the attempt made is known, and left to be removed already.
  bool left = false;
};

// A pair road's clashes in a row on the HSM keys are made on after which the
// call's next attempt is made where the other keys are (the fourth of five).
inline constexpr int kClashesBeforeTheAttemptWhereTheyAre = 3;

class CreationAttempts {
 public:
  CreationAttempts();

  // The marker of the next attempt, which it becomes the current one.
  CreationMarker next_marker();
  // The current attempt's marker, if one was taken.
  std::optional<CreationMarker> current_marker() const;
  // The current attempt was cut off on `connection`'s HSM: it is left out of
  // every later attempt of the call.
  void cut_off(const std::shared_ptr<HsmConnection>& connection);
  // The same for an attempt whose HSM answered with what it made, which the
  // caller leaves to be removed itself.
  void cut_off_made(const std::shared_ptr<HsmConnection>& connection);
  bool excludes(const link::HsmInfo& hsm) const;
  std::vector<CutOffAttempt> cut_offs() const;

  // The current attempt's key, made on `origin`, met other keys under its
  // handle on `others`.
  void clashed(const link::HsmInfo& origin, std::vector<link::HsmInfo> others);
  // After `in_a_row` such clashes in a row on one HSM: that HSM and those the
  // last one showed holding the other keys. A process back on an HSM before
  // the others find it whole meets their keys at each number it gives.
  struct Clashes {
    link::HsmInfo origin;
    std::vector<link::HsmInfo> others;
  };
  std::optional<Clashes> clashes_in_a_row(int in_a_row) const;

 private:
  mutable std::mutex mutex_;
  CreationMarker marker_;           // under the mutex
  bool marker_taken_ = false;       // under the mutex
  std::vector<CutOffAttempt> cut_;  // under the mutex
  std::optional<Clashes> clashes_;  // under the mutex
  int clashes_in_a_row_ = 0;        // under the mutex
};

}  // namespace quillon::provider
