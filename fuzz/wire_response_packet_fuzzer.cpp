// Arbitrary bytes as one received reply packet: the fixed header with its
// weights and diagnostic text, the reply checks, the response sub-header and
// the length-value arrays. Nothing may crash or read out of bounds.

#include "discarding_log.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/packet_header.hpp"
#include "wire/response.hpp"
#include "wire/response_header.hpp"
#include "wire/text_forms.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillon::fuzz::discard_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::wire;
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto header = korv_msg_fixed::from_slice(bytes)) {
    (void)header->debug_string();
    (void)from_u32_to_firmware_error(header->status);
  }
  (void)HsmResponse::payload_len(bytes);
  (void)HsmResponse::deserializer(bytes);

  if (auto response = HsmResponse::from_slice(bytes)) {
    (void)response->debug_string();
    (void)verify_response_headers(*response, "fuzz");
    const auto payload = response->payload();
    quillon::support::ByteReader cursor(payload);
    if (auto sub_header = ResponseHeader::read(cursor)) {
      (void)verify_l3_header(*sub_header, "fuzz");
      (void)get_value_from_length_value_array(
          std::vector<std::uint8_t>(cursor.remaining_bytes().begin(), cursor.remaining_bytes().end()));
    }
    (void)get_length_from_length_value_array(payload);
    (void)get_value_from_length_value_array(std::vector<std::uint8_t>(payload.begin(), payload.end()));
  }

  (void)utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
