/*
 * Builds and sends elliptic curve requests: point doubling, addition and multiplication, and ECDSA
 * signing and verifying. Each call derives field lengths and parameter words from the curve type,
 * checks its arguments, adds the inputs in a fixed order and lets Call fill in the descriptor and
 * send. The Common and WithLen point functions want buffers of exactly the padded length p.
 * Qox2PointDouble, Qox2PointAdd and Qox2PointMul accept anything from the bare field length m
 * upwards, and use Areas to pad the inputs, call the Common function and copy the results back.
 */
#include "wire/vendor/curves.hpp"

#include "support/secure_wipe.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

namespace quillon::wire {
namespace {

using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using vendor::Request;

// Answers a digest length that is_valid_hashlen refuses.
constexpr std::uint32_t kUnsupportedLength = 0x40000188;
// Upper bound for the padded length p, since the spans handed out by Areas are the first p bytes
// of such a block. A curve with a larger p needs a larger value here.
constexpr std::size_t kArea = 80;

// What a request needs to know of a curve: m is the field length in bytes, p is m rounded up to a
// multiple of 8, and the two params are descriptor words made from the type number.
struct Curve {
  std::uint32_t m = 0;
  std::uint32_t p = 0;
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
};

// The field lengths of a known curve type, else nothing.
std::optional<Curve> curve_of(std::int32_t type) {
  // Refused before the cast, which would turn a negative type into a large positive one.
  if (type < 0) return std::nullopt;
  const auto t = static_cast<std::uint32_t>(type);
  const std::uint32_t m = point_mul_field_length(t);
  if (m == 0) return std::nullopt;
  // A field of 66 bytes gives p = 72, one of 32 stays at 32. Type 0x12 splits into param1 2 and
  // param2 0x2000. The cast keeps 16 bits, so type bits from 0x80 up drop out of param2: type 0x81
  // gives 8 * 0x2000 = 0x10000, which becomes 0.
  return Curve{m, (m + 7) / 8 * 8, static_cast<std::uint16_t>(t & 0xF), static_cast<std::uint16_t>((t >> 4) * 0x2000)};
}

// Mode 1 must come with a place for the request id; in other modes the pointer may be null and
// send then skips it.
bool missing_request_id(std::uint32_t request_mode, const std::uint32_t* request_id) {
  return request_mode == 1 && request_id == nullptr;
}

// An absent value fails this test, whereas `shorter` below lets it pass. Callers of `shorter`
// therefore check separately for the values they require.
bool exactly(const OptBytes& v, std::uint32_t p) {
  return v && v->size() == p;
}
bool exactly(const OptOut& v, std::uint32_t p) {
  return v && v->size() == p;
}

// One request from construction to result. Add the inputs and outputs to `request` first and call
// send last.
struct Call {
  Request request;
  Call(std::uint16_t opcode, std::uint32_t session, std::uint16_t sub_type)
      : request(opcode, vendor::mask_session(session), vendor::kCryptoTimeout, sub_type) {}
  std::uint32_t send(std::uint16_t param1, std::uint16_t param2, std::uint32_t request_mode,
                     std::uint32_t* request_id) {
    auto& d = request.descriptor();
    d.param1 = param1;
    d.param2 = param2;
    // The totals are taken at this moment, so anything added to the request later would be missing
    // from the descriptor.
    d.input_length = static_cast<std::uint16_t>(request.inputs_total());
    d.output_length = static_cast<std::uint16_t>(request.outputs_total());
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    // Stored before the code is evaluated, so the caller's id is written even when the send
    // reports an error.
    if (request_id != nullptr) *request_id = request.request_id();
    return request.code_or_result(code);
  }
};

// The caller's values padded into zeroed areas of p bytes.
class Areas {
 public:
  // m is the number of bytes copied in and out for each value, so the caller must have checked
  // that every buffer holds at least that many.
  explicit Areas(std::uint32_t m) : m_(m) {}
  // A value may be a scalar.
  ~Areas() {
    // Result areas are wiped along with the inputs, so copy_back has to run before this object
    // goes away.
    for (auto& area : areas_) support::secure_wipe(area.data(), area.size());
  }
  // The result spans point into this object's own areas; a copy would hold spans into the
  // original.
  Areas(const Areas&) = delete;
  Areas& operator=(const Areas&) = delete;
  OptBytes value(const OptBytes& v, std::uint32_t p) {
    if (!v) return std::nullopt;
    // emplace_back without arguments zeroes the array, which supplies the padding: with m = 66 and
    // p = 72, bytes 66 to 71 stay zero.
    auto& area = areas_.emplace_back();
    std::copy_n(v->begin(), m_, area.begin());
    return ByteSpan(area).first(p);
  }
  OptOut output(const OptOut& v, std::uint32_t p) {
    if (!v) return std::nullopt;
    auto& area = areas_.emplace_back();
    // Remembers which caller buffer belongs to the area. An absent output registers nothing, so
    // copy_back passes over it.
    results_.push_back({std::span<std::uint8_t>(area).first(p), *v});
    return std::span<std::uint8_t>(area).first(p);
  }
  // m bytes of every result area into the caller's outputs.
  void copy_back() {
    // Writes m bytes per output and leaves the rest of a longer caller buffer as it was.
    for (auto& [area, out] : results_) std::copy_n(area.begin(), m_, out.begin());
  }

