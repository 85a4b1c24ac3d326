#pragma once
// Reads a fixed set of attributes of one key through a session, insisting on
// exactly one answer per attribute asked for: the caller gets all of them or
// an error, never part of an answer.

#include "core/attribute.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/get_attribute_error.hpp"
#include "core/key.hpp"
#include "core/session/async.hpp"
#include "core/session/attribute_builder.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace quillon::core {

// A wrapping case whose source is the carried error's source, not the carried
// error itself.
template <CaseName Name, class E>
struct SourceForwardingCase : WrapCase<Name, E> {
  const QuillonInnerError* source() const { return this->error.source(); }
};

}  // namespace quillon::core

// The error types, from their table.
#include "core/session/get_attributes.gen.hpp"

namespace quillon::core {

// The attributes as the HSM returned them, in the order the builder delivers
// them; each requested attribute names by its kind the value to read.
Async<std::expected<std::vector<Attribute>, GetAttributesError>> get_attributes(
    std::shared_ptr<CreateGetAttributesBuilder> session, const Key& key, std::vector<Attribute> attributes);

template <std::size_t N>
Async<std::expected<std::array<Attribute, N>, GetAttributesError>> get_attributes(
    std::shared_ptr<CreateGetAttributesBuilder> session, const Key& key, std::array<Attribute, N> attributes) {
  std::vector<Attribute> request(std::make_move_iterator(attributes.begin()),
                                 std::make_move_iterator(attributes.end()));
  auto read = co_await get_attributes(std::move(session), key, std::move(request));
  if (!read) co_return std::unexpected(std::move(read).error());
  if (read->size() != N) {
    co_return std::unexpected(GetAttributesError(GetAttributesErrorCases::UnexpectedNumberOfResponse{N, read->size()}));
  }
  co_return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Attribute, N>{std::move((*read)[I])...};
  }
  (std::make_index_sequence<N>());
}

}  // namespace quillon::core
