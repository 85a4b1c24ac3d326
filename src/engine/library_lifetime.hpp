#pragma once
// What the shared library does when it is loaded, when its process exits and
// when it is unloaded (library.cpp, which adds the private OpenSSL's own set-up
// and clean-up), kept here so that a test program built on the engine's code
// goes through the same steps.

namespace quillon::engine {

// At load: the log sink, the fork handlers, the TLS set-up held for good and,
// last, the exit handler. Registered after the host's OpenSSL registered its
// own (it loads the engine), that handler runs before OpenSSL finishes its
// engines at exit; registered after the TLS set-up's static was made, it runs
// before that static's destructor.
void on_library_load();

// At unload (the library is never unmapped: at the process's end, after
// every exit handler): marks the exit as the exit handler does, then tears
// down what no thread may still be inside. True when everything went, so
// the private OpenSSL's state may go too.
bool on_library_unload();

}  // namespace quillon::engine
