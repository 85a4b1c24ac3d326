#pragma once
// Case sets that several operation errors hold alike. A set names its cases
// (so callers reach them as `Error::Device`) and lists them in the order the
// error holds them; an error with more cases derives from a set and appends
// its own with `AppendCases`. An error whose cases stand in another order
// keeps its own list: the order is the error's.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

namespace quillon::core {

namespace detail {
template <class List, class... More>
struct append_cases;
template <class... Cs, class... More>
struct append_cases<CaseList<Cs...>, More...> {
  using type = CaseList<Cs..., More...>;
};
}  // namespace detail

// The list of `Set` with `More` after it.
template <class Set, class... More>
using AppendCases = typename detail::append_cases<typename Set::List, More...>::type;

// Setting up an operation on a key.
struct KeyOperationCases {
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using List = CaseList<Authentication, Device, KeyUsage, Provider, Session>;
};

// The same where the caller's data is judged too.
struct KeyDataOperationCases : KeyOperationCases {
  using Data = cases::Data;
  using List = CaseList<Authentication, Data, Device, KeyUsage, Provider, Session>;
};

// Setting up an operation on a key with a mechanism and its arguments.
struct MechanismOperationCases : KeyOperationCases {
  using ArgumentsBad = cases::ArgumentsBad;
  using Mechanism = cases::Mechanism;
  using List = CaseList<ArgumentsBad, Authentication, Device, KeyUsage, Mechanism, Provider, Session>;
};

// Data flowing through a keyed stream.
struct KeyDataStreamCases {
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Data = cases::Data;
  using Authentication = cases::Authentication;
  using KeyUsage = cases::KeyUsage;
  using List = CaseList<Device, Provider, Session, Data, Authentication, KeyUsage>;
};

// The same where the stream's arguments may be refused.
struct KeyStreamCases : KeyDataStreamCases {
  using ArgumentsBad = cases::ArgumentsBad;
  using List = CaseList<ArgumentsBad, Device, Provider, Session, Data, Authentication, KeyUsage>;
};

}  // namespace quillon::core
