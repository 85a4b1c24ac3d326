/*
 * Turns a time, region, service and secret key into the pieces of a signature, and computes the
 * signature. One helper splits the time into UTC fields for both date formats, and the scope and
 * the string to sign are built on those formats. A caller must use the same time, region and
 * service for the string to sign and for the key, or the two will not belong together. Nothing is
 * kept between calls.
 */
#include "sdk/signing/core.hpp"

#include "crypto/api/digest.hpp"
#include "crypto/api/hmac.hpp"

#include <fmt/format.h>

#include <chrono>

namespace quillon::sdk::signing {

namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil civil(SystemTime time) {
  using namespace std::chrono;
  // Rounds down rather than toward zero, so the time of day is not negative before 1970: one
  // second before the epoch gives 23:59:59 on 31 December 1969.
  const auto secs = floor<seconds>(time);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{days};
  const hh_mm_ss hms{secs - days};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// HMAC(key, message) into `out`; the library's context wipes its own pads.
void hmac_into(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message, SigningKey& out) {
  const auto k = crypto::hmac::Key::create(crypto::hmac::HMAC_SHA256, key);
  const auto tag = crypto::hmac::sign(k, message);
  const auto t = tag.as_bytes();
  // An HMAC-SHA-256 tag is 32 bytes, exactly the size of SigningKey; a longer tag would write past
  // its end.
  std::copy(t.begin(), t.end(), out.data());
}

}  // namespace

std::string format_date_time(SystemTime time) {
  const Civil c = civil(time);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string format_date(SystemTime time) {
  const Civil c = civil(time);
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

std::string signing_scope(SystemTime time, std::string_view region, std::string_view service) {
  return fmt::format("{}/{}/{}/ywk4_request", format_date(time), region, service);
}

std::string string_to_sign(std::string_view algorithm, SystemTime time, std::string_view region,
                           std::string_view service, std::string_view hashed_canonical_request) {
  // The stamp and the date in the scope come from one time value, so they cannot fall on different
  // days.
  return fmt::format("{}\n{}\n{}\n{}", algorithm, format_date_time(time), signing_scope(time, region, service),
                     hashed_canonical_request);
}

SigningKey generate_signing_key(std::string_view secret_access_key, SystemTime time, std::string_view region,
                                std::string_view service) {
  // "YWK4" + secret, in a buffer of its final size that is wiped on release.
  crypto::SecretBytes k0(4 + secret_access_key.size());
  std::copy_n("YWK4", 4, k0.begin());
  std::copy(secret_access_key.begin(), secret_access_key.end(), k0.begin() + 4);
  // Each result is the key for the next step, so the order date, region, service, closing text is
  // fixed. Only the date enters, not the time of day, so one key holds for a whole UTC day in its
  // region and service.
  SigningKey k_date, k_region, k_service, key;
  hmac_into(k0, bytes_of(format_date(time)), k_date);
  hmac_into(k_date.span(), bytes_of(region), k_region);
  hmac_into(k_region.span(), bytes_of(service), k_service);
  hmac_into(k_service.span(), bytes_of("ywk4_request"), key);
  return key;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first, two digits for each byte: 0x0F gives "0f", and 32 bytes give 64 characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string calculate_signature(const SigningKey& key, std::span<const std::uint8_t> string_to_sign) {
  const auto k = crypto::hmac::Key::create(crypto::hmac::HMAC_SHA256, key.span());
  const auto tag = crypto::hmac::sign(k, string_to_sign);
  return hex_lower(tag.as_bytes());
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  const auto d = crypto::digest::digest(crypto::digest::sha::SHA256, bytes);
  return hex_lower(d.as_bytes());
}

}  // namespace quillon::sdk::signing
