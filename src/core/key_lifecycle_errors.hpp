#pragma once
// Errors of making a key persistent and of deleting an object.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <string>
#include <tuple>

// The error types, from their table.
#include "core/key_lifecycle_errors.gen.hpp"
