#pragma once
// What `get_session_info` reports: the session's state in the numbering hosts
// know (0 read-only public, 1 read-only user, 2 read-write public, 3
// read-write user, 4 read-write officer), or why the session has none.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/role.hpp"

#include <cstdint>
#include <expected>
#include <tuple>

// The error types, from their table.
#include "core/session/session_info.gen.hpp"

namespace quillon::core {

struct SessionInfo {
  std::expected<std::uint8_t, SessionInfoError> state;
};

}  // namespace quillon::core
