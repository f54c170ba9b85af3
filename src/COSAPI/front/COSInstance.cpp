/*
 * Stores the transport and API objects handed over by the factory, and deletes them when the
 * instance is destroyed. Each owned pointer goes through destroy, which deletes it and then nulls
 * the field. The reserved slot is only cleared, because its parameter type lets it hold nothing
 * but null.
 */
#include "COSInstance.h"

#include "AuthAPI.h"
#include "BaseAPIEx.h"
#include "DevAPI.h"
#include "DiskAPI.h"
#include "EWalletAPI.h"
#include "FPAPI.h"
#include "FenwaAPI.h"
#include "PrinterAPI.h"
#include "QDRNAPI.h"
#include "ReaderAPI.h"
#include "SKFAPI.h"
#include "SPIAPI.h"
#include "TaxAPI.h"
#include "TestAPI.h"

namespace {

// Deleting a null pointer does nothing, so the fields of objects the device type lacks pass
// through unharmed, and nulling afterwards leaves no stale address in the field.
template <class T>
void destroy(T*& object) {
  delete object;
  object = nullptr;
}

}  // namespace

// The parameters arrive in a different order from the fields. Each initializer only copies its own
// parameter, so initializing in declaration order changes nothing.
COSInstance::COSInstance(BaseAPIEx* transport, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI,
                         AuthAPI* authAPI, SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI,
                         std::nullptr_t reserved, FenwaAPI* fenwaAPI, TaxAPI* taxAPI, PrinterAPI* printerAPI,
                         QDRNAPI* qdrnAPI, SPIAPI* spiAPI)
    : m_baseAPI(transport),
      m_eWalletAPI(eWalletAPI),
      m_fpAPI(fpAPI),
      m_authAPI(authAPI),
      m_devAPI(devAPI),
      m_skfAPI(skfAPI),
      m_diskAPI(diskAPI),
      m_testAPI(testAPI),
      m_readerAPI(readerAPI),
      m_reserved(reserved),
      m_fenwaAPI(fenwaAPI),
      m_taxAPI(taxAPI),
      m_printerAPI(printerAPI),
      m_qdrnAPI(qdrnAPI),
      m_spiAPI(spiAPI) {}

COSInstance::~COSInstance() {
  destroy(m_baseAPI);
  destroy(m_devAPI);
  destroy(m_eWalletAPI);
  destroy(m_fpAPI);
  destroy(m_authAPI);
  destroy(m_skfAPI);
  destroy(m_diskAPI);
  destroy(m_testAPI);
  destroy(m_readerAPI);
  m_reserved = nullptr;
  destroy(m_fenwaAPI);
  destroy(m_taxAPI);
  destroy(m_printerAPI);
  destroy(m_qdrnAPI);
  destroy(m_spiAPI);
}
