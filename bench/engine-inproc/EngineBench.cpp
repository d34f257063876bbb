// In-process cost of the engine through TVesk against librnp called directly
// with its keys loaded and unlocked once; and the per-call cost of a large
// public keyring. Run it through the run_engine_inproc_bench target, which
// puts the real engine on the library path.
#include "component/Vesk_Unit.h"
#include "TestKeys.h"

#include <benchmark/benchmark.h>
#include "openpgp/Rnp.h"

#include <cstring>
#include <memory>
#include <stdexcept>

using namespace Vesk_Unit;

using namespace enginetest;

namespace {

// gpg's default protection: what a real user's key costs to unlock.
constexpr size_t kGpgIterations = 65011712;

// Holds the key files and the plaintext that the benchmarks share through S(). The secret keyring
// gets only the sender and the recipient, while the fillers exist just to make pub1000.gpg large.
struct Setup {
    TempDir dir;
    KeyFactory keys;
    MadeKey sender, recipient;
    std::string pub, pub1000, sec, recipientSec;
    std::string text;

    Setup()
    {
        // The sender and the recipient carry the full iteration count, so unlocking either costs
        // what a real key costs. The fillers below get an empty pass phrase and no count of their
        // own.
        sender = keys.Make({"Bench Sender <sender@bench.example>", "sender pass", false, false, 0, kGpgIterations});
        recipient =
            keys.Make({"Bench Recipient <recipient@bench.example>", "recipient pass", false, false, 0, kGpgIterations});
        // The two real keys come first and 998 fillers follow, which makes the 1,000 keys that
        // Arg(1000) selects.
        std::vector<std::string> many{sender.fpr, recipient.fpr};
        for (int i = 0; i < 998; ++i)
            many.push_back(keys.Make({"Filler " + std::to_string(i) + " <filler" + std::to_string(i) + "@bench.example>", ""}).fpr);
        pub = dir.File("pub.gpg");
        pub1000 = dir.File("pub1000.gpg");
        sec = dir.File("sec.gpg");
        keys.SavePublic(pub, {sender.fpr, recipient.fpr});
        keys.SavePublic(pub1000, many);
        keys.SaveSecret(sec, {sender.fpr, recipient.fpr});
        // Gives 1 KiB that repeats the alphabet; the last letter, at i = 1023, is 'j' (1023 % 26 =
        // 9).
        for (int i = 0; i < 1024; ++i) text.push_back(char('a' + i % 26));
    }
};

// Built at the first call and kept until exit, so the keys are generated once per run and both the
// TVesk and the librnp benchmarks work with the same ones.
Setup& S()
{
    static Setup s;
    return s;
}

// Returns a component ready to sign as the sender and encrypt to the recipient; a decrypting
// caller replaces the private key and the pass phrase afterwards.
std::unique_ptr<TVesk> MakeVesk(const std::string& pub)
{
    auto v = std::make_unique<TVesk>(nullptr);
    // This test must follow the construction, because making a TVesk is what loads the engine.
    // Nothing here catches the exception, so the run ends instead of timing calls without an
    // engine.
    if (!hDLL) throw std::runtime_error("the engine did not load: run with LD_LIBRARY_PATH set to its folder");
    v->SetPubFileName(pub);
    v->SetPrivFileName(S().sec);
    v->SetPubblicKey("recipient@bench.example");
    v->SetPrivateKey("sender@bench.example");
    v->SetPassPhrase("sender pass");
    return v;
}

// Makes the signed, armoured message that both small decrypt benchmarks read, so TVesk and librnp
// are given input from the same producer.
std::string Encrypted()
{
    auto v = MakeVesk(S().pub);
    v->SetVeskFlags({SIGN, ASCII});
    v->SetInput(S().text);
    v->Crypt();
    return v->Output();
}

void BM_Vesk_SignEncryptArmor(benchmark::State& state)
{
    auto v = MakeVesk(S().pub);
    v->SetVeskFlags({SIGN, ASCII});
    v->SetInput(S().text);
    v->Crypt(); // the first call parses the keyrings and unlocks the key
    for (auto _ : state) {
        v->Crypt();
        // A call that fails early would look fast, so any code but 0 turns the figure into an
        // error.
        if (v->ErrorCode() != 0) state.SkipWithError(v->ErrorDesc().c_str());
    }
}
BENCHMARK(BM_Vesk_SignEncryptArmor)->Unit(benchmark::kMicrosecond);

void BM_Vesk_DecryptVerify(benchmark::State& state)
{
    std::string msg = Encrypted();
    auto v = MakeVesk(S().pub);
    // The message is encrypted to the recipient, so the sender's ID is cleared and the recipient's
    // pass phrase takes the place of the sender's.
    v->SetPrivateKey("");
    v->SetPassPhrase("recipient pass");
    v->SetInput(msg);
    // As with encryption, one untimed call takes the keyring parse and the unlock out of the
    // figure.
    v->Decrypt();
    for (auto _ : state) {
        v->Decrypt();
        // Code 1 stands for a good signature. A 0 would mean that no signature was verified, which
        // is not the work to be measured.
        if (v->ErrorCode() != 1) state.SkipWithError(v->ErrorDesc().c_str());
    }
}
BENCHMARK(BM_Vesk_DecryptVerify)->Unit(benchmark::kMicrosecond);

// librnp on its own, keys loaded and unlocked once.
struct Rnp {
    rnp_ffi_t ffi = nullptr;
    rnp_key_handle_t signer = nullptr, recipient = nullptr;
    explicit Rnp(const std::string& pub = S().pub)
    {
        rnp_ffi_create(&ffi, "GPG", "GPG");
        // The public keyring gives only public keys; sec.gpg is loaded with both flags, for its
        // public and its secret parts.
        for (auto [path, flags] : {std::pair{pub, RNP_LOAD_SAVE_PUBLIC_KEYS},
                                   std::pair{S().sec, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS}}) {
            rnp_input_t in = nullptr;
            rnp_input_from_path(&in, path.c_str());
            rnp_load_keys(ffi, "GPG", in, flags);
            rnp_input_destroy(in);
        }
        rnp_locate_key(ffi, "fingerprint", S().sender.fpr.c_str(), &signer);
        rnp_locate_key(ffi, "fingerprint", S().recipient.fpr.c_str(), &recipient);
        // No pass phrase provider is set on this ffi, so the keys must be unlocked here, before
        // the timed loops use them.
        rnp_key_unlock(signer, "sender pass");
        // Decryption uses the recipient's subkey, which has a lock of its own. Its handle can go
        // at once, since the unlocked state stays with the key in the ffi.
        rnp_key_handle_t sub = nullptr;
        rnp_locate_key(ffi, "fingerprint", S().recipient.subFpr.c_str(), &sub);
        rnp_key_unlock(sub, "recipient pass");
        rnp_key_handle_destroy(sub);
    }
    ~Rnp()
    {
        // The handles refer to keys inside the ffi, so they are released before it.
        rnp_key_handle_destroy(signer);
        rnp_key_handle_destroy(recipient);
        rnp_ffi_destroy(ffi);
    }
};

void BM_Rnp_SignEncryptArmor(benchmark::State& state)
{
    // The keyring is loaded before the loop, so the Arg(2) and Arg(1000) figures differ only by
    // what its size costs per call.
    Rnp r(state.range(0) >= 1000 ? S().pub1000 : S().pub);
    const std::string& text = S().text;
    for (auto _ : state) {
        // An encrypt operation runs once, so input, output and operation are made anew each round
        // and their cost is part of the figure. The input borrows the text (the last argument is
        // false), which S() keeps alive.
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
        rnp_output_to_memory(&out, 0);
        rnp_op_encrypt_t op = nullptr;
        rnp_op_encrypt_create(&op, r.ffi, in, out);
        rnp_op_encrypt_add_recipient(op, r.recipient);
        rnp_op_encrypt_add_signature(op, r.signer, nullptr);
        rnp_op_encrypt_set_armor(op, true);
        rnp_op_encrypt_set_cipher(op, "AES256");
        // Matches the TVesk benchmarks, whose flags do not include COMPRESS.
        rnp_op_encrypt_set_compression(op, "Uncompressed", 0);
        if (rnp_op_encrypt_execute(op) != RNP_SUCCESS) state.SkipWithError("encrypt failed");
        uint8_t* buf = nullptr;
        size_t len = 0;
        // The buffer is borrowed from the output too, so it must be used before
        // rnp_output_destroy.
        rnp_output_memory_get_buf(out, &buf, &len, false);
        benchmark::DoNotOptimize(buf);
        rnp_op_encrypt_destroy(op);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
    }
}
BENCHMARK(BM_Rnp_SignEncryptArmor)->Arg(2)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Rnp_DecryptVerify(benchmark::State& state)
{
    std::string msg = Encrypted();
    // Brings the unlocked recipient subkey for decryption and the sender's public key for the
    // signature check.
    Rnp r;
    for (auto _ : state) {
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), false);
        rnp_output_to_memory(&out, 0);
        rnp_op_verify_t op = nullptr;
        rnp_op_verify_create(&op, r.ffi, in, out);
        if (rnp_op_verify_execute(op) != RNP_SUCCESS) state.SkipWithError("verify failed");
        rnp_op_verify_destroy(op);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
    }
}
BENCHMARK(BM_Rnp_DecryptVerify)->Unit(benchmark::kMicrosecond);

