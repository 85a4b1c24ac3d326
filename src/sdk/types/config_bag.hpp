#pragma once
// The layered, type-keyed settings store of the web-service client. Each
// kind of setting or per-operation state is an item type of its own, and the
// type is the key. A `Layer` maps item types to type-erased stored values; a
// `FrozenLayer` is a layer shared read-only by reference count; a
// `ConfigBag` is one operation's mutable head layer ("interceptor_state")
// over a stack of frozen layers. Reads look at the head first, then at the
// frozen layers from the newest pushed to the first, and combine what they
// find by the item type's storage mode (store_mode.hpp). Any layer can mark
// an item explicitly unset, which hides what older layers hold.
//
// References a read returns point into the layers and stay valid while the
// bag (or the layer read alone) is neither changed nor dropped.

#include "sdk/types/cow_str.hpp"
#include "sdk/types/debug.hpp"
#include "sdk/types/fault.hpp"
#include "sdk/types/store_mode.hpp"
#include "sdk/types/type_erased.hpp"
#include "sdk/types/type_id.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillon::sdk {

// The stored form of replace and append items: set, or explicitly unset with
// the item type's full name.
template <class T>
class Value {
 public:
  static Value set(T value) { return Value(std::move(value), {}); }
  static Value explicitly_unset(std::string_view type_name) { return Value(std::nullopt, type_name); }

  bool is_set() const noexcept { return value_.has_value(); }
  const T* get() const noexcept { return value_ ? &*value_ : nullptr; }
  T* get_mut() noexcept { return value_ ? &*value_ : nullptr; }
  std::string_view unset_name() const noexcept { return unset_name_; }

  void debug(Formatter& f) const {
    if (value_) {
      f.debug_tuple("Set").field(*value_).finish();
    } else {
      f.debug_tuple("ExplicitlyUnset").field(unset_name_).finish();
    }
  }

 private:
  Value(std::optional<T> value, std::string_view name) : value_(std::move(value)), unset_name_(name) {}
  std::optional<T> value_;
  std::string_view unset_name_;
};

template <class T>
concept Storable = requires {
  typename T::Storer;
};
template <class T>
concept ReplaceItem = Storable<T> && std::same_as<typename T::Storer, StoreReplace<T>>;
template <class T>
concept AppendItem = Storable<T> && std::same_as<typename T::Storer, StoreAppend<T>>;
// An item type that names itself, for its explicitly unset form.
template <class T>
concept NamedItem = requires {
  { T::type_name } -> std::convertible_to<std::string_view>;
};

class Layer;
class ConfigBag;

// The walk over a bag's layers: the head first, then the frozen layers from
// the newest pushed to the first.
class BagIter {
 public:
  BagIter(const Layer* head, const std::vector<std::shared_ptr<const Layer>>* tail) noexcept
      : head_(head), tail_(tail), remaining_(tail != nullptr ? tail->size() : 0) {}
  const Layer* next() noexcept;

 private:
  const Layer* head_;
  const std::vector<std::shared_ptr<const Layer>>* tail_;
  std::size_t remaining_;
};

// The entries of one stored form, newest layer first.
template <class V>
class ItemIter {
 public:
  explicit ItemIter(BagIter layers) noexcept : layers_(layers) {}
  const V* next();

 private:
  BagIter layers_;
};

class Layer {
 public:
  // Static text is borrowed and must outlive the layer.
  explicit Layer(CowStr name) : name_(std::move(name)) {}

  std::string_view name() const noexcept { return name_.view(); }
  bool empty() const noexcept { return items_.empty(); }

  // Inserts a stored value (boxed without clone support) under its own type,
  // replacing and releasing an earlier entry of that type.
  template <class V>
  Layer& put_directly(V stored) {
    items_.insert_or_assign(type_id_of<V>(), TypeErasedBox::make<V>(std::move(stored)));
    return *this;
  }
  template <ReplaceItem T>
  Layer& store_put(T item) {
    return put_directly(Value<T>::set(std::move(item)));
  }
  template <NamedItem T>
  requires ReplaceItem<T> Layer& unset() { return put_directly(Value<T>::explicitly_unset(T::type_name)); }
  // Adds the item to this layer's list; an explicitly unset entry becomes a
  // list of this item alone.
  template <AppendItem T>
  Layer& store_append(T item);

  // The read of this layer alone, by the item type's storage mode.
  template <Storable T>
  auto load() const;

  // The entry of a stored form, if this layer holds one.
  template <class V>
  const V* get_stored() const;

  std::shared_ptr<const Layer> freeze() &&;
  void debug(Formatter& f) const;

 private:
  friend class CloneableLayer;
  CowStr name_;
  std::unordered_map<TypeId, TypeErasedBox, TypeIdHash> items_;
};

// A layer shared read-only between clients, operations and threads.
class FrozenLayer {
 public:
  explicit FrozenLayer(std::shared_ptr<const Layer> layer) : layer_(std::move(layer)) {}
  FrozenLayer(Layer layer) : layer_(std::move(layer).freeze()) {}
  const Layer& layer() const noexcept { return *layer_; }
  const std::shared_ptr<const Layer>& shared() const noexcept { return layer_; }
  void debug(Formatter& f) const { f.debug_tuple("FrozenLayer").field(*layer_).finish(); }

 private:
  std::shared_ptr<const Layer> layer_;
};

// A layer whose every item can be copied: the settings of a service client's
// configuration builder.
class CloneableLayer {
 public:
  explicit CloneableLayer(CowStr name) : layer_(std::move(name)) {}

