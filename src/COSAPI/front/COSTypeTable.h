// COSTypeTable: the fixed tables that tie the library device types to the
// transport device types and to the Cores that build their objects.
//
// Three tables, all data:
// - the type map: per transport device type, the library device types that
//   serve it, in the order enumeration lists them;
// - the reverse entries: library device types that have a transport type but
//   appear in no list of the type map (enumeration never offers them);
// - the Core table: per library device type, the Core class and the further
//   constructor arguments the Core is made with.
// A Core class is made through the maker of its row in the class list. A row
// whose maker is null belongs to a family that is not built: its types answer
// "NOT_SUPPORTED". Adding a family's Core is one change of that row, to
// `&COSMakeCore<TheCore>`.
#ifndef COSAPI_FRONT_COSTYPETABLE_H
#define COSAPI_FRONT_COSTYPETABLE_H

#include <cstdint>
#include <type_traits>

#include "COSAPI_Records.h"
#include "COSSensorSet.h"
#include "DeviceIo.h"

class CommonCore;

// Every Core class the factory knows, in the order of the class list.
enum class COSCoreKind : uint16_t {
  HIDEWalletCore,
  QuenbyCore,
  SKFCore,
  PloverDiskCore,
  FPModuleCore,
  FPDiskTamskCore,
  SafeDiskCore,
  SerialMOCFPModuleCore,
  HIDMultiCardCore,
  FPDiskType1Core,
  FPDiskLoaderCore,
  HIDMOCFPModuleCore,
  WBFMOHFPModuleCore,
  FPDiskTestCOSCore,
  CCIDCommonCore,
  FPDiskType2Core,
  FPDiskType3Core,
  EWalletLoaderCore,
  SerialFPLoaderCore,
  MassVeltorR834Core,
  SerialR517LoaderCore,
  CCoreTFCore,
  QuenbyUKeyCore,
  HIDKeyboardCore,
  BluetoothKeyboardCore,
  CCoreBlockDiskCore,
  HIDFPModulePureCore,
  MassVeltorR834PureCore,
  SerialFPModulePureCore,
  SerialMOHFPModuleCore,
  WBFMOCFPModuleCore,
  TaxDiskCore,
  CCIDFPLoaderCore,
  WBFMOSFPModulePureCore,
  WBFMOSFPModuleCore,
  BluetoothPrinterCore,
  HIDLegacyKeyCore,
  WBFMOH160FPModuleCore,
  SerialMOSFPModuleCore,
  WBFMOH160FPModulePureCore,
  SerialBIOSFPModuleCore,
  WBFFPLoaderCore,
  WBFMOH96FPModuleCore,
  WBFMOHFPModulePureCore,
  WBFMOH96FPModulePureCore,
  WBFMOCFPModulePureCore,
  WBFQDRNMOCFPModuleCore,
  WBFQDRNMOH160FPModuleCore,
  WBFQDRNMOH160FPModulePureCore,
  HIDQDRNMOCFPModuleCore,
  SKFMOSKeyCore,
  USBMockSPICore,
  SerialSimpleFPModuleCore,
  WBFMOHG3FPModulePureCore,
  SerialMOH80FPModuleCore,
  WBFMOHG3FPModuleCore,
  SerialMOHG3FPModulePureCore,
  SerialMOHG3FPModuleCore,
  SerialLockFPModuleCore,
  USBZoraBootLoaderCore,
  SKFUKeyCore,
  Safe2DiskCore,
  FPDiskAlcorCore,
  HIDLockFPModuleCore,
  HIDLockFPLoaderCore,
  WBFFPLoader2Core,
  Tevrak7315Core,
  SKFUartUKeyCore,
  WBFMOCDataFPModuleCore,
  SKFSerialCore,
  WBFQDRNMOCFPModulePureCore,
  WBFMOCDataFPModulePureCore,
  Count
};

// Which further constructor argument a Core is made with.
enum class COSCoreArgForm : uint8_t { None, Byte, Flag, Pause, Sensor };

