/*
 * Chooses the text of the partition table, parses it, and puts the variable and path in front of
 * the message when a custom file fails. `PartitionTable::get` runs that load once per table
 * object.
 */
#include "sdk/endpoints/partition_table.hpp"

#include "log/log.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"

namespace quillon::sdk::endpoints {

PartitionLoad load_partitions(std::string_view log_target, const config::Env& env, const config::Fs& fs) {
  auto parse = [](std::string_view text, std::string_view context) -> PartitionLoad {
    auto table = deser::deserialize_partitions(text);
    if (!table)
      return std::unexpected(PartitionLoadError(fmt::format("{}valid JSON: {}", context, debug_string(table.error()))));
    return std::move(*table);
  };
  auto path = env.get(kCustomPartitionVariable);
  if (!path) {
    log::debug(log_target, "loading default partitions");
    return parse(builtin_partitions_json(), "");
  }
  log::debug(log_target, "loading custom partitions located at {}", *path);
  const std::string context = fmt::format("{} ({}): ", *path, kCustomPartitionVariable);
  // An empty path becomes a not-found error before any file access, so it fails instead of
  // choosing the built-in text.
  auto text = path->empty() ? std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory))
                            : fs.read_to_end(*path);
  if (!text) {
    return std::unexpected(PartitionLoadError(
        fmt::format("{}should be able to read a custom partition JSON: {}", context, text.error().message())));
  }
  return parse(*text, context);
}

const PartitionLoad& PartitionTable::get(const config::Env& env, const config::Fs& fs) {
  // A failed load is stored like a good one: later calls return the same error and ignore their
  // `env` and `fs`.
  std::call_once(once_, [&] { table_ = load_partitions(log_target_, env, fs); });
  return *table_;
}

}  // namespace quillon::sdk::endpoints
