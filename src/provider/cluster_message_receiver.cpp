// The compiled bodies of the error types declared in cluster_message_receiver.hpp.

#include "provider/cluster_message_receiver.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "provider/cluster_message_receiver.def"
#include "error/error_table_bodies.inc"
