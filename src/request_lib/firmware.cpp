#include "request_lib/firmware.hpp"

#include "request_lib/request.hpp"
#include "wire/return_values.hpp"

#include <fstream>
#include <string>
#include <vector>

namespace quillon::request_lib {
namespace {

using codes::ERR_INPUT_TOO_BIG;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint32_t kFirmwareOpenFile = 0x40000229;
constexpr std::uint32_t kFirmwareReadFile = 0x4000022A;
constexpr std::uint32_t kBootloaderBit = 2;
constexpr std::uint32_t kTrailerBit = 4;
constexpr std::uint32_t kSecureMachineBit = 8;
constexpr std::size_t kFirmwareChunk = 8160;
constexpr std::size_t kSmAppChunk = 8124;

enum class Answer { Status, Result };

// One update request: the block (flags at 8, the session at 12 unless the
// block carries none) with `fill`, further inputs, one output.
std::uint32_t update_request(std::uint16_t opcode, std::uint32_t session, std::uint32_t block_size, std::uint32_t flags,
                             bool with_session, std::uint32_t output, const std::function<void(MutableBytes)>& fill,
                             std::initializer_list<OptBytes> inputs, Answer answer = Answer::Status) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(opcode, mask_session(session));
    fill(request.parameter_block(block_size, flags, with_session));
    for (const auto& input : inputs) {
      if (input) request.input(*input);
    }
    if (output != 0) request.output(output);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr);
    return answer == Answer::Status ? request.status(code) : request.code_or_result(code);
  });
}

auto length_at(std::size_t offset, std::size_t length) {
  return [=](MutableBytes block) { put_be32(block, offset, static_cast<std::uint32_t>(length)); };
}

std::size_t firmware_input_size(const OptBytes& bytes) {
  return bytes ? bytes->size() : 0;
}

