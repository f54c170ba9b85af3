/*
 * Tevrak7315Tag: the 16-bit tag of a radio-device frame, drawn from the
 * OpenSSL generator (two bytes per call). The process-wide rand() sequence is
 * left alone. A generator failure gives CRYPTO_FAIL; callers then send
 * nothing.
 */
#ifndef COSAPI_DEVICES_TEVRAK7315TAG_H
#define COSAPI_DEVICES_TEVRAK7315TAG_H

#include <cstdint>

namespace Tevrak7315Tag {

uint32_t draw(uint16_t* tagOut);

}  // namespace Tevrak7315Tag

#endif
