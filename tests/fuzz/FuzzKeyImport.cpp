// Keyrings of arbitrary bytes read the way every call reads them (librnp's
// load, then its permissive key-by-key import), next to the fuzz keyrings,
// and identifiers looked up, matched and unlocked in what came in.
#include "engine/Keyrings.h"
#include "DecryptInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace pgpengine;

namespace {

// The flags byte of this target's input.
constexpr uint8_t kSecret = 0x01;  // the bytes are the secret keyring (else the public one)
constexpr uint8_t kLarge = 0x22;   // both bits: repeated to 1 MiB and more
// 0x04, fuzzseed::kId: an identifier line comes first, ended by LF
constexpr uint8_t kUnlock = 0x08;  // unlock the secret key the identifier finds
constexpr uint8_t kLatePub = 0x10; // the public keyring read late, after the secret one
constexpr size_t kLargeSize = (1u << 20) + 4096;

std::string TempFile()
{
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-fuzz-ring-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) abort();
    close(fd);
    return buf.data();
}

struct Ring {
    std::string path = TempFile();
    ~Ring() { unlink(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Ring ring;
    uint8_t flags = 0;
    std::string_view rest;
    std::string id = "alice@fuzz.example";
    if (!fuzzseed::SplitInput(data, size, flags, rest, id)) return 0;
    std::string bytes(rest);
    if ((flags & kLarge) == kLarge && !rest.empty())
        while (bytes.size() < kLargeSize) bytes.append(rest);
    fuzzseed::WriteWhole(ring.path, bytes);

    const bool secret = flags & kSecret;
    const std::string pub = secret ? VESK_FUZZ_DIR "/keys/pubring.gpg" : ring.path;
    const std::string sec = secret ? ring.path : VESK_FUZZ_DIR "/keys/secring.gpg";
    // A set of its own each time: the cache would keep the last file's keys
    // when a rewrite leaves its size and time alike.
    KeyringSet set(pub, sec);
    if (flags & kLatePub) {
        set.Prepare(false, true, false, false);
        set.LoadPubLate();
    } else {
        set.Prepare(true, true, false, false);
    }
    if (set.PubStatus() == RingStatus::NotNeeded || set.SecStatus() == RingStatus::NotNeeded) abort();

    for (Purpose purpose : {Purpose::Encrypt, Purpose::Sign, Purpose::Decrypt}) {
        Resolved r = set.Resolve(id, purpose);
        if (r.result != Lookup::Found) {
            if (!r.primaryFpr.empty() && r.result == Lookup::NotFound) abort();
            continue;
        }
        if (r.primaryFpr.empty() || r.useFpr.empty()) abort();
        // Found for encryption means the key came from the public keyring.
        if (purpose == Purpose::Encrypt && !set.InPubRing(r.primaryFpr)) abort();
        // A v4 fingerprint ends in its key ID.
        if (purpose != Purpose::Encrypt && r.useFpr.size() == 40 &&
            !set.HasSecretKeyId(r.useFpr.substr(24), r.primaryFpr))
            abort();
        if ((flags & kUnlock) && purpose != Purpose::Encrypt) set.Unlock(r.useFpr, r.primaryFpr, fuzzseed::kPass);
    }
    return 0;
}
