#include "DeviceIo_Transports.h"
#include "SerialComm.h"

/*
 * Function list of the serial port transport: device type 20 is its only
 * type.
 */
namespace {
constexpr _DEV_FUNCLIST kSerialCommList = {SerialComm_EnumDevice_Ex, SerialComm_Connect_Ex, SerialComm_DisConnect_Ex,
                                           SerialComm_SendCmd_Ex, SerialComm_Reset_Ex};
}  // namespace

extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_SerialCommFuncList(_DEV_DEVTYPE code) {
  return code == static_cast<_DEV_DEVTYPE>(SERIALCOMM_DEVTYPE) ? &kSerialCommList : nullptr;
}
