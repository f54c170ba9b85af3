/*
 * Parameters of one started enrolment, verification or reset worker. The
 * device owns them from the start until the next start or its destruction.
 * Texts are copied in whole: the start operations refuse a user id longer
 * than 134 bytes and a finger name longer than 127 bytes before they get
 * here.
 */
#ifndef FINGER_THREAD_PARAM_H
#define FINGER_THREAD_PARAM_H

#include <stdint.h>

#include "fingerDevice.h"
#include "koStoreData.h"

struct fingerThreadParam {
  fingerStatusCallback callback;  /* the request's status callback, may be null */
  void* user;                     /* passed back with the final report */
  fingerDevice* device;           /* the device the worker drives */
  char fingerName[KO_STORE_NAME_MAX + 2];   /* enrolment's finger name; "" otherwise */
  char userId[KO_STORE_USER_ID_MAX + 1];    /* the request's user id; "" for a reset */
  uint64_t tryCount;              /* bad images a verification may restart after; 0 otherwise */
};

static_assert(sizeof(fingerThreadParam::fingerName) == 129);
static_assert(sizeof(fingerThreadParam::userId) == 135);

#endif
