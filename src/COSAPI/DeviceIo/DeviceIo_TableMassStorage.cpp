#include "DeviceIo_Transports.h"
#include "MassStorage.h"

/*
 * Function lists of the mass-storage over SCSI generic transport's device
 * types. Types with the same vendor texts share their enumerator and so list
 * the same devices.
 */
namespace {

constexpr _DEV_FUNCLIST kCommonList = {MassStorage_EnumDevice_Common, MassStorage_Connect_Ex,
                                       MassStorage_DisConnect_Ex, MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
constexpr _DEV_FUNCLIST kPloverList = {MassStorage_EnumDevice_Plover, MassStorage_Connect_Ex,
                                       MassStorage_DisConnect_Ex, MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};
constexpr _DEV_FUNCLIST kTFCardList = {MassStorage_EnumDevice_TFCard, MassStorage_Connect_Ex,
                                       MassStorage_DisConnect_Ex, MassStorage_SendCmd_Ex, MassStorage_Reset_Ex};

}  // namespace

extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_MassStorageFuncList(_DEV_DEVTYPE code) {
  switch (static_cast<uint32_t>(code)) {
    case 16:
    case 23:
    case 27:
    case 31:
    case 32:
    case 33:
      return &kCommonList;
    case 17:
    case 18:
    case 19:
      return &kPloverList;
    case 38:
      return &kTFCardList;
    default:
      return nullptr;
  }
}
