#pragma once
// What the crypto command builders and parsers share: the case shapes their
// errors are made of, the first check of every reply, the reading of a key
// probe's answer and the conversion of a failed encoder call.
//
// A crypto reply is judged by the status in its fixed header alone (0, 149
// and 156 are success); its payload starts at byte 0, with no sub-header.

#include "core/error_cases.hpp"
#include "core/hash_algorithm.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/response.hpp"
#include "wire/response_header.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillon::wire::crypto {

using key_mgmt::Answer;
using key_mgmt::Boxed;
using key_mgmt::FfiUnhandledRc;
using key_mgmt::Message;
using key_mgmt::Reason;
using Bytes = std::vector<std::uint8_t>;

// A case without a value.
template <core::CaseName Name, core::CaseName Text, bool Cause = false, bool Retry = false>
struct Unit {
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
};

// A case carrying one length or count, shown in decimal.
template <core::CaseName Name, core::CaseName Text, bool Cause = false, bool Retry = false>
struct Length {
  std::uint64_t length;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(length); }
};

// A case carrying two lengths, shown in order.
template <core::CaseName Name, core::CaseName Text, bool Cause = false, bool Retry = false>
struct Lengths {
  std::uint64_t first;
  std::uint64_t second;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(first, second); }
};

// The HSM's answer, shown and answered as the firmware error itself.
template <core::CaseName Name = "FirmwareError">
using Firmware = core::WrapCase<Name, FirmwareError>;
// A boxed error shown and answered as itself.
using PayloadProcessing = core::BoxedCase<"PayloadProcessing">;

// The vendor hash id of a hash.
std::uint32_t hash_id(core::HashAlgorithm hash);
// The digest length of a hash in bytes.
std::size_t digest_length(core::HashAlgorithm hash);

// The reply's header status; on success, the payload.
std::expected<Bytes, FirmwareError> checked_payload(HsmResponse response);
// The same, logging "<success_text><payload length>" at trace on success.
std::expected<Bytes, FirmwareError> checked_payload(HsmResponse response, std::string_view target,
                                                    std::string_view success_text);

// How the HSM answered a key probe.
enum class ProbeAnswer : std::uint8_t {
  Usable,  // refused for its announced length (or the sanity code where it counts)
  UnexpectedSuccess,
  Failed,  // any other status: see the firmware error
};
struct ProbeReading {
  ProbeAnswer answer;
  std::optional<FirmwareError> firmware;
};
// `sanity_ok`: the status RET_KEY_OPERATION_SANITY_OK proves the key (CMAC and
// ECDSA verify probes); `invalid_length_ok`: so does an invalid-length refusal
// (every other probe, and the ECDSA verify probe as well).
ProbeReading read_probe(const HsmResponse& response, bool sanity_ok, bool invalid_length_ok);

}  // namespace quillon::wire::crypto
