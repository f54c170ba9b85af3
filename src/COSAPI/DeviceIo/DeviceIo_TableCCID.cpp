#include "DeviceIo_CCID.h"
#include "DeviceIo_Transports.h"

/*
 * Function lists of the CCID reader transport's device types: 13 (readers)
 * and 52 (loader keys) differ only in their enumerator.
 */
namespace {
constexpr _DEV_FUNCLIST kReaders = {CCID_EnumDevice_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex, CCID_SendCmd_Ex,
                                    CCID_Reset_Ex};
constexpr _DEV_FUNCLIST kLoaders = {CCID_EnumDevice_THMLoader_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex,
                                    CCID_SendCmd_Ex, CCID_Reset_Ex};
}  // namespace

extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_CCIDFuncList(_DEV_DEVTYPE code) {
  switch (static_cast<uint32_t>(code)) {
    case 13:
      return &kReaders;
    case 52:
      return &kLoaders;
    default:
      return nullptr;
  }
}
