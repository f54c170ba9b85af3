/*
 * Fills both report prefixes with the four-byte maker tag; the other fields keep their defaults.
 */
#include "ProtocalParam_HIDKey.h"

ProtocalParam_HIDKey::ProtocalParam_HIDKey()
    : m_writePrefix(kMakerTag, kMakerTag + sizeof kMakerTag), m_readPrefix(kMakerTag, kMakerTag + sizeof kMakerTag) {}
