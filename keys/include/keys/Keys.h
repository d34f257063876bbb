// Keyring files over the OpenPGP core's key store: reading one for a run,
// and the locked, atomic rewrite of a pair of them that import, export,
// delete, revoke, passwd and genkey use. Identifiers name keys by the
// core's rules, the engine's own (openpgp/KeyStore.h). Every call says how
// it went with the core's Status, whose detail is one line for the user.
#pragma once

#include "openpgp/KeyStore.h"
#include "openpgp/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk_keys {

using vesk::openpgp::KeyStore;
using vesk::openpgp::Status;

// Key material read from or written to keyring files passes through these;
// wiped on release even though secret keys in it are protected.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes() = default;
    Bytes(Bytes&&) = default;
    Bytes& operator=(Bytes&&) = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes();
    std::string_view View() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

struct Rings {
    std::string pub, sec;
};

// A keyring file read whole through one open, checked on the way by the
// core's one keyring check (openpgp/Keyring.h, ReadKeyringFile): a missing
// file gives no bytes and is fine unless `mustExist` (MissingInput);
// `exists`, when given, says whether it was there.
Status ReadRing(const std::string& path, bool secret, bool mustExist, Bytes& out, bool* exists = nullptr);
// The same check, reading no more than the file's first bytes.
Status RingProblem(const std::string& path, bool secret, bool mustExist);
// A keyring's bytes into the store, read as the engine reads keyrings:
// keys librnp cannot parse are passed over.
Status LoadRing(KeyStore& store, const Bytes& bytes, const std::string& path, bool secret);

// The primary fingerprints the identifiers name in a store holding one
// keyring, `ring` (all its keys when none); KeyNotFound when one names none.
Status Select(const KeyStore& store, bool secret, const std::vector<std::string>& ids, const std::string& ring,
              std::vector<std::string>& fprs);

// Key data to import or apply: a regular file (anything else is refused
// at once, a FIFO too, without waiting for a writer), or with "-" standard
// input (a pipe as well); more than the core's kMaxKeyData is refused.
Status ReadKeyData(const std::string& path, Bytes& out);
// How messages name such an input: "standard input" for "-", else the quoted path.
std::string InputName(const std::string& path);
// Who may read a file written: as the umask says; only the owner, whatever
// the file replaced allowed (secret keys); only the owner when the file is
// new, an existing file keeping its mode (public keyrings).
enum class Access { Default, OwnerOnly, OwnerOnlyWhenNew };
// Replaces the file whole through the one output writer, so a failure never
// leaves a half-written file behind.
Status WriteFileAtomically(const std::string& path, const Bytes& bytes, Access access);

// Rewrites the keyrings under an exclusive lock (flock on FILE.lock beside
// each), so that parallel writers each see the other's keys: both rings are
// read after the lock is taken, `change` edits them (the public keyring's
// keys in the first store, the secret keyring's in the second) and sets
// which to save; its failure saves nothing. Keys that did not change, and
// keys librnp cannot parse, are written back byte for byte. Only GPG-format
// keyrings are rewritten; a keybox is refused.
struct Changed {
    bool pub = false, sec = false;
};
using RingChange = std::function<Status(KeyStore& pub, KeyStore& sec, Changed& changed)>;
Status UpdateRings(const Rings& rings, const RingChange& change);

// The keyrings of a run that rewrites them, read once: the lock is taken
// when they are first asked for, each file is then read once, and the
// command's checks and the change (Update) both work on those bytes. A
// lock that cannot be taken (or one file named for both) does not stop the
// checks, which read the files all the same; Update then says why.
class LockedRings {
public:
    explicit LockedRings(Rings rings);
    ~LockedRings();
    LockedRings(const LockedRings&) = delete;
    LockedRings& operator=(const LockedRings&) = delete;

    const Rings& Paths() const;
    // The core's keyring check (ReadKeyringFile) on what was read, and the
    // bytes with `out`.
    Status Check(bool secret, bool mustExist, Bytes* out = nullptr, bool* exists = nullptr);
    // The bytes as they are, for a rewrite (none when the file is missing);
    // the fault of opening or reading the file else.
    Status Raw(bool secret, const Bytes*& out);
    // As UpdateRings, on what was read; once a run.
    Status Update(const RingChange& change);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Adds exported key data (public, or secret with `secret`) to the rings.
Status AddKeys(const Rings& rings, const Bytes& pub, const Bytes& sec);
Status AddKeys(LockedRings& rings, const Bytes& pub, const Bytes& sec);

// The keys named (the primaries of `fprs`) of a store holding one keyring,
// binary or armoured. User IDs the keys do not bind are left out (from the
// store too, which is not written back).
Status ExportKeys(KeyStore& store, bool secret, bool armor, const std::vector<std::string>& fprs, Bytes& out);

struct ImportSource {
    std::string name; // for messages
    Bytes data;
};
// What an import did to one key, as it compares before and after.
struct ImportedKey {
    std::string fpr;    // the primary's
    std::string uid;    // the user ID to name it by (may be empty)
    bool isNew = false; // the keyrings held no part of it
    int newUids = 0, newSubkeys = 0, newSignatures = 0;
    bool newlyRevoked = false; // the key itself was not revoked before
    bool secretRead = false;   // the input held secret material of it
    bool secretAdded = false;  // ... that the secret keyring lacked
};
struct ImportReport {
    int added = 0, changed = 0, unchanged = 0;
    std::vector<std::string> skipped; // one line each
    int notImported = 0;              // keys among them
    std::vector<ImportedKey> keys;    // in the order they were read
};
Status ImportKeys(LockedRings& rings, const std::vector<ImportSource>& sources, ImportReport& report);
Status ImportKeys(const Rings& rings, const std::vector<ImportSource>& sources, ImportReport& report);

// The key and subkey revocations of a revocation certificate (gpg's bare
// revocation, genkey's and sq's certificate with the revocation in it)
// added to the keys they revoke in both keyrings, each verified against
// that key first (KeyStore::ImportRevocations): nothing else of it is
// taken. With `onlyKey` they must revoke that key. BadData naming the
// input and the reason when one cannot be applied (its signature does not
// verify, another key made it, the key is not in the keyrings, there is no
// revocation in it); nothing changes then.
struct RevokeReport {
    int changed = 0;   // keys a revocation was new to
    int unchanged = 0; // keys that had them all already
};
Status ApplyRevocations(LockedRings& rings, const ImportSource& src, const std::string& onlyKey, RevokeReport& report);
Status ApplyRevocations(const Rings& rings, const ImportSource& src, const std::string& onlyKey, RevokeReport& report);

// The keys of a store that bind exactly this user ID.
std::vector<std::string> KeysWithUserId(const KeyStore& store, const std::string& uid);

// The one key an identifier names for deletion.
struct DeleteTarget {
    std::string fpr, uid;
    bool inPub = false, hasSecret = false;
};
Status FindKeyToDelete(LockedRings& rings, const std::string& id, DeleteTarget& out);
Status FindKeyToDelete(const Rings& rings, const std::string& id, DeleteTarget& out);
// The key (public, and a public-only copy in the secret keyring; refused
// while its secret key is there), or with `secretOnly` its secret key alone.
Status DeleteKey(LockedRings& rings, const std::string& fpr, bool secretOnly);

// Puts `secKey` (the transferable secret key `fpr`, e.g. under a new pass
// phrase) in place of that key's secret parts in the secret keyring, under
// the keyrings' lock; the key keeps its place there.
Status ReplaceSecretKey(LockedRings& rings, const std::string& fpr, const Bytes& secKey);

} // namespace vesk_keys
