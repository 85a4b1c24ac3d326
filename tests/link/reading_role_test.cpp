// The reading role's state machine (link/reading_role.hpp), tried over every
// ordering of its events: a small world of host threads, the reader task, the
// watch and the socket runs the transition function, and every step any of
// them may take next is taken in turn, to the end of every path. The actions
// a step returns are run as steps of their own, later, as the role runs them
// once its lock is let go.

#include "link/reading_role.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillon::link {
namespace {

using reading::Holder;

constexpr int kMaxHosts = 3;

// Loops stand for host threads; never poked here, only compared.
support::HostLoopRef host_ref(int index) {
  static std::array<std::uint64_t, kMaxHosts> cells{};
  return support::HostLoopRef(reinterpret_cast<support::detail::HostLoop*>(&cells.at(index)));
}

int host_index(const support::HostLoopRef& ref) {
  for (int i = 0; i < kMaxHosts; ++i) {
    if (host_ref(i) == ref) return i;
  }
  return -1;
}

enum class HostPhase : std::uint8_t {
  Idle,       // no exchange
  Waiting,    // registered; its loop is about to try to lead
  Parked,     // found the role held; asleep until poked or given work
  Leading,    // holds the role, awake; reads while its loop has no work
  Asleep,     // holds the role, asleep on the socket and its wake-up
  ReadOnce,   // told to read once more before it lets go
  Finishing,  // its loop has work: it runs it and withdraws its offer
};

enum class TaskPhase : std::uint8_t { Asking, Parked, Reading, Probing };

struct Host {
  HostPhase phase = HostPhase::Idle;
  std::uint8_t exchanges_left = 0;
  bool reply_due = false;  // its reply is in the socket
  bool answered = false;   // its reply was sent (or is no longer awaited)
  bool has_work = false;   // its loop was given its reply, or its deadline
  bool late = false;       // gave up: its reply, when it comes, is nobody's
  bool poked = false;
  bool poke_pending = false;
  bool must_read = false;  // woken by bytes: reads to the end first
};

// What the world may still do of its own.
struct Budget {
  std::uint8_t runtime_waiters = 0;
  std::uint8_t unsolicited = 0;
  std::uint8_t deadlines = 0;
};

struct World {
  reading::State role;
  std::array<Host, kMaxHosts> hosts{};
  int host_count = 0;
  TaskPhase task = TaskPhase::Asking;
  bool task_permit = false;
  bool task_wake_pending = false;
  // A runtime waiter: counted by the response map, then said.
  bool runtime_counted = false;
  bool runtime_said = false;
  bool runtime_reply_due = false;
  bool runtime_answered = false;
  std::uint8_t bytes_nobody_waits_for = 0;
  bool watch_pending = false;
  bool watch_ended = false;
  std::uint8_t arms_pending = 0;
  Budget budget;
  // Whether an arrival that wakes a host asleep on the socket goes no
  // further (the kernel's exclusive waiters), or reaches the watch too.
  bool exclusive = true;

  bool data() const {
    if (runtime_reply_due || bytes_nobody_waits_for > 0) return true;
    for (int i = 0; i < host_count; ++i) {
      if (hosts[i].reply_due) return true;
    }
    return false;
  }

