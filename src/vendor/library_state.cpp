#include "vendor/library_state.hpp"

#include <memory>

namespace quillon::vendor {
namespace {

std::mutex state_lock;

LibraryState& state() {
  // Half a megabyte of nonce slots: kept off the static data segment until used.
  static const std::unique_ptr<LibraryState> instance = std::make_unique<LibraryState>();
  return *instance;
}

}  // namespace

LockedLibraryState::LockedLibraryState() : lock_(state_lock), state_(&state()) {}

}  // namespace quillon::vendor
