// One run of `vesk`: what every step of a command shares, kept here rather
// than in globals. The options, the console (lines on standard error, the
// status descriptor, the busy line), whether the terminal may be asked, the
// pass phrase given and the keyrings, each read once into the core's store.
#pragma once

#include <optional>
#include <string>

#include "Console.h"
#include "Exit.h"
#include "Home.h"
#include "Keyrings.h"
#include "Options.h"
#include "Secret.h"
#include "keys/Keys.h"
#include "openpgp/KeyStore.h"

#include <memory>

namespace vesk_cli {

namespace pgp = vesk::openpgp;

class Session;

// A pass phrase read from a file, a descriptor or the terminal is in this
// process's memory from here on: no core dump, no ptrace by others.
void HoldsSecrets();

// The pass phrase of --passphrase-file or --passphrase-fd, or the terminal.
class PassPhrases {
public:
    explicit PassPhrases(Session& s) : s_(s) {}
    PassPhrases(const PassPhrases&) = delete;
    PassPhrases& operator=(const PassPhrases&) = delete;
    // Reads the given one; false having said why.
    bool Load();
    bool Given() const { return given_; }
    // No pass phrase given, and a terminal to ask on.
    bool MayAsk() const;
    const SecretText& Text() const { return text_; }
    // Candidates for a locked key: the given pass phrase, or up to three
    // answers on the terminal, naming the key ("wrong pass phrase" between).
    vesk::openpgp::KeyStore::PassProvider ForKeys();
    // The same for a message's password.
    bool ForMessage(std::size_t attempt, std::string& out);
    // After an unlock or a decryption that may have asked ForKeys: whether
    // the last pass phrase handed out opened its key (gpg's GOOD_PASSPHRASE
    // or BAD_PASSPHRASE for it).
    void Settled(bool opened);

private:
    bool Answer(const std::string& prompt, std::size_t attempt, std::string& out);
    Session& s_;
    SecretText text_;
    bool given_ = false;
    std::string pending_; // the key ID a pass phrase was last handed out for
};

// A run is its console, and the rest of what its steps share.
class Session : public Console {
public:
    // Takes --quiet, --batch and --status-fd from `o`, which outlives it.
    explicit Session(const Options& o);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Options& Opts() const { return o_; }

    // False with --batch or without a controlling terminal.
    bool CanAsk() const;

    PassPhrases& Pass() { return pass_; }

    // Finds the keyrings' files (the home folder, --pubring, --secring);
    // false having said why not.
    bool FindRings();
    const HomeRings& Rings() const { return rings_; }
    // The keyrings of this run, read as they are first needed (after FindRings).
    Keyrings& Keys();
    // For a command that rewrites the keyrings: from here on they are read
    // under their lock, each file once, by Keys() and the rewrite alike.
    vesk_keys::LockedRings& LockRings();
    vesk_keys::LockedRings* Locked() { return locked_.get(); }

private:
    const Options& o_;
    bool neverAsk_ = false;
    PassPhrases pass_;
    HomeRings rings_;
    std::optional<Keyrings> keys_;
    std::unique_ptr<vesk_keys::LockedRings> locked_;
};

}  // namespace vesk_cli
