#pragma once
// The request library's HSM maintenance and diagnostics commands: shutdown
// (244), zeroize (0, 6), slave configuration (154), FIPS self tests (157),
// diagnostics (229), unlinked objects (313), dumps (0 sub-type 8, 7, 8),
// error logs (309), the RSA pre-generation cache (245), server parameters
// (262), and the library-side polls and resets.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::request_lib {

std::uint32_t Qox2ShutdownHSM(std::uint32_t session);
std::uint32_t Qox2ZeroizeHSMCommon(std::uint32_t session, std::uint8_t reset);
std::uint32_t Qox2ZeroizeHSM(std::uint32_t session);
std::uint32_t Qox2ZeroizeHSM2(std::uint32_t session, std::uint8_t reset);
std::uint32_t Qox2VendorZeroizeHSM(std::uint32_t session, std::uint8_t option);
std::uint32_t Qox2VendorZeroizeHSM2(std::uint32_t session, std::uint8_t option, std::uint8_t reset);
std::uint32_t Qox2SetSlaveConfig(std::uint32_t session, std::uint32_t configuration);

struct fips_record {
  std::uint32_t session = 0;
  std::uint32_t test = 0;
};
std::uint32_t Qox2InvokeFipsCommon(const fips_record* record);
std::uint32_t Qox2InvokeFips(std::uint32_t session);
std::uint32_t Qox2InvokeFips2(const fips_record* record);

using hsm_diag_info = std::array<std::uint8_t, 6144>;
std::uint32_t Qox2GetHSMDiagInfoCommon(std::uint32_t session, hsm_diag_info* record, std::uint8_t skip_temperature);
std::uint32_t Qox2GetHSMDiagInfo(std::uint32_t session, hsm_diag_info* record);
std::uint32_t Qox2GetHSMDiagInfoWithoutTempRead(std::uint32_t session, hsm_diag_info* record);

struct unlinked_objects_record {
  std::uint32_t session = 0;
  std::optional<std::string_view> name;
  std::uint8_t name_length = 0;
  OptOut buffer;
  std::uint32_t capacity = 0;
  std::uint32_t* count1 = nullptr;
  std::uint32_t word = 0;
  std::uint32_t* count2 = nullptr;
  std::uint32_t* count3 = nullptr;
  std::uint32_t* count4 = nullptr;
};
std::uint32_t Qox2GetUnlinkedObjects(const unlinked_objects_record* record);

std::uint32_t Qox2DumpItFetch(std::uint32_t session, OptOut buffer, std::uint32_t* length);
std::uint32_t Qox2DumpIt(std::uint32_t session, std::optional<std::string_view> path);
std::uint32_t Qox2GetCoreDump(std::uint32_t session, std::optional<std::string_view> path, std::uint32_t index,
                              std::uint32_t word, std::uint32_t force);
std::uint32_t Qox2DeleteCoreDump(std::uint32_t session, std::uint32_t index, std::uint32_t force);

struct error_log_record {
  std::uint32_t session = 0;
  std::uint32_t size = 0;  // must be 7168
  OptOut buffer;
};
std::uint32_t Qox2GetHSMErrorLogs(error_log_record* record);
std::uint32_t Qox2RSAPregenCacheSize(std::uint32_t session, std::array<std::uint8_t, 12>* record);
// `record` is the 52-byte parameter record; its first word is the session.
std::uint32_t Qox2GetServerParams(std::uint32_t request_mode, std::uint32_t* request_id,
                                  std::optional<std::span<std::uint8_t>> record, OptOut answer);

std::uint32_t Qox2HealthDump(std::array<std::uint8_t, 72>* record);
std::uint32_t Qox2CheckForCompletion(std::uint32_t request_id);
std::uint32_t Qox2CheckForCompletion2(std::uint32_t request_id);
std::uint32_t Qox2GetAllResults(OptOut buffer, std::uint32_t size, std::uint32_t* count);
std::uint32_t Qox2GetReqClusterStatus(std::array<std::uint8_t, 256>* status, std::uint32_t request_word);
std::uint32_t Qox2GetCoreFlag(std::uint32_t session);
std::uint32_t Qox2ResetCoreFlag(std::uint32_t word);
struct multi_dev_record {
  std::uint32_t device_index = 0;
  std::array<std::uint8_t, 4236>* output = nullptr;
};
std::uint32_t Qox2GetMultiDevInfo(const multi_dev_record* record);

int Qox2GetDriverState(std::uint32_t device_index);
std::uint32_t Qox2FlushRequest();
std::uint32_t Qox2FlushAllRequests();
void Qox2SDKCleanupWithArgs(const std::uint32_t* device_index);

}  // namespace quillon::request_lib
