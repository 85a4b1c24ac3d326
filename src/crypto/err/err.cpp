// Each thread's error queue is a fixed ring of 16 entries (15 usable), kept in
// thread-local slot 0 and allocated with the C library so that a failing
// allocator can still report.
#include "crypto/err/err.h"

#include "crypto/thread/thread.h"
#include "crypto/vasprintf.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Records failures per thread and hands back the oldest or newest one. The ring is described by
// two indices: top is the newest record, bottom is the slot just before the oldest, and equal
// indices mean an empty queue. Text is attached after a record is queued, so ERR_add_error_dataf
// must follow the ERR_put_error it belongs to. A mark on a record lets a caller later discard what
// was queued above it.
struct err_entry {
  const char* file;
  char* data;
  uint32_t packed;
  uint16_t line;
  uint8_t mark;
};

struct err_state {
  err_entry entries[ERR_NUM_ERRORS];
  uint32_t top;
  uint32_t bottom;
};

// Frees the text and zeroes the whole slot, so a reused slot carries no stale text or mark.
void clear_entry(err_entry* entry) {
  free(entry->data);
  memset(entry, 0, sizeof(*entry));
}

void err_state_free(void* arg) {
  err_state* state = static_cast<err_state*>(arg);
  if (state == nullptr) return;
  for (auto& entry : state->entries) free(entry.data);
  free(state);
}

// Creates the thread's state on first use. The result is null when that fails, and callers then
// drop the report or act as if the queue were empty.
err_state* err_get_state() {
  err_state* state = static_cast<err_state*>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_ERR));
  if (state != nullptr) return state;
  state = static_cast<err_state*>(calloc(1, sizeof(err_state)));
  if (state == nullptr) return nullptr;
  if (!CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_ERR, state, err_state_free)) return nullptr;
  return state;
}

}  // namespace

void ERR_put_error(int library, int, int reason, const char* file, unsigned line) {
  err_state* state = err_get_state();
  if (state == nullptr) return;
  state->top = (state->top + 1) % ERR_NUM_ERRORS;
  // A full ring gives up its oldest record. With top 15 and bottom 0, top wraps to 0 and bottom
  // moves to 1, leaving slots 2 to 15 and 0, which is 15 records.
  if (state->top == state->bottom) state->bottom = (state->bottom + 1) % ERR_NUM_ERRORS;
  err_entry* entry = &state->entries[state->top];
  clear_entry(entry);
  entry->file = file;
  entry->line = static_cast<uint16_t>(line);
  entry->packed = ERR_PACK(library, reason);
}

uint32_t ERR_peek_error(void) {
  err_state* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return 0;
  return state->entries[(state->bottom + 1) % ERR_NUM_ERRORS].packed;
}

uint32_t ERR_peek_last_error(void) {
  err_state* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return 0;
  return state->entries[state->top].packed;
}

// The text still belongs to the queue: it is freed when the record is cleared or its text
// replaced, so it must not be freed or kept by the caller.
const char* ERR_peek_last_error_data(void) {
  err_state* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return nullptr;
  return state->entries[state->top].data;
}

void ERR_clear_error(void) {
  err_state* state = err_get_state();
  if (state == nullptr) return;
  for (auto& entry : state->entries) clear_entry(&entry);
  state->top = 0;
  state->bottom = 0;
}

// Marks the newest record. An empty queue has nothing to carry the mark, so the result is 0.
int ERR_set_mark(void) {
  err_state* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return 0;
  state->entries[state->top].mark = 1;
  return 1;
}

// Drops records from the newest down to the marked one, which stays queued with its mark removed.
// With no mark left the queue ends up empty and the result is 0.
int ERR_pop_to_mark(void) {
  err_state* state = err_get_state();
  if (state == nullptr) return 0;
  while (state->top != state->bottom) {
    err_entry* entry = &state->entries[state->top];
    if (entry->mark) {
      entry->mark = 0;
      return 1;
    }
    clear_entry(entry);
    state->top = state->top == 0 ? ERR_NUM_ERRORS - 1 : state->top - 1;
  }
  return 0;
}

void ERR_add_error_dataf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  // The text comes from the system allocator because the queue releases it with free().
  const int ret = OPENSSL_vasprintf_internal(&text, format, args, /*system_malloc=*/1);
  va_end(args);
  if (ret < 0) return;

  err_state* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    free(text);
    return;
  }
  err_entry* entry = &state->entries[state->top];
  // A second call replaces the earlier text instead of extending it.
  free(entry->data);
  entry->data = text;
}
