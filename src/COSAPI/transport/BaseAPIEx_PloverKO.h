/*
 * BaseAPIEx_PloverKO: the Plover link (BaseAPIEx_Plover) carrying the
 * secure-disk link key instead of the Plover one; used by the fingerprint
 * and tax disks.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_PLOVERKO_H
#define COSAPI_TRANSPORT_BASEAPIEX_PLOVERKO_H

#include "BaseAPIEx_Plover.h"

class BaseAPIEx_PloverKO : public BaseAPIEx_Plover {
 public:
  /* Keys from the setting file (kDiskLinkKeysPath). */
  BaseAPIEx_PloverKO();
  explicit BaseAPIEx_PloverKO(const DiskLinkKeys& keys);
  ~BaseAPIEx_PloverKO() override = default;
};

#endif
