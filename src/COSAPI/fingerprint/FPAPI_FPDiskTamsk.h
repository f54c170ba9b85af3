/*
 * FPAPI_FPDiskTamsk: the fingerprint operations of the Tamsk fingerprint disk
 * and the tax disk: those of FPAPI_PloverDisk on the fingerprint-disk link
 * (every packet enciphered with the transport's own key record), except
 * that the host chooses the slot of a new finger. enrollFP sends 01 [index]
 * (indexes above 255 refused with ARGUMENTBAD, nothing sent) and leaves the
 * saved list alone; the enrolment poll reports that index at 0 without
 * reading a list (the index of the last enrollFP, 0 after construction).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_FPDISKTAMSK_H
#define COSAPI_FINGERPRINT_FPAPI_FPDISKTAMSK_H

#include <cstdint>

#include "FPAPI_PloverDisk.h"

class BaseAPIEx_PloverKO;

class FPAPI_FPDiskTamsk : public FPAPI_PloverDisk {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_FPDiskTamsk(BaseAPIEx_PloverKO* transport);
  ~FPAPI_FPDiskTamsk() override;

  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* enrolled) override;

 private:
  uint64_t m_enrolledIndex = 0;
};

#endif
