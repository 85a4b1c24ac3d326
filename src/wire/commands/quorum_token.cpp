/*
 * Encodes the get, approve, list and delete requests for quorum tokens and decodes their replies.
 * Each `create_request` checks its input before the encoder runs inside
 * `HsmRequest::from_qox2_fn`, and wraps an encoder failure in its namespace's `RequestError`. The
 * get and delete replies go through `verify_response_headers`, which ends the decoding on failure.
 * Approve and list instead hold the header status back, because one particular failure status
 * still comes with a body worth reading. Those two check the opcode themselves, then read the
 * payload strictly in order: sub-header, counts, entries.
 */
#include "wire/commands/quorum_token.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/commands/expected_try.hpp"
#include "wire/response_header.hpp"

#include <algorithm>
#include <limits>

namespace quillon::wire {
namespace {

// RET_RESULT_SIZE: the result did not fit the reply area.
constexpr std::uint32_t kRetResultSize = 183;

constexpr std::string_view kUnexpectedOpcode = "Unexpected opcode in response. Expected: {},  Received: {}";

// A reply answering another command fails the same way as an undecodable one.
FirmwareResult check_opcode(const HsmResponse& response, std::uint16_t expected, std::string_view target) {
  if (response.header().opcode == expected) return {};
  log::error(target, fmt::runtime(kUnexpectedOpcode), expected, response.header().opcode);
  return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
}

}  // namespace

namespace get_token {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t service,
                                                       const Username& username, std::uint64_t token_target) {
  log::trace(kLogTarget, "Creating get quorum token request packet");
  // Asks for room for exactly one token record, the same size `process_response` later insists on.
  const std::uint32_t buffer_size = kQuorumTokenSize;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GetToken2(session_handle, service, token_target, OptBytes(username.field()), ReplyBuffer::Given,
                         &buffer_size, 0, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

std::expected<TokenRecord, FirmwareError> process_response(const HsmResponse& response) {
  if (auto checked = verify_response_headers(response, "get quorum token"); !checked) {
    return std::unexpected(checked.error());
  }
  const auto payload = response.payload();
  // The length must match exactly: a longer payload is refused as well as a shorter one, so the
  // copy below moves `kQuorumTokenSize` bytes and no more.
  if (payload.size() != ResponseHeader::kSize + kQuorumTokenSize) {
    log::error(kLogTarget, "Bad payload length when attempting to deserialize token data, expected: {}, found {}",
               kQuorumTokenSize, payload.size() - ResponseHeader::kSize);
    return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
  }
  TokenRecord token{};
  std::copy(payload.begin() + ResponseHeader::kSize, payload.end(), token.begin());
  return token;
}

}  // namespace get_token

namespace approve_token {
namespace {

// The two words right behind the sub-header, in wire order: required first, then approved.
struct ApproveCounts {
  std::uint32_t required = 0;
  std::uint32_t approved = 0;
};

std::expected<ApproveCounts, support::ConversionError> read_counts(support::ByteReader& reader) {
  ApproveCounts counts;
  QUILLON_TRY(counts.required, reader.read_u32_be());
  QUILLON_TRY(counts.approved, reader.read_u32_be());
  return counts;
}

// Reads one status word per approval; a failure code becomes an element of the vector and does not
// end the call. Only a missing word does that, and then the results already read are dropped.
std::expected<std::vector<FirmwareResult>, support::ConversionError> read_results(support::ByteReader& reader,
                                                                                  std::size_t count) {
  std::vector<FirmwareResult> results;
  // `count` comes from the caller, so the reservation is capped by what the payload can hold: a
  // count of 8 with 12 bytes left reserves 3, and the fourth read then fails.
  results.reserve(std::min(count, reader.remaining() / 4));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t code = 0;
    QUILLON_TRY(code, reader.read_u32_be());
    results.push_back(from_u32_to_firmware_error(code));
  }
  return results;
}

}  // namespace

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle,
                                                       std::span<const std::uint8_t> token_data,
                                                       std::span<const mofn_approval> approvals) {
  log::trace(kLogTarget, "Creating approve token request packet");
  const std::size_t size = token_data.size();
  // Together the two tests admit whole records up to `kMaxTokens` of them, which keeps the cast to
  // `uint16_t` below from truncating. The widening to `size_t` makes the product a `size_t` one.
  if (size % kQuorumTokenSize != 0 || size >= kQuorumTokenSize * (std::size_t{kMaxTokens} + 1)) {
    return std::unexpected(RequestError(RequestError::BadTokenDataSize{size, kQuorumTokenSize, kMaxTokens}));
  }
  if (approvals.size() > kMaxApprovals) return std::unexpected(RequestError(RequestError::TooManyApprovals{}));
  const auto token_count = static_cast<std::uint16_t>(size / kQuorumTokenSize);
  // Empty token data passes the modulo test above, since 0 is a multiple of any size, and is
  // caught here. As this comes after the limit on approvals, empty data with too many approvals
  // reports `TooManyApprovals`.
  if (token_count == 0) {
    return std::unexpected(RequestError(RequestError::BadTokenDataSize{0, kQuorumTokenSize, kMaxTokens}));
  }
  if (approvals.empty()) return std::unexpected(RequestError(RequestError::NoApprovals{}));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ApproveToken3(session_handle, std::nullopt, token_count, token_data,
                             static_cast<std::uint16_t>(approvals.size()), approvals, ReplyBuffer::Given, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

// `approval_count` must be the number of approvals sent in the request: it alone decides how many
// result words are read. Too large a value fails the decoding, and too small a value leaves the
// last results unread.
std::expected<ApproveTokenResponse, FirmwareError> process_response(const HsmResponse& response,
                                                                    std::size_t approval_count) {
  // Held, not returned, so that a reply to another command is reported as such even when its
  // header status is also a failure.
  const FirmwareResult status = response.verify_header();
  if (auto opcode = check_opcode(response, kOpcode, kLogTarget); !opcode) return std::unexpected(opcode.error());
  support::ByteReader reader(response.payload());
  auto header = ResponseHeader::read(reader);
  // `QuorumFailed` is let through because the counts and the result of each approval are still
  // decoded for it. Any other failure ends here.
  if (!status && status.error() != FirmwareErrorKind::QuorumFailed) return std::unexpected(status.error());

  auto counts = read_counts(reader);
  if (!counts) return std::unexpected(FirmwareError::from(counts.error()));
  auto results = read_results(reader, approval_count);
  if (!results) return std::unexpected(FirmwareError::from(results.error()));
  // Sub-header problems are reported last, after the counts and results have been read. With a
  // `QuorumFailed` status, the code in the sub-header decides whether the caller gets the decoded
  // response or an error.
  if (!header) return std::unexpected(FirmwareError::from(header.error()));
  if (auto code = verify_l3_header(*header, "approve tokens"); !code) return std::unexpected(code.error());
  return ApproveTokenResponse{std::move(*results), counts->required, counts->approved};
}

}  // namespace approve_token

namespace list_tokens {
namespace {

// Keeps the sub-header beside the entry count, since its code is judged only after the entries
// have been read.
struct ListHead {
  ResponseHeader header;
  std::uint32_t count = 0;
};

std::expected<ListHead, support::ConversionError> read_head(support::ByteReader& reader) {
  ListHead head;
  QUILLON_TRY(head.header, ResponseHeader::read(reader));
  QUILLON_TRY(head.count, reader.read_u32_be());
  return head;
}

// Compares the kind and the raw code, so an `InvalidLength` that stems from another code does not
// count as a cut-off page.
bool is_result_size(const FirmwareError& error) {
  return error == FirmwareError(FirmwareErrorKind::InvalidLength, kRetResultSize);
}

}  // namespace

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t begin_index) {
  std::uint32_t buffer_size = 0;
  // The reply area is sized for a full page of entries at their maximum size. The builtin reports
  // a product that does not fit 32 bits, where a plain multiplication would wrap to a small size.
  if (__builtin_mul_overflow(kTokensPerPage, kMaxTokenInfoSize, &buffer_size)) {
    return std::unexpected(RequestError(RequestError::BufferSizeOverflow{}));
  }
  log::trace(kLogTarget, "Creating list tokens request: session_handle={}, begin_index={}, buffer_size={}",
             session_handle, begin_index, buffer_size);
  const std::uint32_t count = kTokensPerPage;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ListTokens4(session_handle, begin_index, ReplyBuffer::Absent, &buffer_size, &count, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

std::expected<ListTokensResponse, FirmwareError> process_response(const HsmResponse& response) {
  const FirmwareResult status = response.verify_header();
  if (auto opcode = check_opcode(response, kOpcode, kLogTarget); !opcode) return std::unexpected(opcode.error());
  support::ByteReader reader(response.payload());

  // With a good status every announced entry must decode; one bad entry fails the whole reply. The
  // vector grows entry by entry, so a large count reserves nothing in advance.
  if (status) {
    auto head = read_head(reader);
    if (!head) return std::unexpected(FirmwareError::from(head.error()));
    ListTokensResponse tokens;
    for (std::uint32_t i = 0; i < head->count; ++i) {
      auto info = TokenInfo::read(reader);
      if (!info) return std::unexpected(FirmwareError::from(info.error()));
      tokens.push_back(std::move(*info));
    }
    if (auto code = verify_l3_header(head->header, "list tokens"); !code) return std::unexpected(code.error());
    log::trace(kLogTarget, "Successfully parsed {} tokens from response", tokens.size());
    return tokens;
  }

  // Only the result-size status leads to the partial read below; other failures are returned
  // unchanged.
  if (!is_result_size(status.error())) return std::unexpected(status.error());

  // The page did not fit the reply area: keep the entries that arrived whole.
  log::trace(kLogTarget, "Buffer size error detected, using partial token read");
  auto head = read_head(reader);
  if (!head) return std::unexpected(FirmwareError::from(head.error()));
  ListTokensResponse tokens;
  for (std::uint32_t i = 0; i < head->count; ++i) {
    // Any conversion error ends the loop and keeps what came before. If the head announces 10
    // entries and the fifth is cut off, 4 are returned, and nothing in the return value marks the
    // page as incomplete.
    auto info = TokenInfo::read(reader);
    if (!info) {
      log::trace(kLogTarget, "Hit truncated token after reading {} tokens with the following conversion error: {}",
                 tokens.size(), info.error());
      break;
    }
    tokens.push_back(std::move(*info));
  }
  auto code = verify_l3_header(head->header, "list tokens");
  // The sub-header must agree with the header that the result did not fit. If it reports success
  // instead, the entries are discarded and the result-size error is returned; a different failure
  // code is passed on as it is.
  if (code) return std::unexpected(FirmwareError(FirmwareErrorKind::InvalidLength, kRetResultSize));
  if (!is_result_size(code.error())) return std::unexpected(code.error());
  log::trace(kLogTarget, "Successfully parsed {} tokens from response", tokens.size());
  return tokens;
}

}  // namespace list_tokens

namespace delete_tokens {

// A mode outside the enumerators gets 4, the same word as `Mode0`. The switch has no default, so
// compilers that check enum switches can point out a newly added mode.
std::uint32_t deletion_flag_word(TokenDeletionMode mode) {
  switch (mode) {
    case TokenDeletionMode::Mode0: return 4;
    case TokenDeletionMode::Mode1: return 2;
    case TokenDeletionMode::Mode2: return 0;
  }
  return 4;
}

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, TokenDeletionMode mode,
                                                       std::optional<std::span<const std::uint8_t>> tokens) {
  log::trace(kLogTarget, "Creating delete tokens request packet");
  const std::uint32_t flag_word = deletion_flag_word(mode);
  // An empty list passes this test and is handed to the encoder as present but empty, whereas an
  // absent one becomes `std::nullopt`. The two stay distinct up to the encoder call.
  if (tokens && tokens->size() % kQuorumTokenSize != 0) {
    return std::unexpected(RequestError(RequestError::BadTokenDataSize{tokens->size(), kQuorumTokenSize}));
  }
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2DeleteToken2(session_handle, tokens ? OptBytes(*tokens) : std::nullopt, flag_word, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "delete tokens");
}

}  // namespace delete_tokens

}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/commands/quorum_token.gen.inc"
