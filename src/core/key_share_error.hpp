#pragma once
// Error of sharing a key with another crypto user, or unsharing it.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/key_search_errors.hpp"
#include "core/quorum_errors.hpp"
#include "core/role.hpp"

#include <string>
#include <tuple>

// The error types, from their table.
#include "core/key_share_error.gen.hpp"
