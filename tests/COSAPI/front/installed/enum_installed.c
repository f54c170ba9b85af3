/*
 * A program of another party: it sees only the installed headers and
 * libCOSAPI.so, found through pkg-config. It enumerates the attached devices
 * (none is a valid answer), connects none of them, and checks a few answers
 * that need no device. Exit status 0 on success.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <COSAPI.h>

static int failures = 0;

static void check(int ok, const char* what, uint32_t code) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s (0x%08x %s)\n", what, code, COSCommon_GetCOSReturnString(code));
    ++failures;
  }
}

int main(void) {
  uint64_t count = 0;
  uint32_t rc = COSAPI_EnumDevice(NULL, NULL, &count);
  check(rc == COS_OK, "count query", rc);
  printf("devices: %llu\n", (unsigned long long)count);

  if (rc == COS_OK && count > 0) {
    _COSAPI_ENUM_ELEMENT* elements = calloc((size_t)count, sizeof(*elements));
    uint64_t filled = count;
    rc = COSAPI_EnumDevice(NULL, elements, &filled);
    /* A device plugged in between the two calls may change the number. */
    check(rc == COS_OK || rc == COS_ERR_BUFFER_TOO_SMALL, "fill", rc);
    for (uint64_t i = 0; rc == COS_OK && i < filled; ++i) {
      printf("  type %u: %.511s\n", (unsigned)elements[i].cosType, elements[i].devName);
    }
    free(elements);
  }

  rc = COSAPI_EnumDevice(NULL, NULL, NULL);
  check(rc == COS_ERR_ARGUMENTBAD, "null count", rc);

  _DEV_DEVTYPE devType = 0;
  rc = COSAPI_DevTypeFromCOSType(137, &devType);
  check(rc == COS_OK && devType == 64, "library type 137 rides transport type 64", rc);

  _COSAPI_ENUM_ELEMENT element;
  memset(&element, 0, sizeof(element));
  element.cosType = 2;
  strcpy(element.devName, "nowhere");
  _COSAPIContext* context = NULL;
  rc = COSAPI_Connect(&element, NULL, &context);
  check(rc == COS_ERR_DEV_TYPE_UNSUPPORT && context == NULL, "connect to a type without transport", rc);

  check(COSAPI_SetLibraryConfigure(1) == COS_OK, "configuration word", 0);

  /* The module key: a short key is refused, removing none is fine. */
  const uint8_t shortKey[32] = {0};
  rc = COSAPI_SetFPModulePublicKey(shortKey, sizeof shortKey);
  check(rc == COS_ERR_ARGUMENTBAD, "short module key", rc);
  rc = COSAPI_SetFPModulePublicKey(NULL, 0);
  check(rc == COS_OK, "module key removed", rc);
  return failures == 0 ? 0 : 1;
}
