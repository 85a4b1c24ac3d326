#include "request_lib/library_state.hpp"

#include <memory>

namespace quillon::request_lib {
namespace {

std::mutex state_lock;

LibraryState& state() {
  // Half a megabyte of nonce slots: kept off the static data segment until used.
  static const std::unique_ptr<LibraryState> instance = std::make_unique<LibraryState>();
  return *instance;
}

}  // namespace

LockedLibraryState::LockedLibraryState() : lock_(state_lock), state_(&state()) {}

}  // namespace quillon::request_lib
