// vesk import: keys from files or standard input merged into the keyrings.
#include "Commands.h"
#include "Session.h"
#include "Printable.h"
#include "keys/Keys.h"

#include <cstring>

namespace vesk_cli {

namespace {

std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// gpg's lines for what an import did: one or more for each key (its
// status lines with them), then the totals that are not zero.
void GpgImportLines(Session& s, const vesk_keys::ImportReport& report) {
    const Options& o = s.Opts();
    // The fields of gpg's IMPORT_RES, in its order.
    enum { kCount, kNoUserId, kImported, kImportedRsa, kUnchanged, kUids, kSubkeys, kSigs, kRevocations,
           kSecretRead, kSecretImported, kSecretUnchanged, kSkippedNew, kNotImported, kSkippedV3, kFields };
    long n[kFields] = {};
    n[kCount] = long(report.keys.size()) + report.notImported;
    n[kNotImported] = report.notImported;
    for (const vesk_keys::ImportedKey& k : report.keys) {
        const std::string id = pgp::KeyIdOf(k.fpr);
        const std::string key = "key " + GpgKeyId(o, id) + ": ";
        const std::string named = key + "\"" + k.uid + "\" ";
        s.GpgStatus("KEY_CONSIDERED", k.fpr + " 0");
        if (k.isNew) {
            ++n[kImported];
            s.Inform(key + "public key \"" + k.uid + "\" imported");
            s.GpgStatus("IMPORTED", id + " " + k.uid);
            s.GpgStatus("IMPORT_OK", "1 " + k.fpr);
        } else {
            // gpg's reason bits, each with its line.
            const struct {
                int count, bit;
                const char *one, *many;
            } added[] = {{k.newUids, 2, "new user ID", "new user IDs"},
                         {k.newSignatures, 4, "new signature", "new signatures"},
                         {k.newSubkeys, 8, "new subkey", "new subkeys"}};
            int reason = 0;
            for (const auto& a : added) {
                if (a.count == 0) continue;
                s.Inform(named + Plural(a.count, a.one, a.many));
                reason |= a.bit;
            }
            if (k.newlyRevoked) s.Inform(named + "revocation certificate imported");
            if (reason == 0 && !k.newlyRevoked) {
                ++n[kUnchanged];
                s.Inform(named + "not changed");
            }
            n[kUids] += k.newUids;
            n[kSubkeys] += k.newSubkeys;
            n[kSigs] += k.newSignatures;
            n[kRevocations] += k.newlyRevoked;
            s.GpgStatus("IMPORT_OK", std::to_string(reason) + " " + k.fpr);
        }
        if (k.secretRead) {
            s.GpgStatus("KEY_CONSIDERED", k.fpr + " 0");
            ++n[kSecretRead];
            ++n[k.secretAdded ? kSecretImported : kSecretUnchanged];
            s.Inform(key + (k.secretAdded ? "secret key imported" : "secret key unchanged"));
            s.GpgStatus("IMPORT_OK", std::string(k.secretAdded ? "17 " : "16 ") + k.fpr);
        }
    }
    // The totals gpg prints, with its labels, those that are zero left out.
    struct Total {
        int field;
        const char* label;
    };
    static constexpr Total kTotals[] = {
        {kSkippedNew, "skipped new keys"},      {kNoUserId, "w/o user IDs"},
        {kImported, "imported"},                {kUnchanged, "unchanged"},
        {kUids, "new user IDs"},                {kSubkeys, "new subkeys"},
        {kSigs, "new signatures"},              {kRevocations, "new key revocations"},
        {kSecretRead, "secret keys read"},      {kSecretImported, "secret keys imported"},
        {kSecretUnchanged, "secret keys unchanged"}, {kNotImported, "not imported"},
    };
    s.Inform("Total number processed: " + std::to_string(n[kCount]));
    for (const Total& t : kTotals)
        if (n[t.field])
            s.Inform(std::string(22 - std::strlen(t.label), ' ') + t.label + ": " + std::to_string(n[t.field]));
    std::string res;
    for (long v : n) res += (res.empty() ? "" : " ") + std::to_string(v);
    s.GpgStatus("IMPORT_RES", res);
}

}  // namespace

int RunImport(Session& s) {
    const Options& o = s.Opts();
    std::string error;
    if (!s.FindRings()) return Status(Exit::Failure);
    const HomeRings& rings = s.Rings();
    std::vector<vesk_keys::ImportSource> sources;
    bool unreadable = false;
    std::vector<std::string> names = o.args.empty() ? std::vector<std::string>{"-"} : o.args;
    for (const std::string& name : names) {
        vesk_keys::ImportSource src;
        src.name = vesk_keys::InputName(name);
        if (pgp::Status st = vesk_keys::ReadKeyData(name, src.data); !st) {
            s.Note(st.detail);
            unreadable = true;
            continue;
        }
        sources.push_back(std::move(src));
    }
    // Nothing read: no home is made for it.
    if (!sources.empty() && !EnsureHome(rings, error)) return s.Complain(error);
    vesk_keys::ImportReport report;
    if (pgp::Status st = vesk_keys::ImportKeys(s.LockRings(), sources, report); !st) return s.Complain(st.detail);
    for (const std::string& line : report.skipped) s.Note(line);
    if (s.Gpg()) GpgImportLines(s, report);
    else
        s.Inform(std::to_string(report.added) + " new, " + std::to_string(report.changed) + " changed, " +
             std::to_string(report.unchanged) + " unchanged, " + std::to_string(report.skipped.size()) + " skipped");
    const bool nothing = report.added + report.changed + report.unchanged == 0;
    return unreadable || (nothing && !report.skipped.empty()) ? Status(Exit::Failure) : 0;
}

namespace {

constexpr const char* kOptionNames[] = {
    "homedir",
    "pubring",
    "secring",
};

}  // namespace

extern const CommandSpec kImportCommand = {
    "import", "[FILE]...", "import [FILE]...", kOptionNames, nullptr, RunImport,
};

}  // namespace vesk_cli
