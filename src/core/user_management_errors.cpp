// The compiled bodies of the error types declared in user_management_errors.hpp.

#include "core/user_management_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::CreateUserError>;
template struct quillon::core::ErrorBodies<quillon::core::ModifyUserError>;
template struct quillon::core::ErrorBodies<quillon::core::DeleteUserError>;
template struct quillon::core::ErrorBodies<quillon::core::ListUsersError>;
template struct quillon::core::ErrorBodies<quillon::core::ActivateClusterError>;
template struct quillon::core::ErrorBodies<quillon::core::InsertMaskedUserError>;
