/*
 * Holds the constant tables that tie a library device type to the Core family that serves it and
 * to its transport device type, plus the lookups over them. The class list is indexed by
 * COSCoreKind and gives each family's name and maker. The Core table gives a library type its kind
 * and construction arguments. The type map lists, per transport type, the library types it serves,
 * and a short reverse-only list covers library types that map to a transport type whose list omits
 * them. Compile-time checks keep the class list in kind order and the Core table strictly
 * ascending. Every lookup is a linear scan that returns a pointer into static storage, or null or
 * false on a miss.
 */
#include "COSTypeTable.h"

#include "HIDFPModulePureCore.h"
#include "HIDLockFPModuleCore.h"
#include "HIDMOCFPModuleCore.h"
#include "HIDQDRNMOCFPModuleCore.h"
#include "EWalletLoaderCore.h"
#include "FPDiskLoaderCore.h"
#include "FPDiskTestCOSCore.h"
#include "HIDLockFPLoaderCore.h"
#include "SerialFPLoaderCore.h"
#include "SerialR517LoaderCore.h"
#include "USBZoraBootLoaderCore.h"
#include "WBFFPLoaderCore.h"
#include "WBFFPLoader2Core.h"

#include <array>
#include <cstddef>

#include "SerialFPModulePureCore.h"
#include "FPModuleCore.h"
#include "BluetoothCores.h"
#include "HIDKeyCores.h"
#include "QuenbyCore.h"
#include "QuenbyUKeyCore.h"
#include "SKFCore.h"
#include "SKFSerialCore.h"
#include "SKFUKeyCore.h"
#include "SKFUartUKeyCore.h"
#include "SerialBIOSFPModuleCore.h"
#include "SerialLockFPModuleCore.h"
#include "SerialMOHFPModuleCore.h"
#include "SerialMOSFPModuleCore.h"
#include "FPDiskAlcorCore.h"
#include "FPDiskTamskCore.h"
#include "FPDiskType1Core.h"
#include "FPDiskType2Core.h"
#include "FPDiskType3Core.h"
#include "PloverDiskCore.h"
#include "Safe2DiskCore.h"
#include "SafeDiskCore.h"
#include "TaxDiskCore.h"
#include "SKFMOSKeyCore.h"
#include "SerialMOCFPModuleCore.h"
#include "SerialMOH80FPModuleCore.h"
#include "SerialMOHG3FPModuleCore.h"
#include "SerialMOHG3FPModulePureCore.h"
#include "MassVeltorR834Core.h"
#include "MassVeltorR834PureCore.h"
#include "WBFMOCDataFPModuleCore.h"
#include "WBFMOCDataFPModulePureCore.h"
#include "WBFMOCFPModuleCore.h"
#include "WBFMOCFPModulePureCore.h"
#include "WBFMOH160FPModuleCore.h"
#include "WBFMOH160FPModulePureCore.h"
#include "WBFMOH96FPModuleCore.h"
#include "WBFMOH96FPModulePureCore.h"
#include "WBFMOHFPModuleCore.h"
#include "WBFMOHFPModulePureCore.h"
#include "WBFMOHG3FPModuleCore.h"
#include "WBFMOHG3FPModulePureCore.h"
#include "WBFMOSFPModuleCore.h"
#include "WBFMOSFPModulePureCore.h"
#include "WBFQDRNMOCFPModuleCore.h"
#include "WBFQDRNMOCFPModulePureCore.h"
#include "WBFQDRNMOH160FPModuleCore.h"
#include "WBFQDRNMOH160FPModulePureCore.h"
// Card readers and pass-through devices.
#include "CCIDCommonCore.h"
#include "CCIDFPLoaderCore.h"
#include "HIDMultiCardCore.h"
#include "SerialSimpleFPModuleCore.h"
#include "Tevrak7315Core.h"
#include "USBMockSPICore.h"
// TF card.
#include "CCoreBlockDiskCore.h"
#include "CCoreTFCore.h"

