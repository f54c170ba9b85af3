/*
 * Time and process helpers.
 *
 * CommUtil_GetTickCount follows the wall clock, so a change of the system
 * time moves it. Time-outs and deadlines are measured with
 * CommUtil_GetMonotonicMs (or the Deadline class) instead, which never jumps.
 */
#ifndef COMMUTIL_TIME_H
#define COMMUTIL_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Suspends the calling thread for ms milliseconds (at most 4,294,967 ms a call). */
uint32_t CommUtil_Sleep(int32_t ms);
/* Milliseconds of the wall clock since the epoch. */
uint64_t CommUtil_GetTickCount(void);
/* Milliseconds of a monotonic clock (arbitrary origin): the clock of every time-out. */
uint64_t CommUtil_GetMonotonicMs(void);

int64_t CommUtil_GetTID(void);
int64_t CommUtil_GetPID(void);

/* 0 when p and q are both nonzero, else 0x80000002. */
uint32_t CommUtil_Inner_EntryStub(const void* p, const void* q, const void* r);
uint32_t CommUtil_Inner_ExitStub(const void* p, const void* q, const void* r);

#ifdef __cplusplus
}

/* A point in monotonic time by which a whole exchange must end. */
class Deadline {
 public:
  /* A deadline timeoutMs from now. */
  explicit Deadline(uint64_t timeoutMs) : m_end(CommUtil_GetMonotonicMs() + timeoutMs) {}
  /* Milliseconds left, 0 once passed. */
  uint64_t remainingMs() const {
    uint64_t now = CommUtil_GetMonotonicMs();
    return now >= m_end ? 0 : m_end - now;
  }
  bool expired() const { return remainingMs() == 0; }

 private:
  uint64_t m_end;
};
#endif

#endif
