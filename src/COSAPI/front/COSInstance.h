// COSInstance: everything the library made for one connected device: its
// transport and one object per API interface, each null when the device type
// has no such object. The instance owns them all; every API object keeps the
// shared transport without owning it.
//
// Made with new by COSFactory::getCOSInstance, destroyed with delete by
// COSFactory::releaseCOSInstance. Its fields do not change in between.
// Destruction deletes the transport first, then the device-management,
// e-wallet, fingerprint, PIN, smart-token, disk, test, card-reader,
// key-and-certificate, tax-disk, printer, FIDO-data and SPI objects, so no API
// object's destructor may use the transport.
#ifndef COSAPI_FRONT_COSINSTANCE_H
#define COSAPI_FRONT_COSINSTANCE_H

#include <cstddef>

class AuthAPI;
class BaseAPIEx;
class DevAPI;
class DiskAPI;
class EWalletAPI;
class FPAPI;
class FenwaAPI;
class PrinterAPI;
class QDRNAPI;
class ReaderAPI;
class SKFAPI;
class SPIAPI;
class TaxAPI;
class TestAPI;

class COSInstance {
public:
  // Takes ownership of every non-null pointer. The device-management object
  // comes second here; the reserved slot is always empty.
  COSInstance(BaseAPIEx* transport, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI, AuthAPI* authAPI,
              SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI, std::nullptr_t reserved,
              FenwaAPI* fenwaAPI, TaxAPI* taxAPI, PrinterAPI* printerAPI, QDRNAPI* qdrnAPI, SPIAPI* spiAPI);
  ~COSInstance();
  COSInstance(const COSInstance&) = delete;
  COSInstance& operator=(const COSInstance&) = delete;

  BaseAPIEx* baseAPI() const { return m_baseAPI; }
  EWalletAPI* eWalletAPI() const { return m_eWalletAPI; }
  FPAPI* fpAPI() const { return m_fpAPI; }
  AuthAPI* authAPI() const { return m_authAPI; }
  DevAPI* devAPI() const { return m_devAPI; }
  SKFAPI* skfAPI() const { return m_skfAPI; }
  DiskAPI* diskAPI() const { return m_diskAPI; }
  TestAPI* testAPI() const { return m_testAPI; }
  ReaderAPI* readerAPI() const { return m_readerAPI; }
  FenwaAPI* fenwaAPI() const { return m_fenwaAPI; }
  TaxAPI* taxAPI() const { return m_taxAPI; }
  PrinterAPI* printerAPI() const { return m_printerAPI; }
  QDRNAPI* qdrnAPI() const { return m_qdrnAPI; }
  SPIAPI* spiAPI() const { return m_spiAPI; }

private:
  BaseAPIEx* m_baseAPI;
  EWalletAPI* m_eWalletAPI;
  FPAPI* m_fpAPI;
  AuthAPI* m_authAPI;
  DevAPI* m_devAPI;
  SKFAPI* m_skfAPI;
  DiskAPI* m_diskAPI;
  TestAPI* m_testAPI;
  ReaderAPI* m_readerAPI;
  void* m_reserved;
  FenwaAPI* m_fenwaAPI;
  TaxAPI* m_taxAPI;
  PrinterAPI* m_printerAPI;
  QDRNAPI* m_qdrnAPI;
  SPIAPI* m_spiAPI;
};

#endif  // COSAPI_FRONT_COSINSTANCE_H
