/*
 * Draws a 16-bit frame tag from two OpenSSL random bytes.
 */
#include "Tevrak7315Tag.h"

#include <openssl/rand.h>

#include "COSCommon.h"

namespace Tevrak7315Tag {

uint32_t draw(uint16_t* tagOut) {
  if (!tagOut) return COS_ERR_ARGUMENTBAD;
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return COS_ERR_CRYPTO_FAIL;
  *tagOut = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return COS_OK;
}

}  // namespace Tevrak7315Tag
