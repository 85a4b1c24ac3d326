#pragma once
// The error of reading a byte stream: from a file with an offset and length
// that do not fit it, from the operating system, or from a streaming body.

#include "sdk/types/error.hpp"

#include <system_error>

namespace quillon::sdk::byte_stream::error {

// An operating-system input/output error.
class IoError final : public Error {
 public:
  explicit IoError(std::error_code code) : code_(code) {}
  std::error_code code() const noexcept { return code_; }
  void display(Formatter& f) const override { f.write(code_.message()); }
  void debug(Formatter& f) const override;

 private:
  std::error_code code_;
};

class Error final : public sdk::Error {
 public:
  enum class Kind { OffsetLargerThanFileSize, LengthLargerThanFileSizeMinusReadOffset, IoError, StreamingError };

  static Error offset_larger_than_file_size() { return Error(Kind::OffsetLargerThanFileSize, nullptr); }
  static Error length_larger_than_file_size_minus_read_offset() {
    return Error(Kind::LengthLargerThanFileSizeMinusReadOffset, nullptr);
  }
  static Error io_error(std::error_code code) { return Error(Kind::IoError, box_error(IoError(code))); }
  static Error streaming_error(BoxError error) { return Error(Kind::StreamingError, std::move(error)); }

  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const sdk::Error* source() const override { return cause_.get(); }

 private:
  Error(Kind kind, BoxError cause) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  BoxError cause_;
};

}  // namespace quillon::sdk::byte_stream::error
