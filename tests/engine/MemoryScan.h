// Counts the places in this process's readable memory that hold a secret,
// which the caller knows only masked (each byte XOR kMask), so the search
// itself keeps no plain copy. For tests that prove a secret was wiped.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace memscan {

constexpr unsigned char kMask = 0x5A;

// Counts places in readable memory that hold the phrase, which is only known
// here masked, so the search itself keeps no plain copy.
inline int CountCopies(const std::vector<unsigned char>& masked)
{
    std::ifstream maps("/proc/self/maps");
    int mem = open("/proc/self/mem", O_RDONLY);
    if (mem < 0) return -1;
    int hits = 0;
    std::string line;
    std::vector<unsigned char> buf;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        // Sanitizer shadow memory is reserved by the terabyte and holds no data of ours.
        if (hi - lo > (1ul << 34)) continue;
        const size_t chunk = 1 << 20, overlap = masked.size() - 1;
        buf.resize(chunk + overlap);
        for (unsigned long at = lo; at < hi; at += chunk) {
            size_t want = std::min<size_t>(chunk + overlap, hi - at);
            ssize_t n = pread(mem, buf.data(), want, off_t(at));
            if (n <= 0) break;
            for (ssize_t i = 0; i + ssize_t(masked.size()) <= n; ++i) {
                if ((buf[size_t(i)] ^ kMask) != masked[0]) continue;
                size_t k = 1;
                while (k < masked.size() && (buf[size_t(i) + k] ^ kMask) == masked[k]) ++k;
                // A match in the overlap is counted by the next chunk.
                if (k == masked.size() && size_t(i) < chunk) {
                    ++hits;
                    fprintf(stderr, "copy found in %s\n", line.c_str());
                }
            }
        }
    }
    close(mem);
    return hits;
}

} // namespace memscan
