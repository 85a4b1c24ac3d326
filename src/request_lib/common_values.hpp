#pragma once
// The codes, limits and small helpers several sources of the request library
// use, written once: the library compiles eight sources as one unit, so a
// file-local copy of each would clash, or overload another silently.

#include "request_lib/request.hpp"
#include "wire/encoders/arguments.hpp"
#include "wire/return_values.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::request_lib {

// Result codes of the host library.
inline constexpr std::uint32_t kInvalidInput = wire::codes::RET_INVALID_INPUT;
inline constexpr std::uint32_t kResultSize = wire::codes::RET_RESULT_SIZE;
inline constexpr std::uint32_t kConnectionError = 0x40000040;
inline constexpr std::uint32_t kRequestPending = 0x40000080;
inline constexpr std::uint32_t kInvalidArguments = 0x40000102;
inline constexpr std::uint32_t kIllegalLength = 0x40000180;
inline constexpr std::uint32_t kUnsupportedLength = 0x40000188;
inline constexpr std::uint32_t kLibNotInitialized = 0x4000021B;
inline constexpr std::uint32_t kWriteFile = 0x40000224;
inline constexpr std::uint32_t kOpenFile = 0x40000229;

// The most data one cipher request carries, and one multi-part step.
inline constexpr std::uint32_t kMaxCipherData = 0x7FF0;
inline constexpr std::uint32_t kMaxMultipart = 16000;
// The longest key label.
inline constexpr std::uint32_t kMaxLabel = 128;
// The attestation area behind a request's declared outputs, and the most those
// outputs may hold when one is asked for.
inline constexpr std::uint32_t kAttestation = 256;
inline constexpr std::uint32_t kMaxAttestedOutput = 8744;
// The flag word every key creation request carries.
inline constexpr std::uint32_t kCreationConstant = 0x00040000;
// The key type of RSA keys in templates.
inline constexpr std::uint32_t kKeyTypeRsa = 0;

// A file that closes itself.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline File open_file(std::string_view path, const char* mode) {
  return File(std::fopen(std::string(path).c_str(), mode));
}

inline constexpr std::uint32_t round_up_to_8(std::uint32_t n) {
  return (n + 7) / 8 * 8;
}

// Request mode 1 answers later, under a request id the caller must give room for.
inline bool missing_request_id(std::uint32_t request_mode, const std::uint32_t* request_id) {
  return request_mode == 1 && request_id == nullptr;
}

// An optional argument that is there and not empty.
inline bool given_bytes(const wire::OptBytes& bytes) {
  return bytes && !bytes->empty();
}

// Sends a request straight to the daemon; its code, or the reply's result.
template <class F>
std::uint32_t direct_result(F&& encoder, std::uint32_t* request_id = nullptr) {
  const auto sent = send_direct(std::forward<F>(encoder));
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

}  // namespace quillon::request_lib
