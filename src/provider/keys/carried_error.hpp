#pragma once
// The error of a key step that only passes on what failed under it: the
// request builder's, the connection's or the HSM's error, with that error's
// text and answers. One shape for every such step; the name tells them apart
// in debug forms.

#include "core/error_cases.hpp"

namespace quillon::provider {

template <core::CaseName Name>
struct CarriedErrorCases {
  using Inner = core::BoxedCase<Name>;
  using List = core::CaseList<Inner>;
};

template <core::CaseName Name>
class CarriedError : public core::CaseError<CarriedError<Name>, CarriedErrorCases<Name>> {
 public:
  using core::CaseError<CarriedError<Name>, CarriedErrorCases<Name>>::CaseError;

  // Carries `error`, whatever its type.
  template <class E>
  static CarriedError of(E error) {
    return CarriedError(typename CarriedErrorCases<Name>::Inner{core::box_error(std::move(error))});
  }
};

}  // namespace quillon::provider
