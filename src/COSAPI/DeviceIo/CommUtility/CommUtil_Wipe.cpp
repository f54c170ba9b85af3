/*
 * Routes every non-empty wipe to OPENSSL_cleanse.
 */
#include "CommUtil_Wipe.h"

#include <openssl/crypto.h>

extern "C" void CommUtil_Wipe(void* data, size_t length) {
  if (data != nullptr && length != 0) OPENSSL_cleanse(data, length);
}
