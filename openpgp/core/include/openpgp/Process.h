// What a program of ours sets up for the OpenPGP libraries at the start of
// main(), before it starts any thread.
#pragma once

namespace vesk::openpgp {

// Botan's pool of locked memory for secret data at 64 KiB rather than its
// 512 KiB, unless the environment chooses a size: Botan locks it page by
// page on the first secret allocation, which costs a short-lived process
// milliseconds. Secrets past the pool come from the heap, wiped on release
// all the same. It sets an environment variable, so only a program's main()
// calls it, never a library (a host's threads may be reading the
// environment while a library loads). The Botan 3 built into
// libvesk_openpgp has no locked pool (it would make it while loading, too
// early for this), so there it changes nothing.
void UseSmallLockedPool();

} // namespace vesk::openpgp
