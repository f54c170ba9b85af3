/*
 * FPAPI_FPDiskBase: the fingerprint operations of the fingerprint disks
 * (FPAPI_SectorDiskFingers) on the fingerprint-disk link. Built with
 * `crypted` true every packet is enciphered with the transport's own key
 * record; with false every packet goes plain.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_FPDISKBASE_H
#define COSAPI_FINGERPRINT_FPAPI_FPDISKBASE_H

#include "FPAPI_SectorDiskFingers.h"

class BaseAPIEx_PloverKO;

class FPAPI_FPDiskBase : public FPAPI_SectorDiskFingers {
 public:
  /* The transport is kept, never owned. */
  FPAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted);
  ~FPAPI_FPDiskBase() override;

  /* The key record every packet goes with; null for plain packets. */
  const CmdCryptParam* cryptRecord() const { return m_cryptRecord; }

 private:
  const CmdCryptParam* m_cryptRecord;
};

#endif
