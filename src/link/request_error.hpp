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

struct RequestErrorCases {
  struct SendFailure {
    std::string reason;
    static constexpr core::ErrorCase row{"SendFailure", "Failed to send request to the Server. Error: {}", true, true};
    auto fields() const { return std::tie(reason); }
  };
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
  struct Disconnected {
    std::string reason;
    static constexpr core::ErrorCase row{"Disconnected", "Server is disconnected. Error: {}", true, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = core::CaseList<SendFailure, ReceiveFailure, RequestTimeout, Disconnected>;
};

class RequestError : public core::CaseError<RequestError, RequestErrorCases> {
 public:
  using CaseError::CaseError;

  // What the caller of an exchange sees of a dispatcher failure.
  static RequestError from(DispatcherError error);
};

struct ClientDataErrorCases {
  using Provider = core::WrapCase<"Provider", core::CommonProviderError>;
  struct Device {
    using Payload = core::CommonDeviceError;
    core::CommonDeviceError error;
    static constexpr core::ErrorCase row{"Device", ""};
    auto fields() const { return std::tie(error); }
    std::string text() const { return error.to_string(); }
    bool cause() const { return true; }
    bool retry() const { return error == core::CommonDeviceError::Throttled; }
  };
  using List = core::CaseList<Provider, Device>;
};

class ClientDataError : public core::CaseError<ClientDataError, ClientDataErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::link

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::link::RequestError>;
extern template struct quillon::core::ErrorBodies<quillon::link::ClientDataError>;
