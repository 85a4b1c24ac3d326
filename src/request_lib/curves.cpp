/*
 * Builds elliptic-curve requests (point arithmetic, ECDSA and EdDSA), sends them and hands the
 * results back. A call checks its arguments, adds its input blocks in a fixed order, attaches the
 * output buffers, fills in the descriptor and sends. Most functions do this through a CurveCall,
 * which owns the request for the length of the call. The point functions come in two layers: the
 * common ones want buffers already padded to a multiple of 8, and the plain ones pad the caller's
 * values through Areas first. Signature calls either name a key by handle or carry the public key
 * in the request.
 */
#include "request_lib/curves.hpp"

#include "request_lib/common_values.hpp"
#include "support/secure_wipe.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <vector>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::Request;

// Size of one padding area. A rounded field length must not exceed it, because Areas takes the
// first p bytes of an area without a check of its own.
constexpr std::size_t kArea = 80;

// m is the field length in bytes and p is m rounded up to a multiple of 8, so 66 gives 72. Values
// are meaningful for m bytes but take up p in the request.
struct Curve {
  std::uint32_t m = 0;
  std::uint32_t p = 0;
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
};

// The field lengths of a known curve type, else nothing.
std::optional<Curve> curve_of(std::int32_t type) {
  // A negative type would turn into a huge unsigned number in the cast below, so it is turned away
  // first.
  if (type < 0) return std::nullopt;
  const auto t = static_cast<std::uint32_t>(type);
  const std::uint32_t m = point_mul_field_length(t);
  if (m == 0) return std::nullopt;
  // The low four bits of the type go to param1. For param2 the cast to 16 bits keeps just bits 4
  // to 6 of the type: 0x12 gives 2 and 0x2000, while for 0x80 the product is 0x10000 and param2
  // becomes 0. Callers that need bit 7 or above must look at the type itself.
  return Curve{m, (m + 7) / 8 * 8, static_cast<std::uint16_t>(t & 0xF), static_cast<std::uint16_t>((t >> 4) * 0x2000)};
}

// Mode 1 needs a place for the request id; in the other modes a null pointer is accepted and the
// id is not reported.
bool missing_curve_request_id(std::uint32_t request_mode, const std::uint32_t* request_id) {
  return request_mode == 1 && request_id == nullptr;
}

// An absent value fails as well as one of the wrong size, so a passed check also allows the
// dereference that follows.
bool exactly(const OptBytes& v, std::uint32_t p) {
  return v && v->size() == p;
}
bool exactly(const OptOut& v, std::uint32_t p) {
  return v && v->size() == p;
}

// One request with its session, timeout and descriptor. In this code sub-type 4 goes with requests
// that name a key by handle, and sub-type 1 with those that carry all their values.
struct CurveCall {
  Request request;
  CurveCall(std::uint16_t opcode, std::uint32_t session, std::uint16_t sub_type)
      : request(opcode, request_lib::mask_session(session), request_lib::kCryptoTimeout, sub_type) {}
  // Call this last: both descriptor lengths are totals of the blocks added so far, so a block
  // added later would not be counted.
  std::uint32_t send(std::uint16_t param1, std::uint16_t param2, std::uint32_t request_mode,
                     std::uint32_t* request_id) {
    auto& d = request.descriptor();
    d.param1 = param1;
    d.param2 = param2;
    d.input_length = static_cast<std::uint16_t>(request.inputs_total());
    d.output_length = static_cast<std::uint16_t>(request.outputs_total());
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    // The id is stored before the result is worked out, so the caller gets it on failure too.
    if (request_id != nullptr) *request_id = request.request_id();
    return request.code_or_result(code);
  }
};

// The caller's values padded into zeroed areas of p bytes.
class Areas {
 public:
  explicit Areas(std::uint32_t m) : m_(m) {}
  // A value may be a scalar.
  ~Areas() {
    // Wipes whole areas, inputs and results alike, at every exit from the scope that holds them.
    for (auto& area : areas_) support::secure_wipe(area.data(), area.size());
  }
  // results_ holds views into areas_, so a copied object would point into the areas of the first
  // one.
  Areas(const Areas&) = delete;
  Areas& operator=(const Areas&) = delete;
  // Copies the first m bytes into a fresh zeroed area and returns p of them: with m 66 and p 72
  // the last six bytes are zero. The value must hold at least m bytes, which callers establish
  // with shorter(). An absent value stays absent, so the common function can still tell.
  OptBytes value(const OptBytes& v, std::uint32_t p) {
    if (!v) return std::nullopt;
    auto& area = areas_.emplace_back();
    std::copy_n(v->begin(), m_, area.begin());
    return ByteSpan(area).first(p);
  }
  OptOut output(const OptOut& v, std::uint32_t p) {
    if (!v) return std::nullopt;
    auto& area = areas_.emplace_back();
    results_.push_back({std::span<std::uint8_t>(area).first(p), *v});
    return std::span<std::uint8_t>(area).first(p);
  }
  // m bytes of every result area into the caller's outputs.
  void copy_back() {
    // Needs at least m bytes in each caller buffer. The padding is dropped, so bytes beyond m in
    // the caller's buffer keep their old content.
    for (auto& [area, out] : results_) std::copy_n(area.begin(), m_, out.begin());
  }

