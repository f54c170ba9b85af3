/*
 * A Plover link whose Plover key is then replaced by the secure-disk key.
 */
#include "BaseAPIEx_PloverKO.h"

BaseAPIEx_PloverKO::BaseAPIEx_PloverKO() : BaseAPIEx_PloverKO(DiskLinkKeys::load()) {}

BaseAPIEx_PloverKO::BaseAPIEx_PloverKO(const DiskLinkKeys& keys) : BaseAPIEx_Plover(keys) {
  installLinkKey(keys.m_safeDisk);
}
