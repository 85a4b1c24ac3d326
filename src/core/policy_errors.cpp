// The compiled bodies of the error types declared in policy_errors.hpp.

#include "core/policy_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::GetPolicyError>;
template struct quillon::core::ErrorBodies<quillon::core::SetPolicyError>;
