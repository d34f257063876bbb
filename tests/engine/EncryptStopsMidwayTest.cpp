// Our librnp hashes the MDC of a large encryption, and of a large
// decryption, on a thread of its own. An encryption whose output or input
// fails comes back with the error, before and after that thread has
// started, and one that runs to its end decrypts to the plaintext with the
// MDC accepted. A decryption whose output fails, whose message is cut short
// or changed, fails, before and after its thread has started. Under the
// sanitizers these also show that the threads are joined and their blocks
// freed on every path.
#include "openpgp/Rnp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string Random(size_t n)
{
    std::mt19937 gen{unsigned(n)};
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

bool GivePassword(rnp_ffi_t, void*, rnp_key_handle_t, const char*, char buf[], size_t len)
{
    if (len < 3) return false;
    std::memcpy(buf, "pw", 3);
    return true;
}

struct Ends {
    const std::string* plain;
    size_t readFailsAt, writeFailsAt; // 0: never
    size_t read = 0;
    std::string out;
};

bool Read(void* ctx, void* buf, size_t len, size_t* got)
{
    auto* e = static_cast<Ends*>(ctx);
    if (e->readFailsAt && e->read >= e->readFailsAt) return false;
    *got = std::min(len, e->plain->size() - e->read);
    std::memcpy(buf, e->plain->data() + e->read, *got);
    e->read += *got;
    return true;
}

bool Write(void* ctx, const void* buf, size_t len)
{
    auto* e = static_cast<Ends*>(ctx);
    if (e->writeFailsAt && e->out.size() + len > e->writeFailsAt) return false;
    e->out.append(static_cast<const char*>(buf), len);
    return true;
}

// Encrypts the input of `e` with a password into its output, through
// librnp's callbacks; what the encryption returns (a setup failure fails
// the test and returns RNP_ERROR_GENERIC).
rnp_result_t EncryptThrough(rnp_ffi_t ffi, Ends& e)
{
    rnp_input_t in = nullptr;
    rnp_output_t out = nullptr;
    rnp_op_encrypt_t op = nullptr;
    rnp_result_t r = RNP_ERROR_GENERIC;
    if (rnp_input_from_callback(&in, Read, nullptr, &e) == RNP_SUCCESS &&
        rnp_output_to_callback(&out, Write, nullptr, &e) == RNP_SUCCESS &&
        rnp_op_encrypt_create(&op, ffi, in, out) == RNP_SUCCESS &&
        rnp_op_encrypt_add_password(op, "pw", "SHA256", 1024, "AES256") == RNP_SUCCESS &&
        rnp_op_encrypt_set_cipher(op, "AES256") == RNP_SUCCESS)
        r = rnp_op_encrypt_execute(op);
    else
        ADD_FAILURE() << "the encryption could not be set up";
    rnp_op_encrypt_destroy(op);
    rnp_output_destroy(out);
    rnp_input_destroy(in);
    return r;
}

TEST(EncryptStopsMidway, FailuresBeforeAndAfterTheHashingThreadStartsAndARunToTheEnd)
{
    const std::string plain = Random((8u << 20) + 13);
    struct Row {
        const char* name;
        size_t readFailsAt, writeFailsAt;
        rnp_result_t code;
    } rows[] = {
        {"output fails at once", 0, 1, RNP_ERROR_WRITE},
        {"output fails within the first MiB", 0, 512u << 10, RNP_ERROR_WRITE},
        {"output fails with the thread running", 0, (2u << 20) + 100, RNP_ERROR_WRITE},
        {"output fails later", 0, 6u << 20, RNP_ERROR_WRITE},
        {"input fails with the thread running", 3u << 20, 0, RNP_ERROR_READ},
        {"to the end", 0, 0, RNP_SUCCESS},
    };
    rnp_ffi_t ffi = nullptr;
    ASSERT_EQ(rnp_ffi_create(&ffi, "GPG", "GPG"), RNP_SUCCESS);
    rnp_ffi_set_pass_provider(ffi, GivePassword, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Ends e{&plain, r.readFailsAt, r.writeFailsAt, 0, {}};
        EXPECT_EQ(EncryptThrough(ffi, e), r.code);
        if (r.code != RNP_SUCCESS) continue;

        // Read back by librnp, which refuses the data if the MDC does not match.
        ASSERT_GT(e.out.size(), plain.size());
        rnp_input_t msg = nullptr;
        rnp_output_t back = nullptr;
        ASSERT_EQ(rnp_input_from_memory(&msg, reinterpret_cast<const uint8_t*>(e.out.data()), e.out.size(), false),
                  RNP_SUCCESS);
        ASSERT_EQ(rnp_output_to_memory(&back, 0), RNP_SUCCESS);
        EXPECT_EQ(rnp_decrypt(ffi, msg, back), RNP_SUCCESS);
        uint8_t* data = nullptr;
        size_t len = 0;
        ASSERT_EQ(rnp_output_memory_get_buf(back, &data, &len, false), RNP_SUCCESS);
        EXPECT_TRUE(std::string(reinterpret_cast<char*>(data), len) == plain) << "the plaintext differs";
        rnp_output_destroy(back);
        rnp_input_destroy(msg);

        // One changed byte of the MDC packet (the last 22 bytes) is refused.
        std::string bad = e.out;
        bad[bad.size() - 5] ^= 1;
        ASSERT_EQ(rnp_input_from_memory(&msg, reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), false),
                  RNP_SUCCESS);
        ASSERT_EQ(rnp_output_to_null(&back), RNP_SUCCESS);
        EXPECT_NE(rnp_decrypt(ffi, msg, back), RNP_SUCCESS);
        rnp_output_destroy(back);
        rnp_input_destroy(msg);
    }
    rnp_ffi_destroy(ffi);
}

TEST(DecryptStopsMidway, FailuresBeforeAndAfterTheHashingThreadStarts)
{
    const std::string plain = Random((8u << 20) + 13);
    rnp_ffi_t ffi = nullptr;
    ASSERT_EQ(rnp_ffi_create(&ffi, "GPG", "GPG"), RNP_SUCCESS);
    rnp_ffi_set_pass_provider(ffi, GivePassword, nullptr);
    std::string msg;
    {
        Ends e{&plain, 0, 0, 0, {}};
        ASSERT_EQ(EncryptThrough(ffi, e), RNP_SUCCESS);
        msg = e.out;
    }
    struct Row {
        const char* name;
        size_t size;         // the message cut to this size
        size_t flipAt;       // one bit of the ciphertext changed here; 0: none
        size_t writeFailsAt; // 0: never
    } rows[] = {
        {"output fails within the first MiB", msg.size(), 0, 512u << 10},
        {"output fails with the thread running", msg.size(), 0, (3u << 20) + 100},
        {"cut short with the thread running", 5u << 20, 0, 0},
        {"cut short within the MDC packet", msg.size() - 10, 0, 0},
        {"changed within the first MiB", msg.size(), 1000, 0},
        {"changed with the thread running", msg.size(), 4u << 20, 0},
        {"changed just before the MDC packet", msg.size(), msg.size() - 30, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string bad = msg.substr(0, r.size);
        if (r.flipAt) bad[r.flipAt] ^= 1;
        Ends e{nullptr, 0, r.writeFailsAt, 0, {}};
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        ASSERT_EQ(rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), false),
                  RNP_SUCCESS);
        ASSERT_EQ(rnp_output_to_callback(&out, Write, nullptr, &e), RNP_SUCCESS);
        EXPECT_NE(rnp_decrypt(ffi, in, out), RNP_SUCCESS);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
    }
    rnp_ffi_destroy(ffi);
}

} // namespace
