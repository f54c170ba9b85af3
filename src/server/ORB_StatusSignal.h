/*
 * The status signals of the service: how a library return code reported by
 * an enrolment, verification or reset worker becomes the (code, msg) pair of
 * "enrollStatusChanged", "verifyStatusChanged" or "resetStatus".
 *
 * The functions are pure: they read nothing but their arguments and touch no
 * bus, so the tables can be checked on their own.
 */
#ifndef ORB_STATUS_SIGNAL_H
#define ORB_STATUS_SIGNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Size of a signal's message buffer, terminator included. */
#define ORB_STATUS_MSG_SIZE 128

/* Signal codes a client sees. */
#define ORB_STATUS_SUCCESS 0
#define ORB_STATUS_FAILED 1
#define ORB_STATUS_PROGRESS 2 /* enrolment: a good touch; verification: no match */
#define ORB_STATUS_NOTICE 3   /* a touch that was not usable */
#define ORB_STATUS_COMMUNICATION 4

/* One signal to send, or none. `msg` is empty or a one-member JSON text:
 * {"progress": N} or {"subcode": N}. */
struct ORB_StatusSignal {
  int emit; /* 0: the code is not signalled at all */
  int code;
  char msg[ORB_STATUS_MSG_SIZE];
};

/* Enrolment: 0 -> 0; DEV_FP_GOOD_FINGER -> 2 {"progress": `progress`};
 * DEV_FP_BAD_IMAGE -> 3 subcode 2; DEV_FP_REDUNDANT -> 3 subcode 3;
 * DEV_FP_NOT_FULL_FINGER and DEV_FP_NOT_FULL_FINGER_ACCEPT -> 3 subcode 5;
 * DEV_FP_NO_FINGER -> no signal; COMMUNICATE_FAIL -> 4; any other code -> 1
 * subcode 1. */
ORB_StatusSignal ORB_StatusSignal_ForEnroll(uint32_t libCode, ssize_t progress);

/* Verification: 0 -> 0; DEV_FP_COMMON_ERROR -> 1; DEV_FP_NO_FINGER and
 * DEV_FP_BAD_IMAGE -> 3 subcode 1; DEV_FP_NOT_FULL_FINGER -> 3 subcode 2;
 * COMMUNICATE_FAIL -> 4; any other code (no finger feature, cancellation and
 * no records included) -> 2 subcode 1.
 * The verification worker reports a notice (code 3) only for the touches on
 * which it goes on polling; every other code it reports is its one final
 * report, and a final report is never a notice. DEV_FP_REDUNDANT and
 * DEV_FP_NOT_FULL_FINGER_ACCEPT end a verification, so they are sent as 2
 * subcode 1 (another failure). */
ORB_StatusSignal ORB_StatusSignal_ForVerify(uint32_t libCode);

/* Reset: the worker reports only 0, sent as code 0 with an empty msg; any
 * other code would be sent as 1 with an empty msg. */
ORB_StatusSignal ORB_StatusSignal_ForReset(uint32_t libCode);

#endif