 private:
  std::uint32_t m_;
  // A deque keeps the areas in place as more are added.
  std::deque<std::array<std::uint8_t, kArea>> areas_;
  std::vector<std::pair<std::span<std::uint8_t>, std::span<std::uint8_t>>> results_;
};

// Absent values are not short. Callers that require a value have to test for its presence
// separately.
bool shorter(const OptBytes& v, std::uint32_t m) {
  return v && v->size() < m;
}
bool shorter(const OptOut& v, std::uint32_t m) {
  return v && v->size() < m;
}

// Adds one 8-byte block. In the signature requests here it is the first block, ahead of the values
// whose lengths it gives.
void put_lengths(Request& request, std::uint64_t lengths) {
  put_be64(request.block(8, 8), 0, lengths);
}

// Dereferences without a test, so the value must have been checked for presence before.
void coordinate(Request& request, const OptBytes& v, const Curve& c) {
  request.input(*v, c.p, c.m);
}

}  // namespace

// Takes buffers of exactly p bytes and sends them as they are, without copying them into areas.
std::uint32_t Qox2PointDoubleCommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                    OptBytes v1, OptBytes v2, OptBytes v3, OptOut v4, OptOut v5,
                                    std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto c = curve_of(curve_type);
    if (!c || missing_curve_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (!exactly(v1, c->p) || !exactly(v2, c->p) || !exactly(v3, c->p) || !exactly(v4, c->p) || !exactly(v5, c->p)) {
      return ERR_INVALID_ARGUMENTS;
    }
    CurveCall call(0x101E, session, 1);
    // The request order differs from the parameter order: v2 and v3 go first and v1 last. The
    // addition and multiplication below also put v1 last.
    for (const auto* v : {&v2, &v3, &v1}) coordinate(call.request, *v, *c);
    call.request.output(v4, c->p, c->m);
    call.request.output(v5, c->p, c->m);
    return call.send(c->param1, c->param2, request_mode, request_id);
  });
}

// Works like the doubling above with two more inputs; the opcode differs in its upper byte.
std::uint32_t Qox2PointAddcommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                 OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptBytes v5, OptOut v6, OptOut v7,
                                 std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto c = curve_of(curve_type);
    if (!c || missing_curve_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    for (const auto* v : {&v1, &v2, &v3, &v4, &v5}) {
      if (!exactly(*v, c->p)) return ERR_INVALID_ARGUMENTS;
    }
    if (!exactly(v6, c->p) || !exactly(v7, c->p)) return ERR_INVALID_ARGUMENTS;
    CurveCall call(0x001E, session, 1);
    // v1 moves to the end and the other four keep their order.
    for (const auto* v : {&v2, &v3, &v4, &v5, &v1}) coordinate(call.request, *v, *c);
    call.request.output(v6, c->p, c->m);
    call.request.output(v7, c->p, c->m);
    return call.send(c->param1, c->param2, request_mode, request_id);
  });
}

