#pragma once
// The request library is written in wire's vocabulary (byte spans and byte
// order, the encoders and their records, the return codes), and its entries
// call the encoders by their plain names. Its namespace therefore sees wire's
// names unqualified; a name of its own comes first (it hides a wire name of
// the same spelling, whose overloads argument-dependent lookup still finds).
// Every header of the library includes this one.

namespace quillon::wire {}

namespace quillon::request_lib {
using namespace quillon::wire;
}  // namespace quillon::request_lib
