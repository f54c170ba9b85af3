/*
 * Holds the default getters, each forwarding to getNullAPI, and the transport cache of getBaseAPI,
 * which subclass getters reach through makeAPI.
 */
#include "CommonCore.h"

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

// A null m_baseAPI is what tells getBaseAPI the transport is still to be made.
CommonCore::CommonCore(_COSAPI_COSTYPE cosType) : m_baseAPI(nullptr), m_cosType(cosType) {}

CommonCore::~CommonCore() = default;

// These defaults return COS_OK with a null object, so callers must test the pointer, not only the
// code.
uint32_t CommonCore::getEWalletAPI(EWalletAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getFPAPI(FPAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getAuthAPI(AuthAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getDevAPI(DevAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getSKFAPI(SKFAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getDiskAPI(DiskAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getTestAPI(TestAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getReaderAPI(ReaderAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getFenwaAPI(FenwaAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getTaxAPI(TaxAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getPrinterAPI(PrinterAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getQDRNAPI(QDRNAPI** out) { return getNullAPI(out); }
uint32_t CommonCore::getSPIAPI(SPIAPI** out) { return getNullAPI(out); }

// Example: the first call finds m_baseAPI null, calls getUserBaseAPI and caches the result; a
// second call skips that branch and returns the same pointer, so all API objects share one
// transport.
uint32_t CommonCore::getBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  if (m_baseAPI == nullptr) {
    BaseAPIEx* made = nullptr;
    uint32_t rc = getUserBaseAPI(&made);
    if (rc != COS_OK) {
      delete made;  // a failed getter leaves nothing behind
      return rc;
    }
    // A getter that reports COS_OK yet leaves made null is caught here, so a null transport is
    // never cached.
    if (made == nullptr) return COS_ERR_BASEAPI_INVALID;
    m_baseAPI = made;
  }
  *transportOut = m_baseAPI;
  return COS_OK;
}
