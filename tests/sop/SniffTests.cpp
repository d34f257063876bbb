// The first-bytes rules the engine's "Not PGP format" and the core's
// "not OpenPGP data" both come from.
#include "openpgp/Sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vesk::openpgp::InputKind;

TEST(Sniff, TellsMessagesFromOtherOpenPgpDataAndFromText)
{
    struct Row {
        const char* name;
        std::string head;
        InputKind kind;
        bool message;
        bool openpgp;
    };
    const Row rows[] = {
        {"encrypted session key, new header", "\xc1\x0c", InputKind::Binary, true, true},
        {"integrity-protected data", "\xd2\x0c", InputKind::Binary, true, true},
        {"user ID packet", "\xb4\x05", InputKind::Binary, false, true},
        {"literal data, old header", "\xac\x10", InputKind::Binary, true, true},
        {"compressed data, old indeterminate", "\xa3\x01", InputKind::Binary, true, true},
        {"public key packet", "\x99\x01\x0d", InputKind::Binary, false, true},
        {"reserved tag 0", std::string("\x80\x05", 2), InputKind::Other, false, false},
        {"armoured message after a note", "note\n-----BEGIN PGP MESSAGE-----\n", InputKind::Armored, true, true},
        {"armour not at a line start", "x -----BEGIN PGP MESSAGE-----\n", InputKind::Other, false, false},
        {"cleartext", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n", InputKind::ClearSigned, true, true},
        {"armoured key after blank lines", "\n\n-----BEGIN PGP PUBLIC KEY BLOCK-----\n", InputKind::Other, false, true},
        {"text", "Hello\n", InputKind::Other, false, false},
        {"nothing", "", InputKind::Other, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(vesk::openpgp::KindOf(r.head), r.kind);
        EXPECT_EQ(vesk::openpgp::LooksLikeMessage(r.head), r.message);
        EXPECT_EQ(vesk::openpgp::LooksLikeOpenPgp(r.head), r.openpgp);
    }
}

} // namespace
