/*
 * Asks one session builder for a set of attributes and turns its answers into either a full list
 * or a single error. Each request is added to the builder, `fetch` consumes it, and the answers
 * are then checked for count and for individual failures. Failures from building the request and
 * from single answers are boxed as provider errors.
 */
#include "core/session/get_attributes.hpp"

#include "error/variant_error_bodies.hpp"

namespace quillon::core {

namespace {

GetAttributesError provider_internal(BoxedError inner) {
  return GetAttributesError(CommonProviderError(std::move(inner)));
}

}  // namespace

Async<std::expected<std::vector<Attribute>, GetAttributesError>> get_attributes(
    std::shared_ptr<CreateGetAttributesBuilder> session, const Key& key, std::vector<Attribute> attributes) {
  // The session reference lives in this frame until the read is over.
  auto builder = session->build_get_attribute_collection_builder(key);
  if (!builder) co_return std::unexpected(provider_internal(box_error(std::move(builder).error())));

  for (const Attribute& attribute : attributes) {
    auto added = (*builder)->add_attribute(attribute);
    if (!added) co_return std::unexpected(provider_internal(box_error(std::move(added).error())));
  }

  std::unique_ptr<GetAttributesBuilder> owned = std::move(*builder);
  auto read = co_await std::move(*owned).fetch();
  // The builder has to outlive the suspended `fetch`; once the answers are in `read`, it is
  // released before they are examined.
  owned.reset();
  if (!read) co_return std::unexpected(GetAttributesError(std::move(read).error()));

  const std::size_t expected = attributes.size();
  // Asking for 3 and receiving 2 reports expected 3, received 2.
  if (read->size() != expected) {
    co_return std::unexpected(
        GetAttributesError(GetAttributesErrorCases::UnexpectedNumberOfResponse{expected, read->size()}));
  }
  std::vector<Attribute> collected;
  collected.reserve(expected);
  for (auto& entry : *read) {
    // The first failed entry ends the call, dropping values already collected.
    if (auto* failed = std::get_if<GetAttributeErrorResponse>(&entry)) {
      co_return std::unexpected(provider_internal(box_error(std::move(failed->error))));
    }
    collected.push_back(std::move(std::get<GetAttributeResponse>(entry).attribute));
  }
  co_return collected;
}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/session/get_attributes.gen.inc"
