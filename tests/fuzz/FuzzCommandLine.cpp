// The Windows command-line splitter.
#include "platform/win/Process.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    size_t bytes = 0;
    for (const std::string& arg : vesk::win::SplitCommandLine(line)) bytes += arg.size();
    if (bytes > size) abort(); // quoting only ever removes characters
    return 0;
}
