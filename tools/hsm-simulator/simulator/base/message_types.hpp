#pragma once
// Message types (header byte 48) and result codes the simulated HSM speaks.

#include <cstdint>

namespace quillon::simulator {

namespace msg {
inline constexpr std::uint8_t kKeepAlive = 3;
inline constexpr std::uint8_t kDaemonVersion = 10;
inline constexpr std::uint8_t kKeyOperationDone = 19;         // one-way
inline constexpr std::uint8_t kPersistentKeyMitigation = 20;  // one-way
inline constexpr std::uint8_t kClusterInfo = 33;
inline constexpr std::uint8_t kClientVersionReport = 170;  // one-way
inline constexpr std::uint8_t kManagementServerDetails = 244;
inline constexpr std::uint8_t kCryptoServerDetails = 245;
}  // namespace msg

namespace status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kUnknownMessage = 7;
inline constexpr std::uint32_t kInvalidInput = 129;    // RET_INVALID_INPUT
inline constexpr std::uint32_t kInvalidCommand = 130;  // RET_INVALID_COMMAND
inline constexpr std::uint32_t kResultSize = 183;      // RET_RESULT_SIZE
inline constexpr std::uint32_t kBusy = 187;            // RET_HSM_BUSY
}  // namespace status

}  // namespace quillon::simulator
