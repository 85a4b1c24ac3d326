// The compiled bodies of the error types declared in random_generation_error.hpp.

#include "core/random_generation_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::generate_random::RandomGenerationError>;
