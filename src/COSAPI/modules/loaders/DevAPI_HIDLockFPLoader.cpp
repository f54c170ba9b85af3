/*
 * Builds the APDU loader with the QM714 record's extra-read value.
 */
#include "DevAPI_HIDLockFPLoader.h"

#include "ProtocalParam_QM714.h"

DevAPI_HIDLockFPLoader::DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey* transport)
    : DevAPI_HIDAPDULoader(transport, ProtocalParam_QM714().m_extraRead) {}
