/*
 * Reads vendor command bodies and provides the big-endian helpers from which replies are built.
 * `VendorBody::decode` checks each region's length before reading it, then hands out the inputs as
 * views. Those views point into the caller's buffer, which must outlive the decoded body. The
 * `put_` functions and `append` grow their output at the end, so the order of calls is the order
 * on the wire.
 */
#include "simulator/objects/body.hpp"

#include "simulator/base/byte_order.hpp"

#include <stdexcept>

namespace quillon::simulator::objects {
namespace {
constexpr std::size_t kSubHeader = 40;
constexpr std::size_t kEntry = 6;
}  // namespace

VendorBody VendorBody::decode(View body) {
  if (body.size() < kSubHeader) throw std::out_of_range("vendor body shorter than its sub-header");
  VendorBody out;
  const std::size_t input_count = body[1];
  const std::size_t output_count = body[2];
  out.param1 = load_le<std::uint16_t>(body, 4);
  out.param2 = load_le<std::uint16_t>(body, 6);
  out.key_handle = load_le<std::uint64_t>(body, 32);
  std::size_t at = kSubHeader;
  if (body.size() < at + kEntry * (input_count + output_count)) throw std::out_of_range("buffer entries cut short");
  std::vector<std::uint16_t> input_sizes;
  for (std::size_t i = 0; i < input_count + output_count; ++i, at += kEntry) {
    // Position alone tells inputs from outputs. With two inputs and one output, the entries fill
    // bytes 40 to 57 and the first input starts at 58.
    const auto size = load_le<std::uint16_t>(body, at + 4);
    (i < input_count ? input_sizes : out.output_sizes).push_back(size);
  }
  for (std::uint16_t size : input_sizes) {
    if (body.size() - at < size) throw std::out_of_range("input bytes cut short");
    out.inputs.push_back(body.subspan(at, size));
    at += size;
  }
  return out;
}

View VendorBody::input(std::size_t i) const {
  // `at` throws `std::out_of_range` for a buffer the request did not bring, the same error as a
  // short body.
  return inputs.at(i);
}

std::uint16_t VendorBody::output(std::size_t i) const {
  return output_sizes.at(i);
}

std::uint32_t be32(View bytes, std::size_t offset) {
  if (bytes.size() < offset + 4) throw std::out_of_range("u32 past the end");
  return load_be<std::uint32_t>(bytes, offset);
}

std::uint64_t be64(View bytes, std::size_t offset) {
  if (bytes.size() < offset + 8) throw std::out_of_range("u64 past the end");
  return load_be<std::uint64_t>(bytes, offset);
}

void put_be32(Bytes& out, std::uint32_t value) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  store_be(std::span<std::uint8_t>(out), at, value);
}

void put_be64(Bytes& out, std::uint64_t value) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  store_be(std::span<std::uint8_t>(out), at, value);
}

void append(Bytes& out, View more) {
  out.insert(out.end(), more.begin(), more.end());
}

Bytes sub_header(std::uint32_t code, std::uint32_t buffer_size) {
  Bytes out;
  put_be32(out, code);
  // Flags and total size are written as zero.
  put_be32(out, 0);
  put_be32(out, 0);
  put_be32(out, buffer_size);
  return out;
}

}  // namespace quillon::simulator::objects