// Reads up to `limit` bytes; nothing on a read error.
std::optional<std::vector<std::uint8_t>> read_some(std::ifstream& file, std::size_t limit) {
  std::vector<std::uint8_t> bytes(limit);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

struct UpdateFiles {
  std::ifstream image, signature, trailer;
};

std::uint32_t open_files(UpdateFiles& files, const OptPath& image, const OptPath& signature, const OptPath& trailer) {
  if (!image || !signature) return ERR_INVALID_INPUT_PARAMS;
  files.image.open(std::string(*image), std::ios::binary);
  if (!files.image) return kFirmwareOpenFile;
  files.signature.open(std::string(*signature), std::ios::binary);
  if (!files.signature) return kFirmwareOpenFile;
  if (trailer) {
    files.trailer.open(std::string(*trailer), std::ios::binary);
    if (!files.trailer) return kFirmwareOpenFile;
  }
  return 0;
}

// Reads a file of exactly `length` bytes (at most `limit` are looked at).
std::optional<std::vector<std::uint8_t>> read_exact(std::ifstream& file, std::size_t limit, std::uint32_t length) {
  auto bytes = read_some(file, limit);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

// Sends the image in chunks through `chunk`.
std::uint32_t send_image(std::ifstream& image, std::size_t piece, const std::function<std::uint32_t(ByteSpan)>& chunk) {
  for (;;) {
    auto bytes = read_some(image, piece);
    if (!bytes) return kFirmwareReadFile;
    if (bytes->empty()) return 0;
    if (auto code = chunk(*bytes)) return code;
  }
}

}  // namespace

std::uint32_t Qox2FirmwareUpdateBeginCommon(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags) {
  return update_request(150, session, 32, flags, true, 16, length_at(24, image_size), {});
}

std::uint32_t Qox2BootloaderUpdateBeginCommon(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags) {
  return Qox2FirmwareUpdateBeginCommon(session, image_size, flags | kBootloaderBit);
}

std::uint32_t Qox2FirmwareUpdateChunkCommon(std::uint32_t session, OptBytes data, std::uint32_t flags) {
  if (!data) return ERR_INVALID_INPUT_PARAMS;
  if (data->size() + 32 > request_lib::kMaxManagementInput) return ERR_INPUT_TOO_BIG;
  return update_request(5, session, 32, flags, true, 16, length_at(24, data->size()), {data});
}

std::uint32_t FirmwareUpdateEndCommon(std::uint32_t session, OptBytes signature, std::uint32_t flags,
                                      OptBytes trailer) {
  if (!signature) return ERR_INVALID_INPUT_PARAMS;
  return update_request(151, session, 32, flags, true, 16,
                        [&](MutableBytes block) {
                          put_be32(block, 20, static_cast<std::uint32_t>(signature->size()));
                          put_be32(block, 24, static_cast<std::uint32_t>(firmware_input_size(trailer)));
                        },
                        {signature, trailer});
}

std::uint32_t Qox2SmAppUpdateBegin(std::uint32_t session, std::uint32_t image_size) {
  return update_request(289, session, 68, 0, true, 24, length_at(24, image_size), {});
}

std::uint32_t Qox2SmAppUpdateChunk(std::uint32_t session, OptBytes data) {
  if (!data) return ERR_INVALID_INPUT_PARAMS;
  if (data->size() + 68 > request_lib::kMaxManagementInput) return ERR_INPUT_TOO_BIG;
  return update_request(290, session, 68, 0, true, 24, length_at(24, data->size()), {data});
}

std::uint32_t Qox2SmAppUpdateEnd(std::uint32_t session, OptBytes signature, std::uint8_t option) {
  return update_request(291, session, 68, 0, true, 24,
                        [&](MutableBytes block) {
                          block[21] = option;
                          put_be32(block, 28, static_cast<std::uint32_t>(firmware_input_size(signature)));
                        },
                        {signature});
}

std::uint32_t Qox2SmImageDelete(std::uint32_t session) {
  return update_request(
      305, session, 32, 0, true, 16, [](MutableBytes) {}, {}, Answer::Result);
}

std::uint32_t Qox2SmAppDelete(std::uint32_t session) {
  return update_request(
      294, session, 32, 0, true, 0, [](MutableBytes) {}, {}, Answer::Result);
}

std::uint32_t Qox2ImportMCOFwSigningPubKey(std::uint32_t session, OptBytes key, OptBytes second) {
  return update_request(257, session, 28, 0, false, 16,
                        [&](MutableBytes block) {
                          put_be32(block, 20, static_cast<std::uint32_t>(firmware_input_size(key)));
                          put_be32(block, 24, static_cast<std::uint32_t>(firmware_input_size(second)));
                        },
                        {key, second});
}

std::uint32_t Qox2AllowFWUpdate(std::uint32_t session, OptBytes first, OptBytes second) {
  if (!first || !second || first->empty() || first->size() > 4096 || second->size() > 512) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  return update_request(308, session, 32, 0, false, 16,
                        [&](MutableBytes block) {
                          put_be32(block, 20, static_cast<std::uint32_t>(first->size()));
                          put_be32(block, 24, static_cast<std::uint32_t>(second->size()));
                        },
                        {first, second});
}

std::uint32_t Qox2FirmwareUpdateBegin(std::uint32_t session, std::uint32_t image_size) {
  return Qox2FirmwareUpdateBeginCommon(session, image_size, 0);
}
std::uint32_t Qox2FirmwareUpdateBegin2(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags) {
  return Qox2FirmwareUpdateBeginCommon(session, image_size, flags);
}
std::uint32_t Qox2SecureMachineUpdateBegin(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags) {
  return Qox2FirmwareUpdateBeginCommon(session, image_size, flags | kSecureMachineBit);
}
std::uint32_t Qox2BootloaderUpdateBegin(std::uint32_t session, std::uint32_t image_size) {
  return Qox2BootloaderUpdateBeginCommon(session, image_size, 0);
}
std::uint32_t Qox2BootloaderUpdateBegin2(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags) {
  return Qox2BootloaderUpdateBeginCommon(session, image_size, flags);
}
std::uint32_t Qox2FirmwareUpdateChunk(std::uint32_t session, OptBytes data) {
  return Qox2FirmwareUpdateChunkCommon(session, data, 0);
}
std::uint32_t Qox2FirmwareUpdateChunk2(std::uint32_t session, OptBytes data, std::uint32_t flags) {
  return Qox2FirmwareUpdateChunkCommon(session, data, flags);
}
std::uint32_t Qox2SecureMachineUpdateChunk(std::uint32_t session, OptBytes data, std::uint32_t flags) {
  return Qox2FirmwareUpdateChunkCommon(session, data, flags | kSecureMachineBit);
}
std::uint32_t Qox2FirmwareUpdateEnd(std::uint32_t session, OptBytes signature, std::uint32_t flags) {
  return FirmwareUpdateEndCommon(session, signature, flags, std::nullopt);
}
std::uint32_t Qox2FirmwareUpdateEnd2(std::uint32_t session, OptBytes signature, std::uint32_t flags, OptBytes trailer) {
  return FirmwareUpdateEndCommon(session, signature, flags, trailer);
}
std::uint32_t Qox2SecureMachineUpdateEnd(std::uint32_t session, OptBytes signature, std::uint32_t flags,
                                         OptBytes trailer) {
  return FirmwareUpdateEndCommon(session, signature, flags | kSecureMachineBit, trailer);
}

std::uint32_t Qox2FirmwareUpdateCommon(std::uint32_t session, OptPath image, std::uint32_t image_size,
                                       OptPath signature, std::uint32_t signature_length, std::uint8_t extra_flag,
                                       OptPath trailer, std::uint32_t trailer_length) {
  return request_lib::guarded([&]() -> std::uint32_t {
    UpdateFiles files;
    if (auto code = open_files(files, image, signature, trailer)) return code;
    const std::uint32_t flags = (trailer ? kTrailerBit : 0) | (extra_flag != 0 ? 1 : 0);
    if (auto code = Qox2FirmwareUpdateBeginCommon(session, image_size, flags)) return code;
    if (auto code = send_image(files.image, kFirmwareChunk,
                               [&](ByteSpan chunk) { return Qox2FirmwareUpdateChunkCommon(session, chunk, flags); })) {
      return code;
    }
    const auto sig = read_exact(files.signature, 1024, signature_length);
    if (!sig) return kFirmwareReadFile;
    std::optional<std::vector<std::uint8_t>> tail;
    if (trailer) {
      tail = read_exact(files.trailer, 1024, trailer_length);
      if (!tail) return kFirmwareReadFile;
    }
    const std::uint32_t code =
        FirmwareUpdateEndCommon(session, ByteSpan(*sig), flags, tail ? OptBytes(*tail) : std::nullopt);
    return code == 250 ? 0 : code;
  });
}

std::uint32_t Qox2FirmwareUpdate(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                 std::uint32_t signature_length) {
  return Qox2FirmwareUpdateCommon(session, image, image_size, signature, signature_length, 0, std::nullopt, 0);
}
std::uint32_t Qox2FirmwareUpdate2(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                  std::uint32_t signature_length, std::uint8_t extra_flag) {
  return Qox2FirmwareUpdateCommon(session, image, image_size, signature, signature_length, extra_flag, std::nullopt, 0);
}
std::uint32_t Qox2FirmwareUpdateNew(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                    std::uint32_t signature_length, std::uint8_t extra_flag) {
  return Qox2FirmwareUpdate2(session, image, image_size, signature, signature_length, extra_flag);
}
std::uint32_t Qox2FirmwareUpdate3(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                  std::uint32_t signature_length, std::uint8_t extra_flag, OptPath trailer,
                                  std::uint32_t trailer_length) {
  return Qox2FirmwareUpdateCommon(session, image, image_size, signature, signature_length, extra_flag, trailer,
                                  trailer_length);
}

std::uint32_t Qox2BootloaderUpdateCommon(std::uint32_t session, OptPath image, std::uint32_t image_size,
                                         OptPath signature, std::uint32_t signature_length, OptPath trailer,
                                         std::uint32_t trailer_length) {
  return request_lib::guarded([&]() -> std::uint32_t {
    UpdateFiles files;
    if (auto code = open_files(files, image, signature, trailer)) return code;
    const std::uint32_t flags = trailer ? kTrailerBit : 0;
    if (auto code = Qox2BootloaderUpdateBegin2(session, image_size, flags)) return code;
    if (auto code = send_image(files.image, kFirmwareChunk,
                               [&](ByteSpan chunk) { return Qox2FirmwareUpdateChunkCommon(session, chunk, flags); })) {
      return code;
    }
    const auto sig = read_exact(files.signature, 1024, signature_length);
    if (!sig) return kFirmwareReadFile;
    std::optional<std::vector<std::uint8_t>> tail;
    if (trailer) {
      tail = read_exact(files.trailer, 1024, trailer_length);
      if (!tail) return kFirmwareReadFile;
    }
    return FirmwareUpdateEndCommon(session, ByteSpan(*sig), flags, tail ? OptBytes(*tail) : std::nullopt);
  });
}

std::uint32_t Qox2BootloaderUpdate(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                   std::uint32_t signature_length) {
  return Qox2BootloaderUpdateCommon(session, image, image_size, signature, signature_length, std::nullopt, 0);
}
std::uint32_t Qox2BootloaderUpdate2(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                    std::uint32_t signature_length, OptPath trailer, std::uint32_t trailer_length) {
  return Qox2BootloaderUpdateCommon(session, image, image_size, signature, signature_length, trailer, trailer_length);
}

std::uint32_t Qox2SmAppUpdateCommon(const sm_app_update_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    UpdateFiles files;
    if (auto code = open_files(files, record->image, record->signature, std::nullopt)) return code;
    const auto sig = read_exact(files.signature, 512, record->signature_length);
    if (!sig) return kFirmwareReadFile;
    if (auto code = Qox2SmAppUpdateBegin(record->session, record->image_size)) return code;
    if (auto code = send_image(files.image, kSmAppChunk,
                               [&](ByteSpan chunk) { return Qox2SmAppUpdateChunk(record->session, chunk); })) {
      return code;
    }
    return Qox2SmAppUpdateEnd(record->session, ByteSpan(*sig), record->option);
  });
}

std::uint32_t Qox2SmAppUpdate(const sm_app_update_record* record) {
  return Qox2SmAppUpdateCommon(record);
}

}  // namespace quillon::request_lib
