/*
 * Answers form-encoded role requests with XML documents. token_service parses the body with
 * parse_form, passes the whole request to verify_request_signature where a signature is needed,
 * checks the required fields and then builds either the credentials or an error. The responder
 * works on its own copy of the options and keeps no state between requests.
 */
#include "fake/token_service.hpp"

namespace quillon::webfake {

namespace {

int form_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape counts only when two hex digits follow: "%3A" gives 3 * 16 + 10 = 58, a colon,
    // while "%3" at the end or "%zz" is copied literally.
    if (text[i] == '%' && i + 2 < text.size() && form_hex_digit(text[i + 1]) >= 0 && form_hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(form_hex_digit(text[i + 1]) * 16 + form_hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Needed for text that comes from the request or from a signature failure, whose canonical request
// can contain "&". Quotes are not replaced, so the result suits element text, not attribute
// values.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Reply xml_reply(std::uint16_t status, std::string body, const std::string& request_id) {
  Reply r;
  r.status = status;
  r.headers = {{"content-type", "text/xml"}, {"x-oxqn-requestid", request_id}};
  r.body = std::move(body);
  return r;
}

Reply xml_error_reply(std::uint16_t status, const std::string& type, const std::string& code,
                      const std::string& message, const std::string& request_id) {
  // The request id goes into both the document and the reply header, so the two agree.
  return xml_reply(status,
                   "<ErrorResponse xmlns=\"https://zorv.example/doc/2011-06-15/\"><Error><Type>" + type +
                       "</Type><Code>" + escape(code) + "</Code><Message>" + escape(message) +
                       "</Message></Error><RequestId>" + request_id + "</RequestId></ErrorResponse>",
                   request_id);
}

}  // namespace

std::map<std::string, std::string> parse_form(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // The bound includes body.size() so that the end of the text needs no special case. For
  // "a=1&b=2" (7 characters) the second pair ends at 7 and start becomes 8, which stops the loop;
  // an empty body makes one pass with an empty pair.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      // The pair is split before decoding, so an escaped "&" or "=" stays data. A name without "="
      // gets an empty value, and a repeated name keeps the last one.
      out[decode(pair.substr(0, eq))] = eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

WebFake::Responder token_service(TokenServiceOptions o) {
  return [o](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.method != "POST") return xml_error_reply(405, "Sender", "InvalidAction", "POST only", o.request_id);
    // Not const, because the lookups below use operator[], which inserts an empty string for an
    // absent field; absent and empty fields are therefore treated alike.
    auto form = parse_form(request.body);
    const std::string action = form["Action"];
    if (form["Version"] != "2011-06-15") {
      return xml_error_reply(400, "Sender", "InvalidParameterValue", "unknown version", o.request_id);
    }
    const bool web_identity = action == "AssumeRoleWithWebIdentity";
    if (action != "AssumeRole" && !web_identity) {
      return xml_error_reply(400, "Sender", "InvalidAction", "unknown action", o.request_id);
    }
    const bool signed_request = request.header("authorization") != nullptr;
    // AssumeRole must be signed. A web-identity call carries its proof in the token and may come
    // unsigned, but if it has an authorization header, that signature has to verify.
    if (!web_identity || signed_request) {
      std::string why = verify_request_signature(request, o.signature);
      if (!why.empty()) return xml_error_reply(403, "Sender", "SignatureDoesNotMatch", why, o.request_id);
    }
    if (web_identity && form["WebIdentityToken"].empty()) {
      return xml_error_reply(400, "Sender", "InvalidIdentityToken", "no token", o.request_id);
    }
    if (form["RoleArn"].empty())
      return xml_error_reply(400, "Sender", "ValidationError", "RoleArn missing", o.request_id);
    // Placed after the checks, so the configured error reaches only a request that would otherwise
    // have been granted; a badly signed one still gets its 403.
    if (o.error) return xml_error_reply(400, "Sender", o.error->first, o.error->second, o.request_id);
    // The element names follow the action: AssumeRole is answered by AssumeRoleResponse around
    // AssumeRoleResult. The action is one of two known names by now, so it needs no escaping.
    const std::string result = action + "Result";
    std::string body = "<" + action + "Response xmlns=\"https://zorv.example/doc/2011-06-15/\"><" + result + ">";
    if (web_identity) body += "<SubjectFromWebIdentityToken>subject-1</SubjectFromWebIdentityToken>";
    // Role and session name are echoed from the form, so a test can see in the reply what the
    // client sent: role "r" and session "s" give the Arn "r/s".
    body += "<AssumedRoleUser><AssumedRoleId>AROAFAKE:" + escape(form["RoleSessionName"]) + "</AssumedRoleId><Arn>" +
            escape(form["RoleArn"]) + "/" + escape(form["RoleSessionName"]) + "</Arn></AssumedRoleUser>";
    body += "<Credentials><AccessKeyId>" + o.access_key_id + "</AccessKeyId><SecretAccessKey>" + o.secret_access_key +
            "</SecretAccessKey><SessionToken>" + o.session_token + "</SessionToken><Expiration>" + o.expiration +
            "</Expiration></Credentials>";
    if (web_identity) body += "<Provider>fake-idp</Provider><Audience>fake-audience</Audience>";
    body += "</" + result + "><ResponseMetadata><RequestId>" + o.request_id + "</RequestId></ResponseMetadata></" +
            action + "Response>";
    return xml_reply(200, std::move(body), o.request_id);
  };
}

}  // namespace quillon::webfake
