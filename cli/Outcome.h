// The result a command ends with, from what the core said: its status
// mapped to a result, and the report of a message's signatures.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Exit.h"
#include "Session.h"
#include "openpgp/Operations.h"

namespace vesk_cli {

// Says what the signatures of a message show and gives the result: good
// (and who signed, when), bad, or not checkable (by a key we lack). With
// `required` non-empty, a good signature must be by one of those primary keys.
Result JudgeSignatures(Session& s, const pgp::KeyStore& store, const std::vector<pgp::SignatureResult>& sigs,
                       const std::set<std::string>& required);

// gpg's SIG_CREATED line for a signature just made by `signer` (a primary
// fingerprint): `type` D, S or C, `micalg` as Sign gave it ("pgp-sha256"),
// `made` the time it was made.
void SigCreated(Session& s, const pgp::KeyStore& store, const std::string& signer, char type, pgp::DataMode mode,
                const std::string& micalg, std::int64_t made);

// The result for a core status that is none of the command's own cases.
Result ForStatus(Session& s, const pgp::Status& st);

}  // namespace vesk_cli
