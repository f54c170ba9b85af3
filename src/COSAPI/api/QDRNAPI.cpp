/*
 * Defines only the virtual destructor; every QDRNAPI operation is left to the families.
 */
#include "QDRNAPI.h"

QDRNAPI::~QDRNAPI() = default;
