#include "Printable.h"

#include <cstdio>

namespace vesk_cli {

void SayError(std::string_view line, const char* program) {
    std::fprintf(stderr, "%s: %s\n", program, Printable(line).c_str());
}

std::string ShortId(const std::string& fpr) { return fpr.size() > 16 ? fpr.substr(fpr.size() - 16) : fpr; }

}  // namespace vesk_cli
