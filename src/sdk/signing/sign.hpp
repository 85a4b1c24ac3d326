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
  // Hidden from every diagnostic form (the session token); wiped when it goes.
  bool sensitive = false;

  HeaderInstruction(std::string n, std::string v, bool s) : name(std::move(n)), value(std::move(v)), sensitive(s) {}
  HeaderInstruction(HeaderInstruction&&) noexcept = default;
  HeaderInstruction& operator=(HeaderInstruction&&) noexcept = default;
  ~HeaderInstruction();
};

struct SigningInstructions {
  std::vector<HeaderInstruction> headers;
  // A session token may be among the values: all are wiped when they go.
  std::vector<std::pair<std::string, std::string>> params;

  SigningInstructions() = default;
  SigningInstructions(SigningInstructions&&) noexcept = default;
  SigningInstructions& operator=(SigningInstructions&&) noexcept = default;
  ~SigningInstructions();
};

struct SigningOutput {
  SigningInstructions instructions;
  std::string signature;
};

std::expected<SigningOutput, SigningError> sign(SignableRequest request, const SigningParams& params);

}  // namespace quillon::sdk::signing