namespace {

using K = COSCoreKind;

// The sensor sets are namespace-scope constexpr objects, so they have static storage. That lets
// sensorArg keep their addresses inside the constexpr Core table, and the pointers stay valid for
// the whole run. kSetA is used by library types 146, 147, 152 to 155, 179 and 180.
constexpr COSSensorSet kSetA{"VU520", 19, 16, 64, 80, 57, 46, 1, 1, 0};
// Identical to kSetA except for the third field, 6 instead of 16. Used only by library types 167
// and 168.
constexpr COSSensorSet kSetA6Touches{"VU520", 19, 6, 64, 80, 57, 46, 1, 1, 0};
// Identical to kSetA except for the last field, 15 instead of 0. Used only by library types 173
// and 174.
constexpr COSSensorSet kSetAPause15{"VU520", 19, 16, 64, 80, 57, 46, 1, 1, 15};
// Used by library types 143, 156, 157 and 158. Apart from the text, its fields share nothing with
// the kSetA variants.
constexpr COSSensorSet kSetB{"ZI528", 29, 20, 120, 25, 120, 25, 0, 0, 0};

// The form tag says which single payload field a row fills. kNone fills none of them, so every
// payload field is zero or null.
constexpr COSCoreArgs kNone{COSCoreArgForm::None, 0, false, 0, nullptr};
// Each helper sets its form and exactly one payload field, and zeroes the rest. The table only
// ever passes 0 or 1 here. pauseArg(0) is not the same row as kNone: the values are both zero, but
// the form is Pause rather than None.
constexpr COSCoreArgs byteArg(uint8_t v) { return {COSCoreArgForm::Byte, v, false, 0, nullptr}; }
constexpr COSCoreArgs flagArg(bool v) { return {COSCoreArgForm::Flag, 0, v, 0, nullptr}; }
constexpr COSCoreArgs pauseArg(uint64_t v) { return {COSCoreArgForm::Pause, 0, false, v, nullptr}; }
constexpr COSCoreArgs sensorArg(const COSSensorSet* s) { return {COSCoreArgForm::Sensor, 0, false, 0, s}; }

// Class list, in the order of COSCoreKind. A family that lands sets its maker.
constexpr std::array<COSCoreClass, static_cast<size_t>(K::Count)> kCoreClasses{{
    {K::HIDEWalletCore, "HIDEWalletCore", &COSMakeCore<HIDEWalletCore>},
    {K::QuenbyCore, "QuenbyCore", &COSMakeCore<QuenbyCore>},
    {K::SKFCore, "SKFCore", &COSMakeCore<SKFCore>},
    {K::PloverDiskCore, "PloverDiskCore", &COSMakeCore<PloverDiskCore>},
    {K::FPModuleCore, "FPModuleCore", &COSMakeCore<FPModuleCore>},
    {K::FPDiskTamskCore, "FPDiskTamskCore", &COSMakeCore<FPDiskTamskCore>},
    {K::SafeDiskCore, "SafeDiskCore", &COSMakeCore<SafeDiskCore>},
    {K::SerialMOCFPModuleCore, "SerialMOCFPModuleCore", &COSMakeCore<SerialMOCFPModuleCore>},
    {K::HIDMultiCardCore, "HIDMultiCardCore", &COSMakeCore<HIDMultiCardCore>},
    {K::FPDiskType1Core, "FPDiskType1Core", &COSMakeCore<FPDiskType1Core>},
    {K::FPDiskLoaderCore, "FPDiskLoaderCore", &COSMakeCore<FPDiskLoaderCore>},
    {K::HIDMOCFPModuleCore, "HIDMOCFPModuleCore", &COSMakeCore<HIDMOCFPModuleCore>},
    {K::WBFMOHFPModuleCore, "WBFMOHFPModuleCore", &COSMakeCore<WBFMOHFPModuleCore>},
    {K::FPDiskTestCOSCore, "FPDiskTestCOSCore", &COSMakeCore<FPDiskTestCOSCore>},
    {K::CCIDCommonCore, "CCIDCommonCore", &COSMakeCore<CCIDCommonCore>},
    {K::FPDiskType2Core, "FPDiskType2Core", &COSMakeCore<FPDiskType2Core>},
    {K::FPDiskType3Core, "FPDiskType3Core", &COSMakeCore<FPDiskType3Core>},
    {K::EWalletLoaderCore, "EWalletLoaderCore", &COSMakeCore<EWalletLoaderCore>},
    {K::SerialFPLoaderCore, "SerialFPLoaderCore", &COSMakeCore<SerialFPLoaderCore>},
    {K::MassVeltorR834Core, "MassVeltorR834Core", &COSMakeCore<MassVeltorR834Core>},
    {K::SerialR517LoaderCore, "SerialR517LoaderCore", &COSMakeCore<SerialR517LoaderCore>},
    {K::CCoreTFCore, "CCoreTFCore", &COSMakeCore<CCoreTFCore>},
    {K::QuenbyUKeyCore, "QuenbyUKeyCore", &COSMakeCore<QuenbyUKeyCore>},
    {K::HIDKeyboardCore, "HIDKeyboardCore", &COSMakeCore<HIDKeyboardCore>},
    {K::BluetoothKeyboardCore, "BluetoothKeyboardCore", &COSMakeCore<BluetoothKeyboardCore>},
    {K::CCoreBlockDiskCore, "CCoreBlockDiskCore", &COSMakeCore<CCoreBlockDiskCore>},
    {K::HIDFPModulePureCore, "HIDFPModulePureCore", &COSMakeCore<HIDFPModulePureCore>},
    {K::MassVeltorR834PureCore, "MassVeltorR834PureCore", &COSMakeCore<MassVeltorR834PureCore>},
    {K::SerialFPModulePureCore, "SerialFPModulePureCore", &COSMakeCore<SerialFPModulePureCore>},
    {K::SerialMOHFPModuleCore, "SerialMOHFPModuleCore", &COSMakeCore<SerialMOHFPModuleCore>},
    {K::WBFMOCFPModuleCore, "WBFMOCFPModuleCore", &COSMakeCore<WBFMOCFPModuleCore>},
    {K::TaxDiskCore, "TaxDiskCore", &COSMakeCore<TaxDiskCore>},
    {K::CCIDFPLoaderCore, "CCIDFPLoaderCore", &COSMakeCore<CCIDFPLoaderCore>},
    {K::WBFMOSFPModulePureCore, "WBFMOSFPModulePureCore", &COSMakeCore<WBFMOSFPModulePureCore>},
    {K::WBFMOSFPModuleCore, "WBFMOSFPModuleCore", &COSMakeCore<WBFMOSFPModuleCore>},
    {K::BluetoothPrinterCore, "BluetoothPrinterCore", &COSMakeCore<BluetoothPrinterCore>},
    {K::HIDLegacyKeyCore, "HIDLegacyKeyCore", &COSMakeCore<HIDLegacyKeyCore>},
    {K::WBFMOH160FPModuleCore, "WBFMOH160FPModuleCore", &COSMakeCore<WBFMOH160FPModuleCore>},
    {K::SerialMOSFPModuleCore, "SerialMOSFPModuleCore", &COSMakeCore<SerialMOSFPModuleCore>},
    {K::WBFMOH160FPModulePureCore, "WBFMOH160FPModulePureCore", &COSMakeCore<WBFMOH160FPModulePureCore>},
    {K::SerialBIOSFPModuleCore, "SerialBIOSFPModuleCore", &COSMakeCore<SerialBIOSFPModuleCore>},
    {K::WBFFPLoaderCore, "WBFFPLoaderCore", &COSMakeCore<WBFFPLoaderCore>},
    {K::WBFMOH96FPModuleCore, "WBFMOH96FPModuleCore", &COSMakeCore<WBFMOH96FPModuleCore>},
    {K::WBFMOHFPModulePureCore, "WBFMOHFPModulePureCore", &COSMakeCore<WBFMOHFPModulePureCore>},
    {K::WBFMOH96FPModulePureCore, "WBFMOH96FPModulePureCore", &COSMakeCore<WBFMOH96FPModulePureCore>},
    {K::WBFMOCFPModulePureCore, "WBFMOCFPModulePureCore", &COSMakeCore<WBFMOCFPModulePureCore>},
    {K::WBFQDRNMOCFPModuleCore, "WBFQDRNMOCFPModuleCore", &COSMakeCore<WBFQDRNMOCFPModuleCore>},
    {K::WBFQDRNMOH160FPModuleCore, "WBFQDRNMOH160FPModuleCore", &COSMakeCore<WBFQDRNMOH160FPModuleCore>},
    {K::WBFQDRNMOH160FPModulePureCore, "WBFQDRNMOH160FPModulePureCore", &COSMakeCore<WBFQDRNMOH160FPModulePureCore>},
    {K::HIDQDRNMOCFPModuleCore, "HIDQDRNMOCFPModuleCore", &COSMakeCore<HIDQDRNMOCFPModuleCore>},
    {K::SKFMOSKeyCore, "SKFMOSKeyCore", &COSMakeCore<SKFMOSKeyCore>},
    {K::USBMockSPICore, "USBMockSPICore", &COSMakeCore<USBMockSPICore>},
    {K::SerialSimpleFPModuleCore, "SerialSimpleFPModuleCore", &COSMakeCore<SerialSimpleFPModuleCore>},
    {K::WBFMOHG3FPModulePureCore, "WBFMOHG3FPModulePureCore", &COSMakeCore<WBFMOHG3FPModulePureCore>},
    {K::SerialMOH80FPModuleCore, "SerialMOH80FPModuleCore", &COSMakeCore<SerialMOH80FPModuleCore>},
    {K::WBFMOHG3FPModuleCore, "WBFMOHG3FPModuleCore", &COSMakeCore<WBFMOHG3FPModuleCore>},
    {K::SerialMOHG3FPModulePureCore, "SerialMOHG3FPModulePureCore", &COSMakeCore<SerialMOHG3FPModulePureCore>},
    {K::SerialMOHG3FPModuleCore, "SerialMOHG3FPModuleCore", &COSMakeCore<SerialMOHG3FPModuleCore>},
    {K::SerialLockFPModuleCore, "SerialLockFPModuleCore", &COSMakeCore<SerialLockFPModuleCore>},
    {K::USBZoraBootLoaderCore, "USBZoraBootLoaderCore", &COSMakeCore<USBZoraBootLoaderCore>},
    {K::SKFUKeyCore, "SKFUKeyCore", &COSMakeCore<SKFUKeyCore>},
    {K::Safe2DiskCore, "Safe2DiskCore", &COSMakeCore<Safe2DiskCore>},
    {K::FPDiskAlcorCore, "FPDiskAlcorCore", &COSMakeCore<FPDiskAlcorCore>},
    {K::HIDLockFPModuleCore, "HIDLockFPModuleCore", &COSMakeCore<HIDLockFPModuleCore>},
    {K::HIDLockFPLoaderCore, "HIDLockFPLoaderCore", &COSMakeCore<HIDLockFPLoaderCore>},
    {K::WBFFPLoader2Core, "WBFFPLoader2Core", &COSMakeCore<WBFFPLoader2Core>},
    {K::Tevrak7315Core, "Tevrak7315Core", &COSMakeCore<Tevrak7315Core>},
    {K::SKFUartUKeyCore, "SKFUartUKeyCore", &COSMakeCore<SKFUartUKeyCore>},
    {K::WBFMOCDataFPModuleCore, "WBFMOCDataFPModuleCore", &COSMakeCore<WBFMOCDataFPModuleCore>},
    {K::SKFSerialCore, "SKFSerialCore", &COSMakeCore<SKFSerialCore>},
    {K::WBFQDRNMOCFPModulePureCore, "WBFQDRNMOCFPModulePureCore", &COSMakeCore<WBFQDRNMOCFPModulePureCore>},
    {K::WBFMOCDataFPModulePureCore, "WBFMOCDataFPModulePureCore", &COSMakeCore<WBFMOCDataFPModulePureCore>},
}};

// Each row's kind must equal its index, because coreClass reads kCoreClasses[kind] directly with
// no search. For example, swapping the QuenbyCore and SKFCore rows would put kind SKFCore at index
// 1, the check would return false there, and the build would stop. A new family therefore needs a
// row at exactly its COSCoreKind position.
constexpr bool classesInOrder() {
  for (size_t i = 0; i < kCoreClasses.size(); ++i) {
    if (static_cast<size_t>(kCoreClasses[i].kind) != i) return false;
  }
  return true;
}
// Runs during compilation, so a misordered class list never reaches a running program.
static_assert(classesInOrder(), "the class list follows COSCoreKind");

// Core table, by library device type (ascending).
constexpr COSCoreEntry kCoreEntries[] = {
    {0, K::HIDEWalletCore, kNone},
    {1, K::HIDEWalletCore, kNone},
    {7, K::QuenbyCore, kNone},
    {9, K::SKFCore, byteArg(0)},
    {13, K::PloverDiskCore, kNone},
    {14, K::PloverDiskCore, kNone},
    {15, K::PloverDiskCore, kNone},
    {16, K::FPModuleCore, kNone},
    {17, K::FPDiskTamskCore, kNone},
    {19, K::SafeDiskCore, kNone},
    {20, K::SerialMOCFPModuleCore, kNone},
    {21, K::HIDMultiCardCore, kNone},
    {22, K::FPDiskType1Core, flagArg(true)},
    {23, K::FPDiskLoaderCore, kNone},
    {24, K::HIDMOCFPModuleCore, kNone},
    {25, K::WBFMOHFPModuleCore, byteArg(0)},
    {26, K::FPDiskTestCOSCore, kNone},
    {27, K::CCIDCommonCore, kNone},
    {29, K::FPDiskType2Core, flagArg(true)},
    {30, K::FPDiskType3Core, flagArg(true)},
    {31, K::EWalletLoaderCore, kNone},
    {32, K::SerialFPLoaderCore, kNone},
    {33, K::MassVeltorR834Core, kNone},
    {34, K::SerialR517LoaderCore, kNone},
    {35, K::EWalletLoaderCore, kNone},
    {36, K::HIDMOCFPModuleCore, kNone},
    {37, K::WBFMOHFPModuleCore, byteArg(1)},
    {38, K::EWalletLoaderCore, kNone},
    {39, K::CCoreTFCore, kNone},
    {40, K::QuenbyUKeyCore, kNone},
    {41, K::HIDKeyboardCore, kNone},
    {42, K::BluetoothKeyboardCore, kNone},
    {43, K::CCoreTFCore, kNone},
    {44, K::CCoreBlockDiskCore, kNone},
    {45, K::HIDFPModulePureCore, kNone},
    {46, K::MassVeltorR834PureCore, kNone},
    {47, K::SerialFPModulePureCore, kNone},
    {48, K::HIDMOCFPModuleCore, kNone},
    {50, K::SafeDiskCore, kNone},
    {51, K::HIDMOCFPModuleCore, kNone},
    {52, K::SerialMOHFPModuleCore, byteArg(0)},
    {53, K::HIDMOCFPModuleCore, kNone},
    {54, K::WBFMOHFPModuleCore, byteArg(1)},
    {55, K::WBFMOHFPModuleCore, byteArg(1)},
    {56, K::WBFMOCFPModuleCore, kNone},
    {58, K::HIDMOCFPModuleCore, kNone},
    {59, K::TaxDiskCore, kNone},
    {60, K::CCIDFPLoaderCore, kNone},
    {61, K::HIDMOCFPModuleCore, kNone},
    {62, K::WBFMOSFPModulePureCore, kNone},
    {63, K::WBFMOSFPModuleCore, kNone},
    {64, K::WBFMOHFPModuleCore, byteArg(1)},
    {65, K::EWalletLoaderCore, kNone},
    {66, K::HIDMOCFPModuleCore, kNone},
    {67, K::WBFMOHFPModuleCore, byteArg(1)},
    {68, K::EWalletLoaderCore, kNone},
    {69, K::BluetoothPrinterCore, kNone},
    {70, K::HIDLegacyKeyCore, kNone},
    {71, K::HIDMOCFPModuleCore, kNone},
    {72, K::EWalletLoaderCore, kNone},
    {74, K::WBFMOSFPModuleCore, kNone},
    {75, K::WBFMOSFPModuleCore, kNone},
    {76, K::WBFMOSFPModulePureCore, kNone},
    {77, K::WBFMOSFPModuleCore, kNone},
    {78, K::WBFMOSFPModulePureCore, kNone},
    {79, K::WBFMOCFPModuleCore, kNone},
    {80, K::WBFMOCFPModuleCore, kNone},
    {81, K::WBFMOH160FPModuleCore, kNone},
    {82, K::WBFMOCFPModuleCore, kNone},
    {83, K::WBFMOHFPModuleCore, byteArg(1)},
    {84, K::WBFMOCFPModuleCore, kNone},
    {85, K::WBFMOCFPModuleCore, kNone},
    {86, K::WBFMOH160FPModuleCore, kNone},
    {87, K::WBFMOCFPModuleCore, kNone},
    {88, K::WBFMOH160FPModuleCore, kNone},
    {89, K::WBFMOCFPModuleCore, kNone},
    {90, K::WBFMOHFPModuleCore, byteArg(1)},
    {91, K::SerialMOSFPModuleCore, kNone},
    {92, K::WBFMOCFPModuleCore, kNone},
    {93, K::WBFMOH160FPModuleCore, kNone},
    {94, K::WBFMOH160FPModulePureCore, kNone},
    {95, K::WBFMOH160FPModuleCore, kNone},
    {96, K::WBFMOH160FPModulePureCore, kNone},
    {97, K::WBFMOSFPModuleCore, kNone},
    {98, K::WBFMOSFPModulePureCore, kNone},
    {99, K::WBFMOSFPModuleCore, kNone},
    {100, K::WBFMOSFPModulePureCore, kNone},
    {101, K::WBFMOSFPModuleCore, kNone},
    {102, K::SerialBIOSFPModuleCore, kNone},
    {103, K::WBFFPLoaderCore, kNone},
    {104, K::WBFMOCFPModuleCore, kNone},
    {105, K::WBFMOHFPModuleCore, byteArg(1)},
    {106, K::WBFMOH96FPModuleCore, pauseArg(0)},
    {107, K::WBFMOH160FPModulePureCore, kNone},
    {108, K::WBFMOHFPModulePureCore, kNone},
    {109, K::WBFMOH96FPModuleCore, pauseArg(0)},
    {110, K::WBFMOH96FPModulePureCore, pauseArg(0)},
    {111, K::HIDMOCFPModuleCore, kNone},
    {112, K::HIDMOCFPModuleCore, kNone},
    {113, K::WBFMOCFPModuleCore, kNone},
    {114, K::WBFMOH96FPModuleCore, pauseArg(0)},
    {115, K::WBFMOH96FPModulePureCore, pauseArg(0)},
    {116, K::EWalletLoaderCore, kNone},
    {117, K::WBFMOCFPModuleCore, kNone},
    {118, K::WBFMOH160FPModuleCore, kNone},
    {119, K::WBFMOH160FPModulePureCore, kNone},
    {120, K::WBFMOCFPModuleCore, kNone},
    {121, K::WBFMOH160FPModuleCore, kNone},
    {122, K::WBFMOH160FPModulePureCore, kNone},
    {123, K::WBFMOH160FPModuleCore, kNone},
    {124, K::WBFMOCFPModuleCore, kNone},
    {125, K::WBFMOH160FPModuleCore, kNone},
    {126, K::WBFMOH160FPModulePureCore, kNone},
    {127, K::WBFMOCFPModuleCore, kNone},
    {128, K::WBFMOCFPModulePureCore, kNone},
    {129, K::WBFMOHFPModuleCore, byteArg(1)},
    {130, K::WBFMOHFPModulePureCore, kNone},
    {131, K::HIDFPModulePureCore, kNone},
    {132, K::WBFQDRNMOCFPModuleCore, kNone},
    {133, K::WBFQDRNMOH160FPModuleCore, kNone},
    {134, K::WBFQDRNMOH160FPModulePureCore, kNone},
    {135, K::EWalletLoaderCore, kNone},
    {136, K::HIDQDRNMOCFPModuleCore, kNone},
    {137, K::WBFMOH160FPModulePureCore, kNone},
    {138, K::WBFMOHFPModuleCore, byteArg(1)},
    {139, K::WBFMOHFPModulePureCore, kNone},
    {140, K::SKFMOSKeyCore, kNone},
    {141, K::USBMockSPICore, kNone},
    {142, K::SerialSimpleFPModuleCore, kNone},
    {143, K::WBFMOHG3FPModulePureCore, sensorArg(&kSetB)},
    {144, K::SerialMOH80FPModuleCore, byteArg(0)},
    {145, K::EWalletLoaderCore, kNone},
    {146, K::WBFMOHG3FPModuleCore, sensorArg(&kSetA)},
    {147, K::WBFMOHG3FPModulePureCore, sensorArg(&kSetA)},
    {148, K::WBFMOCFPModulePureCore, kNone},
    {149, K::WBFMOCFPModuleCore, kNone},
    {150, K::WBFMOCFPModuleCore, kNone},
    {151, K::WBFMOCFPModulePureCore, kNone},
    {152, K::WBFMOHG3FPModuleCore, sensorArg(&kSetA)},
    {153, K::WBFMOHG3FPModulePureCore, sensorArg(&kSetA)},
    {154, K::WBFMOHG3FPModuleCore, sensorArg(&kSetA)},
    {155, K::WBFMOHG3FPModulePureCore, sensorArg(&kSetA)},
    {156, K::SerialMOHG3FPModulePureCore, sensorArg(&kSetB)},
    {157, K::SerialMOHG3FPModuleCore, sensorArg(&kSetB)},
    {158, K::WBFMOHG3FPModuleCore, sensorArg(&kSetB)},
    {159, K::SerialLockFPModuleCore, kNone},
    {160, K::USBZoraBootLoaderCore, kNone},
    {161, K::WBFMOH160FPModuleCore, kNone},
    {162, K::WBFMOSFPModuleCore, kNone},
    {163, K::EWalletLoaderCore, kNone},
    {164, K::WBFMOHFPModulePureCore, kNone},
    {165, K::WBFQDRNMOCFPModuleCore, kNone},
    {166, K::WBFMOHFPModuleCore, byteArg(1)},
    {167, K::WBFMOHG3FPModuleCore, sensorArg(&kSetA6Touches)},
    {168, K::WBFMOHG3FPModulePureCore, sensorArg(&kSetA6Touches)},
    {169, K::SKFUKeyCore, kNone},
    {170, K::WBFMOH160FPModulePureCore, kNone},
    {171, K::WBFMOH160FPModuleCore, kNone},
    {172, K::WBFMOCFPModuleCore, pauseArg(10)},
    {173, K::WBFMOHG3FPModuleCore, sensorArg(&kSetAPause15)},
    {174, K::WBFMOHG3FPModulePureCore, sensorArg(&kSetAPause15)},
    {175, K::Safe2DiskCore, kNone},
    {176, K::WBFMOCFPModuleCore, kNone},
    {177, K::FPDiskAlcorCore, flagArg(false)},
    {178, K::WBFMOCFPModuleCore, pauseArg(0)},
    {179, K::WBFMOHG3FPModuleCore, sensorArg(&kSetA)},
    {180, K::WBFMOHG3FPModulePureCore, sensorArg(&kSetA)},
    {181, K::WBFMOH96FPModuleCore, pauseArg(0)},
    {182, K::WBFMOH96FPModulePureCore, pauseArg(0)},
    {183, K::HIDLockFPModuleCore, kNone},
    {184, K::HIDLockFPLoaderCore, kNone},
    {185, K::WBFFPLoader2Core, pauseArg(1)},
    {186, K::WBFMOH96FPModuleCore, pauseArg(32)},
    {187, K::WBFMOH96FPModulePureCore, pauseArg(32)},
    {188, K::Tevrak7315Core, kNone},
    {189, K::WBFFPLoader2Core, pauseArg(1)},
    {190, K::WBFMOCFPModuleCore, kNone},
    {191, K::WBFMOH160FPModuleCore, kNone},
    {192, K::WBFMOH160FPModulePureCore, kNone},
    {193, K::SKFUartUKeyCore, kNone},
    {194, K::WBFMOCDataFPModuleCore, pauseArg(10)},
    {195, K::SKFSerialCore, kNone},
};

// The comparison is >=, so an equal neighbour fails as well as a smaller one. Rows 13, 14 and 15
// pass, while two rows for 13 would fail because 13 >= 13. This keeps one Core row per library
// device type, which means findCore's first match is its only match. A new row must be inserted in
// numeric position, not appended.
constexpr bool entriesAscending() {
  for (size_t i = 1; i < std::size(kCoreEntries); ++i) {
    if (kCoreEntries[i - 1].cosType >= kCoreEntries[i].cosType) return false;
  }
  return true;
}
// Library types with no row, such as 2, 8 or 18, are simply absent here. Looking them up gives
// null rather than a default Core.
static_assert(entriesAscending(), "one Core row per library device type, ascending");

// Type map: transport device type to library device types, in list order.
constexpr COSTypeMapEntry kTypeMap[] = {
    {5, 1, {0}},
    {6, 2, {1, 31}},
    {7, 1, {3}},
    {8, 1, {4}},
    {9, 1, {5}},
    {10, 1, {6}},
    {11, 3, {7, 40, 41}},
    {12, 1, {8}},
    {13, 1, {27}},
    {14, 1, {10}},
    {15, 1, {11}},
    {16, 1, {12}},
    {17, 1, {13}},
    {18, 1, {14}},
    {19, 1, {15}},
    {20, 14, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195}},
    {21, 2, {9, 140}},
    {22, 1, {16}},
    {23, 1, {17}},
    {24, 1, {19}},
    {26, 1, {21}},
    {27, 1, {22}},
    {28, 1, {23}},
    {29, 1, {24}},
    {30, 1, {25}},
    {31, 1, {26}},
    {32, 1, {29}},
    {33, 1, {30}},
    {34, 2, {33, 46}},
    {35, 3, {36, 45, 37}},
    {36, 1, {35}},
    {37, 1, {38}},
    {38, 1, {39}},
    {39, 1, {42}},
    {40, 1, {43}},
    {41, 1, {44}},
    {42, 1, {48}},
    {43, 1, {50}},
    {44, 1, {51}},
    {45, 1, {70}},
    {46, 1, {53}},
    {47, 1, {54}},
    {48, 2, {55, 56}},
    {49, 2, {57, 58}},
    {50, 1, {59}},
    {52, 1, {60}},
    {53, 1, {61}},
    {54, 2, {63, 62}},
    {55, 1, {64}},
    {56, 1, {65}},
    {57, 1, {66}},
    {58, 1, {67}},
    {59, 1, {68}},
    {60, 1, {69}},
    {61, 1, {71}},
    {62, 1, {72}},
    {63, 1, {73}},
    {64, 2, {74, 123}},
    {65, 1, {75}},
    {66, 3, {77, 84, 161}},
    {67, 3, {79, 95, 96}},
    {68, 2, {80, 81}},
    {69, 2, {82, 83}},
    {70, 3, {85, 86, 107}},
    {71, 3, {87, 88, 97}},
    {72, 2, {89, 90}},
    {73, 3, {92, 93, 94}},
    {74, 2, {99, 98}},
    {75, 2, {101, 100}},
    {76, 1, {103}},
    {77, 3, {104, 105, 108}},
    {78, 1, {106}},
    {79, 2, {109, 110}},
    {80, 1, {111}},
    {81, 2, {112, 131}},
    {82, 3, {113, 114, 115}},
    {83, 1, {116}},
    {84, 3, {117, 118, 119}},
    {85, 3, {120, 121, 122}},
    {86, 3, {124, 125, 126}},
    {87, 3, {127, 128, 162}},
    {88, 2, {129, 130}},
    {89, 3, {132, 133, 134}},
    {90, 1, {135}},
    {91, 1, {136}},
    {92, 2, {138, 139}},
    {93, 1, {141}},
    {94, 2, {143, 158}},
    {95, 1, {160}},
    {96, 1, {145}},
    {97, 2, {146, 147}},
    {98, 2, {149, 148}},
    {99, 2, {150, 151}},
    {100, 2, {152, 153}},
    {101, 4, {154, 155, 167, 168}},
    {103, 1, {163}},
    {104, 3, {164, 165, 166}},
    {105, 4, {169, 170, 171, 176}},
    {106, 5, {172, 173, 174, 185, 194}},
    {107, 1, {175}},
    {108, 1, {177}},
    {109, 3, {178, 179, 180}},
    {110, 2, {181, 182}},
    {111, 1, {183}},
    {112, 1, {184}},
    {113, 4, {186, 187, 189, 196}},
    {114, 1, {188}},
    {115, 4, {190, 191, 192, 193}},
};

