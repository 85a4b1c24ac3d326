#pragma once
// The code and message of a JSON error response, read the one way every JSON
// service client reads them.

#include "sdk/codec/json/deserialize_error.hpp"
#include "sdk/runtime/headers.hpp"
#include "sdk/types/error_metadata.hpp"

#include <expected>
#include <string_view>

namespace quillon::sdk::service::json_errors {

// The code from the header "x-oxqn-errortype", else the body's "code", else
// its "__type", cleaned of a namespace ("ns#Name") and a suffix (":..."); the
// message from "message", "Message" or "errorMessage", the last one read
// winning. A body that is no object (an empty one included) gives no code and
// no message from the body; an object read to its end must be all the body.
std::expected<metadata::Builder, json::DeserializeError> parse_error_metadata(std::string_view body,
                                                                              const http::Headers& headers);

// "ns#Name:suffix" -> "Name": cut before the first ":", then after the first "#".
std::string_view sanitize_error_code(std::string_view code);

}  // namespace quillon::sdk::service::json_errors
