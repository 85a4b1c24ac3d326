#pragma once
// Errors of reading a key's reference file and of closing a session.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

// The error types, from their table.
#define QUILLON_ERROR_TABLE "core/session_object_errors.def"
#include "error/error_table_declare.inc"
