// The test engine. Built twice: with the _pgplib entry, and without it
// (TESTENGINE_NO_ENTRY) to stand for an engine that lacks the export.
#include "TestEngine.h"

#include "contract/PgpLib.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct TReply {
  testengine_reply r{};
  std::string out;
};

struct TCall {
  testengine_call c{};
  std::string input, privateKey, publicKey, passPhrase, pubRing, secRing;
};

std::deque<TReply> gReplies;
std::deque<TCall> gCalls;  // deque: stable addresses for the strings handed out
bool gChecking = true;
// The reply being answered stays alive until the next call or reset, so that
// freeing it never hides memory the caller allocates meanwhile.
TReply gLastReply;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void testengine_reset(void) {
  gReplies.clear();
  gCalls.clear();
  gLastReply = TReply{};
  gChecking = true;
}

__attribute__((visibility("default"))) void testengine_push(const testengine_reply* reply) {
  TReply r;
  r.r = *reply;
  if (reply->out && reply->outBytes > 0) r.out.assign(reply->out, std::size_t(reply->outBytes));
  gReplies.push_back(std::move(r));
}

__attribute__((visibility("default"))) void testengine_set_checking(int32_t on) { gChecking = on != 0; }

__attribute__((visibility("default"))) int32_t testengine_call_count(void) { return int32_t(gCalls.size()); }

__attribute__((visibility("default"))) int32_t testengine_get_call(int32_t index, testengine_call* out) {
  if (index < 0 || std::size_t(index) >= gCalls.size()) return 0;
  *out = gCalls[std::size_t(index)].c;
  return 1;
}

#ifndef TESTENGINE_NO_ENTRY
static const char* Keep(std::string& slot, const char* s) {
  slot = s ? s : "";
  return slot.c_str();
}

// Only the buffer entry: the component gives an engine without the others
// its buffer path.
__attribute__((visibility("default"))) int32_t _pgplib(int32_t mode, const char* input, int32_t inputLen, char* out,
                                                       int32_t* outLen, const char* privateKey, const char* publicKey,
                                                       const char* passPhrase, int32_t reserved, const char* pubRing,
                                                       const char* secRing) {
  TCall& call = gCalls.emplace_back();
  testengine_call& c = call.c;
  c.mode = mode;
  c.inputLen = inputLen;
  c.capacity = outLen ? *outLen : -1;
  c.reserved = reserved;
  c.nullArgument = !input || !out || !outLen || !privateKey || !publicKey || !passPhrase || !pubRing || !secRing;
  if (gChecking) {
    c.input = Keep(call.input, input);
  } else {
    c.input = "";
  }
  c.privateKey = Keep(call.privateKey, privateKey);
  c.publicKey = Keep(call.publicKey, publicKey);
  c.passPhrase = Keep(call.passPhrase, passPhrase);
  c.pubRing = Keep(call.pubRing, pubRing);
  c.secRing = Keep(call.secRing, secRing);
  if (gChecking && out && outLen && *outLen > 0)
    c.bufferZeroed = std::all_of(out, out + *outLen, [](char b) { return b == 0; });
  else
    c.bufferZeroed = 1;
  if (!out || !outLen) return -4;

  const int32_t capacity = *outLen;
  // A reply that needs more room stays queued until a call brings it.
  if (!gReplies.empty() && gReplies.front().r.needed > 0 && capacity < gReplies.front().r.needed) {
    *outLen = gReplies.front().r.needed;
    return -13;
  }
  TReply& reply = gLastReply;
  reply = TReply{};
  reply.r.reportLen = TESTENGINE_COPIED;
  if (!gReplies.empty()) {
    reply = std::move(gReplies.front());
    gReplies.pop_front();
  }
  if (reply.r.throwError) throw std::runtime_error("test engine failure");
  const int32_t n = std::min<int32_t>(int32_t(reply.out.size()), std::max<int32_t>(capacity, 0));
  if (n > 0) std::memcpy(out, reply.out.data(), std::size_t(n));
  *outLen = reply.r.reportLen == TESTENGINE_COPIED ? n : reply.r.reportLen;
  return reply.r.code;
}
static_assert(std::is_same_v<decltype(&_pgplib), TPgpLibEntry>, "the entry must match the contract");
#endif
}
