/*
 * Defines only the virtual destructor; every reader operation is left to the families.
 */
#include "ReaderAPI.h"

ReaderAPI::~ReaderAPI() = default;
