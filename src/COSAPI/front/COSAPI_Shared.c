/*
 * The shared library's own translation unit. libCOSAPI.so is the whole
 * `cosapi` library linked in one piece; COSAPI.map decides what it exports.
 * This file only checks that the public headers stand on their own as C.
 */
#include "COSAPI.h"