// The one point function here whose opcode and parameters depend on the range of the curve type.
// For types 128 to 255 v4 and v6 may be left out; for the others both are required.
std::uint32_t Qox2PointMulCommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                 OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptOut v5, OptOut v6,
                                 std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto c = curve_of(curve_type);
    if (!c || missing_curve_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    const auto type = static_cast<std::uint32_t>(curve_type);
    const bool x_only = type >= 128 && type <= 255;
    if (!exactly(v1, c->p) || !exactly(v2, c->p) || !exactly(v3, c->p) || !exactly(v5, c->p)) {
      return ERR_INVALID_ARGUMENTS;
    }
    // An optional value that is present must still have the full padded length; leaving it out is
    // the sole exemption.
    if ((!x_only || v4) && !exactly(v4, c->p)) return ERR_INVALID_ARGUMENTS;
    if ((!x_only || v6) && !exactly(v6, c->p)) return ERR_INVALID_ARGUMENTS;
    // The type from bit 7 upwards is added to the opcode at bit 10: types below 128 give 0x201E,
    // 128 to 255 give 0x241E and 256 to 383 give 0x281E.
    CurveCall call(static_cast<std::uint16_t>(0x201E | ((type >> 7) << 10)), session, 1);
    coordinate(call.request, v3, *c);
    if (v4) {
      coordinate(call.request, v4, *c);
    } else {
      // A block whose first byte is 1 takes the place of the missing v4, so that v2 and v1 keep
      // their positions in the request.
      call.request.block(c->p, 1)[0] = 1;
    }
    // v2 is passed with p for both lengths, where the other inputs pass p and m. Do not fold it
    // into coordinate().
    call.request.input(*v2, c->p, c->p);
    coordinate(call.request, v1, *c);
    call.request.output(v5, c->p, c->m);
    if (v6) call.request.output(v6, c->p, c->m);
    // Built here instead of taken from curve_of(), because bit 0x40 marks the types from 128 to
    // 255. Type 0x92 gives 0x42.
    const auto param1 = static_cast<std::uint16_t>((type & 0xF) | (x_only ? 0x40 : 0));
    // The three type bits fill the top of the word and leave the lower 13 bits for the field
    // length: type 0x92 with m 32 gives 0x2020.
    const auto param2 = static_cast<std::uint16_t>(((type >> 4) & 7) * 0x2000 | c->m);
    return call.send(param1, param2, request_mode, request_id);
  });
}

// Forwards unchanged, so the buffers must already be p bytes long, as for the common function.
std::uint32_t Qox2PointDoubleWithLen(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                     OptBytes v1, OptBytes v2, OptBytes v3, OptOut v4, OptOut v5,
                                     std::uint32_t* request_id) {
  return Qox2PointDoubleCommon(session, request_mode, curve_type, v1, v2, v3, v4, v5, request_id);
}
std::uint32_t Qox2PointAddWithLen(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                  OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptBytes v5, OptOut v6, OptOut v7,
                                  std::uint32_t* request_id) {
  return Qox2PointAddcommon(session, request_mode, curve_type, v1, v2, v3, v4, v5, v6, v7, request_id);
}
std::uint32_t Qox2PointMulWithLen(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                  OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptOut v5, OptOut v6,
                                  std::uint32_t* request_id) {
  return Qox2PointMulCommon(session, request_mode, curve_type, v1, v2, v3, v4, v5, v6, request_id);
}

