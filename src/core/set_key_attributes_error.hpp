#pragma once
// The failure of changing an attribute of a key. Every case wraps one error
// and shows exactly its text and answers.

#include "core/attribute_error.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/key_lifecycle_errors.hpp"
#include "core/quorum_errors.hpp"

// The error types, from their table.
#include "core/set_key_attributes_error.gen.hpp"
