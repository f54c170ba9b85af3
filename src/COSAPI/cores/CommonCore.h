// CommonCore: base of the Cores, the small factories of one device family.
//
// For one library device type a Core makes the one transport of the device
// (getUserBaseAPI, through getBaseAPI, which caches it so it is made at most
// once) and every API object of the family, all sharing that transport. The
// device-type factory uses a Core once to fill a device instance and then
// deletes it. A Core owns nothing: the caller of the getters owns the
// transport and every object afterwards, and the destructor deletes none of
// them.
//
// Every getter takes a pointer to the caller's object pointer and returns a
// library code. A getter a Core does not override stores null and returns 0
// (getNullAPI); a null argument gives "ARGUMENTBAD". An overriding getter
// makes its object with makeAPI. No Core overrides getEWalletAPI.
#ifndef COSAPI_FRONT_COMMONCORE_H
#define COSAPI_FRONT_COMMONCORE_H

#include <cstdint>
#include <new>

#include "COSAPI_Records.h"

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

class CommonCore {
public:
  explicit CommonCore(_COSAPI_COSTYPE cosType);
  virtual ~CommonCore();
  CommonCore(const CommonCore&) = delete;
  CommonCore& operator=(const CommonCore&) = delete;

  // Makes the device's transport and stores it in *transportOut. Called only
  // through getBaseAPI. Null argument: "ARGUMENTBAD".
  virtual uint32_t getUserBaseAPI(BaseAPIEx** transportOut) = 0;
  virtual uint32_t getEWalletAPI(EWalletAPI** out);
  virtual uint32_t getFPAPI(FPAPI** out);
  virtual uint32_t getAuthAPI(AuthAPI** out);
  virtual uint32_t getDevAPI(DevAPI** out);
  virtual uint32_t getSKFAPI(SKFAPI** out);
  virtual uint32_t getDiskAPI(DiskAPI** out);
  virtual uint32_t getTestAPI(TestAPI** out);
  virtual uint32_t getReaderAPI(ReaderAPI** out);
  // (the reserved slot has no getter; its object is always null)
  virtual uint32_t getFenwaAPI(FenwaAPI** out);
  virtual uint32_t getTaxAPI(TaxAPI** out);
  virtual uint32_t getPrinterAPI(PrinterAPI** out);
  virtual uint32_t getQDRNAPI(QDRNAPI** out);
  virtual uint32_t getSPIAPI(SPIAPI** out);

  // The device's transport: the cached one, else a new one from
  // getUserBaseAPI, which is then cached. A failure of getUserBaseAPI is
  // returned unchanged and *transportOut is not written.
  uint32_t getBaseAPI(BaseAPIEx** transportOut);

  _COSAPI_COSTYPE cosType() const { return m_cosType; }

  // Default getter: stores null and returns 0; null argument: "ARGUMENTBAD".
  template <class T>
  static uint32_t getNullAPI(T** out) {
    if (out == nullptr) return COS_ERR_ARGUMENTBAD;
    *out = nullptr;
    return COS_OK;
  }

protected:
  // The body of every overriding getter: gets the shared transport and makes
  // the object with `make(transport)`, where `transport` is the Core's
  // transport as the link class Transport that getUserBaseAPI made. When the
  // transport cannot be had, an object the caller's pointer already holds is
  // deleted and the pointer cleared, and the failure is returned.
  template <class Transport, class Api, class Make>
  uint32_t makeAPI(Api** out, Make make) {
    if (out == nullptr) return COS_ERR_ARGUMENTBAD;
    BaseAPIEx* transport = nullptr;
    uint32_t rc = getBaseAPI(&transport);
    if (rc != COS_OK) {
      delete *out;
      *out = nullptr;
      return rc;
    }
    *out = make(static_cast<Transport*>(transport));
    return COS_OK;
  }

  // makeAPI for an object whose constructor takes the transport alone.
  template <class Transport, class Concrete, class Api>
  uint32_t makeAPIOn(Api** out) {
    return makeAPI<Transport>(out, [](Transport* transport) -> Api* { return new (std::nothrow) Concrete(transport); });
  }

private:
  BaseAPIEx* m_baseAPI;
  _COSAPI_COSTYPE m_cosType;
};

#endif  // COSAPI_FRONT_COMMONCORE_H
