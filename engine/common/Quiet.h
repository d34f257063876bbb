// Keeps librnp's own diagnostics off the process's standard error.
#pragma once

namespace pgpengine {

// librnp 0.16 prints its internal diagnostics with fprintf(stderr, ...),
// always on in Debian's build: the RNP_LOG_CONSOLE variable does not turn
// them off there, and rnp_ffi_set_log_fd reaches only the messages of its
// ffi layer. This points librnp's own reference to `stderr` (and only
// librnp's) at a stream that discards what it is given; the host program's
// standard error is left as it is. Idempotent and thread-safe; call it
// before the first ffi is made. False when librnp could not be redirected.
bool QuietLibrnp();

} // namespace pgpengine