// Accepts values of m bytes or more and uses the first m of each. A missing value and a short one
// give different error codes.
std::uint32_t Qox2PointDouble(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                              OptBytes b, OptBytes c, OptOut out1, OptOut out2, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto curve = curve_of(curve_type);
    // Mode 1 is refused, although the common function takes it with a request id: the padded areas
    // used here exist only until this function returns.
    if (request_mode == 1 || !curve || !a || !b || !c || !out1 || !out2) return ERR_INVALID_ARGUMENTS;
    for (const auto* v : {&a, &b, &c}) {
      if (shorter(*v, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    }
    if (shorter(out1, curve->m) || shorter(out2, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    Areas areas(curve->m);
    const auto p = curve->p;
    // C++ does not fix the order in which these arguments are evaluated. That does not matter,
    // since each call takes an area of its own and each output is stored together with its caller
    // buffer.
    const std::uint32_t result =
        Qox2PointDoubleCommon(session, request_mode, curve_type, areas.value(a, p), areas.value(b, p),
                              areas.value(c, p), areas.output(out1, p), areas.output(out2, p), request_id);
    // Runs whatever the result is. After a failure the caller's outputs are therefore overwritten
    // too, with zeros where the request left the areas untouched.
    areas.copy_back();
    return result;
  });
}

std::uint32_t Qox2PointAdd(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                           OptBytes b, OptBytes c, OptBytes d, OptBytes e, OptOut out1, OptOut out2,
                           std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // The same steps as in Qox2PointDouble, with five inputs.
    const auto curve = curve_of(curve_type);
    if (request_mode == 1 || !curve || !a || !b || !c || !d || !e || !out1 || !out2) return ERR_INVALID_ARGUMENTS;
    for (const auto* v : {&a, &b, &c, &d, &e}) {
      if (shorter(*v, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    }
    if (shorter(out1, curve->m) || shorter(out2, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    Areas areas(curve->m);
    const auto p = curve->p;
    const std::uint32_t result = Qox2PointAddcommon(
        session, request_mode, curve_type, areas.value(a, p), areas.value(b, p), areas.value(c, p), areas.value(d, p),
        areas.value(e, p), areas.output(out1, p), areas.output(out2, p), request_id);
    areas.copy_back();
    return result;
  });
}

// Pads like the other two plain functions, but lets d and out2 be absent for types 128 to 255.
std::uint32_t Qox2PointMul(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                           OptBytes b, OptBytes c, OptBytes d, OptOut out1, OptOut out2, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto curve = curve_of(curve_type);
    if (request_mode == 1 || !curve || !a || !b || !c || !out1) return ERR_INVALID_ARGUMENTS;
    const bool x_only = curve_type >= 128 && curve_type <= 255;
    if (!x_only && (!d || !out2)) return ERR_INVALID_ARGUMENTS;
    // An absent d passes this loop, because shorter() is false for it; the test above has already
    // decided whether it may be missing.
    for (const auto* v : {&a, &b, &c, &d}) {
      if (shorter(*v, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    }
    if (shorter(out1, curve->m) || shorter(out2, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    Areas areas(curve->m);
    const auto p = curve->p;
    // Absent values go through Areas as absent, so the common function makes its own choice about
    // the missing v4 and v6.
    const std::uint32_t result =
        Qox2PointMulCommon(session, request_mode, curve_type, areas.value(a, p), areas.value(b, p), areas.value(c, p),
                           areas.value(d, p), areas.output(out1, p), areas.output(out2, p), request_id);
    areas.copy_back();
    return result;
  });
}

// Signs a digest with a key named by handle. out2 and an operand of exactly m bytes are required;
// out1 is not tested here and is passed on as given.
std::uint32_t Qox2ECDSASign(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                            std::uint64_t key, OptBytes operand, OptBytes digest, OptOut out1, OptOut out2,
                            std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    // An absent digest counts as length 0 and meets the length check before the test for missing
    // arguments, so the order of the two checks decides which code is returned.
    const auto digest_length = static_cast<std::uint32_t>(digest ? digest->size() : 0);
    if (!is_valid_hashlen(digest_length)) return kUnsupportedLength;
    const auto c = curve_of(curve_type);
    if (!c || !operand || !digest || !out2 || missing_curve_request_id(request_mode, request_id) ||
        operand->size() != c->m) {
      return ERR_INVALID_ARGUMENTS;
    }
    // Digests are padded to 8 as well: 28 bytes take up 32, and 32 stay 32.
    const std::uint32_t rounded = (digest_length + 7) / 8 * 8;
    CurveCall call(0x601E, session, 4);
    // The digest length is in the low 16 bits and the operand length above it: 32 and 48 give
    // 0x300020.
    put_lengths(call.request, digest_length | (static_cast<std::uint64_t>(operand->size()) << 16));
    call.request.copy(*operand, c->p, c->m);
    put_be64(call.request.block(8, 8), 0, key);
    // The handle goes both into an input block and into the descriptor; keep the two the same.
    call.request.descriptor().key_handle = key;
    call.request.copy(*digest, rounded, digest_length);
    call.request.output(out1, c->p, c->m);
    call.request.output(out2, c->p, c->m);
    // The high byte of param1 holds the field length: m 48 with curve bits 3 gives 0x3003.
    return call.send(static_cast<std::uint16_t>((c->m << 8) | c->param1), c->param2, request_mode, request_id);
  });
}

// Verifies with values that all travel in the request, so no key handle is set and no output is
// attached; the verdict is the returned code alone.
std::uint32_t Qox2ECDSAVerify(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                              OptBytes b, OptBytes digest, OptBytes c, OptBytes d, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto digest_length = static_cast<std::uint32_t>(digest ? digest->size() : 0);
    if (!is_valid_hashlen(digest_length)) return kUnsupportedLength;
    const auto curve = curve_of(curve_type);
    if (!curve || !a || !b || !c || !d || !digest || missing_curve_request_id(request_mode, request_id)) {
      return ERR_INVALID_ARGUMENTS;
    }
    for (const auto* v : {&a, &b, &c, &d}) {
      if (shorter(*v, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    }
    const std::uint32_t rounded = (digest_length + 7) / 8 * 8;
    CurveCall call(0x701E, session, 1);
    put_lengths(call.request, digest_length);
    // The order is d, c, a, b. Taking the first m bytes relies on the length check above, since
    // first() must not reach past the end of a view.
    for (const auto* v : {&d, &c, &a, &b}) call.request.copy((*v)->first(curve->m), curve->p, curve->m);
    call.request.copy(*digest, rounded, digest_length);
    return call.send(static_cast<std::uint16_t>((curve->m << 8) | curve->param1), curve->param2, request_mode,
                     request_id);
  });
}

namespace {

// Returned by the EdDSA verification when, in place of a verdict, it has written the field length
// to the caller's location.
constexpr std::uint32_t kFieldLengthReturned = 291;
// Limit for message and context together, small enough for the message length to fit the 16 bits
// it gets in the lengths word.
constexpr std::uint32_t kMaxMessage = 16000;
// Exactly 32 characters long, which is why the two bytes after it sit at offsets 32 and 33 in
// domain_block().
constexpr std::string_view kDomainText = "SigEd25519 no Ed25519 collisions";

std::size_t curve_input_size(const OptBytes& v) {
  return v ? v->size() : 0;
}

// Returns 0 when the lengths are acceptable. Variant 1 takes a message of exactly 64 bytes, if
// there is one; otherwise message and context share the limit, so a context of 100 bytes leaves
// 15900. The separate limit of 255 for the context is left to the callers.
std::uint32_t message_checks(std::uint32_t variant, const OptBytes& context, const OptBytes& message) {
  const std::size_t length = curve_input_size(message);
  if (message && variant == 1) return length == 64 ? 0 : ERR_INVALID_ARGUMENTS;
  if (length > kMaxMessage - curve_input_size(context)) return kIllegalLength;
  return 0;
}

// The RFC 8032 dom2 block, padded to 8; empty for Ed25519 or an unknown
// field length.
std::vector<std::uint8_t> domain_block(std::uint32_t variant, const OptBytes& context, std::uint32_t field_length) {
  // Callers use the emptiness of the result to decide whether the lengths word mentions a domain.
  if (variant == 0 || field_length == 0) return {};
  const std::size_t c = curve_input_size(context);
  // A context of 10 bytes needs 44 and gets 48; the rest stays zero.
  std::vector<std::uint8_t> block(round_up_to_8(static_cast<std::uint32_t>(34 + c)), 0);
  std::copy(kDomainText.begin(), kDomainText.end(), block.begin());
  // Set for variant 1 alone; any other non-zero variant gets a block with 0 here.
  block[32] = variant == 1 ? 1 : 0;
  // One byte holds the context length, so callers must refuse more than 255 bytes.
  block[33] = static_cast<std::uint8_t>(c);
  if (context) std::copy(context->begin(), context->end(), block.begin() + 34);
  return block;
}

// Gives the domain length without its padding: a message of 100 bytes and a context of 10 make
// 0x2C0064, 44 above 100, although the domain block itself takes 48 bytes.
std::uint64_t eddsa_lengths(const OptBytes& message, const OptBytes& context, bool with_domain) {
  return curve_input_size(message) |
         (with_domain ? static_cast<std::uint64_t>(34 + curve_input_size(context)) << 16 : 0);
}

// The signature parts: two of t bytes, or the first alone with 2t.
void signature_inputs(Request& request, const OptBytes& part1, const OptBytes& part2, std::uint32_t t) {
  // part1 must be present; part2 decides between the two layouts.
  if (part2) {
    request.copy(*part1, t);
    request.copy(*part2, t);
  } else {
    request.copy(*part1, 2 * t);
  }
}

void eddsa_tail(Request& request, const std::vector<std::uint8_t>& domain, const OptBytes& message) {
  // The domain comes directly before the message, and an empty one adds no block at all.
  if (!domain.empty()) request.copy(domain, static_cast<std::uint32_t>(domain.size()));
  if (message && !message->empty()) request.input(*message, static_cast<std::uint32_t>(message->size()), 0);
}

}  // namespace

// Verifies against a key named by handle, with the field length supplied by the caller. A non-zero
// probe lifts the demand for values, so the call can go out with a field length of 0 to ask for
// the right one.
std::uint32_t Qox2EcdsaVerifyCommon(std::uint32_t session, std::uint32_t request_mode, std::uint16_t* field_length,
                                    std::uint64_t key, OptBytes digest, OptBytes part1, OptBytes part2,
                                    std::uint8_t probe, std::uint8_t length_query, std::uint32_t* request_id,
                                    encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const auto digest_length = static_cast<std::uint32_t>(curve_input_size(digest));
    if (!is_valid_hashlen(digest_length)) return kUnsupportedLength;
    if (field_length == nullptr) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t n = *field_length;
    if (probe == 0) {
      if (n == 0 || !digest || !part1 || !part2 || missing_curve_request_id(request_mode, request_id)) {
        return ERR_INVALID_ARGUMENTS;
      }
    }
    // Checked before any block is added, and for probes as well.
    if (n > kArea || digest_length > kArea) return codes::ERR_INVALID_MEMCPY_OP;
    CurveCall call(0x701E, session, 4);
    put_lengths(call.request, digest_length);
    const std::uint32_t rounded = round_up_to_8(n);
    for (const auto* part : {&part2, &part1}) {
      // A part longer than n is cut to n. An absent one becomes an empty view and still goes
      // through copy(), so both parts are handled in the same order during a probe.
      const auto bytes = part->has_value() ? (*part)->first(std::min<std::size_t>(n, (*part)->size())) : ByteSpan{};
      call.request.copy(bytes, rounded, n);
    }
    put_be64(call.request.block(8, 8), 0, key);
    call.request.descriptor().key_handle = key;
    call.request.copy(digest.value_or(ByteSpan{}), round_up_to_8(digest_length), digest_length);
    // A field length of 0 gets this far only with a non-zero probe. The reply then goes straight
    // into the caller's field_length, which must stay valid until the reply has arrived.
    if (n == 0 && length_query != 0) {
      call.request.output(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(field_length), 2), 2, 2);
      call.request.descriptor().request_flag = 1;
    }
    auto& d = call.request.descriptor();
    // Holds the field length and no curve bits, since this function is given no curve type. With n
    // at most 80 the shift stays within 16 bits.
    d.param1 = static_cast<std::uint16_t>(n << 8);
    d.input_length = static_cast<std::uint16_t>(call.request.inputs_total());
    d.output_length = static_cast<std::uint16_t>(call.request.outputs_total());
    const std::uint32_t code = call.request.send(packet, request_mode != 0 ? 1 : 0, request_mode);
    // With a packet the code goes back as it is and request_id is left unwritten.
    if (packet != nullptr) return code;
    if (request_id != nullptr) *request_id = call.request.request_id();
    return call.request.code_or_result(code);
  });
}

// Always allows the length query, which takes effect only if *field_length is 0 on entry; no
// packet is passed.
std::uint32_t Qox2EcdsaGetPrimeLenAndVerify(std::uint32_t session, std::uint32_t request_mode,
                                            std::uint16_t* field_length, std::uint64_t key, OptBytes digest,
                                            OptBytes part1, OptBytes part2, std::uint8_t probe,
                                            std::uint32_t* request_id) {
  return Qox2EcdsaVerifyCommon(session, request_mode, field_length, key, digest, part1, part2, probe, 1, request_id,
                               nullptr);
}

// Signs with a key named by handle and reports the field length back. A caller that does not know
// it passes 0 without message and out1, reads the length and calls again with buffers of the right
// size.
std::uint32_t Qox2EdDSASign(std::uint32_t session, std::uint32_t request_mode, std::uint16_t* field_length,
                            std::uint64_t key, std::uint32_t variant, OptBytes context, OptBytes message, OptOut out1,
                            OptOut out2, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (auto code = message_checks(variant, context, message)) return code;
    // A field length of 0 is accepted just for that first call, because t would be 0 and a message
    // or out1 could not be handled properly.
    if (field_length == nullptr || (*field_length == 0 && (message || out1)) ||
        missing_curve_request_id(request_mode, request_id)) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (curve_input_size(context) > 255) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t o = *field_length;
    const std::uint32_t t = round_up_to_8(o);
    const auto domain = domain_block(variant, context, o);
    CurveCall call(0x681E, session, 4);
    put_lengths(call.request, eddsa_lengths(message, context, !domain.empty()));
    put_be64(call.request.block(8, 8), 0, key);
    call.request.descriptor().key_handle = key;
    // Nothing is written into this block here, but it has to stay between the key and the tail,
    // because blocks are laid out in the order they are added.
    call.request.block(120, 120);
    eddsa_tail(call.request, domain, message);
    // Receives the length as two bytes and is always the first output. On success, or when the
    // result is kResultSize, half of it goes to the caller: 64 gives 32.
    std::array<std::uint8_t, 2> length{};
    call.request.output(std::span<std::uint8_t>(length), 2, 2);
    if (out1 && out2) {
      call.request.output(out1, t);
      call.request.output(out2, t);
    } else if (out1) {
      // One buffer takes both halves of the signature, so it needs 2t bytes: 64 for a field length
      // of 32.
      call.request.output(out1, 2 * t);
    } else if (out2) {
      // An empty output takes the place of the missing first half, so that out2 stays in the third
      // position.
      call.request.output(std::nullopt, 0);
      call.request.output(out2, t);
    }
    call.request.descriptor().request_flag = 1;
    auto& d = call.request.descriptor();
    d.param1 = static_cast<std::uint16_t>(o << 8);
    d.input_length = static_cast<std::uint16_t>(call.request.inputs_total());
    // Worked out from the field length and not from the attached buffers, so it is the same for
    // every choice of outputs: 66 for a field length of 32, and 2 for the length query.
    d.output_length = static_cast<std::uint16_t>(2 * t + 2);
    const std::uint32_t code = call.request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = call.request.request_id();
    const std::uint32_t result = call.request.code_or_result(code);
    // The HSM reports the signature length, twice the field length.
    if (result == 0 || result == kResultSize) *field_length = static_cast<std::uint16_t>(get_be16(length, 0) / 2);
    return result;
  });
}

