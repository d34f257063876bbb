// vesk list-keys: the keys of a keyring, for people or in gpg's colon format.
#include "Commands.h"
#include "Run.h"
#include "keys/Keys.h"
#include "base/WriteAll.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk_cli {

namespace {

int Fail(const vesk_keys::Failure& f) { return Complain(f.what()); }

}  // namespace

int RunListKeys(const Options& o) {
    HomeRings rings;
    if (!Rings(o, rings) || !RingReadable(rings, o.secret)) return Status(Exit::Failure);
    try {
        auto keys = vesk_keys::ListKeys({rings.pub, rings.sec}, o.secret, o.args);
        std::string text = o.withColons ? vesk_keys::FormatKeysColons(keys, o.secret)
                                        : vesk_keys::FormatKeys(keys, o.secret);
        if (int e = vesk::win::WriteAll(STDOUT_FILENO, text.data(), text.size()))
            return Complain(std::string("cannot write standard output: ") + strerror(e));
    } catch (const vesk_keys::Failure& f) {
        return Fail(f);
    }
    return 0;
}

}  // namespace vesk_cli
