#include "DeviceIo_Transports.h"
#include "MassStorageLibusb.h"

/*
 * Function lists of the mass-storage over Bulk-Only transport's device types:
 * each its own enumerator (one vendor:product pair), the other four
 * operations shared.
 */
namespace {

#define MASSSTORAGE_LIST(code)                                                                       \
  constexpr _DEV_FUNCLIST kList##code = {MassStorage_EnumDevice_Libusb_##code, MassStorage_Connect_Ex_Libusb, \
                                         MassStorage_DisConnect_Ex_Libusb, MassStorage_SendCmd_Ex_Libusb,     \
                                         MassStorage_Reset_Ex_Libusb};
MASSSTORAGE_LIST(24)
MASSSTORAGE_LIST(28)
MASSSTORAGE_LIST(34)
MASSSTORAGE_LIST(43)
MASSSTORAGE_LIST(50)
MASSSTORAGE_LIST(107)
MASSSTORAGE_LIST(108)
#undef MASSSTORAGE_LIST

}  // namespace

extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_MassStorageLibusbFuncList(_DEV_DEVTYPE code) {
  switch (static_cast<uint32_t>(code)) {
    case 24:
      return &kList24;
    case 28:
      return &kList28;
    case 34:
      return &kList34;
    case 43:
      return &kList43;
    case 50:
      return &kList50;
    case 107:
      return &kList107;
    case 108:
      return &kList108;
    default:
      return nullptr;
  }
}
