#pragma once
// The message model of the extension channel: requests the client writes and
// responses it reads, each one JSON document. Requests are written compactly
// with their keys in field order; responses are read strictly (keys matched
// exactly, duplicates refused, unknown keys skipped, a record's array form
// accepted) and a failure names what was wrong and where.

#include "core/feature.hpp"
#include "provider/ext_json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillon::provider::ext {

// --- Attributes -------------------------------------------------------------

enum class AttributeType : std::uint8_t {
  CertificateCategory,
  CertificateType,
  CheckValue,
  Copyable,
  Destroyable,
  EndDate,
  Id,
  Issuer,
  Label,
  Modifiable,
  ObjectClass,
  Private,
  PublicKeyInfo,
  SerialNumber,
  StartDate,
  Subject,
  Token,
  Trusted,
  Value,
  Unknown,
};
std::string_view attribute_type_name(AttributeType type);

enum class CertificateCategory : std::uint8_t { Unspecified, Unknown };
enum class CertificateType : std::uint8_t { X509PublicKeyCertificate, Unknown };
enum class ObjectClass : std::uint8_t { Certificate, Unknown };

using Bytes = std::vector<std::uint8_t>;

// The value's alternative follows the type: booleans, dates (seconds),
// `Label` text, byte strings, the three enumerations; `Unknown` holds none.
struct Attribute {
  using Value = std::variant<std::monostate, bool, std::int64_t, std::string, Bytes, CertificateCategory,
                             CertificateType, ObjectClass>;
  AttributeType type = AttributeType::Unknown;
  Value value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// An attribute with its value, or one the answer names without a value.
using MaybeAttribute = std::variant<Attribute, AttributeType>;

// --- Requests ---------------------------------------------------------------

struct CreateObjectRequest {
  std::vector<Attribute> attributes;
};
struct DestroyObjectRequest {
  std::uint64_t object_id = 0;
};
struct FindObjectsRequest {
  std::vector<Attribute> template_attributes;
  std::optional<std::string> start_token;
  std::optional<std::int32_t> max_items;
};
struct GetAttributeValuesRequest {
  std::uint64_t object_id = 0;
  std::vector<AttributeType> attributes;
};
struct GetAllAttributeValuesRequest {
  std::uint64_t object_id = 0;
};
struct SetAttributeValuesRequest {
  std::uint64_t object_id = 0;
  std::vector<Attribute> attributes;
};
struct GetClientDataRequest {};
struct UnknownRequest {};

using RequestBody =
    std::variant<CreateObjectRequest, DestroyObjectRequest, FindObjectsRequest, GetAttributeValuesRequest,
                 GetAllAttributeValuesRequest, SetAttributeValuesRequest, GetClientDataRequest, UnknownRequest>;

struct Request {
  std::optional<std::string> request_id;
  RequestBody body;
};

// Compact UTF-8 JSON; writing never fails.
std::string encode_request(const Request& request);

// A fresh random version-4 UUID, lower-case, hyphenated.
std::string new_request_id();

// --- Responses --------------------------------------------------------------

enum class ErrorKindCase : std::uint8_t {
  InternalFailure,
  InvalidAction,
  InvalidParameterValue,
  InvalidVersion,
  DuplicateAttribute,
  InvalidAttributeValue,
  MalformedInput,
  MissingVersion,
  MissingParameter,
  ObjectNotFound,
  ThroughputLimitExceeded,
  MaxObjectsReached,
  Unknown,
};
struct ErrorKind {
  ErrorKindCase kind = ErrorKindCase::Unknown;
  // Only for `DuplicateAttribute` and `InvalidAttributeValue`.
  std::vector<AttributeType> attributes;
};

struct ErrorResponse {
  ErrorKind kind;
};
struct CreateObjectResponse {
  std::uint64_t object_id = 0;
};
struct DestroyObjectResponse {};
struct FindObjectsResponse {
  std::vector<std::uint64_t> object_handles;
  std::optional<std::string> next_token;
};
struct GetAttributeValuesResponse {
  std::vector<MaybeAttribute> attributes;
};
struct GetAllAttributeValuesResponse {
  std::vector<MaybeAttribute> attributes;
};
struct SetAttributeValuesResponse {};
struct GetClientDataResponse {
  std::vector<core::Feature> allowed_features;
};
enum class GetClientDataResponseError : std::uint8_t { ConfigFileNotFound };
struct GetClientDataResult {
  std::variant<GetClientDataResponse, GetClientDataResponseError> result;
};
struct UnknownResponse {};

using ResponseBody = std::variant<ErrorResponse, CreateObjectResponse, DestroyObjectResponse, FindObjectsResponse,
                                  GetAttributeValuesResponse, GetAllAttributeValuesResponse, SetAttributeValuesResponse,
                                  GetClientDataResult, UnknownResponse>;

struct Response {
  std::string request_id;
  ResponseBody body;
};

// Exactly one document; only whitespace may follow it.
Decoded<Response> decode_response(std::span<const std::uint8_t> payload);

}  // namespace quillon::provider::ext
