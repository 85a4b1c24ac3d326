/*
 * Checks the error types of RSA without padding for sign, verify, encrypt and decrypt. The row
 * lists build on each other: the stream list serves signing as it stands, verify adds a signature
 * length row, and both cipher streams add an internal error.
 */
#include "core/rsa_no_padding_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core::rsa_no_padding {
namespace {

using namespace quillon::testing;

template <class E>
std::vector<ErrorRow<E>> operation_rows() {
  return {authentication_row<E>(), device_row<E>(), key_usage_row<E>(), provider_row<E>(), session_row<E>()};
}

// Holds the operation rows plus a data row, in another sequence.
template <class E>
std::vector<ErrorRow<E>> stream_rows() {
  return {device_row<E>(), provider_row<E>(),       session_row<E>(),
          data_row<E>(),   authentication_row<E>(), key_usage_row<E>()};
}

TEST(RsaNoPaddingErrors, SignVerifyTables) {
  check_error_table(operation_rows<sign_verify::OperationError>());
  check_error_table(stream_rows<sign_verify::RsaNoPaddingSignStreamError>());

  using V = sign_verify::RsaNoPaddingVerifyStreamError;
  auto rows = stream_rows<V>();
  // The case sits inside a SignatureError, so the name form shows both levels:
  // Signature(SignatureLenRange).
  rows.push_back({V(SignatureError(SignatureError::SignatureLenRange)), "Length of signature provided is invalid.",
                  "Signature(SignatureLenRange)", false, false});
  check_error_table(rows);
}

template <class E>
std::vector<ErrorRow<E>> cipher_stream_rows() {
  auto rows = stream_rows<E>();
  // The sign and verify streams have no such row, which is why it is added here and not in
  // stream_rows.
  rows.push_back(boxed_row<E, typename E::InternalError>("InternalError"));
  return rows;
}

TEST(RsaNoPaddingErrors, EncryptDecryptTables) {
  check_error_table(operation_rows<encrypt_decrypt::OperationError>());
  check_error_table(cipher_stream_rows<encrypt_decrypt::RsaNoPaddingEncryptStreamError>());
  check_error_table(cipher_stream_rows<encrypt_decrypt::RsaNoPaddingDecryptStreamError>());
}

}  // namespace
}  // namespace quillon::core::rsa_no_padding
