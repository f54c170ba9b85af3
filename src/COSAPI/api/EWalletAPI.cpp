/*
 * Defines only the virtual destructor of EWalletAPI, which declares no operations.
 */
#include "EWalletAPI.h"

EWalletAPI::~EWalletAPI() = default;
