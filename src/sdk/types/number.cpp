#include "sdk/types/number.hpp"

namespace quillon::sdk {

double Number::to_f64() const noexcept {
  switch (kind()) {
    case Kind::PosInt: return static_cast<double>(as_pos_int());
    case Kind::NegInt: return static_cast<double>(as_neg_int());
    case Kind::Float: break;
  }
  return as_float();
}

void Number::debug(Formatter& f) const {
  switch (kind()) {
    case Kind::PosInt: f.debug_tuple("PosInt").field(as_pos_int()).finish(); return;
    case Kind::NegInt: f.debug_tuple("NegInt").field(as_neg_int()).finish(); return;
    case Kind::Float: f.debug_tuple("Float").field(as_float()).finish(); return;
  }
}

}  // namespace quillon::sdk