 private:
  std::uint32_t m_;
  // A deque keeps the areas in place as more are added.
  std::deque<std::array<std::uint8_t, kArea>> areas_;
  std::vector<std::pair<std::span<std::uint8_t>, std::span<std::uint8_t>>> results_;
};

bool shorter(const OptBytes& v, std::uint32_t m) {
  return v && v->size() < m;
}
bool shorter(const OptOut& v, std::uint32_t m) {
  return v && v->size() < m;
}

void put_lengths(Request& request, std::uint64_t lengths) {
  put_be64(request.block(8, 8), 0, lengths);
}

// Dereferences the value, so it must be known to be present. Both lengths go along: p for the
// space taken and m for the field itself.
void coordinate(Request& request, const OptBytes& v, const Curve& c) {
  request.input(*v, c.p, c.m);
}

}  // namespace

std::uint32_t Qox2PointDoubleCommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                    OptBytes v1, OptBytes v2, OptBytes v3, OptOut v4, OptOut v5,
                                    std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto c = curve_of(curve_type);
    // The curve is tested first because the length checks that follow read c->p.
    if (!c || missing_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    if (!exactly(v1, c->p) || !exactly(v2, c->p) || !exactly(v3, c->p) || !exactly(v4, c->p) || !exactly(v5, c->p)) {
      return ERR_INVALID_ARGUMENTS;
    }
    Call call(0x101E, session, 1);
    // The request order differs from the parameter order: v1 comes first in the signature but goes
    // in last.
    for (const auto* v : {&v2, &v3, &v1}) coordinate(call.request, *v, *c);
    call.request.output(v4, c->p, c->m);
    call.request.output(v5, c->p, c->m);
    return call.send(c->param1, c->param2, request_mode, request_id);
  });
}

std::uint32_t Qox2PointAddcommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                 OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptBytes v5, OptOut v6, OptOut v7,
                                 std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto c = curve_of(curve_type);
    if (!c || missing_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    for (const auto* v : {&v1, &v2, &v3, &v4, &v5}) {
      if (!exactly(*v, c->p)) return ERR_INVALID_ARGUMENTS;
    }
    if (!exactly(v6, c->p) || !exactly(v7, c->p)) return ERR_INVALID_ARGUMENTS;
    Call call(0x001E, session, 1);
    // As in doubling, v1 goes in after the other values.
    for (const auto* v : {&v2, &v3, &v4, &v5, &v1}) coordinate(call.request, *v, *c);
    call.request.output(v6, c->p, c->m);
    call.request.output(v7, c->p, c->m);
    return call.send(c->param1, c->param2, request_mode, request_id);
  });
}

