/*
 * Defines only the virtual destructor; every SPI operation is left to the families.
 */
#include "SPIAPI.h"

SPIAPI::~SPIAPI() = default;
