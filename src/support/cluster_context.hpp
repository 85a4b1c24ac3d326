#pragma once
// The cluster identification a task carries and hands on to the tasks it
// starts; the log writer reads it for every line. This header has no Asio in
// it: the log writer and other plain code only need the lookup.

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::support {

struct ClusterContext {
  std::optional<std::string> cluster_name;
  std::uint64_t id = 0;
  friend bool operator==(const ClusterContext&, const ClusterContext&) = default;
};

// The context of the task running on this thread right now, as a copy; no
// value outside tasks that carry one. (Key name kept from the design:
// TASK_CLUSTER_NAME.)
std::optional<ClusterContext> current_cluster_context();
// The same without copying; valid only while the current task step runs.
const ClusterContext* current_cluster_context_ptr() noexcept;

// Installs `context` as this thread's current context for the scope and puts
// back what was there before on exit (also when unwinding). Task executors
// wrap every step of a task that carries a context in one of these; a front
// end may install one around its own top-level work.
class ScopedClusterContext {
 public:
  explicit ScopedClusterContext(const ClusterContext* context) noexcept;
  ~ScopedClusterContext();
  ScopedClusterContext(const ScopedClusterContext&) = delete;
  ScopedClusterContext& operator=(const ScopedClusterContext&) = delete;

 private:
  const ClusterContext* previous_;
};

}  // namespace quillon::support