struct COSCoreArgs {
  COSCoreArgForm form;
  uint8_t byteValue;
  bool flag;
  uint64_t pause;
  const COSSensorSet* sensor;
};

// Makes a Core for a library device type with its further arguments; null
// when the class has no constructor of that form.
using COSCoreMaker = CommonCore* (*)(_COSAPI_COSTYPE cosType, const COSCoreArgs& args);

struct COSCoreClass {
  COSCoreKind kind;
  const char* name;
  COSCoreMaker make;  // null: the family is not built
};

struct COSCoreEntry {
  uint32_t cosType;
  COSCoreKind kind;
  COSCoreArgs args;
};

struct COSTypeMapEntry {
  static constexpr uint32_t kMaxTypes = 14;
  uint32_t devType;
  uint32_t count;
  uint32_t cosTypes[kMaxTypes];
};

class COSTypeTable {
public:
  // The Core row of a library device type, or null when it has none.
  static const COSCoreEntry* findCore(_COSAPI_COSTYPE cosType);
  // The class-list row of a Core class.
  static const COSCoreClass& coreClass(COSCoreKind kind);
  // The transport device type of a library device type (type map first, then
  // the reverse entries); false when it has none.
  static bool devTypeOf(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devTypeOut);
  // The type-map row of a transport device type, or null when it has none.
  static const COSTypeMapEntry* cosTypesOf(_DEV_DEVTYPE devType);
};

// Converts only to exactly V: lets COSMakeCore pick a constructor whose
// argument is of the row's type, never one reached by a widening conversion.
template <class V>
struct COSExactArg {
  template <class U, class = std::enable_if_t<std::is_same_v<U, V>>>
  operator U() const;
};

// The maker of a Core class T: passes the library device type and the entry's
// further arguments to the constructor of T that takes exactly them (a sensor
// set with its pause when T takes one, without it otherwise); null when T has
// no such constructor.
template <class T>
CommonCore* COSMakeCore(_COSAPI_COSTYPE cosType, const COSCoreArgs& args) {
  switch (args.form) {
    case COSCoreArgForm::None:
      if constexpr (std::is_constructible_v<T, _COSAPI_COSTYPE>) return new T(cosType);
      break;
    case COSCoreArgForm::Byte:
      if constexpr (std::is_constructible_v<T, _COSAPI_COSTYPE, COSExactArg<uint8_t>>) {
        return new T(cosType, args.byteValue);
      }
      break;
    case COSCoreArgForm::Flag:
      if constexpr (std::is_constructible_v<T, _COSAPI_COSTYPE, COSExactArg<bool>>) return new T(cosType, args.flag);
      break;
    case COSCoreArgForm::Pause:
      if constexpr (std::is_constructible_v<T, _COSAPI_COSTYPE, COSExactArg<uint64_t>>) {
        return new T(cosType, args.pause);
      }
      break;
    case COSCoreArgForm::Sensor: {
      const COSSensorSet& s = *args.sensor;
      if constexpr (std::is_constructible_v<T, _COSAPI_COSTYPE, const char*, uint32_t, uint64_t, uint64_t, uint64_t,
                                            uint64_t, uint64_t, uint8_t, uint8_t, uint64_t>) {
        return new T(cosType, s.name, s.sensorId, s.touches, s.width, s.height, s.outWidth, s.outHeight, s.rotate,
                     s.rescale, s.pause);
      } else if constexpr (std::is_constructible_v<T, _COSAPI_COSTYPE, const char*, uint32_t, uint64_t, uint64_t,
                                                   uint64_t, uint64_t, uint64_t, uint8_t, uint8_t>) {
        return new T(cosType, s.name, s.sensorId, s.touches, s.width, s.height, s.outWidth, s.outHeight, s.rotate,
                     s.rescale);
      }
      break;
    }
  }
  return nullptr;
}

#endif  // COSAPI_FRONT_COSTYPETABLE_H
