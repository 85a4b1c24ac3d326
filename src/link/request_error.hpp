#pragma once
// The error of one request on a link (`RequestError`), made from the
// dispatcher's failure, and the error of the cluster's client-data query
// (`ClientDataError`).

#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "link/dispatcher_error.hpp"

#include <string>
#include <tuple>

namespace quillon::link {

// Cases written by hand (their text or answers are computed).
namespace request_error_cases {
// Answers as the carried error does and names it as its source.
struct ReceiveFailure {
  core::BoxedError error;
  static constexpr core::ErrorCase row{"ReceiveFailure", "Failed to receive response. Error: {}"};
  auto fields() const { return std::tie(error); }
  bool cause() const;
  bool retry() const;
  const core::QuillonInnerError* source() const { return error.get(); }
};
// Answers as the carried error does; names no source.
struct RequestTimeout {
  core::BoxedError error;
  static constexpr core::ErrorCase row{"RequestTimeout", "Timeout trying to handle the request. Error: {}"};
  auto fields() const { return std::tie(error); }
  bool cause() const;
  bool retry() const;
};
}  // namespace request_error_cases

// Cases written by hand (their text or answers are computed).
namespace client_data_error_cases {
struct Device {
  using Payload = core::CommonDeviceError;
  core::CommonDeviceError error;
  static constexpr core::ErrorCase row{"Device", ""};
  auto fields() const { return std::tie(error); }
  std::string text() const { return error.to_string(); }
  bool cause() const { return true; }
  bool retry() const { return error == core::CommonDeviceError::Throttled; }
};
}  // namespace client_data_error_cases

// Declared below the table, with members of their own.
class RequestError;

}  // namespace quillon::link

// The error types, from their table.
#include "link/request_error.gen.hpp"

namespace quillon::link {

class RequestError : public core::CaseError<RequestError, RequestErrorCases> {
 public:
  using CaseError::CaseError;

  // What the caller of an exchange sees of a dispatcher failure.
  static RequestError from(DispatcherError error);
};

}  // namespace quillon::link