  std::string key() const {
    std::string k;
    auto put = [&k](int v) { k.push_back(static_cast<char>(v)); };
    put(static_cast<int>(role.holder));
    put(role.leader ? host_index(*role.leader) : -1);
    put(role.hosts_wait_here);
    put(role.watch_armed);
    put(role.arrival_noted);
    put(role.task_reads_once);
    put(role.baton ? host_index(*role.baton) : -1);
    put(static_cast<int>(role.parked.size()));
    for (const auto& p : role.parked) put(host_index(p));
    for (int i = 0; i < host_count; ++i) {
      const Host& h = hosts[i];
      put(static_cast<int>(h.phase));
      put(h.exchanges_left);
      put(h.reply_due | h.answered << 1 | h.has_work << 2 | h.late << 3 | h.poked << 4 | h.poke_pending << 5 |
          h.must_read << 6);
    }
    put(static_cast<int>(task));
    put(task_permit | task_wake_pending << 1 | runtime_counted << 2 | runtime_said << 3 | runtime_reply_due << 4 |
        runtime_answered << 5 | watch_pending << 6);
    put(watch_ended);
    put(bytes_nobody_waits_for);
    put(arms_pending);
    put(budget.runtime_waiters);
    put(budget.unsolicited);
    put(budget.deadlines);
    return k;
  }
};

// The step function under test, and the actions it returns queued as steps.
reading::Actions apply(World& w, const reading::Event& event) {
  const reading::Actions a = reading::step(w.role, event);
  if (a.arm_watch) ++w.arms_pending;
  if (a.wake_task) w.task_wake_pending = true;
  if (a.poke) w.hosts.at(host_index(*a.poke)).poke_pending = true;
  return a;
}

// Bytes arrive: they wake the host asleep on the socket, if one is, and
// (with exclusive waiters) nobody else; else the watch, if its wait is
// pending.
void arrive(World& w) {
  bool woke_host = false;
  for (int i = 0; i < w.host_count; ++i) {
    Host& h = w.hosts[i];
    if (h.phase != HostPhase::Asleep) continue;
    h.phase = HostPhase::Leading;
    h.must_read = true;
    woke_host = true;
  }
  if (woke_host && w.exclusive) return;
  if (w.watch_pending) {
    w.watch_pending = false;
    w.watch_ended = true;
  }
}

// A holder reads everything the socket holds and routes it.
void read_all(World& w) {
  for (int i = 0; i < w.host_count; ++i) {
    Host& h = w.hosts[i];
    if (!h.reply_due) continue;
    h.reply_due = false;
    h.has_work = true;
  }
  if (w.runtime_reply_due) {
    w.runtime_reply_due = false;
    w.runtime_counted = false;
  }
  w.bytes_nobody_waits_for = 0;
}

bool waiting(const Host& h) {
  return h.phase == HostPhase::Waiting || h.phase == HostPhase::Parked || h.phase == HostPhase::Leading ||
         h.phase == HostPhase::Asleep || h.phase == HostPhase::ReadOnce;
}

// Every step some part of the world may take next, as a name and a change.
struct Move {
  std::string name;
  std::function<void(World&)> change;
};

std::vector<Move> moves(const World& w) {
  std::vector<Move> out;
  auto add = [&out](std::string name, std::function<void(World&)> change) {
    out.push_back(Move{std::move(name), std::move(change)});
  };
  for (int i = 0; i < w.host_count; ++i) {
    const Host& h = w.hosts[i];
    const std::string who = "host " + std::to_string(i) + ": ";
    if (h.poke_pending) {
      add(who + "poke arrives", [i](World& x) {
        x.hosts[i].poke_pending = false;
        x.hosts[i].poked = true;
      });
    }
    switch (h.phase) {
      case HostPhase::Idle:
        if (h.exchanges_left > 0) {
          add(who + "registers a waiter", [i](World& x) {
            Host& y = x.hosts[i];
            apply(x, reading::HostWaiterArriving{});
            --y.exchanges_left;
            y.phase = HostPhase::Waiting;
            y.answered = y.has_work = y.late = false;
          });
        }
        break;
      case HostPhase::Waiting:
        add(who + "would lead", [i](World& x) {
          Host& y = x.hosts[i];
          // The loop runs what it was given before it would sleep.
          if (y.has_work) {
            y.phase = HostPhase::Finishing;
            return;
          }
          y.poked = false;
          const bool led = apply(x, reading::HostWouldLead{host_ref(i), true}).granted;
          y.phase = led ? HostPhase::Leading : HostPhase::Parked;
        });
        break;
      case HostPhase::Parked:
        if (h.has_work) {
          add(who + "wakes to its work", [i](World& x) { x.hosts[i].phase = HostPhase::Finishing; });
        } else if (h.poked) {
          add(who + "wakes poked and would lead", [i](World& x) {
            Host& y = x.hosts[i];
            y.poked = false;
            const bool led = apply(x, reading::HostWouldLead{host_ref(i), true}).granted;
            y.phase = led ? HostPhase::Leading : HostPhase::Parked;
          });
        }
        break;
      case HostPhase::Leading:
        add(who + "leads on", [i](World& x) {
          Host& y = x.hosts[i];
          if ((y.must_read || !y.has_work) && x.data()) {
            read_all(x);
            y.must_read = false;
            return;
          }
          y.must_read = false;
          if (!y.has_work) {
            y.phase = HostPhase::Asleep;
            return;
          }
          const bool again = apply(x, reading::HostLetsGo{host_ref(i), x.runtime_counted}).granted;
          y.phase = again ? HostPhase::ReadOnce : HostPhase::Finishing;
        });
        break;
      case HostPhase::Asleep:
        // Bytes wake it as they arrive (`arrive`); its wake-up, for work.
        if (h.has_work) {
          add(who + "woken to its work", [i](World& x) { x.hosts[i].phase = HostPhase::Leading; });
        }
        break;
      case HostPhase::ReadOnce:
        add(who + "reads once more and lets go again", [i](World& x) {
          read_all(x);
          const bool again = apply(x, reading::HostLetsGo{host_ref(i), x.runtime_counted}).granted;
          x.hosts[i].phase = again ? HostPhase::ReadOnce : HostPhase::Finishing;
        });
        break;
      case HostPhase::Finishing:
        add(who + "withdraws", [i](World& x) {
          apply(x, reading::HostWithdraws{host_ref(i)});
          Host& y = x.hosts[i];
          y.phase = HostPhase::Idle;
          y.has_work = false;
        });
        break;
    }
    if (waiting(h) && !h.answered && !h.late) {
      add(who + "its reply arrives", [i](World& x) {
        x.hosts[i].answered = true;
        x.hosts[i].reply_due = true;
        arrive(x);
      });
      if (w.budget.deadlines > 0) {
        add(who + "its deadline passes", [i](World& x) {
          --x.budget.deadlines;
          x.hosts[i].late = true;
          x.hosts[i].has_work = true;
        });
      }
    }
    if (h.late && !h.answered) {
      add(who + "its reply arrives late", [i](World& x) {
        x.hosts[i].answered = true;
        ++x.bytes_nobody_waits_for;
        arrive(x);
      });
    }
  }

  switch (w.task) {
    case TaskPhase::Parked:
      if (w.task_permit) {
        add("task: wakes", [](World& x) {
          x.task_permit = false;
          x.task = TaskPhase::Asking;
        });
      }
      break;
    case TaskPhase::Asking:
      add("task: asks", [](World& x) {
        const reading::Actions a = apply(x, reading::TaskAsks{x.runtime_counted});
        x.task = !a.granted ? TaskPhase::Parked : a.probe ? TaskPhase::Probing : TaskPhase::Reading;
      });
      break;
    case TaskPhase::Probing:
      add("task: reads what is there", [](World& x) {
        read_all(x);
        x.task = TaskPhase::Asking;
      });
      break;
    case TaskPhase::Reading:
      if (w.data()) {
        add("task: reads", [](World& x) {
          read_all(x);
          x.task = TaskPhase::Asking;
        });
      }
      break;
  }
  if (w.task_wake_pending) {
    add("task: woken", [](World& x) {
      x.task_wake_pending = false;
      x.task_permit = true;
    });
  }

  if (w.arms_pending > 0) {
    // The kernel looks at the set as the wait starts: bytes already there
    // end it at once.
    add("watch: armed", [](World& x) {
      --x.arms_pending;
      if (x.data()) {
        x.watch_ended = true;
      } else {
        x.watch_pending = true;
      }
    });
  }
  if (w.watch_ended) {
    add("watch: its end is told", [](World& x) {
      x.watch_ended = false;
      apply(x, reading::WatchFired{true});
    });
  }

  if (!w.runtime_counted && !w.runtime_said && w.budget.runtime_waiters > 0) {
    add("runtime: a waiter registers", [](World& x) {
      --x.budget.runtime_waiters;
      x.runtime_counted = true;
      x.runtime_answered = false;
    });
  }
  if (w.runtime_counted && !w.runtime_said) {
    add("runtime: the waiter says it", [](World& x) {
      x.runtime_said = true;
      apply(x, reading::RuntimeWaiterArrived{});
    });
  }
  if (w.runtime_said && !w.runtime_counted) {
    add("runtime: the waiter is done", [](World& x) { x.runtime_said = false; });
  }
  if (w.runtime_counted && w.runtime_said && !w.runtime_answered) {
    add("runtime: its reply arrives", [](World& x) {
      x.runtime_answered = true;
      x.runtime_reply_due = true;
      arrive(x);
    });
  }
  if (w.budget.unsolicited > 0) {
    add("peer: sends a packet of its own", [](World& x) {
      --x.budget.unsolicited;
      ++x.bytes_nobody_waits_for;
      arrive(x);
    });
  }
  return out;
}

std::string describe(const World& w) {
  static constexpr const char* kHolders[] = {"runtime", "host", "vacant", "closed"};
  static constexpr const char* kPhases[] = {"idle", "waiting", "parked", "leading", "asleep", "read-once", "finishing"};
  static constexpr const char* kTask[] = {"asking", "parked", "reading", "probing"};
  std::string out = std::string("\n  role: ") + kHolders[static_cast<int>(w.role.holder)];
  if (w.role.leader) out += " leader " + std::to_string(host_index(*w.role.leader));
  if (w.role.baton) out += " baton " + std::to_string(host_index(*w.role.baton));
  out += " parked " + std::to_string(w.role.parked.size());
  out += w.role.watch_armed ? " armed" : "";
  out += w.role.arrival_noted ? " noted" : "";
  out += w.role.task_reads_once ? " task-reads-once" : "";
  for (int i = 0; i < w.host_count; ++i) {
    const Host& h = w.hosts[i];
    out += "\n  host " + std::to_string(i) + ": " + kPhases[static_cast<int>(h.phase)] +
           (h.reply_due ? " reply-due" : "") + (h.has_work ? " work" : "") + (h.late ? " late" : "") +
           (h.answered ? " answered" : "") + (h.poked ? " poked" : "") + (h.poke_pending ? " poke-pending" : "");
  }
  out += std::string("\n  task: ") + kTask[static_cast<int>(w.task)] + (w.task_permit ? " permit" : "") +
         (w.task_wake_pending ? " wake-pending" : "");
  out += "\n  watch:" + std::string(w.watch_pending ? " pending" : "") + (w.watch_ended ? " ended" : "") +
         (w.arms_pending ? " arming" : "") + "; unread nobody's: " + std::to_string(w.bytes_nobody_waits_for);
  return out;
}

// What must hold in every state reached.
std::optional<std::string> broken(const World& w) {
  int leading = -1;
  int leaders = 0;
  for (int i = 0; i < w.host_count; ++i) {
    const HostPhase p = w.hosts[i].phase;
    if (p == HostPhase::Leading || p == HostPhase::Asleep || p == HostPhase::ReadOnce) {
      leading = i;
      ++leaders;
    }
  }
  const reading::State& s = w.role;
  if (leaders > 1) return "two hosts read at once";
  if ((leaders == 1) != (s.holder == Holder::Host)) return "the hosts that read are not the role's holder";
  if (leaders == 1 && (!s.leader || host_index(*s.leader) != leading)) return "another host holds the role";
  if ((w.task == TaskPhase::Reading || w.task == TaskPhase::Probing) && s.holder != Holder::Runtime) {
    return "the task reads without the role";
  }
  if (s.holder == Holder::Runtime && w.task == TaskPhase::Parked && !w.task_permit && !w.task_wake_pending) {
    return "the task holds the role asleep, with no wake-up on its way";
  }
  if (s.holder == Holder::Vacant) {
    const bool watched = w.watch_pending || w.watch_ended || w.arms_pending > 0;
    bool host_coming = false;
    if (s.baton) {
      const Host& b = w.hosts.at(host_index(*s.baton));
      host_coming = b.poke_pending || b.poked || b.phase == HostPhase::Waiting || b.phase == HostPhase::Finishing;
    }
    if (!watched && !host_coming) return "nobody reads and the socket is not watched";
    if (!s.parked.empty() && !s.baton) return "nobody reads and no parked host is poked";
  }
  return std::nullopt;
}

// What must hold once nothing can move any more.
std::optional<std::string> broken_at_rest(const World& w) {
  if (w.data()) return "bytes arrived and nobody read them";
  for (int i = 0; i < w.host_count; ++i) {
    const Host& h = w.hosts[i];
    if (w.role.holder == Holder::Vacant && (h.phase == HostPhase::Parked || h.phase == HostPhase::Waiting)) {
      return "host " + std::to_string(i) + " waits parked while nobody reads";
    }
  }
  return std::nullopt;
}

struct Explored {
  std::size_t states = 0;
  std::size_t at_rest = 0;
  std::size_t longest = 0;
  std::optional<std::string> fault;
};

// Every state reachable from `start`, each checked; from each, a state at
// rest must be reachable (nothing loops for ever without it).
Explored explore(const World& start) {
  Explored out;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::vector<std::size_t>> edges;
  std::vector<bool> rests;
  std::vector<std::size_t> depth;
  std::vector<std::size_t> parent;
  std::vector<std::string> via;
  std::vector<World> worlds;
  std::deque<std::pair<World, std::size_t>> queue;
  auto path_to = [&](std::size_t at) {
    std::vector<std::string> steps;
    while (at != 0) {
      steps.push_back(via[at]);
      at = parent[at];
    }
    std::string text;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) text += "\n  " + *it;
    return text;
  };
  index.emplace(start.key(), 0);
  edges.emplace_back();
  rests.push_back(false);
  depth.push_back(0);
  parent.push_back(0);
  via.emplace_back();
  worlds.push_back(start);
  queue.emplace_back(start, 0);
  while (!queue.empty()) {
    auto [world, at] = std::move(queue.front());
    queue.pop_front();
    if (auto fault = broken(world)) {
      out.fault = *fault + ", after:" + path_to(at) + describe(world);
      return out;
    }
    const std::vector<Move> next = moves(world);
    if (next.empty()) {
      rests[at] = true;
      ++out.at_rest;
      if (auto fault = broken_at_rest(world)) {
        out.fault = *fault + ", after:" + path_to(at) + describe(world);
        return out;
      }
    }
    for (const Move& move : next) {
      World moved = world;
      move.change(moved);
      const auto [found, fresh] = index.emplace(moved.key(), edges.size());
      if (fresh) {
        edges.emplace_back();
        rests.push_back(false);
        depth.push_back(depth[at] + 1);
        parent.push_back(at);
        via.push_back(move.name);
        worlds.push_back(moved);
        out.longest = std::max(out.longest, depth.back());
        queue.emplace_back(std::move(moved), found->second);
      }
      edges[at].push_back(found->second);
    }
  }
  out.states = edges.size();
  // Backwards from the states at rest.
  std::vector<std::vector<std::size_t>> into(edges.size());
  for (std::size_t from = 0; from < edges.size(); ++from) {
    for (std::size_t to : edges[from]) into[to].push_back(from);
  }
  std::vector<bool> reaches_rest = rests;
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < rests.size(); ++i) {
    if (rests[i]) stack.push_back(i);
  }
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    for (std::size_t from : into[at]) {
      if (!reaches_rest[from]) {
        reaches_rest[from] = true;
        stack.push_back(from);
      }
    }
  }
  for (std::size_t i = 0; i < reaches_rest.size(); ++i) {
    if (!reaches_rest[i]) {
      std::string next;
      for (const Move& move : moves(worlds[i])) next += "\n    " + move.name;
      out.fault =
          "a state from which nothing comes to rest, after:" + path_to(i) + describe(worlds[i]) + "\n  moves:" + next;
      return out;
    }
  }
  return out;
}

