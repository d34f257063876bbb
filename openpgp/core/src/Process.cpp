#include "openpgp/Process.h"

#include <cstdlib>

namespace vesk::openpgp {

void UseSmallLockedPool() { ::setenv("BOTAN_MLOCK_POOL_SIZE", "64", 0); }

} // namespace vesk::openpgp
