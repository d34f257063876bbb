// The scan of the session key packets that open a binary message.
#include "engine/SessionKeys.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pgpengine::SessionKeyScan scan = pgpengine::ScanSessionKeys(data, size);
    for (const std::string& id : scan.ids)
        if (id.size() != 16 || id == "0000000000000000") abort();
    if (!scan.ids.empty() && !scan.publicKey) abort();
    return 0;
}
