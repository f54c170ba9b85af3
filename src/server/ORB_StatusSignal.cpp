/*
 * Maps library return codes to the signal struct through two builders: plain gives an emitting
 * signal with an empty message, and withSubcode adds the JSON subcode text.
 */
#include "ORB_StatusSignal.h"

#include <stdio.h>

#include "COSCommon.h"

namespace {

ORB_StatusSignal plain(int code) {
  // Value-initialising zeroes emit and the whole msg buffer, so msg is an empty string until
  // snprintf fills it.
  ORB_StatusSignal s{};
  s.emit = 1;
  s.code = code;
  return s;
}

ORB_StatusSignal withSubcode(int code, int subcode) {
  ORB_StatusSignal s = plain(code);
  // For example withSubcode(ORB_STATUS_NOTICE, 2) gives code 3 with msg {"subcode": 2}; snprintf
  // truncates to the buffer and always terminates it.
  snprintf(s.msg, sizeof(s.msg), "{\"subcode\": %d}", subcode);
  return s;
}

}  // namespace

ORB_StatusSignal ORB_StatusSignal_ForEnroll(uint32_t libCode, ssize_t progress) {
  switch (libCode) {
    case COS_OK:
      return plain(ORB_STATUS_SUCCESS);
    case COS_ERR_DEV_FP_GOOD_FINGER: {
      ORB_StatusSignal s = plain(ORB_STATUS_PROGRESS);
      // %zd matches ssize_t, so a negative progress is printed with its sign.
      snprintf(s.msg, sizeof(s.msg), "{\"progress\": %zd}", progress);
      return s;
    }
    case COS_ERR_DEV_FP_BAD_IMAGE:
      return withSubcode(ORB_STATUS_NOTICE, 2);
    case COS_ERR_DEV_FP_REDUNDANT:
      return withSubcode(ORB_STATUS_NOTICE, 3);
    case COS_ERR_DEV_FP_NOT_FULL_FINGER:
    case COS_ERR_DEV_FP_NOT_FULL_FINGER_ACCEPT:
      return withSubcode(ORB_STATUS_NOTICE, 5);
    case COS_ERR_DEV_FP_NO_FINGER: {
      // A zero struct has emit 0, so a touch without a finger during enrolment produces no signal.
      ORB_StatusSignal none{};
      return none;
    }
    case COS_ERR_COMMUNICATE_FAIL:
      return plain(ORB_STATUS_COMMUNICATION);
    default:
      return withSubcode(ORB_STATUS_FAILED, 1);
  }
}

ORB_StatusSignal ORB_StatusSignal_ForVerify(uint32_t libCode) {
  switch (libCode) {
    case COS_OK:
      return plain(ORB_STATUS_SUCCESS);
    case COS_ERR_DEV_FP_COMMON_ERROR:
      return plain(ORB_STATUS_FAILED);
    case COS_ERR_DEV_FP_NO_FINGER:
    case COS_ERR_DEV_FP_BAD_IMAGE:
      return withSubcode(ORB_STATUS_NOTICE, 1);
    case COS_ERR_DEV_FP_NOT_FULL_FINGER:
      return withSubcode(ORB_STATUS_NOTICE, 2);
    case COS_ERR_COMMUNICATE_FAIL:
      return plain(ORB_STATUS_COMMUNICATION);
    default:
      // DEV_FP_REDUNDANT and DEV_FP_NOT_FULL_FINGER_ACCEPT among them: they
      // end a verification, so they come only as its final report, which
      // must not read as a notice.
      return withSubcode(ORB_STATUS_PROGRESS, 1);
  }
}

ORB_StatusSignal ORB_StatusSignal_ForReset(uint32_t libCode) {
  return plain(libCode == COS_OK ? ORB_STATUS_SUCCESS : ORB_STATUS_FAILED);
}