// Encrypt and sign with a public keyring of 2 keys (Arg 1) or 1,000 keys (Arg 1000).
void BM_Vesk_SignEncrypt_PubRingKeys(benchmark::State& state)
{
    auto v = MakeVesk(state.range(0) >= 1000 ? S().pub1000 : S().pub);
    v->SetVeskFlags({SIGN, ASCII});
    v->SetInput(S().text);
    // The untimed call absorbs the first parse of the keyring, so any gap left between 2 and 1,000
    // keys is a cost of every later call.
    v->Crypt();
    for (auto _ : state) {
        v->Crypt();
        if (v->ErrorCode() != 0) state.SkipWithError(v->ErrorDesc().c_str());
    }
}
BENCHMARK(BM_Vesk_SignEncrypt_PubRingKeys)->Arg(2)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The first call of a fresh engine: keyring parse plus the slow unlock.
void BM_Vesk_FirstCall(benchmark::State& state)
{
    for (auto _ : state) {
        // The component is made inside the loop and destroyed at the end of each round, so no
        // round finds another TVesk alive from the one before.
        auto v = MakeVesk(S().pub);
        v->SetVeskFlags({SIGN, ASCII});
        v->SetInput(S().text);
        v->Crypt();
        if (v->ErrorCode() != 0) state.SkipWithError(v->ErrorDesc().c_str());
    }
}
BENCHMARK(BM_Vesk_FirstCall)->Unit(benchmark::kMillisecond)->Iterations(5);

