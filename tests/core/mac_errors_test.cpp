/*
 * Builds the expected rows for the HMAC and CMAC error types and passes each list to
 * check_error_table. Rows that several types share come from templates instantiated for the type
 * under test; a row special to one type is written in place as error value, message, name form and
 * two flags. Sign and verify types share a list where their cases agree, and verify streams add a
 * row for the signature length.
 */
#include "core/mac_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

template <class E>
std::vector<ErrorRow<E>> hmac_operation_rows() {
  return {authentication_row<E>(), device_row<E>(), key_usage_row<E>(), provider_row<E>(), session_row<E>()};
}

// Adds bad arguments, data errors and OperationActive to the operation rows. OperationActive is
// looked up in E itself, so E must declare it.
template <class E>
std::vector<ErrorRow<E>> hmac_stream_rows() {
  return {
      arguments_bad_row<E>(),
      authentication_row<E>(),
      data_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      {E(typename E::OperationActive{}), "An HMAC operation is already active", "OperationActive", false, false},
      provider_row<E>(),
      session_row<E>(),
  };
}

TEST(HmacErrors, Tables) {
  check_error_table(hmac_operation_rows<hmac::HmacSignOperationError>());
  check_error_table(hmac_operation_rows<hmac::HmacVerifyOperationError>());
  check_error_table(hmac_stream_rows<hmac::HmacSignStreamError>());

  using V = hmac::HmacVerifyStreamError;
  auto rows = hmac_stream_rows<V>();
  // HMAC verify holds this case directly in V, so the name form is bare; CMAC verify wraps a
  // SignatureError and prints Signature(...) around the same message.
  rows.push_back({V(V::SignatureDataLenRange{}), "Length of signature provided is invalid.", "SignatureDataLenRange",
                  false, false});
  check_error_table(rows);
}

// No session row here, although the HMAC operations and both CMAC stream lists have one.
template <class E>
std::vector<ErrorRow<E>> cmac_operation_rows() {
  return {authentication_row<E>(), device_row<E>(), key_usage_row<E>(), provider_row<E>()};
}

TEST(CmacErrors, Tables) {
  check_error_table(cmac_operation_rows<cmac::CmacSignOperationError>());
  check_error_table(cmac_operation_rows<cmac::CmacVerifyOperationError>());

  using S = cmac::CmacSignStreamError;
  check_error_table<S>({
      authentication_row<S>(),
      data_row<S>(),
      device_row<S>(),
      key_usage_row<S>(),
      provider_row<S>(),
      session_row<S>(),
  });

  using V = cmac::CmacVerifyStreamError;
  check_error_table<V>({
      authentication_row<V>(),
      data_row<V>(),
      device_row<V>(),
      key_usage_row<V>(),
      provider_row<V>(),
      {V(SignatureError(SignatureError::SignatureLenRange)), "Length of signature provided is invalid.",
       "Signature(SignatureLenRange)", false, false},
      session_row<V>(),
  });
}

}  // namespace
}  // namespace quillon::core