std::uint32_t Qox2PointMulCommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                 OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptOut v5, OptOut v6,
                                 std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto c = curve_of(curve_type);
    if (!c || missing_request_id(request_mode, request_id)) return ERR_INVALID_ARGUMENTS;
    const auto type = static_cast<std::uint32_t>(curve_type);
    // For these types v4 and v6 may be left out; for all others they are required.
    const bool x_only = type >= 128 && type <= 255;
    if (!exactly(v1, c->p) || !exactly(v2, c->p) || !exactly(v3, c->p) || !exactly(v5, c->p)) {
      return ERR_INVALID_ARGUMENTS;
    }
    // An optional value that is present still has to be exactly p bytes long; only its absence is
    // excused.
    if ((!x_only || v4) && !exactly(v4, c->p)) return ERR_INVALID_ARGUMENTS;
    if ((!x_only || v6) && !exactly(v6, c->p)) return ERR_INVALID_ARGUMENTS;
    // Types below 128 give opcode 0x201E; types 128 to 255 set bit 10 and give 0x241E.
    Call call(static_cast<std::uint16_t>(0x201E | ((type >> 7) << 10)), session, 1);
    coordinate(call.request, v3, *c);
    if (v4) {
      coordinate(call.request, v4, *c);
    } else {
      // Fills the place of the missing v4 with a block whose first byte is 1, so the inputs after
      // it keep their positions.
      call.request.block(c->p, 1)[0] = 1;
    }
    // Passed with p for both lengths, unlike the coordinates around it, so its full padded width
    // counts.
    call.request.input(*v2, c->p, c->p);
    coordinate(call.request, v1, *c);
    call.request.output(v5, c->p, c->m);
    if (v6) call.request.output(v6, c->p, c->m);
    const auto param1 = static_cast<std::uint16_t>((type & 0xF) | (x_only ? 0x40 : 0));
    // Unlike curve_of, this also carries the field length in the low bits, and the mask drops the
    // type bit already expressed by the opcode and by 0x40. A type 0x93 with a 32-byte field would
    // give param1 0x43 and param2 0x2020.
    const auto param2 = static_cast<std::uint16_t>(((type >> 4) & 7) * 0x2000 | c->m);
    return call.send(param1, param2, request_mode, request_id);
  });
}

