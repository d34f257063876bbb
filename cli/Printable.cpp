#include "Printable.h"

#include <cstdio>

namespace vesk_cli {

void SayError(std::string_view line, const char* program) {
    std::fprintf(stderr, "%s: %s\n", program, Printable(line).c_str());
}

}  // namespace vesk_cli