// Verifies with a key named by handle, or asks for the field length when that is 0. The outcome
// can be a verdict or kFieldLengthReturned, so callers that allow the query must tell the two
// apart.
std::uint32_t Qox2EdDSAVerifyCommon(std::uint32_t session, std::uint32_t request_mode, std::uint32_t* field_length,
                                    std::uint64_t key, std::uint32_t variant, OptBytes context, OptBytes message,
                                    OptBytes part1, OptBytes part2, std::uint8_t length_query,
                                    std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (auto code = message_checks(variant, context, message)) return code;
    if (field_length == nullptr) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t o = *field_length;
    const bool anything = part1 || part2 || message;
    // A length of 0 is valid only with no parts and no message, as a pure query; with a length,
    // part1 is required.
    if ((o == 0 && anything) || ((o != 0 || anything) && !part1) ||
        missing_curve_request_id(request_mode, request_id)) {
      return ERR_INVALID_ARGUMENTS;
    }
    if (curve_input_size(context) > 255 || o > 0xFFFF) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t t = round_up_to_8(o);
    const auto domain = domain_block(variant, context, o);
    CurveCall call(0x781E, session, 4);
    put_lengths(call.request, eddsa_lengths(message, context, !domain.empty()));
    // Only the query gets here without part1; it leaves out the signature blocks.
    if (part1) signature_inputs(call.request, part1, part2, t);
    put_be64(call.request.block(8, 8), 0, key);
    call.request.descriptor().key_handle = key;
    eddsa_tail(call.request, domain, message);
    std::array<std::uint8_t, 2> length{};
    if (length_query != 0) {
      call.request.output(std::span<std::uint8_t>(length), 2, 2);
      call.request.descriptor().request_flag = 1;
    }
    // The field length goes in the high byte with 2 below it: 32 gives 0x2002. There are no curve
    // bits, and param2 is 0.
    const std::uint32_t result = call.send(static_cast<std::uint16_t>(o * 256 + 2), 0, request_mode, request_id);
    if (length_query != 0 && result == kResultSize) {
      *field_length = get_be16(length, 0);
      // The reported value is stored as it is, not halved as after signing. The signature has not
      // been judged yet, so the caller has to call again.
      return kFieldLengthReturned;
    }
    if (request_mode == 0) *field_length = o;
    return result;
  });
}

