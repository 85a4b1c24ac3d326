#pragma once
// Loading a client library's partition table: the file that
// FORGEL_CLIENT_SDK_CUSTOM_PARTITION names, else the built-in text. Each
// client library keeps one `PartitionTable`, loaded once when its first
// client is built and read-only afterwards. A custom file that cannot be
// read or parsed is an error for the client's builder to report; there is
// no fallback to the built-in table.

#include "sdk/config/env.hpp"
#include "sdk/endpoints/partition.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::endpoints {

inline constexpr std::string_view kCustomPartitionVariable = "FORGEL_CLIENT_SDK_CUSTOM_PARTITION";

class PartitionLoadError final : public Error {
 public:
  explicit PartitionLoadError(std::string text) : text_(std::move(text)) {}
  std::string_view text() const noexcept { return text_; }
  void display(Formatter& f) const override { f.write(text_); }
  void debug(Formatter& f) const override { f.debug_tuple("PartitionLoadError").field(text_).finish(); }

 private:
  std::string text_;
};

using PartitionLoad = std::expected<PartitionResolver, PartitionLoadError>;

// One load, logged under `log_target` (the client library's endpoint module).
PartitionLoad load_partitions(std::string_view log_target, const config::Env& env, const config::Fs& fs);

class PartitionTable {
 public:
  explicit constexpr PartitionTable(std::string_view log_target) : log_target_(log_target) {}
  // The first call loads; concurrent first callers wait; later calls read.
  const PartitionLoad& get(const config::Env& env = config::Env::real(), const config::Fs& fs = config::Fs::real());

 private:
  std::string_view log_target_;
  std::once_flag once_;
  std::optional<PartitionLoad> table_;
};

}  // namespace quillon::sdk::endpoints
