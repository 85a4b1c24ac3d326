// Arbitrary bytes as a reply of the extension channel: one JSON document
// read by the strict pull reader and decoded into a response. Nothing may
// crash, read out of bounds or leak.

#include "provider/ext_json.hpp"
#include "provider/ext_model.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::provider::ext;
  auto response = decode_response(std::span<const std::uint8_t>(data, size));
  if (!response) (void)response.error().to_string();
  return 0;
}
