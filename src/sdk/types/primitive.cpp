#include "sdk/types/primitive.hpp"

#include "sdk/types/ascii.hpp"
#include "sdk/types/int_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace quillon::sdk::primitive {

namespace {

template <class F>
ShortestDigits digits_of(F value) noexcept {
  // Scientific notation with no precision gives the shortest round-trip
  // digits: d[.ddd]e±x.
  std::array<char, 48> sci{};
  auto res = std::to_chars(sci.data(), sci.data() + sci.size(), std::fabs(value), std::chars_format::scientific);
  ShortestDigits out;
  const char* p = sci.data();
  for (; p != res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[static_cast<std::size_t>(out.count++)] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exponent);
  out.point = exponent + 1;
  return out;
}

template <class F>
std::size_t format_float(char* buf, F value, int limit, int bound) noexcept {
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    std::memcpy(buf + n, s.data(), s.size());
    n += s.size();
  };
  if (std::isnan(value)) {
    put("NaN");
    return n;
  }
  if (std::isinf(value)) {
    put(value < 0 ? "-Infinity" : "Infinity");
    return n;
  }
  if (std::signbit(value)) put("-");
  if (value == 0) {
    put("0.0");
    return n;
  }
  ShortestDigits d = digits_of(value);
  std::string_view digits(d.digits.data(), static_cast<std::size_t>(d.count));
  const int count = d.count;
  const int p = d.point;
  const int k = p - count;
  auto zeros = [&](int z) {
    for (int i = 0; i < z; ++i) buf[n++] = '0';
  };
  if (k >= 0 && p <= limit) {
    put(digits);
    zeros(k);
    put(".0");
  } else if (p > 0 && p <= limit) {
    put(digits.substr(0, static_cast<std::size_t>(p)));
    put(".");
    put(digits.substr(static_cast<std::size_t>(p)));
  } else if (p > bound && p <= 0) {
    put("0.");
    zeros(-p);
    put(digits);
  } else {
    put(digits.substr(0, 1));
    if (count > 1) {
      put(".");
      put(digits.substr(1));
    }
    auto r = std::to_chars(buf + n + 1, buf + n + 16, p - 1);
    buf[n] = 'e';
    n = static_cast<std::size_t>(r.ptr - buf);
  }
  return n;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

ShortestDigits shortest_digits(double value) noexcept {
  return digits_of(value);
}
ShortestDigits shortest_digits(float value) noexcept {
  return digits_of(value);
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0";
  const ShortestDigits d = digits_of(value);
  const std::string_view digits(d.digits.data(), static_cast<std::size_t>(d.count));
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += digits;
  } else if (d.point >= d.count) {
    out += digits;
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

Encoder::Encoder(bool value) {
  std::string_view text = value ? "true" : "false";
  std::memcpy(buf_.data(), text.data(), text.size());
  len_ = text.size();
}

Encoder::Encoder(std::int64_t value) {
  len_ = static_cast<std::size_t>(std::to_chars(buf_.data(), buf_.data() + buf_.size(), value).ptr - buf_.data());
}

Encoder::Encoder(std::uint64_t value) {
  len_ = static_cast<std::size_t>(std::to_chars(buf_.data(), buf_.data() + buf_.size(), value).ptr - buf_.data());
}

Encoder::Encoder(double value) : len_(format_float(buf_.data(), value, 16, -5)) {}
Encoder::Encoder(float value) : len_(format_float(buf_.data(), value, 13, -6)) {}

void PrimitiveParseError::display(Formatter& f) const {
  f.write_fmt("failed to parse input as {}", target_);
}

void PrimitiveParseError::debug(Formatter& f) const {
  f.debug_struct("PrimitiveParseError").field("target", target_).finish();
}

std::optional<double> parse_unsigned_decimal(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;

  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + n, value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double. Which one follows from the
    // decimal exponent of the first significant digit.
    long long lead = 0;
    std::size_t k = 0;
    bool seen_point = false;
    bool found = false;
    for (; k < n && text[k] != 'e' && text[k] != 'E'; ++k) {
      if (text[k] == '.') {
        seen_point = true;
        continue;
      }
      if (!found && text[k] != '0') {
        found = true;
      }
      if (!seen_point && found) ++lead;
      if (seen_point && !found) --lead;
    }
    long long exponent = 0;
    if (k < n) {
      std::string_view e = text.substr(k + 1);
      bool neg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      for (char c : e) {
        if (exponent < 100000000) exponent = exponent * 10 + (c - '0');
      }
      if (neg) exponent = -exponent;
    }
    return lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (res.ec != std::errc() || res.ptr != text.data() + n) return std::nullopt;
  return value;
}

std::expected<double, PrimitiveParseError> parse_f64(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  double magnitude = 0;
  if (equals_ascii_ignore_case(rest, "inf") || equals_ascii_ignore_case(rest, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (equals_ascii_ignore_case(rest, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (auto v = parse_unsigned_decimal(rest)) {
    magnitude = *v;
  } else {
    return std::unexpected(PrimitiveParseError("f64"));
  }
  return negative ? -magnitude : magnitude;
}

std::expected<std::int32_t, PrimitiveParseError> parse_i32(std::string_view text) {
  if (auto v = parse_int<std::int32_t>(text)) return *v;
  return std::unexpected(PrimitiveParseError("i32"));
}

}  // namespace quillon::sdk::primitive
