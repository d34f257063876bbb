// Reaches the test engine's scripting functions in the copy of the library
// that the OS search order finds, the same copy the component loads.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestEngine.h"

// Holds a reference to the library for its lifetime. Replies and recorded calls live in the
// library, not here, so clients of the same loaded copy share them and Reset clears them for
// everyone.
class TestEngineClient {
public:
  TestEngineClient() {
    // The bare name leaves the choice to the loader's search order, and RTLD_LOCAL keeps the
    // engine's symbols from resolving those of libraries loaded later.
    FHandle = dlopen("libpgplib.so", RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) throw std::runtime_error(std::string("test engine not found: ") + dlerror());
    Resolve(FReset, "testengine_reset");
    Resolve(FPush, "testengine_push");
    Resolve(FSetChecking, "testengine_set_checking");
    Resolve(FCallCount, "testengine_call_count");
    Resolve(FGetCall, "testengine_get_call");
  }
  ~TestEngineClient() { dlclose(FHandle); }
  // A copy would close the same handle a second time.
  TestEngineClient(const TestEngineClient&) = delete;
  TestEngineClient& operator=(const TestEngineClient&) = delete;

  void Reset() { FReset(); }
  void SetChecking(bool on) { FSetChecking(on ? 1 : 0); }

  // Scripts the next call: its code and the output bytes it writes.
  void Push(int32_t code, const std::string& out = {}, int32_t reportLen = TESTENGINE_COPIED, int32_t needed = 0, bool throwError = false) {
    testengine_reply r{};
    r.code = code;
    // Borrowed only for the call, as the engine copies the bytes. The explicit length lets output
    // contain NULs.
    r.out = out.data();
    r.outBytes = int32_t(out.size());
    r.reportLen = reportLen;
    // With needed 100, a call offering 10 bytes gets -13 and the size 100, and the reply waits for
    // a larger buffer.
    r.needed = needed;
    r.throwError = throwError ? 1 : 0;
    FPush(&r);
  }
  void PushThrow() { Push(0, {}, TESTENGINE_COPIED, 0, true); }

  int CallCount() const { return FCallCount(); }
  testengine_call Call(int i) const {
    // The struct is a copy, but its strings belong to the engine and end with the next Reset.
    testengine_call c{};
    if (!FGetCall(i, &c)) throw std::out_of_range("no such test engine call");
    return c;
  }

private:
  template <class F>
  void Resolve(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(FHandle, name));
    if (!f) throw std::runtime_error(std::string("test engine lacks ") + name);
  }

  void* FHandle = nullptr;
  void (*FReset)() = nullptr;
  void (*FPush)(const testengine_reply*) = nullptr;
  void (*FSetChecking)(int32_t) = nullptr;
  int32_t (*FCallCount)() = nullptr;
  int32_t (*FGetCall)(int32_t, testengine_call*) = nullptr;
};
