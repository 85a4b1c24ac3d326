// clang-format off
// Generated from src/link/request_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by request_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::link {
class ClientDataError;
}  // namespace quillon::link

namespace quillon::link {

struct RequestErrorCases {
  struct SendFailure {
#line 5 "src/link/request_error.def"
    std::string reason;
#line 24 "src/link/request_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"SendFailure", "Failed to send request to the Server. Error: {}", true, true};
    auto fields() const { return std::tie(reason); }
  };
#line 6 "src/link/request_error.def"
  using ReceiveFailure = request_error_cases::ReceiveFailure;
  using RequestTimeout = request_error_cases::RequestTimeout;
#line 31 "src/link/request_error.gen.hpp"
  struct Disconnected {
#line 8 "src/link/request_error.def"
    std::string reason;
#line 35 "src/link/request_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"Disconnected", "Server is disconnected. Error: {}", true, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<SendFailure, ReceiveFailure, RequestTimeout, Disconnected>;
};

}  // namespace quillon::link
#line 10 "src/link/request_error.def"
extern template struct quillon::core::ErrorBodies<quillon::link::RequestError>;
#line 45 "src/link/request_error.gen.hpp"

namespace quillon::link {

struct ClientDataErrorCases {
#line 13 "src/link/request_error.def"
  using Provider = core::WrapCase<"Provider", core::CommonProviderError>;
  using Device = client_data_error_cases::Device;
#line 53 "src/link/request_error.gen.hpp"
  using List = ::quillon::core::CaseList<Provider, Device>;
};

#line 16 "src/link/request_error.def"
class ClientDataError : public ::quillon::core::CaseError<ClientDataError, ClientDataErrorCases> {
#line 59 "src/link/request_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ClientDataError, ClientDataErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link
extern template struct quillon::core::ErrorBodies<quillon::link::ClientDataError>;

