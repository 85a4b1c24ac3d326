// The compiled bodies of the error types declared in quorum_errors.hpp.

#include "core/quorum_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::ApproveQuorumTokenError>;
template struct quillon::core::ErrorBodies<quillon::core::GenerateTokenError>;
template struct quillon::core::ErrorBodies<quillon::core::DeleteTokensError>;
template struct quillon::core::ErrorBodies<quillon::core::ListTokensError>;
template struct quillon::core::ErrorBodies<quillon::core::SetTokenTimeoutError>;
template struct quillon::core::ErrorBodies<quillon::core::ListTokenTimeoutsError>;
template struct quillon::core::ErrorBodies<quillon::core::ListQuorumValuesError>;
template struct quillon::core::ErrorBodies<quillon::core::SetQuorumValueError>;
