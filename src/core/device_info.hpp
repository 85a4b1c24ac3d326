#pragma once
// What the device queries of a connection report about one HSM, and their
// error.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/feature.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::core {

struct FirmwareVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

struct DeviceInfo {
  // The cluster id when one is configured, otherwise the cluster's type.
  std::string cluster_identifier;
  std::string model;
  std::string hardware_version_text;
  std::string info_text;
  std::string info_word;
  std::string fips_state;
  std::vector<Feature> allowed_features;
  std::string manufacturer;
  std::array<std::uint8_t, 16> info_bytes{};
  std::uint32_t node_id = 0;
  std::uint32_t zone_id = 0;
  // Form (0: the reply's bytes, 1: read from the text), major, minor.
  std::array<std::uint8_t, 3> hardware_version{};
  FirmwareVersion firmware_version;
  bool present = true;
};

}  // namespace quillon::core

// The error types, from their table.
#include "core/device_info.gen.hpp"
