/*
 * Declares two layers of calls for loading code images into a session. The lower layer sends one
 * step at a time, in the order begin, chunks, end, with the image size stated first and the
 * signature handed over last. The upper layer takes file paths instead of bytes, so one call
 * covers a whole image. Each function reports through a 32-bit return code and hands back no
 * handle, so the session number is the one value that ties the steps of an update together.
 */
#pragma once
// The request library's code-loading commands: firmware, bootloader and
// secure-machine images as begin (opcode 150 / 289), chunk (5 / 290) and end
// (151 / 291) requests, the file-driven drivers that send a whole image, the
// secure-machine deletions (305, 294), the firmware-signing key (257) and
// the update authorisation (308).

#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::request_lib {

// The size is a 32-bit byte count that must be known before the first chunk, which limits an image
// to 4294967295 bytes.
std::uint32_t Qox2FirmwareUpdateBeginCommon(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags);
std::uint32_t Qox2BootloaderUpdateBeginCommon(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags);
// The signature has no offset or sequence number, so chunks have to be passed in image order.
std::uint32_t Qox2FirmwareUpdateChunkCommon(std::uint32_t session, OptBytes data, std::uint32_t flags);
// An absent signature or trailer (nullopt) is a different value from a present but empty one, so
// callers should choose deliberately.
std::uint32_t FirmwareUpdateEndCommon(std::uint32_t session, OptBytes signature, std::uint32_t flags, OptBytes trailer);
// Unlike the firmware steps, the begin and chunk calls of this group take no flags; the end call
// has an 8-bit option instead.
std::uint32_t Qox2SmAppUpdateBegin(std::uint32_t session, std::uint32_t image_size);
std::uint32_t Qox2SmAppUpdateChunk(std::uint32_t session, OptBytes data);
std::uint32_t Qox2SmAppUpdateEnd(std::uint32_t session, OptBytes signature, std::uint8_t option);
std::uint32_t Qox2SmImageDelete(std::uint32_t session);
std::uint32_t Qox2SmAppDelete(std::uint32_t session);
std::uint32_t Qox2ImportMCOFwSigningPubKey(std::uint32_t session, OptBytes key, OptBytes second);
std::uint32_t Qox2AllowFWUpdate(std::uint32_t session, OptBytes first, OptBytes second);

// The plain forms leave out the flags argument, while the forms ending in 2 and the SecureMachine
// forms let the caller give it.
std::uint32_t Qox2FirmwareUpdateBegin(std::uint32_t session, std::uint32_t image_size);
std::uint32_t Qox2FirmwareUpdateBegin2(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags);
std::uint32_t Qox2SecureMachineUpdateBegin(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags);
std::uint32_t Qox2BootloaderUpdateBegin(std::uint32_t session, std::uint32_t image_size);
std::uint32_t Qox2BootloaderUpdateBegin2(std::uint32_t session, std::uint32_t image_size, std::uint32_t flags);
std::uint32_t Qox2FirmwareUpdateChunk(std::uint32_t session, OptBytes data);
std::uint32_t Qox2FirmwareUpdateChunk2(std::uint32_t session, OptBytes data, std::uint32_t flags);
std::uint32_t Qox2SecureMachineUpdateChunk(std::uint32_t session, OptBytes data, std::uint32_t flags);
std::uint32_t Qox2FirmwareUpdateEnd(std::uint32_t session, OptBytes signature, std::uint32_t flags);
std::uint32_t Qox2FirmwareUpdateEnd2(std::uint32_t session, OptBytes signature, std::uint32_t flags, OptBytes trailer);
std::uint32_t Qox2SecureMachineUpdateEnd(std::uint32_t session, OptBytes signature, std::uint32_t flags,
                                         OptBytes trailer);

using OptPath = std::optional<std::string_view>;
// The paths are string views that own nothing, so their characters must outlive the call, and a
// view need not be null-terminated.
std::uint32_t Qox2FirmwareUpdateCommon(std::uint32_t session, OptPath image, std::uint32_t image_size,
                                       OptPath signature, std::uint32_t signature_length, std::uint8_t extra_flag,
                                       OptPath trailer, std::uint32_t trailer_length);
std::uint32_t Qox2FirmwareUpdate(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                 std::uint32_t signature_length);
std::uint32_t Qox2FirmwareUpdate2(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                  std::uint32_t signature_length, std::uint8_t extra_flag);
std::uint32_t Qox2FirmwareUpdateNew(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                    std::uint32_t signature_length, std::uint8_t extra_flag);
// Among the firmware drivers above the common one, this is the one that accepts a trailer.
std::uint32_t Qox2FirmwareUpdate3(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                  std::uint32_t signature_length, std::uint8_t extra_flag, OptPath trailer,
                                  std::uint32_t trailer_length);
// The bootloader drivers have no extra_flag parameter, so their argument lists do not line up with
// the firmware drivers.
std::uint32_t Qox2BootloaderUpdateCommon(std::uint32_t session, OptPath image, std::uint32_t image_size,
                                         OptPath signature, std::uint32_t signature_length, OptPath trailer,
                                         std::uint32_t trailer_length);
std::uint32_t Qox2BootloaderUpdate(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                   std::uint32_t signature_length);
std::uint32_t Qox2BootloaderUpdate2(std::uint32_t session, OptPath image, std::uint32_t image_size, OptPath signature,
                                    std::uint32_t signature_length, OptPath trailer, std::uint32_t trailer_length);

// Bundles the arguments of the file-driven application update. A default record names no image and
// no signature, so the caller has to fill in both paths along with the sizes.
struct sm_app_update_record {
  std::uint32_t session = 0;
  std::uint32_t image_size = 0;
  // Both paths are borrowed views: a record must not outlive the strings it points to, for example
  // a temporary std::string.
  OptPath image;
  OptPath signature;
  std::uint32_t signature_length = 0;
  std::uint8_t option = 0;
};
// The record is read through a const pointer and has no output field, so the outcome comes back in
// the return code alone.
std::uint32_t Qox2SmAppUpdateCommon(const sm_app_update_record* record);
std::uint32_t Qox2SmAppUpdate(const sm_app_update_record* record);

}  // namespace quillon::request_lib
