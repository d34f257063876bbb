// Encryption, with signing, compression and armour as the mode word asks.
#include "engine/Operations.h"

#include "engine/Codes.h"
#include "engine/Detail.h"
#include "engine/Io.h"
#include "engine/Keyrings.h"

#include "openpgp/KeyProblem.h"
#include "openpgp/Operations.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pgpengine {
namespace {

std::vector<std::string> SplitRecipients(const std::string& s)
{
    std::vector<std::string> r;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        std::string_view part = Trim(std::string_view(s).substr(start, end - start));
        if (!part.empty()) r.emplace_back(part);
        start = end + 1;
    }
    return r;
}

} // namespace

int32_t Encrypt(const Call& c, int32_t* outLen)
{
    Sink sink{c.out, c.capacity};
    sink.file = c.file;
    std::vector<std::string> recipients = SplitRecipients(c.publicKey);
    if (recipients.empty()) {
        NoteFault(kKeyMissing, "no recipient is named");
        return Finish(c, sink, kKeyMissing, outLen);
    }
    bool sign = c.mode & kModeSign;
    if (sign && Trim(c.privateKey).empty()) {
        NoteFault(kKeyMissing, "signing asked for, and no signer is named");
        return Finish(c, sink, kKeyMissing, outLen);
    }
    Source src(c);
    if (!src.Check()) return Finish(c, sink, kInputError, outLen);

    std::shared_ptr<KeyringSet> set = AcquireSet(c.pubRing, sign ? c.secRing : std::string());
    std::lock_guard<std::mutex> hold(set->mu);
    set->Prepare(true, sign, false, false);
    if (set->PubStatus() != RingStatus::Ok) return Finish(c, sink, kPubRingError, outLen);
    if (sign && set->SecStatus() != RingStatus::Ok) return Finish(c, sink, kSecRingError, outLen);

    std::vector<std::string> useKeys;
    for (const std::string& r : recipients) {
        Resolved k = set->Resolve(r, Purpose::Encrypt);
        if (k.result != Lookup::Found) {
            NoteFault(kPubKeyNotFound,
                      vesk::openpgp::KeyProblem(set->Store(), "recipient", r, Purpose::Encrypt, set->PubPath()));
            return Finish(c, sink, kPubKeyNotFound, outLen);
        }
        if (std::find(useKeys.begin(), useKeys.end(), k.useFpr) == useKeys.end()) useKeys.push_back(k.useFpr);
    }
    Resolved signer;
    if (sign) {
        signer = set->Resolve(c.privateKey, Purpose::Sign);
        if (signer.result != Lookup::Found) {
            NoteFault(kSecKeyNotFound, vesk::openpgp::KeyProblem(set->Store(), "signer", Trim(c.privateKey),
                                                                 Purpose::Sign, set->SecPath()));
            return Finish(c, sink, kSecKeyNotFound, outLen);
        }
        if (!set->Unlock(signer.useFpr, signer.primaryFpr, c.pass)) return Finish(c, sink, kWrongPassPhrase, outLen);
    }

    vesk::openpgp::Source in;
    if (!src.Open(in)) return Finish(c, sink, kInputError, outLen);
    std::unique_ptr<ArmorWriter> armor;
    std::unique_ptr<ArmorPipe> pipe;
    if (c.mode & kModeArmor) {
        armor = std::make_unique<ArmorWriter>(Sink::Emit, &sink);
        if (src.Large()) {
            pipe = std::make_unique<ArmorPipe>(*armor);
            sink.armor = pipe.get();
        } else {
            sink.armorSync = armor.get();
        }
    }
    vesk::openpgp::Sink output = vesk::openpgp::Sink::ToWriter(sink);
    // The core's encryption, to the keys resolved above (the subkeys that do
    // the work); the armour is ours, in the sink.
    vesk::openpgp::EncryptOptions opt;
    opt.recipients = useKeys;
    if (sign) opt.signers = {signer.useFpr}; // one that cannot be added fails the message
    opt.armor = false;
    opt.compression = (c.mode & kModeCompress) ? vesk::openpgp::Compression::Zlib : vesk::openpgp::Compression::None;
    const vesk::openpgp::Status st = vesk::openpgp::Encrypt(set->Store(), opt, in, output);
    if (pipe) {
        // The armouring thread is done with the caller's buffer before anything reads or wipes it.
        if (st.ok()) {
            if (!pipe->Finish()) throw std::bad_alloc();
        } else {
            pipe->Stop();
        }
    }
    if (st.ok() && sink.armorSync) armor->Finish();
    sink.armor = nullptr;
    sink.armorSync = nullptr;
    const int32_t code = EncryptCode(st);
    // The core's own words for a key it could not use (one that cannot be read, say).
    if (!st.ok() && !st.detail.empty()) NoteFault(code, st.detail);
    return Finish(c, sink, code, outLen);
}

} // namespace pgpengine
