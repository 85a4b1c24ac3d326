#pragma once
// Which link owns each descriptor a link opens (its socket, its two epoll
// sets, its wake-up), checked at each use in a debug build: a receive, send,
// shutdown, wait or epoll change made on a descriptor its link has closed,
// whose number the process may have given to another socket since, or on one
// another link owns, is reported (`set_descriptor_misuse_handler`; by default
// a message on stderr and an abort, as a failed assertion does). Release
// builds compile the check away.
//
// The ledger is one word per descriptor number, read and written without a
// lock, so that it costs a use no wait and is safe beside a fork. A link
// notes a descriptor before it closes it, so a number is marked closed before
// anyone can be given it again.

#include <cstdint>
#include <string_view>

#if !defined(NDEBUG)
#define QUILLON_DESCRIPTOR_CHECK 1
#endif

namespace quillon::link::detail {

enum class DescriptorUse : std::uint8_t { Receive, Send, Shutdown, Wait, SetChange, Hold, Query, Close };
std::string_view descriptor_use_name(DescriptorUse use);

// What the ledger found at a use: the descriptor closed by the link using it,
// or not that link's (another link's, one another link closed, or one no link
// opened).
enum class DescriptorMisuse : std::uint8_t { ClosedByItsLink, NotItsLinks };

using DescriptorMisuseHandler = void (*)(int descriptor, DescriptorUse use, DescriptorMisuse misuse);

// A link's name in the ledger: one per stream, never given twice.
std::uint64_t new_descriptor_owner();

#ifdef QUILLON_DESCRIPTOR_CHECK
inline constexpr bool kDescriptorsChecked = true;
// Returns the handler it replaces; `nullptr` puts the default back.
DescriptorMisuseHandler set_descriptor_misuse_handler(DescriptorMisuseHandler handler);
void note_descriptor_opened(std::uint64_t owner, int descriptor);
// Before `close`: a close is a use too, and the last.
void note_descriptor_closing(std::uint64_t owner, int descriptor);
void note_descriptor_use(std::uint64_t owner, int descriptor, DescriptorUse use);
#else
inline constexpr bool kDescriptorsChecked = false;
inline DescriptorMisuseHandler set_descriptor_misuse_handler(DescriptorMisuseHandler) {
  return nullptr;
}
inline void note_descriptor_opened(std::uint64_t, int) {}
inline void note_descriptor_closing(std::uint64_t, int) {}
inline void note_descriptor_use(std::uint64_t, int, DescriptorUse) {}
#endif

}  // namespace quillon::link::detail
