#pragma once
// The password-based key command: a triple-DES secret key that the HSM
// derives from two caller byte strings and an iteration count.

#include "request_lib/request.hpp"
#include "request_lib/templates.hpp"
#include "request_lib/wire_names.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon::request_lib {

inline constexpr std::uint32_t kMaxPbeIterations = 10000;

struct pbe_record {
  // Masked to 30 bits in place.
  std::uint32_t session = 0;
  // Non-zero selects the second derivation scheme.
  std::uint32_t mode = 0;
  OptOut second_output;
  std::uint32_t request_id = 0;
  // The byte strings the key comes from; the caller's buffers are sent
  // as they are and never copied.
  OptBytes second_data;
  OptBytes first_data;
  std::uint32_t iteration_count = 0;
  std::uint64_t key_handle = 0;
  template_args args;
  // Filled by the command.
  std::vector<std::uint8_t> built_template;
  std::uint32_t template_size = 0;
  std::uint32_t template_count = 0;
};

std::uint32_t QoxGeneratePBEKeyCommon(pbe_record* record);
std::uint32_t QoxGeneratePBEKey(pbe_record* record);

std::uint32_t Qox2GeneratePBEKeyCommon(std::uint32_t session, const key_access& access, std::uint8_t use_key_m_value,
                                       std::uint32_t m_value, OptBytes first_data, OptBytes second_data,
                                       std::uint32_t iteration_count, std::uint8_t token, std::uint32_t mode,
                                       std::uint8_t option, std::uint64_t* key_handle, OptOut second_output,
                                       std::uint32_t* request_id);
std::uint32_t Qox2GeneratePBEKey(std::uint32_t session, const key_access& access, OptBytes first_data,
                                 OptBytes second_data, std::uint32_t iteration_count, std::uint8_t token,
                                 std::uint32_t mode, std::uint64_t* key_handle);
std::uint32_t Qox2GeneratePBEKey2(std::uint32_t session, const key_access& access, std::uint32_t m_value,
                                  OptBytes first_data, OptBytes second_data, std::uint32_t iteration_count,
                                  std::uint8_t token, std::uint32_t mode, std::uint8_t option,
                                  std::uint64_t* key_handle, OptOut second_output, std::uint32_t* request_id);
std::uint32_t Qox2GeneratePBEKey3(std::uint32_t session, const key_access& access, std::uint8_t use_key_m_value,
                                  std::uint32_t m_value, OptBytes first_data, OptBytes second_data,
                                  std::uint32_t iteration_count, std::uint8_t token, std::uint32_t mode,
                                  std::uint8_t option, std::uint64_t* key_handle, OptOut second_output,
                                  std::uint32_t* request_id);

}  // namespace quillon::request_lib
