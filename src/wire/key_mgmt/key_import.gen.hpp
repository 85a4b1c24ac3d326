// clang-format off
// Generated from src/wire/key_mgmt/key_import.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_import.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::key_data_encryption {
class EncryptPlaintextKeyForImportRequestError;
class ProcessEncryptPlaintextKeyResponseError;
}  // namespace quillon::wire::key_data_encryption
namespace quillon::wire::import_encrypted_key {
class ImportEncryptedKeyRequestError;
}  // namespace quillon::wire::import_encrypted_key
namespace quillon::wire::import_public_key {
class ImportPublicKeyRequestError;
}  // namespace quillon::wire::import_public_key

namespace quillon::wire::key_data_encryption {

struct EncryptPlaintextKeyForImportRequestErrorCases {
  struct DataBufferTooLarge {
#line 5 "src/wire/key_mgmt/key_import.def"
    std::uint64_t length;
#line 31 "src/wire/key_mgmt/key_import.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"DataBufferTooLarge", "Input data buffer length {} conversion to u32 failed.", false, false};
    auto fields() const { return std::tie(length); }
  };
  struct CiphertextLengthConversion {
#line 6 "src/wire/key_mgmt/key_import.def"
    std::uint64_t length;
#line 38 "src/wire/key_mgmt/key_import.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"CiphertextLengthConversion", "Ciphertext length {} conversion to u32 failed.", true, false};
    auto fields() const { return std::tie(length); }
  };
#line 7 "src/wire/key_mgmt/key_import.def"
  using Internal = key_mgmt::Boxed<"Internal", "Key encrypt request creation failed with {}.", key_mgmt::Answer::Yes, key_mgmt::Answer::Yes>;
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
#line 45 "src/wire/key_mgmt/key_import.gen.hpp"
  using List = ::quillon::core::CaseList<DataBufferTooLarge, CiphertextLengthConversion, Internal, FfiUnhandledRc>;
};

#line 10 "src/wire/key_mgmt/key_import.def"
class EncryptPlaintextKeyForImportRequestError : public ::quillon::core::CaseError<EncryptPlaintextKeyForImportRequestError, EncryptPlaintextKeyForImportRequestErrorCases> {
#line 51 "src/wire/key_mgmt/key_import.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EncryptPlaintextKeyForImportRequestError, EncryptPlaintextKeyForImportRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::key_data_encryption
extern template struct quillon::core::ErrorBodies<quillon::wire::key_data_encryption::EncryptPlaintextKeyForImportRequestError>;

namespace quillon::wire::key_data_encryption {

struct ProcessEncryptPlaintextKeyResponseErrorCases {
#line 13 "src/wire/key_mgmt/key_import.def"
  using FirmwareError = core::WrapCase<"FirmwareError", wire::FirmwareError>;
  using PayloadMissingResponseHeader = PayloadMissingResponseHeaderCase;
  using PayloadMissingResponsePayload = PayloadMissingResponsePayloadCase;
  using ResponseProcessingFailed = key_mgmt::Boxed<"ResponseProcessingFailed", "Payload parsing failed: {}">;
  using PayloadLengthTooLarge = PayloadLengthTooLargeCase;
#line 69 "src/wire/key_mgmt/key_import.gen.hpp"
  using List = ::quillon::core::CaseList<FirmwareError, PayloadMissingResponseHeader, PayloadMissingResponsePayload, ResponseProcessingFailed, PayloadLengthTooLarge>;
};

#line 19 "src/wire/key_mgmt/key_import.def"
class ProcessEncryptPlaintextKeyResponseError : public ::quillon::core::CaseError<ProcessEncryptPlaintextKeyResponseError, ProcessEncryptPlaintextKeyResponseErrorCases> {
#line 75 "src/wire/key_mgmt/key_import.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessEncryptPlaintextKeyResponseError, ProcessEncryptPlaintextKeyResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::key_data_encryption
extern template struct quillon::core::ErrorBodies<quillon::wire::key_data_encryption::ProcessEncryptPlaintextKeyResponseError>;

namespace quillon::wire::import_encrypted_key {

#line 21 "src/wire/key_mgmt/key_import.def"
class ImportEncryptedKeyRequestError : public ::quillon::core::CaseError<ImportEncryptedKeyRequestError, ImportEncryptedKeyRequestErrorCases> {
#line 88 "src/wire/key_mgmt/key_import.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ImportEncryptedKeyRequestError, ImportEncryptedKeyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::import_encrypted_key
extern template struct quillon::core::ErrorBodies<quillon::wire::import_encrypted_key::ImportEncryptedKeyRequestError>;

namespace quillon::wire::import_public_key {

#line 23 "src/wire/key_mgmt/key_import.def"
class ImportPublicKeyRequestError : public ::quillon::core::CaseError<ImportPublicKeyRequestError, ImportPublicKeyRequestErrorCases> {
#line 101 "src/wire/key_mgmt/key_import.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ImportPublicKeyRequestError, ImportPublicKeyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::import_public_key
extern template struct quillon::core::ErrorBodies<quillon::wire::import_public_key::ImportPublicKeyRequestError>;

// The response errors, declared by hand over their cases templates.
#line 26 "src/wire/key_mgmt/key_import.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::import_encrypted_key::ImportEncryptedKeyResponseError>;
#line 113 "src/wire/key_mgmt/key_import.gen.hpp"

#line 27 "src/wire/key_mgmt/key_import.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::import_public_key::ImportPublicKeyResponseError>;
#line 117 "src/wire/key_mgmt/key_import.gen.hpp"

