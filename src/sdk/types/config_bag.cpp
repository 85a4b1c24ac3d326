/*
 * Freezes layers onto a bag's stack, walks them, copies cloneable layers and prints the contents.
 * Pushing appends to the tail and BagIter reads it from the back, which is what puts newer layers
 * first.
 */
#include "sdk/types/config_bag.hpp"

namespace quillon::sdk {

// The exchange hands out the head once. With three frozen layers the indexes are then 2, 1, 0; a
// null tail starts with remaining_ at 0, so it is not dereferenced.
const Layer* BagIter::next() noexcept {
  if (head_ != nullptr) return std::exchange(head_, nullptr);
  if (remaining_ == 0) return nullptr;
  return (*tail_)[--remaining_].get();
}

std::shared_ptr<const Layer> Layer::freeze() && {
  return std::make_shared<const Layer>(std::move(*this));
}

void Layer::debug(Formatter& f) const {
  struct Items {
    const std::unordered_map<TypeId, TypeErasedBox, TypeIdHash>& items;
    void debug(Formatter& f) const {
      auto list = f.debug_list();
      // The map has no fixed order, so neither does this output.
      for (const auto& [key, box] : items) list.entry(box);
      list.finish();
    }
  };
  f.debug_struct("Layer").field("name", name_.view()).field("items", Items{items_}).finish();
}

CloneableLayer CloneableLayer::clone() const {
  CloneableLayer copy(layer_.name_.is_borrowed() ? CowStr(layer_.name_.view()) : CowStr(std::string(layer_.name())));
  for (const auto& [key, box] : layer_.items_) {
    if (auto cloned = box.try_clone()) copy.layer_.items_.emplace(key, std::move(*cloned));
  }
  // An item whose box yields no clone is left out above, and the size difference turns that loss
  // into a fault.
  if (copy.layer_.items_.size() < layer_.items_.size()) internal_fault("only cloneable types can be inserted");
  return copy;
}

ConfigBag& ConfigBag::push_layer(Layer layer) {
  tail_.push_back(std::move(layer).freeze());
  return *this;
}

ConfigBag& ConfigBag::push_shared_layer(FrozenLayer layer) {
  tail_.push_back(layer.shared());
  return *this;
}

void ConfigBag::debug(Formatter& f) const {
  struct Layers {
    const ConfigBag& bag;
    void debug(Formatter& f) const {
      auto list = f.debug_list();
      BagIter it = bag.layers();
      while (const Layer* layer = it.next()) list.entry(*layer);
      list.finish();
    }
  };
  f.debug_struct("ConfigBag").field("layers", Layers{*this}).finish();
}

}  // namespace quillon::sdk
