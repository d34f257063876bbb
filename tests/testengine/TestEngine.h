/* Scripting interface of the test engine: a stand-in for the engine library
   that answers each _pgplib call from a queue of scripted replies and records
   the arguments of every call. Only this double exports these functions. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESTENGINE_COPIED INT32_MIN

typedef struct {
  int32_t code;        /* result of the call */
  const char* out;     /* bytes copied into the caller's buffer (clipped to its capacity) */
  int32_t outBytes;
  int32_t reportLen;   /* stored in *outLen; TESTENGINE_COPIED stores the number of bytes copied */
  int32_t needed;      /* > 0: a capacity below this gets -13 with *outLen = needed and nothing
                          written, and the reply stays queued for the next call */
  int32_t throwError;  /* nonzero: throw a C++ exception instead of returning */
} testengine_reply;

typedef struct {
  int32_t mode;
  const char* input; /* the bytes up to the NUL terminator */
  int32_t inputLen;
  int32_t capacity;  /* *outLen on entry */
  const char* privateKey;
  const char* publicKey;
  const char* passPhrase;
  int32_t reserved;
  const char* pubRing;
  const char* secRing;
  int32_t bufferZeroed; /* every byte of the buffer was 0 on entry (when checking is on) */
  int32_t nullArgument; /* some text argument was a null pointer */
} testengine_call;

/* Forgets replies and recorded calls; checking is switched back on. */
void testengine_reset(void);
/* Queues a reply (its output bytes are copied). Unscripted calls return 0 with no output. */
void testengine_push(const testengine_reply* reply);
/* Off: skip the zero-fill scan and record the input by length only (for benchmarks). */
void testengine_set_checking(int32_t on);
int32_t testengine_call_count(void);
/* Copies call i into *out; strings stay valid until the next reset. 0 if no such call. */
int32_t testengine_get_call(int32_t index, testengine_call* out);

#ifdef __cplusplus
}
#endif
