// The compiled bodies of the error types declared in cluster_message_receiver.hpp.

#include "provider/cluster_message_receiver.hpp"

#include "error/variant_error_bodies.hpp"
#include "provider/cluster_message_receiver.gen.inc"
