/*
 * Builds an APDU loader that uses the HID key link's default extra-read setting.
 */
#include "DevAPI_EWalletLoader.h"

#include "ProtocalParam_HIDKey.h"

DevAPI_EWalletLoader::DevAPI_EWalletLoader(BaseAPIEx_HIDKey* transport)
    : DevAPI_HIDAPDULoader(transport, ProtocalParam_HIDKey().m_extraRead) {}