struct Setting {
  const char* name;
  int hosts;
  std::uint8_t exchanges_each;
  Budget budget;
  // The task has read the link's first exchange and hosts wait here.
  bool hosts_used_the_link;
  bool exclusive = true;
};

class ReadingRoleOrders : public ::testing::TestWithParam<Setting> {};

TEST_P(ReadingRoleOrders, OneReaderOrNoneWatchedAndNothingLeftUnreadInEveryOrder) {
  const Setting& setting = GetParam();
  World start;
  start.host_count = setting.hosts;
  for (int i = 0; i < setting.hosts; ++i) start.hosts[i].exchanges_left = setting.exchanges_each;
  start.budget = setting.budget;
  if (setting.hosts_used_the_link) start.role.hosts_wait_here = true;
  start.exclusive = setting.exclusive;
  const Explored explored = explore(start);
  ASSERT_FALSE(explored.fault.has_value()) << *explored.fault;
  // Deep enough to hold the faults this guards against (a hand-over, a
  // poked host that leaves, an arrival meanwhile): each path runs to its end.
  EXPECT_GE(explored.longest, 12u);
  EXPECT_GT(explored.at_rest, 0u);
  std::cout << setting.name << ": " << explored.states << " states, " << explored.at_rest << " at rest, longest path "
            << explored.longest << " steps\n";
}

