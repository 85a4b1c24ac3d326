// The compiled bodies of the error types declared in dispatcher_strategy_error.hpp.

#include "wire/dispatcher_strategy_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::wire::DispatcherStrategyError>;
