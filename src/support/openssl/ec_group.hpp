#pragma once
// Private to the support library: the OpenSSL group of a curve.

#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ossl_ptr.hpp"

#include <expected>

namespace quillon::support::detail {

std::expected<ossl::EcGroup, EcKeyParamsToEcGroupConversionError> ec_group_from_curve(CurveId curve);

}  // namespace quillon::support::detail