std::uint32_t Qox2PointDoubleWithLen(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                     OptBytes v1, OptBytes v2, OptBytes v3, OptOut v4, OptOut v5,
                                     std::uint32_t* request_id) {
  // Passes everything on unchanged, as the other WithLen functions do, so the exact length p is
  // demanded here too.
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

std::uint32_t Qox2PointDouble(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                              OptBytes b, OptBytes c, OptOut out1, OptOut out2, std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto curve = curve_of(curve_type);
    // Mode 1 is refused because the areas given to the request live only until this function
    // returns, and copy_back runs just once, right after the call.
    if (request_mode == 1 || !curve || !a || !b || !c || !out1 || !out2) return ERR_INVALID_ARGUMENTS;
    for (const auto* v : {&a, &b, &c}) {
      // Copying m bytes into an area relies on this check. A short buffer gets its own error code,
      // distinct from that of an absent one.
      if (shorter(*v, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    }
    if (shorter(out1, curve->m) || shorter(out2, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    Areas areas(curve->m);
    const auto p = curve->p;
    // The compiler may evaluate these arguments in any order. That does no harm, since each call
    // takes its own area and spans handed out earlier stay valid.
    const std::uint32_t result =
        Qox2PointDoubleCommon(session, request_mode, curve_type, areas.value(a, p), areas.value(b, p),
                              areas.value(c, p), areas.output(out1, p), areas.output(out2, p), request_id);
    // Runs whatever the result, so after an error the outputs hold whatever the areas contain,
    // zeros if nothing was written to them.
    areas.copy_back();
    return result;
  });
}

std::uint32_t Qox2PointAdd(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                           OptBytes b, OptBytes c, OptBytes d, OptBytes e, OptOut out1, OptOut out2,
                           std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto curve = curve_of(curve_type);
    // Same rules as in Qox2PointDouble, with five required inputs.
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

std::uint32_t Qox2PointMul(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                           OptBytes b, OptBytes c, OptBytes d, OptOut out1, OptOut out2, std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto curve = curve_of(curve_type);
    if (request_mode == 1 || !curve || !a || !b || !c || !out1) return ERR_INVALID_ARGUMENTS;
    const bool x_only = curve_type >= 128 && curve_type <= 255;
    if (!x_only && (!d || !out2)) return ERR_INVALID_ARGUMENTS;
    for (const auto* v : {&a, &b, &c, &d}) {
      // An absent `d` passes here; the line above has already refused it for types that need it.
      if (shorter(*v, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    }
    if (shorter(out1, curve->m) || shorter(out2, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    Areas areas(curve->m);
    const auto p = curve->p;
    // A missing `d` or `out2` stays missing on its way through Areas, and Qox2PointMulCommon then
    // applies its own handling for absent values.
    const std::uint32_t result =
        Qox2PointMulCommon(session, request_mode, curve_type, areas.value(a, p), areas.value(b, p), areas.value(c, p),
                           areas.value(d, p), areas.output(out1, p), areas.output(out2, p), request_id);
    areas.copy_back();
    return result;
  });
}

std::uint32_t Qox2ECDSASign(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                            std::uint64_t key, OptBytes operand, OptBytes digest, OptOut out1, OptOut out2,
                            std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto digest_length = static_cast<std::uint32_t>(digest ? digest->size() : 0);
    // Tested before the curve and the other arguments, so a bad digest length wins when several
    // things are wrong. A missing digest is tested as length 0.
    if (!is_valid_hashlen(digest_length)) return kUnsupportedLength;
    const auto c = curve_of(curve_type);
    if (!c || !operand || !digest || !out2 || missing_request_id(request_mode, request_id) || operand->size() != c->m) {
      return ERR_INVALID_ARGUMENTS;
    }
    // Rounds up to a multiple of 8: a 20-byte digest takes 24 bytes, a 32-byte one stays at 32.
    const std::uint32_t rounded = (digest_length + 7) / 8 * 8;
    Call call(0x601E, session, 4);
    // Digest length in the low 16 bits, operand length above it: 32 and 66 give 0x420020.
    put_lengths(call.request, digest_length | (static_cast<std::uint64_t>(operand->size()) << 16));
    call.request.copy(*operand, c->p, c->m);
    // The key goes out twice, as an input block here and as the descriptor's key_handle below;
    // keep the two equal.
    put_be64(call.request.block(8, 8), 0, key);
    call.request.descriptor().key_handle = key;
    call.request.copy(*digest, rounded, digest_length);
    call.request.output(out1, c->p, c->m);
    call.request.output(out2, c->p, c->m);
    // The field length sits in the high byte of param1: m = 32 with curve bits 3 gives 0x2003.
    return call.send(static_cast<std::uint16_t>((c->m << 8) | c->param1), c->param2, request_mode, request_id);
  });
}

std::uint32_t Qox2ECDSAVerify(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                              OptBytes b, OptBytes digest, OptBytes c, OptBytes d, std::uint32_t* request_id) {
  return vendor::guarded([&]() -> std::uint32_t {
    const auto digest_length = static_cast<std::uint32_t>(digest ? digest->size() : 0);
    if (!is_valid_hashlen(digest_length)) return kUnsupportedLength;
    const auto curve = curve_of(curve_type);
    if (!curve || !a || !b || !c || !d || !digest || missing_request_id(request_mode, request_id)) {
      return ERR_INVALID_ARGUMENTS;
    }
    for (const auto* v : {&a, &b, &c, &d}) {
      // Guarantees that first(m) below stays within each buffer.
      if (shorter(*v, curve->m)) return ERR_INVALID_INPUT_PARAMS;
    }
    const std::uint32_t rounded = (digest_length + 7) / 8 * 8;
    Call call(0x701E, session, 1);
    // Just the digest length this time; signing also packs in the operand length.
    put_lengths(call.request, digest_length);
    // Longer buffers are cut to their first m bytes. The order d, c, a, b is the request's own and
    // differs from the signature.
    for (const auto* v : {&d, &c, &a, &b}) call.request.copy((*v)->first(curve->m), curve->p, curve->m);
    call.request.copy(*digest, rounded, digest_length);
    // No outputs are added, so the verdict reaches the caller through the return code alone.
    return call.send(static_cast<std::uint16_t>((curve->m << 8) | curve->param1), curve->param2, request_mode,
                     request_id);
  });
}

}  // namespace quillon::wire
