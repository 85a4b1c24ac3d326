#pragma once
// How an item type is kept in a configuration layer. An item type names its
// mode with a member alias, `using Storer = StoreReplace<Item>;` and so on:
//
//   replace  the newest value wins; stored as `Value<Item>`
//   append   the items of all layers, newest first; stored as
//            `Value<std::vector<Item>>`
//   merge    a read of its own over the entries of another item's stored
//            form; `M::merge_iter` combines them
//
// The stored form's type identity is the key of the item in a layer.

#include <vector>

namespace quillon::sdk {

template <class T>
class Value;

template <class T>
struct StoreReplace {
  using Item = T;
  using StoredType = Value<T>;
};

template <class T>
struct StoreAppend {
  using Item = T;
  using StoredType = Value<std::vector<T>>;
};

template <class M>
struct StoreMerge {
  using Merger = M;
  using StoredType = typename M::StoredType;
};

}  // namespace quillon::sdk
