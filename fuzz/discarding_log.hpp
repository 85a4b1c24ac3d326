#pragma once

// The fuzz targets accept every log event, so the lines the parsers write are
// formatted from the outside bytes too, and then drop them.

#include "log/log.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillon::fuzz {

class DiscardingSink final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Event& event) override { total_ += event.message.size(); }

 private:
  std::size_t total_ = 0;
};

inline void discard_logs() {
  log::set_sink(std::make_shared<DiscardingSink>());
}

}  // namespace quillon::fuzz
