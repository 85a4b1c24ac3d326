// clang-format off
// Generated from src/link/connection_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by connection_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::link {
class ClientCaCertError;
class ConnectionError;
}  // namespace quillon::link

namespace quillon::link {

struct ClientCaCertErrorCases {
  struct TempDirCreate {
#line 5 "src/link/connection_error.def"
    std::string reason;
#line 25 "src/link/connection_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TempDirCreate", "Failed to create temp directory to hold the certificates. {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct TempFileCreate {
#line 6 "src/link/connection_error.def"
    std::string reason;
#line 32 "src/link/connection_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TempFileCreate", "Failed to create temp certificate file. {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct WriteToTempFile {
#line 7 "src/link/connection_error.def"
    std::string reason;
#line 39 "src/link/connection_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"WriteToTempFile", "Failed to write string to temp certificate file. {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<TempDirCreate, TempFileCreate, WriteToTempFile>;
};

#line 9 "src/link/connection_error.def"
class ClientCaCertError : public ::quillon::core::CaseError<ClientCaCertError, ClientCaCertErrorCases> {
#line 48 "src/link/connection_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ClientCaCertError, ClientCaCertErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link
extern template struct quillon::core::ErrorBodies<quillon::link::ClientCaCertError>;

namespace quillon::link {

struct ConnectionErrorCases {
  struct ClientCaCertProcessing {
#line 12 "src/link/connection_error.def"
    ClientCaCertError error;
#line 63 "src/link/connection_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ClientCaCertProcessing", "{}.", true, true};
    auto fields() const { return std::tie(error); }
  };
#line 13 "src/link/connection_error.def"
  using TcpServerConnection = connection_error_cases::TcpServerConnection;
  using TlsServerConnection = connection_error_cases::TlsServerConnection;
  using InvalidClientCert = connection_error_cases::InvalidClientCert;
#line 71 "src/link/connection_error.gen.hpp"
  struct InvalidCACertificate {
    static constexpr ::quillon::core::ErrorCase row{"InvalidCACertificate", "Invalid CA Certificate provided for server connection.", false, false};
  };
  struct InvalidNetworkMapping {
    static constexpr ::quillon::core::ErrorCase row{"InvalidNetworkMapping", "Invalid network mapping configuration provided.", false, false};
  };
#line 18 "src/link/connection_error.def"
  using ClientSSLInitialization = connection_error_cases::ClientSSLInitialization;
  using ConnectionTimeout = connection_error_cases::ConnectionTimeout;
#line 81 "src/link/connection_error.gen.hpp"
  using List = ::quillon::core::CaseList<ClientCaCertProcessing, TcpServerConnection, TlsServerConnection, InvalidClientCert, InvalidCACertificate, InvalidNetworkMapping, ClientSSLInitialization, ConnectionTimeout>;
};

#line 21 "src/link/connection_error.def"
class ConnectionError : public ::quillon::core::CaseError<ConnectionError, ConnectionErrorCases> {
#line 87 "src/link/connection_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ConnectionError, ConnectionErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link
extern template struct quillon::core::ErrorBodies<quillon::link::ConnectionError>;

