#pragma once
// Errors of reading a key's reference file and of closing a session.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

// The error types, from their table.
#include "core/session_object_errors.gen.hpp"
