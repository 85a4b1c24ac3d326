#pragma once
// The signing entry point: the signature of one request and what must be
// added to the request to carry it (headers, or query parameters for a
// presigned request). The request itself is not touched here.

#include "sdk/signing/settings.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::signing {

struct HeaderInstruction {
  std::string name;
  std::string value;
  // Hidden from every diagnostic form (the session token).
  bool sensitive = false;
};

struct SigningInstructions {
  std::vector<HeaderInstruction> headers;
  std::vector<std::pair<std::string, std::string>> params;
};

struct SigningOutput {
  SigningInstructions instructions;
  std::string signature;
};

std::expected<SigningOutput, SigningError> sign(SignableRequest request, const SigningParams& params);

}  // namespace quillon::sdk::signing
