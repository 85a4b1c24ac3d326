/*
 * Checks the operation and stream errors of the block cipher families, AES CTR and AES GCM. Shared
 * categories come from templated row helpers, and variants particular to a mode are written out by
 * hand. A typed suite runs one stream table over five families, while the operation errors are
 * grouped by the categories they share. Rows give the error, display text, debug text, error_cause
 * and retryable.
 */
#include "core/cipher_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace quillon::core {
namespace {

using namespace quillon::testing;

// The families share their variants but must remain separate types. If they became aliases of one
// type, code could no longer tell them apart by overload or template argument, and these lines
// would stop the build.
static_assert(!std::is_same_v<aes_cbc::StreamError, aes_ecb::StreamError>);
static_assert(!std::is_same_v<des3_cbc::OperationError, des3_ecb::OperationError>);

// Needs no state; it exists so that the typed suite can instantiate its test once per family.
template <class Family>
class BlockCipherErrors : public ::testing::Test {};

// The error types live in namespaces, which cannot be template arguments. These small structs turn
// each namespace into a type that the typed suite can take.
struct AesCbc {
  using Op = aes_cbc::OperationError;
  using Stream = aes_cbc::StreamError;
};
struct AesEcb {
  using Op = aes_ecb::OperationError;
  using Stream = aes_ecb::StreamError;
};
struct Des3Cbc {
  using Op = des3_cbc::OperationError;
  using Stream = des3_cbc::StreamError;
};
struct Des3Ecb {
  using Op = des3_ecb::OperationError;
  using Stream = des3_ecb::StreamError;
};
struct Des3Dukpt {
  using Op = des3_dukpt::OperationError;
  using Stream = des3_dukpt::StreamError;
};
using Families = ::testing::Types<AesCbc, AesEcb, Des3Cbc, Des3Ecb, Des3Dukpt>;
// A new family joins the stream test by getting a struct and an entry in the list above; the test
// body stays as it is.
TYPED_TEST_SUITE(BlockCipherErrors, Families);

// Runs for the five listed families, so a row added here must hold for DUKPT as well as for the
// AES and DES3 modes.
TYPED_TEST(BlockCipherErrors, StreamErrorTable) {
  using E = typename TypeParam::Stream;
  check_error_table<E>({
      arguments_bad_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      data_row<E>(),
      key_usage_row<E>(),
      authentication_row<E>(),
  });
}

// Four operation errors share exactly these categories. The error type appears only in the return
// type, so callers have to name it explicitly.
template <class E>
std::vector<ErrorRow<E>> block_cipher_operation_rows() {
  return {device_row<E>(), key_usage_row<E>(), provider_row<E>(), authentication_row<E>()};
}

TEST(BlockCipherOperationErrors, Tables) {
  check_error_table(block_cipher_operation_rows<aes_cbc::OperationError>());
  check_error_table(block_cipher_operation_rows<aes_ecb::OperationError>());
  check_error_table(block_cipher_operation_rows<des3_cbc::OperationError>());
  check_error_table(block_cipher_operation_rows<des3_ecb::OperationError>());
}

TEST(Des3DukptOperationError, Table) {
  using E = des3_dukpt::OperationError;
  // DUKPT reports argument, mechanism and session errors besides the four common ones, hence its
  // own table. The row for the missing operation shows that the provider text comes through
  // unprefixed, while the debug form is wrapped in Provider(...).
  check_error_table<E>({
      arguments_bad_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      mechanism_row<E>(),
      {E(CommonProviderError(CommonProviderError::OperationNotImplemented{"DES3 CBC DUKPT for BDK IPEK"})),
       "The following operation is not implemented: DES3 CBC DUKPT for BDK IPEK.",
       "Provider(OperationNotImplemented(\"DES3 CBC DUKPT for BDK IPEK\"))", false, false},
      session_row<E>(),
  });
}

TEST(AesCtrErrors, Tables) {
  using Op = aes_ctr::OperationError;
  check_error_table<Op>({
      authentication_row<Op>(),
      device_row<Op>(),
      key_usage_row<Op>(),
      mechanism_row<Op>(),
      provider_row<Op>(),
  });
  using S = aes_ctr::StreamError;
  // CTR adds a counter overflow to the categories of the block cipher stream table. Its payload is
  // free text, appended after the fixed message and quoted in the debug form.
  check_error_table<S>({
      arguments_bad_row<S>(),
      device_row<S>(),
      provider_row<S>(),
      data_row<S>(),
      key_usage_row<S>(),
      authentication_row<S>(),
      {S(S::CounterOverflow{"block 4294967296"}), "Counter for AES CTR operation overflowed. Error: block 4294967296",
       "CounterOverflow(\"block 4294967296\")", false, false},
  });
}

TEST(AesGcmErrors, Tables) {
  using Op = aes_gcm::OperationError;
  // The tag and IV lengths are carried as text, not as numbers, which is why they appear in quotes
  // in the debug forms.
  check_error_table<Op>({
      authentication_row<Op>(),
      device_row<Op>(),
      key_usage_row<Op>(),
      provider_row<Op>(),
      {Op(Op::IvMissing{}), "An IV is required for this AES GCM operation", "IvMissing", false, false},
      {Op(Op::TagLengthMissing{}), "A tag length is required for this AES GCM operation", "TagLengthMissing", false,
       false},
      {Op(Op::InvalidTagLength{"72"}), "Invalid tag length for AES GCM operation: 72", "InvalidTagLength(\"72\")",
       false, false},
      {Op(Op::InvalidIv{"empty"}), "Invalid IV for AES GCM operation: empty", "InvalidIv(\"empty\")", false, false},
      {Op(Op::InvalidIvLength{"13"}), "Invalid IV length for AES GCM operation: 13", "InvalidIvLength(\"13\")", false,
       false},
  });
  using S = aes_gcm::StreamError;
  // The GCM stream error can box an arbitrary internal error, which the other stream tables do not
  // list.
  check_error_table<S>({
      arguments_bad_row<S>(),
      device_row<S>(),
      provider_row<S>(),
      data_row<S>(),
      key_usage_row<S>(),
      boxed_row<S, S::InternalError>("InternalError"),
      authentication_row<S>(),
  });
}

}  // namespace
}  // namespace quillon::core
