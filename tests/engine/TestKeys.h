// Keys and keyrings made at test time with librnp, and a handle on the real
// engine loaded the way the component loads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/PgpLib.h"

namespace enginetest {

// A folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

struct KeySpec {
    std::string userId;
    std::string pass;           // empty: unprotected
    bool rsa = false;           // RSA-2048 instead of Ed25519/Cv25519
    bool revoke = false;        // revoked right after it is made
    uint32_t expirySeconds = 0; // 0: never expires
    size_t iterations = 1024;   // S2K iterations of the protection
    bool signingOnly = false;   // no encryption subkey
};

struct MadeKey {
    std::string userId, pass, fpr, keyId, subFpr; // subFpr empty: no subkey
};

// Makes keys in one ffi and writes them as gpg-style binary keyrings
// (or armoured key files). Low S2K iterations keep tests fast.
class KeyFactory {
public:
    KeyFactory();
    ~KeyFactory();
    KeyFactory(const KeyFactory&) = delete;
    KeyFactory& operator=(const KeyFactory&) = delete;

    MadeKey Make(const KeySpec& spec);
    void Revoke(const MadeKey& key);
    // Writes the public (or public and secret) keys of `fprs` (all when empty).
    void SavePublic(const std::string& path, const std::vector<std::string>& fprs = {}, bool armor = false);
    void SaveSecret(const std::string& path, const std::vector<std::string>& fprs = {}, bool armor = false);
    void* Ffi() const { return ffi_; }

private:
    void Save(const std::string& path, const std::vector<std::string>& fprs, bool secret, bool armor);
    void* ffi_ = nullptr;
    std::vector<MadeKey> keys_;
};

// The real engine, dlopen'ed by file name.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    struct Result {
        int32_t code = 0;
        int32_t outLen = 0;
        std::string out;
    };
    struct Args {
        int32_t mode = 0;
        std::string input;
        std::string privateKey, publicKey, pass, pubRing, secRing;
        int32_t capacity = -1; // -1: generous
    };
    Result Call(const Args& a) const;
    using Entry = TPgpLibEntry;
    Entry Raw() const { return entry_; }
    // The optional entries (null when the engine lacks them).
    TPgpLibFileEntry File() const { return file_; }
    TPgpLibSignerEntry Signer() const { return signer_; }
    TPgpLibDetailEntry Detail() const { return detail_; }

private:
    void* handle_ = nullptr;
    Entry entry_ = nullptr;
    TPgpLibFileEntry file_ = nullptr;
    TPgpLibSignerEntry signer_ = nullptr;
    TPgpLibDetailEntry detail_ = nullptr;
};

// Mode bits as the component sets them.
constexpr int32_t kDecrypt = pgplib::kModeDecrypt, kEncrypt = pgplib::kModeEncrypt, kSign = pgplib::kModeSign,
                  kArmor = pgplib::kModeArmor, kCompress = pgplib::kModeCompress, kMemory = pgplib::kModeMemory,
                  kAlways = pgplib::kModeAlways;

} // namespace enginetest
