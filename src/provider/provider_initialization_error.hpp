#pragma once
// `TavrinProviderInitializationError`: why a cluster's provider connection
// could not be started, from reading its settings to filling its pool.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "wire/commands/error_cases.hpp"

#include <string>
#include <tuple>

// The error types, from their table.
#include "provider/provider_initialization_error.gen.hpp"
