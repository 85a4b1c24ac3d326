#pragma once
// The common shape of attribute-collecting builders, and the reading of a
// key's attributes through one.

#include "core/add_attribute.hpp"
#include "core/get_attribute_error.hpp"
#include "core/key.hpp"
#include "core/session/async.hpp"

#include <memory>
#include <vector>

namespace quillon::core {

class AttributeBuilder : public AddAttribute, public AddSubTemplate {};

// Reads attributes of one key: each added attribute names, by its kind, a
// value to read. `fetch` consumes the builder.
class GetAttributesBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<std::vector<GetAttributeResult>, GetObjectAttributesError> fetch() && = 0;
};

class CreateGetAttributesBuilder {
 public:
  virtual ~CreateGetAttributesBuilder() = default;
  // A key the session's provider does not own yields `InvalidObject`.
  virtual std::expected<std::unique_ptr<GetAttributesBuilder>, CreateGetAttributesBuilderError>
  build_get_attribute_collection_builder(const Key& key) = 0;
};

}  // namespace quillon::core
