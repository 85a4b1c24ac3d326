#pragma once
// What a link's TLS session holds above its socket, as the session's read
// steps see it, and whether a read must wait for the socket before it starts.
//
// The session reads ahead: one receive takes every record the socket holds
// (as far as its room goes), and each read hands out one record's bytes, so
// records may wait in the session while the socket is empty. A wait on the
// socket (the reactor's, a host's in its set, the watch's) never sees them:
// whoever holds the reading role reads them before it sleeps on the socket
// or lets the role go. tls_stream.cpp decides with these calls, and
// tests/link/reading_role_test.cpp runs the same calls in its model.

namespace quillon::link {

struct SessionBytes {
  // The last receive left the socket empty, and no wait has said it
  // readable since: a receive now would only cost a system call.
  bool drained = true;
  // The transport ended or failed: a read fails at once.
  bool ended = false;
  // A record, whole or in part, received and not yet read out (what the TLS
  // library's `SSL_has_pending` says).
  bool records_held = false;
  // The peer's close_notify was taken in: a read fails at once.
  bool close_received = false;
};

// Whether a read must wait for the socket to become readable before it
// starts: nothing above the socket, and nothing the socket was said to hold.
bool must_wait_to_read(const SessionBytes& session);

// Whether the session holds bytes above the socket, which no wait on the
// socket would see.
bool holds_bytes(const SessionBytes& session);

}  // namespace quillon::link
