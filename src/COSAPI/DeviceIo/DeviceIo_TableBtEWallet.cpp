#include "BtEWallet.h"
#include "DeviceIo_Transports.h"

/*
 * Function lists of the Bluetooth transport's device types: 15 (e-wallets)
 * and 39 (keyboard e-wallet) with their enumerators and the common connect,
 * 60 (printer) with its enumerator and the printer connect. Every operation
 * answers DEVIO_ERR_CALL_NOT_SUPPORTED (BtEWallet.h), so enumeration lists no
 * device of these types while the other rows still enumerate.
 */
namespace {

constexpr _DEV_FUNCLIST kCommonList = {BtEWallet_EnumDevice_Common_Ex, BtEWallet_Connect_Ex, BtEWallet_DisConnect_Ex,
                                       BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};
constexpr _DEV_FUNCLIST kKeyboardList = {BtEWallet_EnumDevice_Keyboard_Ex, BtEWallet_Connect_Ex,
                                         BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};
constexpr _DEV_FUNCLIST kPrinterList = {BtEWallet_EnumDevice_Printer_Ex, BtEWallet_Connect_Printer_Ex,
                                        BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};

}  // namespace

extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_BtEWalletFuncList(_DEV_DEVTYPE code) {
  switch (static_cast<uint32_t>(code)) {
    case 15: return &kCommonList;
    case 39: return &kKeyboardList;
    case 60: return &kPrinterList;
    default: return nullptr;
  }
}