std::uint32_t Qox2EdDSAGetPrimeLenAndVerify(std::uint32_t session, std::uint32_t request_mode,
                                            std::uint32_t* field_length, std::uint64_t key, std::uint32_t variant,
                                            OptBytes context, OptBytes message, OptBytes part1, OptBytes part2,
                                            std::uint32_t* request_id) {
  // Tested here as well as in the common function, because the pointer is read below before that
  // function runs.
  if (field_length == nullptr) return ERR_INVALID_ARGUMENTS;
  return Qox2EdDSAVerifyCommon(session, request_mode, field_length, key, variant, context, message, part1, part2,
                               *field_length == 0 ? 1 : 0, request_id);
}

std::uint32_t Qox2EdDSAVerifyWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint32_t field_length,
                                          std::uint64_t key, std::uint32_t variant, OptBytes context, OptBytes message,
                                          OptBytes part1, OptBytes part2, std::uint32_t* request_id) {
  // A local copy receives whatever the common function writes back, so the caller's value does not
  // change; with the query switched off, kFieldLengthReturned does not come from its length
  // branch.
  std::uint32_t location = field_length;
  return Qox2EdDSAVerifyCommon(session, request_mode, &location, key, variant, context, message, part1, part2, 0,
                               request_id);
}

// Adds a strict size check on the parts before forwarding.
std::uint32_t Qox2EdDSAVerifyWithKeyOnHSM2(std::uint32_t session, std::uint32_t request_mode,
                                           std::uint32_t field_length, std::uint64_t key, std::uint32_t variant,
                                           OptBytes context, OptBytes message, OptBytes part1, OptBytes part2,
                                           std::uint32_t* request_id) {
  const std::size_t t = round_up_to_8(field_length);
  // The sizes are the rounded ones: a field length of 57 needs two parts of 64 bytes or a single
  // one of 128. With a length of 0, empty parts pass here and are refused by the common function.
  const bool pair = part1 && part2 && part1->size() == t && part2->size() == t;
  const bool single = part1 && !part2 && part1->size() == 2 * t;
  if (!pair && !single) return ERR_INVALID_ARGUMENTS;
  return Qox2EdDSAVerifyWithKeyOnHSM(session, request_mode, field_length, key, variant, context, message, part1, part2,
                                     request_id);
}

