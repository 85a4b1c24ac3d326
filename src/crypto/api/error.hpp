#pragma once
// The two error types of the crypto API layer. Texts are fixed: callers and
// logs compare them.

#include <cstdint>
#include <string_view>

namespace quillon::crypto::error {

// A failure with no detail: library failures, rejected input, parse failures.
struct Unspecified {
  [[nodiscard]] static constexpr std::string_view to_string() { return "Unspecified"; }
  [[nodiscard]] static constexpr std::string_view debug_string() { return "Unspecified"; }
  friend constexpr bool operator==(Unspecified, Unspecified) = default;
};

// Why a key was not built; the display text is the reason alone.
class KeyRejected {
 public:
  enum class Reason : std::uint8_t {
    InvalidEncoding,
    WrongAlgorithm,
    InconsistentComponents,
    TooSmall,
    TooLarge,
    UnexpectedError,
    Unspecified,
  };

  constexpr explicit KeyRejected(Reason reason) : reason_(reason) {}
  static constexpr KeyRejected invalid_encoding() { return KeyRejected(Reason::InvalidEncoding); }
  static constexpr KeyRejected wrong_algorithm() { return KeyRejected(Reason::WrongAlgorithm); }
  static constexpr KeyRejected inconsistent_components() { return KeyRejected(Reason::InconsistentComponents); }
  static constexpr KeyRejected too_small() { return KeyRejected(Reason::TooSmall); }
  static constexpr KeyRejected too_large() { return KeyRejected(Reason::TooLarge); }
  static constexpr KeyRejected unexpected_error() { return KeyRejected(Reason::UnexpectedError); }
  static constexpr KeyRejected unspecified() { return KeyRejected(Reason::Unspecified); }

  [[nodiscard]] constexpr Reason reason() const { return reason_; }
  [[nodiscard]] constexpr std::string_view description() const { return kTexts[static_cast<std::uint8_t>(reason_)]; }
  [[nodiscard]] constexpr std::string_view to_string() const { return description(); }
  friend constexpr bool operator==(KeyRejected, KeyRejected) = default;

 private:
  static constexpr std::string_view kTexts[] = {
      "InvalidEncoding", "WrongAlgorithm", "InconsistentComponents", "TooSmall", "TooLarge",
      "UnexpectedError", "Unspecified",
  };
  Reason reason_;
};

}  // namespace quillon::crypto::error