// Library device types with a transport type that no list of the type map
// names: {library device type, transport device type}.
constexpr uint32_t kReverseOnly[][2] = {{76, 65}, {78, 66}, {137, 64}};

}  // namespace

// Scans the Core table front to back and returns the address of the matching row, which is static
// and never freed. For example, cosType 9 yields the SKFCore row with byteArg(0), and cosType 10
// has no row, so the result is null. The type map can name a library type that has no Core row
// here: 18 is listed under transport type 20 yet findCore(18) is null.
const COSCoreEntry* COSTypeTable::findCore(_COSAPI_COSTYPE cosType) {
  for (const COSCoreEntry& e : kCoreEntries) {
    if (e.cosType == static_cast<uint32_t>(cosType)) return &e;
  }
  return nullptr;
}

// No bounds check is made: kind must be below COSCoreKind::Count. Because of the static_assert,
// the row returned always carries that same kind.
const COSCoreClass& COSTypeTable::coreClass(COSCoreKind kind) { return kCoreClasses[static_cast<size_t>(kind)]; }

// devTypeOut must be non-null, since it is written on a match with no check. The type map is
// searched first, then the reverse-only list, and the first hit in that order decides the result.
bool COSTypeTable::devTypeOf(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devTypeOut) {
  // Converted once so every comparison below is between plain uint32_t values, the element type of
  // the lists.
  const uint32_t type = static_cast<uint32_t>(cosType);
  for (const COSTypeMapEntry& e : kTypeMap) {
    // Only the first count slots of a row are compared. For transport type 11 (count 3) that is 7,
    // 40 and 41, and any slots past the count are never read.
    for (uint32_t i = 0; i < e.count; ++i) {
      // Rows are visited in table order, so if a library type were listed under two transport
      // types, the earlier row would win.
      if (e.cosTypes[i] == type) {
        *devTypeOut = static_cast<_DEV_DEVTYPE>(e.devType);
        return true;
      }
    }
  }
  // Reached only when no list names the type. For example, library type 76 returns transport type
  // 65, yet cosTypesOf(65) lists just 75, so this direction and the reverse one disagree for 76,
  // 78 and 137.
  for (const auto& r : kReverseOnly) {
    if (r[0] == type) {
      *devTypeOut = static_cast<_DEV_DEVTYPE>(r[1]);
      return true;
    }
  }
  // On a miss *devTypeOut is left exactly as the caller passed it, so the caller must rely on the
  // false result rather than on the output value.
  return false;
}

// Returns the whole row: the caller reads count and then that many entries of cosTypes, in list
// order. The longest list, transport type 20, has 14 entries, which equals
// COSFactory::kMaxCOSTypesPerDevType. Some transport types have no row at all, such as 25, 51 or
// 102, and give null.
const COSTypeMapEntry* COSTypeTable::cosTypesOf(_DEV_DEVTYPE devType) {
  for (const COSTypeMapEntry& e : kTypeMap) {
    if (e.devType == static_cast<uint32_t>(devType)) return &e;
  }
  // Null also covers types below the first row (5) and above the last (115). The scan does not
  // depend on the rows' ascending order.
  return nullptr;
}
