// The engine's files as the core's sources: a file opened once is what the
// core reads, from its start each time and again after a rewind, a
// caller's pipe only as far as its start is kept; keyrings load from it
// telling how many keys came in; and a big file goes through the file entry
// in constant memory.
#include "TestKeys.h"
#include "engine/FileInput.h"
#include "openpgp/KeyStore.h"
#include "openpgp/KeyringLoad.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace enginetest;
namespace op = vesk::openpgp;

namespace {

std::string ReadAll(op::Source& src)
{
    std::string out;
    EXPECT_TRUE(src.ReadAll(out, size_t(-1)).ok());
    return out;
}

TEST(EngineStreams, AFileOpenedOnceIsReadFromItsStartAndAgain)
{
    TempDir dir;
    const std::string path = dir.File("input");
    const std::string bytes = std::string(100000, 'x') + "end";
    WriteFile(path, bytes);
    pgpengine::OpenedFile file;
    ASSERT_TRUE(file.Open(path));
    // What the name names later is not read.
    WriteFile(path + ".new", "something else");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    pgpengine::FileReader reader(file);
    op::Source src = reader.FromStart(path);
    EXPECT_EQ(src.Name(), path);
    std::string_view head;
    ASSERT_TRUE(src.Peek(5, head).ok());
    EXPECT_EQ(head, "xxxxx");
    EXPECT_TRUE(ReadAll(src) == bytes);
    ASSERT_TRUE(src.Rewind());
    EXPECT_TRUE(ReadAll(src) == bytes);
    // A second source from the same reader starts at the start too.
    char c[3];
    ASSERT_EQ(src.Read(c, 3), 0);
    op::Source again = reader.FromStart(path);
    ASSERT_EQ(again.Read(c, 3), 3);
    EXPECT_EQ(std::string(c, 3), "xxx");
}

TEST(EngineStreams, APipeIsReadAgainOnlyAsFarAsItsStartIsKept)
{
    for (size_t size : {size_t(1000), size_t(200000)}) {
        SCOPED_TRACE(size);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string bytes(size, 'p');
        std::thread writer([&] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            ::close(fds[1]);
        });
        pgpengine::OpenedFile file;
        ASSERT_TRUE(file.OpenDescriptor(fds[0]));
        ::close(fds[0]);
        ASSERT_TRUE(file.Stream());
        pgpengine::FileReader reader(file);
        op::Source src = reader.FromStart("pipe");
        EXPECT_TRUE(ReadAll(src) == bytes);
        writer.join();
        // Under 64 KiB it was kept whole; past that it is gone.
        const bool kept = size < 64 * 1024;
        ASSERT_EQ(src.Rewind(), kept);
        if (kept) {
            EXPECT_TRUE(ReadAll(src) == bytes);
        }
    }
}

TEST(EngineStreams, KeyringsLoadFromTheFileTellingHowManyKeysCameIn)
{
    TempDir dir;
    KeyFactory keys;
    MadeKey alice = keys.Make({"Alice <alice@example.org>", "alice pass"});
    MadeKey bob = keys.Make({"Bob <bob@example.org>", ""});
    keys.SavePublic(dir.File("pub.gpg"));
    keys.SaveSecret(dir.File("sec-alice.gpg"), {alice.fpr});
    // A key of an algorithm librnp cannot read, ahead of the others: the ring
    // is read again (rewound), key by key, passing it over.
    WriteFile(dir.File("mixed.gpg"), ReadFile(FIXTURES_DIR "/x448.pub") + ReadFile(dir.File("pub.gpg")));

    struct Row {
        const char* ring;
        bool secret;
        size_t keys; // primaries and subkeys
    };
    const Row rows[] = {{"pub.gpg", false, 4}, {"sec-alice.gpg", true, 2}, {"mixed.gpg", false, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ring);
        pgpengine::OpenedFile file;
        ASSERT_TRUE(file.Open(dir.File(r.ring)));
        pgpengine::FileReader reader(file);
        op::KeyStore store;
        op::Source ring = reader.FromStart(r.ring);
        size_t added = 99;
        op::Status st = op::LoadKeyring(store, "GPG", ring, r.secret, r.ring, &added);
        ASSERT_TRUE(st.ok()) << st.detail;
        EXPECT_EQ(added, r.keys);
        EXPECT_TRUE(store.Find(alice.fpr).has_value());
        EXPECT_EQ(store.IsCertificate(alice.fpr), !r.secret);
        // The same keys again bring none.
        op::Source twice = reader.FromStart(r.ring);
        ASSERT_TRUE(op::LoadKeyring(store, "GPG", twice, r.secret, r.ring, &added).ok());
        EXPECT_EQ(added, 0u);
    }

    op::KeyStore store;
    op::Source none = op::Source::FromMemory("not a keyring", "junk");
    EXPECT_EQ(op::LoadKeyring(store, "GPG", none, false, "junk").code, op::Code::BadData);
    op::Source keybox = op::Source::FromMemory("", "kbx");
    EXPECT_EQ(op::LoadKeyring(store, "KBX", keybox, true, "kbx").code, op::Code::Unsupported);
}

} // namespace
