// Botan locks its pool for secret data on the first secret allocation, one
// page at a time, each page mapped between two guard pages: its default of
// 512 KiB is 128 pages and five system calls each, and it took 3 to 4 ms of
// a 1 KiB sign+encrypt that otherwise takes 7 to 8. One operation's keys
// and session keys fit in a small fraction of 64 KiB; what does not fit
// comes from the heap, wiped on release all the same. Set while the library
// is loaded, before any thread and any use of Botan, and only where the
// environment does not choose a size itself.
#include <cstdlib>

namespace {

[[gnu::constructor]] void SmallerLockedPool() { setenv("BOTAN_MLOCK_POOL_SIZE", "64", 0); }

} // namespace
