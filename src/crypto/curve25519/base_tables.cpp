// The tables themselves; they are generated, see gen_tables.py.
#include "crypto/curve25519/tables.h"

// After the declarations, whose symbol names the definitions take.
#include "crypto/curve25519/base_tables.inc"