// 64 MiB through the raw entry, binary against armoured: what our armour adds
// to the encryption, and our de-armouring to the decryption.
struct Large {
    Engine engine;
    std::string input;
    std::string binaryMsg, armouredMsg;
    Large()
    {
        input.resize(64u << 20);
        // A xorshift generator with a fixed seed fills the input with the same noise in every run,
        // eight bytes a step. The size is a multiple of 8, so the last memcpy ends exactly at the
        // end of the string.
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i < input.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            memcpy(&input[i], &x, 8);
        }
        // Both messages are made from the finished input, so they must come after the fill.
        binaryMsg = Encrypt(0).out;
        armouredMsg = Encrypt(kArmor).out;
    }
    // Fills in what encryption and decryption have in common; the caller sets the input. The pass
    // phrase is the recipient's, which only decryption needs, as Encrypt asks for no signature.
    Engine::Args Args(int32_t mode) const
    {
        Engine::Args a;
        a.mode = mode | kMemory | kAlways;
        a.publicKey = "recipient@bench.example";
        a.pubRing = S().pub;
        a.secRing = S().sec;
        a.pass = "recipient pass";
        // Armour grows data by about a third, so twice the input is ample: 134,217,728 bytes here.
        // The product must fit an int32_t, which keeps the input below 1 GiB.
        a.capacity = int32_t(input.size() * 2);
        return a;
    }
    Engine::Result Encrypt(int32_t flags) const
    {
        Engine::Args a = Args(kEncrypt | flags);
        a.input = input;
        return engine.Call(a);
    }
};

Large& L()
{
    static Large l;
    return l;
}

void BM_Engine_Encrypt64MiB(benchmark::State& state)
{
    int32_t flags = state.range(0) ? kArmor : 0;
    L(); // the messages are made before the clock runs
    for (auto _ : state)
        if (L().Encrypt(flags).code != 0) state.SkipWithError("encrypt failed");
    // Counts plaintext bytes for both forms, so the armoured rate can be set against the binary
    // one although its output is longer.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(L().input.size()));
    state.SetLabel(flags ? "armoured" : "binary");
}
BENCHMARK(BM_Engine_Encrypt64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Engine_Decrypt64MiB(benchmark::State& state)
{
    Engine::Args a = L().Args(kDecrypt);
    a.input = state.range(0) ? L().armouredMsg : L().binaryMsg;
    L().engine.Call(a); // unlocks the key
    // These messages are unsigned, so success is 0 here, not the 1 that BM_Vesk_DecryptVerify
    // expects.
    for (auto _ : state)
        if (L().engine.Call(a).code != 0) state.SkipWithError("decrypt failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(L().input.size()));
    state.SetLabel(state.range(0) ? "armoured" : "binary");
}
BENCHMARK(BM_Engine_Decrypt64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
