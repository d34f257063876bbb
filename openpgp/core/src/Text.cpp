#include "openpgp/Operations.h"

#include <iconv.h>

#include <cerrno>

namespace vesk::openpgp {

// glibc's UTF-8 to UTF-8 conversion goes through UCS-4, so it refuses every
// malformed, overlong or surrogate sequence: a validator without our own decoder.
bool IsUtf8(std::string_view s)
{
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(s.data());
    std::size_t left = s.size();
    bool ok = true;
    while (left > 0) {
        char buf[4096];
        char* out = buf;
        std::size_t room = sizeof buf;
        if (iconv(cd, &in, &left, &out, &room) == std::size_t(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

} // namespace vesk::openpgp
