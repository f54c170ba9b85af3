/*
 * Defines only the virtual destructor; every SKFAPI operation is left to the families.
 */
#include "SKFAPI.h"

SKFAPI::~SKFAPI() = default;
