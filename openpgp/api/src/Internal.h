// What the API's sources share: the core objects behind each public type,
// and the translations between them.
#pragma once

#include "vesk/openpgp/Data.h"
#include "vesk/openpgp/Error.h"
#include "vesk/openpgp/Key.h"
#include "vesk/openpgp/KeyStore.h"
#include "vesk/openpgp/Operations.h"

#include "base/OutputFile.h"
#include "openpgp/Io.h"
#include "openpgp/KeyStore.h"
#include "openpgp/Operations.h"
#include "openpgp/Status.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vesk::pgp {

namespace core = vesk::openpgp;

Error FromStatus(const core::Status& st);

struct __attribute__((visibility("hidden"))) Input::Impl {
    std::string name;
    core::Source source;
    Error error; // why it cannot be read (an absent file): the operation's outcome
    std::unique_ptr<core::Source::Reader> reader;
};

struct __attribute__((visibility("hidden"))) Output::Impl {
    core::Sink sink;
    Error error;
    std::unique_ptr<vesk::base::OutputFile> file;
    std::string path;
    std::string* memory = nullptr;
    std::size_t start = 0; // the memory's size before the operation
    std::unique_ptr<core::Sink::Writer> writer;

    // Commits a file, or takes back what memory got, by the outcome.
    Error Finish(Error outcome);
};

struct __attribute__((visibility("hidden"))) Key::Impl {
    Subkey primary;
    std::vector<Subkey> subkeys;
    std::vector<UserId> userIds;
    std::string primaryUserId;
    bool hasSecret = false, canEncrypt = false, canSign = false;
};

struct __attribute__((visibility("hidden"))) KeyStore::Impl {
    mutable std::mutex mutex; // held by every call that reaches the core store
    core::KeyStore store;

    // The key as the store holds it now (null when it holds none); with the mutex held.
    Key Snapshot(const std::string& primaryFpr) const;
    // The pass phrase callback as the core asks for it; `keys` gives each
    // asked-for key's snapshot, taken before the engine runs.
    core::KeyStore::PassProvider Provider(const PassphraseCallback& cb, const std::map<std::string, Key>& keys) const;
};

// Unlocks the secret parts of keys for one operation and locks again, when
// it ends, those that were locked before.
class Unlocked {
public:
    explicit Unlocked(core::KeyStore& store) : store_(store) {}
    ~Unlocked();
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    Error Unlock(const std::string& fpr, const core::KeyStore::PassProvider& provider, core::KeyStore::Usage usage);

private:
    core::KeyStore& store_;
    std::vector<std::string> relock_;
};

} // namespace vesk::pgp