// Verifies with a public key carried in the request. The field length comes from the curve type,
// so there is no length query.
std::uint32_t Qox2EdDSAVerify(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                              OptBytes public_key, std::uint32_t variant, OptBytes context, OptBytes message,
                              OptBytes part1, OptBytes part2, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (auto code = message_checks(variant, context, message)) return code;
    const auto c = curve_of(curve_type);
    // The shift admits types 256 to 383 and no others.
    if (curve_type == -1 || (curve_type >> 7) != 2 || !c || !part1 || !public_key ||
        missing_curve_request_id(request_mode, request_id) || curve_input_size(context) > 255) {
      return ERR_INVALID_ARGUMENTS;
    }
    const std::uint32_t o = c->m;
    const std::uint32_t t = round_up_to_8(o);
    const auto domain = domain_block(variant, context, o);
    CurveCall call(0x781E, session, 1);
    put_lengths(call.request, eddsa_lengths(message, context, !domain.empty()));
    signature_inputs(call.request, part1, part2, t);
    // The key follows the signature and comes before the domain. It is cut to the field length if
    // longer and takes up t bytes in the request.
    call.request.copy(public_key->first(std::min<std::size_t>(o, public_key->size())), t, o);
    eddsa_tail(call.request, domain, message);
    return call.send(static_cast<std::uint16_t>((o << 8) | c->param1), c->param2, request_mode, request_id);
  });
}

