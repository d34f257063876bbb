// vesk revoke: a revocation certificate applied to the keyrings, from a
// file, standard input, or the one genkey kept for a key.
#include <sys/stat.h>

#include "Commands.h"
#include "Run.h"
#include "keys/Keys.h"

namespace vesk_cli {

int RunRevoke(const Options& o) {
    HomeRings rings;
    if (!Rings(o, rings)) return Status(Exit::Failure);
    vesk_keys::ImportSource src;
    std::string file;
    if (!o.args.empty()) {
        struct stat st {};
        file = o.args.front();
        if (::stat(file.c_str(), &st) != 0) {
            // A key ID: the certificate genkey kept for it.
            std::vector<std::string> keys = KeysNamed(rings, file);
            if (keys.size() != 1)
                return Complain("'" + file + "' is no file, and " +
                                (keys.empty() ? std::string("names no key") : "names several keys"));
            const std::string dir = rings.sec.find('/') == std::string::npos ? "." : rings.sec.substr(0, rings.sec.rfind('/'));
            file = dir + "/openpgp-revocs.d/" + keys.front() + ".rev";
        }
    }
    try {
        if (file.empty() || file == "-") {
            src.name = "standard input";
            vesk_keys::ReadFile("/dev/stdin", src.data, false);
        } else {
            src.name = "'" + file + "'";
            vesk_keys::ReadFile(file, src.data, false);
        }
    } catch (const vesk_keys::Failure& f) {
        return Complain(f.what());
    }
    // A bare revocation signature (gpg's certificates) goes onto the key it
    // revokes; a certificate with the key in it (ours) is imported.
    try {
        if (const int n = vesk_keys::ApplySignatures({rings.pub, rings.sec}, src); n > 0) {
            Inform("revoked: " + std::to_string(n) + " key(s) changed");
            return Report(Result::Ok);
        } else {
            Note("the key was revoked already, or the certificate is for a key not in the keyrings");
            return Report(Result::Failed);
        }
    } catch (const vesk_keys::Failure&) {
        // No bare signatures: a certificate, read below.
    }
    vesk_keys::ImportReport report;
    try {
        std::vector<vesk_keys::ImportSource> sources;
        sources.push_back(std::move(src));
        report = vesk_keys::ImportKeys({rings.pub, rings.sec}, sources);
    } catch (const vesk_keys::Failure& f) {
        return Complain(f.what());
    }
    for (const std::string& line : report.skipped) Note(line);
    if (report.changed + report.added == 0) {
        if (report.unchanged > 0) Note("the key was revoked already, or the certificate changes nothing");
        else Note("no revocation certificate for a key in the keyrings");
        return Report(Result::Failed);
    }
    Inform("revoked: " + std::to_string(report.changed + report.added) + " key(s) changed");
    return Report(Result::Ok);
}

}  // namespace vesk_cli
