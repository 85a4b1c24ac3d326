// Arbitrary bytes as an XML response body: the document, the scoped element
// walk with its draining, data reads and reference decoding.

#include "sdk/codec/xml/decode.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using quillon::sdk::xml::ScopedDecoder;

void walk(ScopedDecoder& scope, int depth) {
  while (auto child = scope.next_tag()) {
    for (const auto& attr : child->start_el().attributes) (void)attr.value.view();
    if (depth < 64 && (child->start_el().depth & 1) == 0) {
      walk(*child, depth + 1);
    } else {
      (void)quillon::sdk::xml::decode::try_data(*child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::sdk;
  using namespace quillon::sdk::xml;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)unescape(input);
  auto document = decode::Document::try_from(input);
  if (!document) return 0;
  {
    auto root = document->root_element();
    if (root) walk(*root, 0);
  }
  // Whatever the walk left: every later step is an element start or the end.
  while (auto start = document->next_start_element()) (void)start->name.local;
  return 0;
}