// Multiplies by a scalar held under a key handle. The buffers must be p bytes long, but only the
// first m bytes of each input are passed on.
std::uint32_t Qox2PointMulWithScalarOnHSMWithLen(std::uint32_t session, std::uint32_t request_mode,
                                                 std::int32_t curve_type, OptBytes a, std::uint64_t key, OptBytes x,
                                                 OptBytes y, OptOut out_x, OptOut out_y, std::uint32_t* request_id) {
  const auto c = curve_of(curve_type);
  if (!c || !a || !x || !out_x || missing_curve_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
  if (!exactly(a, c->p) || !exactly(x, c->p) || !exactly(out_x, c->p)) return ERR_INVALID_ARGUMENTS;
  // Types from 128 upwards may leave out y and out_y here, while Qox2PointMulCommon allows that
  // only up to 255.
  if (curve_type < 128 && (!exactly(y, c->p) || !exactly(out_y, c->p))) return ERR_INVALID_ARGUMENTS;
  const auto field = [&](const OptBytes& v) -> OptBytes {
    if (!v) return std::nullopt;
    return v->first(c->m);
  };
  // A missing out_y becomes an empty view, so that the array keeps two entries with out_x first.
  std::array<std::span<std::uint8_t>, 2> outputs{*out_x, out_y ? *out_y : std::span<std::uint8_t>{}};
  const auto sent = request_lib::send_direct(
      [&](encoded_request* packet) {
        // This call is given the packet and just told which outputs exist; the buffers themselves
        // go to send_direct(). Keep the Absent marker in step with the empty view above.
        return Qox2PointMulWithScalarOnHSM(session, request_mode, static_cast<std::uint32_t>(curve_type), field(a), key,
                                           field(x), field(y), ReplyBuffer::Given,
                                           out_y ? ReplyBuffer::Given : ReplyBuffer::Absent, nullptr, packet);
      },
      outputs, request_mode);
  // The inner call gets a null request id, so the id is taken from the send result and stored even
  // if the request failed.
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

}  // namespace quillon::request_lib
