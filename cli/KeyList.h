// The text of `vesk list-keys`: the keys of one keyring for people, or in
// gpg's colon format for scripts, from the core's typed key values.
#pragma once

#include "openpgp/KeyStore.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk_cli {

// The primary keys `fprs` of the store with their user IDs and subkeys (the
// secret keyring's tags with `secret`). User IDs are what the key's maker
// chose: the people's form shows them printable, the colon form escapes
// them in its own (gpg's) way.
std::string FormatKeys(const vesk::openpgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret);
std::string FormatKeysColons(const vesk::openpgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret);

// The same in gpg's own shapes, for a driver that reads gpg's listings. A
// key counts as one's own (validity "ultimate") when the store holds secret
// material of it, so the secret keyring should be loaded too.
enum class KeyIdFormat { None, Short, Long, ZeroXLong };
struct GpgListStyle {
    KeyIdFormat keyid = KeyIdFormat::None;
    int fingerprints = 0;  // 1: the primary's spaced out; 2: the subkeys' too
    std::string ring;      // named above a listing of every key; empty: no heading
};
// "short", "long", "0xlong" or "none", any case; nullopt when none of them.
std::optional<KeyIdFormat> ParseKeyIdFormat(const std::string& s);
std::string FormatKeysGpg(const vesk::openpgp::KeyStore& store, const std::vector<std::string>& fprs, bool secret,
                          const GpgListStyle& style);
// gpg's --with-colons: a "tru" record first when listing public keys.
std::string FormatKeysGpgColons(const vesk::openpgp::KeyStore& store, const std::vector<std::string>& fprs,
                                bool secret);

} // namespace vesk_cli
