#pragma once
// The ids of the sessions of one provider connection: counted from 1, each
// taken with one atomic step, never handed out twice.

#include <atomic>
#include <cstdint>
#include <string>

namespace quillon::provider {

struct ProviderSessionId {
  std::uint64_t inner = 0;

  // The plain form log lines name a session by: "7".
  std::string to_string() const { return std::to_string(inner); }
  // ProviderSessionId { inner: 7 }
  std::string debug_string() const { return "ProviderSessionId { inner: " + std::to_string(inner) + " }"; }
  friend bool operator==(const ProviderSessionId&, const ProviderSessionId&) = default;
};

class ProviderSessionIdGenerator {
 public:
  ProviderSessionId next() { return ProviderSessionId{counter_.fetch_add(1)}; }
  // ProviderSessionIdGenerator { counter: 8 }
  std::string debug_string() const {
    return "ProviderSessionIdGenerator { counter: " + std::to_string(counter_.load()) + " }";
  }

 private:
  std::atomic<std::uint64_t> counter_{1};
};

}  // namespace quillon::provider
