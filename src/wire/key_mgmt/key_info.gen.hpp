// clang-format off
// Generated from src/wire/key_mgmt/key_info.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_info.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::key_info {
class RequestError;
}  // namespace quillon::wire::key_info
namespace quillon::wire::export_public_key {
class ExportPublicKeyRequestError;
class ExportPublicKeyResponseError;
}  // namespace quillon::wire::export_public_key

// Written by hand in the header; their bodies are compiled from this table.
#line 5 "src/wire/key_mgmt/key_info.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::key_info::KeyInfoConversionError>;
#line 23 "src/wire/key_mgmt/key_info.gen.hpp"

namespace quillon::wire::key_info {

struct RequestErrorCases {
#line 8 "src/wire/key_mgmt/key_info.def"
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create key ObjectInfo request. Error: {}">;
#line 30 "src/wire/key_mgmt/key_info.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 10 "src/wire/key_mgmt/key_info.def"
class RequestError : public ::quillon::core::CaseError<RequestError, RequestErrorCases> {
#line 36 "src/wire/key_mgmt/key_info.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::key_info
extern template struct quillon::core::ErrorBodies<quillon::wire::key_info::RequestError>;

namespace quillon::wire::export_public_key {

struct ExportPublicKeyRequestErrorCases {
#line 13 "src/wire/key_mgmt/key_info.def"
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create ExportPublicKey request. Error: {}">;
  using InvalidBufferLength = key_mgmt::Message<"InvalidBufferLength">;
#line 51 "src/wire/key_mgmt/key_info.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, InvalidBufferLength>;
};

#line 16 "src/wire/key_mgmt/key_info.def"
class ExportPublicKeyRequestError : public ::quillon::core::CaseError<ExportPublicKeyRequestError, ExportPublicKeyRequestErrorCases> {
#line 57 "src/wire/key_mgmt/key_info.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ExportPublicKeyRequestError, ExportPublicKeyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::export_public_key
extern template struct quillon::core::ErrorBodies<quillon::wire::export_public_key::ExportPublicKeyRequestError>;

namespace quillon::wire::export_public_key {

#line 18 "src/wire/key_mgmt/key_info.def"
class ExportPublicKeyResponseError : public ::quillon::core::CaseError<ExportPublicKeyResponseError, ExportPublicKeyResponseErrorCases> {
#line 70 "src/wire/key_mgmt/key_info.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ExportPublicKeyResponseError, ExportPublicKeyResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::export_public_key
extern template struct quillon::core::ErrorBodies<quillon::wire::export_public_key::ExportPublicKeyResponseError>;