  template <ReplaceItem T>
  requires std::copy_constructible<T> CloneableLayer& store_put(T item) {
    put_cloneable(Value<T>::set(std::move(item)));
    return *this;
  }
  // Set with the item, or explicitly unset with the type's name.
  template <NamedItem T>
  requires ReplaceItem<T> && std::copy_constructible<T> CloneableLayer& store_or_unset(std::optional<T> item) {
    put_cloneable(item ? Value<T>::set(std::move(*item)) : Value<T>::explicitly_unset(T::type_name));
    return *this;
  }

  template <Storable T>
  auto load() const {
    return layer_.load<T>();
  }

  // An independent copy: every item copied, the name shared when static.
  CloneableLayer clone() const;
  FrozenLayer freeze() && { return FrozenLayer(std::move(layer_).freeze()); }
  void debug(Formatter& f) const { f.debug_tuple("CloneableLayer").field(layer_).finish(); }

 private:
  template <class V>
  void put_cloneable(V stored) {
    layer_.items_.insert_or_assign(type_id_of<V>(), TypeErasedBox::make_with_clone<V>(std::move(stored)));
  }
  Layer layer_;
};

// The items of an append item over a walk, newest layer first and, within a
// layer, the last appended first. Ends at an explicitly unset entry.
template <class T>
class AppendItems {
 public:
  explicit AppendItems(BagIter layers) : entries_(layers) {}
  const T* next();

  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(AppendItems* items) : items_(items), current_(items->next()) {}
    const T& operator*() const { return *current_; }
    iterator& operator++() {
      current_ = items_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return current_ == nullptr; }

   private:
    AppendItems* items_ = nullptr;
    const T* current_ = nullptr;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  ItemIter<Value<std::vector<T>>> entries_;
  const std::vector<T>* list_ = nullptr;
  std::size_t left_ = 0;
  bool done_ = false;
};

class ConfigBag {
 public:
  ConfigBag() : head_(CowStr("interceptor_state")) {}

  // The head, where an operation keeps its own state.
  Layer& interceptor_state() noexcept { return head_; }
  const Layer& interceptor_state() const noexcept { return head_; }

  // Freezes the layer and puts it above every layer pushed before.
  ConfigBag& push_layer(Layer layer);
  // Takes over the caller's reference; nothing is copied.
  ConfigBag& push_shared_layer(FrozenLayer layer);

  // The read the item type's storage mode defines: a pointer to the item (or
  // null) for replace items, `AppendItems` for append items, the merged value
  // for merge items.
  template <Storable T>
  auto load() const {
    return sourced_get<typename T::Storer>();
  }
  template <class Storer>
  auto sourced_get() const;

  BagIter layers() const noexcept { return BagIter(&head_, &tail_); }
  void debug(Formatter& f) const;

 private:
  std::vector<std::shared_ptr<const Layer>> tail_;
  Layer head_;
};

// ---------------------------------------------------------------------------

namespace detail {

template <class Storer>
struct StoreRead;

template <class T>
struct StoreRead<StoreReplace<T>> {
  static const T* read(BagIter layers) {
    const Value<T>* entry = ItemIter<Value<T>>(layers).next();
    return entry != nullptr ? entry->get() : nullptr;
  }
};

template <class T>
struct StoreRead<StoreAppend<T>> {
  static AppendItems<T> read(BagIter layers) { return AppendItems<T>(layers); }
};

template <class M>
struct StoreRead<StoreMerge<M>> {
  static auto read(BagIter layers) { return M::merge_iter(ItemIter<typename M::StoredType>(layers)); }
};

}  // namespace detail

template <class V>
const V* ItemIter<V>::next() {
  while (const Layer* layer = layers_.next()) {
    if (layer->empty()) continue;
    if (const V* stored = layer->get_stored<V>()) return stored;
  }
  return nullptr;
}

template <class V>
const V* Layer::get_stored() const {
  auto it = items_.find(type_id_of<V>());
  if (it == items_.end()) return nullptr;
  const V* stored = it->second.template downcast_ref<V>();
  if (stored == nullptr) internal_fault("typechecked");
  return stored;
}

template <AppendItem T>
Layer& Layer::store_append(T item) {
  using V = Value<std::vector<T>>;
  auto [it, inserted] = items_.try_emplace(type_id_of<V>(), TypeErasedBox::make<V>(V::set({})));
  V* stored = it->second.template downcast_mut<V>();
  if (stored == nullptr) internal_fault("typechecked");
  if (!stored->is_set()) {
    std::vector<T> list;
    list.push_back(std::move(item));
    *stored = V::set(std::move(list));
  } else {
    stored->get_mut()->push_back(std::move(item));
  }
  return *this;
}

template <Storable T>
auto Layer::load() const {
  return detail::StoreRead<typename T::Storer>::read(BagIter(this, nullptr));
}

template <class Storer>
auto ConfigBag::sourced_get() const {
  return detail::StoreRead<Storer>::read(layers());
}

template <class T>
const T* AppendItems<T>::next() {
  while (!done_) {
    if (list_ != nullptr && left_ > 0) return &(*list_)[--left_];
    const Value<std::vector<T>>* entry = entries_.next();
    if (entry == nullptr || !entry->is_set()) {
      done_ = true;
      break;
    }
    list_ = entry->get();
    left_ = list_->size();
  }
  return nullptr;
}

}  // namespace quillon::sdk
