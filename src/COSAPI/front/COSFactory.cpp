/*
 * Builds a COSInstance for a library device type, and maps device types between the library and
 * the transport layer, all from one table. getCOSInstance looks the type up with getCommonCore,
 * which makes a core through the maker registered for the entry's kind. buildCOSInstance then asks
 * that core for its transport and each feature object in turn and moves them into a new instance.
 * The core is deleted once it has handed them out, and releaseCOSInstance deletes the instance.
 * devTypeFromCOSType and cosTypesFromDevType read the same table; the second may give several
 * library types for one transport type.
 */
#include "COSFactory.h"

#include "AuthAPI.h"
#include "BaseAPIEx.h"
#include "COSInstance.h"
#include "COSTypeTable.h"
#include "CommonCore.h"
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

// Enumeration sizes its per-record array by kMaxCOSTypesPerDevType, while table entries hold up to
// kMaxTypes. This assertion rejects the build if the two ever differ.
static_assert(COSFactory::kMaxCOSTypesPerDevType == COSTypeMapEntry::kMaxTypes);

uint32_t COSFactory::getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** coreOut) {
  if (coreOut == nullptr) return COS_ERR_ARGUMENTBAD;
  // Each step can come back empty: no table entry, no maker for that kind, or a maker returning
  // null. Each of these gives NOT_SUPPORTED with coreOut untouched.
  const COSCoreEntry* entry = COSTypeTable::findCore(cosType);
  if (entry == nullptr) return COS_ERR_NOT_SUPPORTED;
  COSCoreMaker make = COSTypeTable::coreClass(entry->kind).make;
  if (make == nullptr) return COS_ERR_NOT_SUPPORTED;
  CommonCore* core = make(cosType, entry->args);
  if (core == nullptr) return COS_ERR_NOT_SUPPORTED;
  *coreOut = core;
  return COS_OK;
}

// deviceHandle is ignored, so the instance depends only on cosType.
uint32_t COSFactory::getCOSInstance(void* /*deviceHandle*/, _COSAPI_COSTYPE cosType, COSInstance** instanceOut) {
  if (instanceOut == nullptr) return COS_ERR_ARGUMENTBAD;
  CommonCore* core = nullptr;
  uint32_t rc = getCommonCore(cosType, &core);
  if (rc != COS_OK) {
    *instanceOut = nullptr;
    return rc;
  }
  return buildCOSInstance(core, instanceOut);
}

uint32_t COSFactory::buildCOSInstance(CommonCore* core, COSInstance** instanceOut) {
  // The core is owned from here on: even a null instanceOut deletes it.
  if (core == nullptr || instanceOut == nullptr) {
    delete core;
    return COS_ERR_ARGUMENTBAD;
  }
  BaseAPIEx* transport = nullptr;
  EWalletAPI* eWallet = nullptr;
  FPAPI* fp = nullptr;
  AuthAPI* auth = nullptr;
  DevAPI* dev = nullptr;
  SKFAPI* skf = nullptr;
  DiskAPI* disk = nullptr;
  TestAPI* test = nullptr;
  ReaderAPI* reader = nullptr;
  FenwaAPI* fenwa = nullptr;
  TaxAPI* tax = nullptr;
  PrinterAPI* printer = nullptr;
  QDRNAPI* qdrn = nullptr;
  SPIAPI* spi = nullptr;

  // The getters run in a fixed order and stop at the first failure; the pointers of any getters
  // skipped stay null.
  uint32_t rc = core->getBaseAPI(&transport);
  if (rc == COS_OK) rc = core->getEWalletAPI(&eWallet);
  if (rc == COS_OK) rc = core->getFPAPI(&fp);
  if (rc == COS_OK) rc = core->getAuthAPI(&auth);
  if (rc == COS_OK) rc = core->getDevAPI(&dev);
  if (rc == COS_OK) rc = core->getSKFAPI(&skf);
  if (rc == COS_OK) rc = core->getDiskAPI(&disk);
  if (rc == COS_OK) rc = core->getTestAPI(&test);
  if (rc == COS_OK) rc = core->getReaderAPI(&reader);
  if (rc == COS_OK) rc = core->getFenwaAPI(&fenwa);
  if (rc == COS_OK) rc = core->getTaxAPI(&tax);
  if (rc == COS_OK) rc = core->getPrinterAPI(&printer);
  if (rc == COS_OK) rc = core->getQDRNAPI(&qdrn);
  if (rc == COS_OK) rc = core->getSPIAPI(&spi);

  // A Core owns nothing: the transport and the objects go to the instance, or
  // are deleted with it on failure.
  delete core;
  // The instance is built whatever rc says, with the objects gathered so far; the tenth
  // constructor argument is always null.
  auto* instance = new COSInstance(transport, dev, eWallet, fp, auth, skf, disk, test, reader, nullptr, fenwa, tax,
                                   printer, qdrn, spi);
  if (rc != COS_OK) {
    delete instance;
    *instanceOut = nullptr;
    return rc;
  }
  *instanceOut = instance;
  return COS_OK;
}

// Deleting null is allowed, so a null instance also returns COS_OK.
uint32_t COSFactory::releaseCOSInstance(COSInstance* instance) {
  delete instance;
  return COS_OK;
}

uint32_t COSFactory::devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devTypeOut) {
  if (devTypeOut == nullptr) return COS_ERR_ARGUMENTBAD;
  return COSTypeTable::devTypeOf(cosType, devTypeOut) ? COS_OK : COS_ERR_DEV_TYPE_UNSUPPORT;
}

// A null cosTypesOut is a count-only query. Otherwise cosTypesOut must hold entry->count items,
// which COSAPI_EnumDevice learns by asking for the count first.
uint32_t COSFactory::cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* cosTypesOut, uint32_t* countOut) {
  if (countOut == nullptr) return COS_ERR_ARGUMENTBAD;
  const COSTypeMapEntry* entry = COSTypeTable::cosTypesOf(devType);
  if (entry == nullptr) return COS_ERR_DEV_TYPE_UNSUPPORT;
  *countOut = entry->count;
  if (cosTypesOut != nullptr) {
    for (uint32_t i = 0; i < entry->count; ++i) cosTypesOut[i] = static_cast<_COSAPI_COSTYPE>(entry->cosTypes[i]);
  }
  return COS_OK;
}
