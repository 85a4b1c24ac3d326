// The compiled bodies of the error types declared in cluster_message_receiver.hpp.

#include "provider/cluster_message_receiver.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::provider::GetConnectionPoolError>;
template struct quillon::core::ErrorBodies<quillon::provider::HandleClusterInfoMessageError>;
template struct quillon::core::ErrorBodies<quillon::provider::GetPersistentKeyMitigationTrackerError>;
