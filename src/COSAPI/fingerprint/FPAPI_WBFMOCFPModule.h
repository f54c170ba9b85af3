/*
 * FPAPI_WBFMOCFPModule: fingerprint operations of a match-on-card module on
 * the vendor-class USB link (the shared behaviour: FPAPI_MOCModuleBase).
 *
 * On this link the polls (F1) run on a copy of the caller's context with a
 * 2000 ms time-out, calibration (40) with 5000 ms, sensor images (43-45) with
 * 60000 ms; every other command passes the caller's context through. The slot
 * list is the whole bitmap the module sends; list verification needs the
 * module's list-verification feature. This link alone offers the second slot
 * list (1E) and the module's comparison of two slots (A3); image type 3 is
 * not offered.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOCFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOCFPMODULE_H

#include <cstdint>

#include "FPAPI_MOCModuleBase.h"

class BaseAPIEx_WBFKey;

class FPAPI_WBFMOCFPModule : public FPAPI_MOCModuleBase {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* transport);
  ~FPAPI_WBFMOCFPModule() override;

  using FPAPI_MOCModuleBase::readIndexTable;

  /* 40. */
  uint32_t calibrateFP(void* handle, const void* context) override;
  /* The second slot list (1E); as getFPList. */
  uint32_t getFPListBios(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* Two index records: 0 for the same slot without an exchange, otherwise A3
   * [first slot, second slot] (slots up to 255). */
  uint32_t isFPRecordsEqual(void* handle, const void* context, const _COSAPI_FPRecord* first,
                            const _COSAPI_FPRecord* second) override;

  /* 1F, or 1E when secondList is nonzero; see getFPList. */
  uint32_t readIndexTable(void* handle, const void* context, uint8_t secondList, _COSAPI_FPRecord* records,
                          uint64_t* count);

 protected:
  uint64_t contextTimeoutMs(Op op) const override;
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
