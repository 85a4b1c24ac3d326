#include "support/cluster_context.hpp"

namespace quillon::support {

namespace {
// A plain pointer: no destructor, so it stays readable while a thread tears
// its thread-locals down (a spawn then simply finds no context).
thread_local const ClusterContext* t_current = nullptr;
}  // namespace

std::optional<ClusterContext> current_cluster_context() {
  if (t_current == nullptr) return std::nullopt;
  return *t_current;
}

const ClusterContext* current_cluster_context_ptr() noexcept {
  return t_current;
}

ScopedClusterContext::ScopedClusterContext(const ClusterContext* context) noexcept : previous_(t_current) {
  t_current = context;
}

ScopedClusterContext::~ScopedClusterContext() {
  t_current = previous_;
}

}  // namespace quillon::support