INSTANTIATE_TEST_SUITE_P(Worlds, ReadingRoleOrders,
                         ::testing::Values(
                             // Two hosts, twice each, with a packet of the peer's own and a late
                             // answer: hand-overs between hosts and vacancies between exchanges.
                             Setting{"TwoHostsTwice", 2, 2, Budget{0, 1, 1}, true},
                             // Three hosts once each: a poked host that leaves passes it on.
                             Setting{"ThreeHosts", 3, 1, Budget{0, 0, 1}, true},
                             // A runtime waiter beside two hosts (a keep-alive), and a fresh link
                             // the task reads first.
                             Setting{"HostsAndAKeepAlive", 2, 1, Budget{1, 1, 0}, false},
                             Setting{"HostsAndAKeepAliveOnAUsedLink", 2, 1, Budget{1, 1, 1}, true},
                             // A kernel whose every waiter on the socket wakes.
                             Setting{"TwoHostsTwiceEveryWaiterWoken", 2, 2, Budget{0, 1, 1}, true, false}),
                         [](const ::testing::TestParamInfo<Setting>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A hand-over to a host poked to lead leaves the socket unwatched (that host
// reads what the socket holds before it sleeps on it); with nobody to poke,
// or once the poked host passes with nobody after it, the watch is armed.
TEST(ReadingRoleHandOver, ArmsTheWatchOnlyWhenNoHostIsOnItsWay) {
  const support::HostLoopRef a = host_ref(0);
  const support::HostLoopRef b = host_ref(1);
  const support::HostLoopRef c = host_ref(2);
  auto state = [](Holder holder, std::optional<support::HostLoopRef> leader, std::vector<support::HostLoopRef> parked,
                  std::optional<support::HostLoopRef> baton) {
    reading::State s;
    s.holder = holder;
    s.leader = leader;
    s.hosts_wait_here = true;
    s.parked = std::move(parked);
    s.baton = baton;
    return s;
  };
  struct Case {
    const char* name;
    reading::State before;
    reading::Event event;
    std::optional<support::HostLoopRef> poked;
    bool armed;
  };
  const Case cases[] = {
      {"the leader lets go to a parked host", state(Holder::Host, a, {b}, std::nullopt), reading::HostLetsGo{a, false},
       b, false},
      {"the leader lets go to nobody", state(Holder::Host, a, {}, std::nullopt), reading::HostLetsGo{a, false},
       std::nullopt, true},
      {"the task gives the role to a parked host", state(Holder::Runtime, std::nullopt, {b}, std::nullopt),
       reading::TaskAsks{false}, b, false},
      {"the poked host leaves, another parked", state(Holder::Vacant, std::nullopt, {c}, b), reading::HostWithdraws{b},
       c, false},
      {"the poked host leaves, nobody after it", state(Holder::Vacant, std::nullopt, {}, b), reading::HostWithdraws{b},
       std::nullopt, true},
      {"the poked host may not lead, nobody after it", state(Holder::Vacant, std::nullopt, {}, b),
       reading::HostWouldLead{b, false}, std::nullopt, true},
  };
  for (const Case& test : cases) {
    reading::State s = test.before;
    const reading::Actions actions = reading::step(s, test.event);
    EXPECT_EQ(s.holder, Holder::Vacant) << test.name;
    EXPECT_EQ(actions.poke, test.poked) << test.name;
    EXPECT_EQ(s.baton, test.poked) << test.name;
    EXPECT_EQ(actions.arm_watch, test.armed) << test.name;
    EXPECT_EQ(s.watch_armed, test.armed) << test.name;
    EXPECT_FALSE(actions.wake_task) << test.name;
  }
}

}  // namespace
}  // namespace quillon::link
