/*
 * DevAPI_SerialMOCFPModule: device management of a match-on-card fingerprint
 * module on a serial port, over the serial module link.
 *
 * Each command goes either through the link's module-command exchange (with
 * its repeats after time-outs, cipher failures and CRC complaints) or its
 * generic exchange (one attempt); some carry a receive time of their own, set
 * in a copy of the caller's context (zeros when none) that replaces any time
 * the caller gave:
 *
 *   A1 B7      device information       300 ms  channel key  module
 *   A7 A9      device information       300 ms  channel key  generic
 *   B2         format                  1000 ms  channel key  module
 *   B4         sign                     800 ms  channel key  module
 *   B5 B0      session key              800 ms  plain        module
 *   B1         channel IV (initdevice)  300 ms  plain        module
 *   A5         link calibration         300 ms  channel key  module, outcome ignored
 *   A0         serial speed            caller's channel key  module
 *   A2         serial number           caller's plain        module
 *   FE         erase user firmware     caller's channel key  module
 *   FD         to the boot loader      caller's channel key  written only
 *
 * initdevice calibrates the link (A5) before it reads the device information,
 * fills the feature record, hands it to the transport and stores the B1 reply
 * as the channel IV.
 *
 * setCommCryptKey installs the key as the channel key (SM4-CBC) whether or not
 * the module's feature record allows the SM2-wrapped key command: when it does,
 * B5 goes out first, the key SM2-wrapped to the module public key, and must
 * succeed; when it does not (or there is no feature record), nothing is sent
 * and the key still takes effect on this side. A null key or length 0 returns
 * the channel to plaintext.
 *
 * switchSerialParameter changes only the module's rate (9600, 19200, 38400,
 * 57600, 115200 bit/s as codes 0 to 4); the host port keeps its settings until
 * the device is connected again with a context that carries the new rate.
 *
 * Ownership: as DevAPI_SerialFPModuleBase.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALMOCFPMODULE_H
#define COSAPI_MODULES_DEVAPI_SERIALMOCFPMODULE_H

#include <cstdint>

#include "DevAPI_SerialFPModuleBase.h"

class DevAPI_SerialMOCFPModule : public DevAPI_SerialFPModuleBase {
 public:
  static constexpr uint64_t kCalibrationLength = 200;

  /* What the serial modules of the family do differently. Receive times of 0
   * keep the caller's context. */
  struct Profile {
    uint64_t infoTimeoutMs;       // A1, B7, A7, A9
    bool fixedNumbers;            // no B7: device values 1000 / 0, counts below
    uint32_t enrollCount;         // with fixedNumbers
    uint32_t enrollCount2;        // with fixedNumbers
    uint64_t keyTimeoutMs;        // B4, B5, B0
    uint64_t ivTimeoutMs;         // B1
    uint64_t calibrateTimeoutMs;  // A5
    bool calibrationCounts;       // a failed A5 exchange ends initdevice
  };
  static const Profile kMatchOnCard;

  DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType);

  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data,
                        uint64_t length) override;
  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) override;
  uint32_t switchSerialParameter(void* handle, const void* context, uint32_t baudRate, uint8_t flowControl,
                                 uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;

  /* A5 with the 55 AA pattern; 0 once the command was composed. */
  uint32_t calibrate_communication(void* handle, const void* context);
  /* FD with the loader guard, written without reading a reply. */
  uint32_t fpModuleToLoader(void* handle, const void* context);
  /* FE with the erase guard. */
  uint32_t clearUserCOS(void* handle, const void* context);

 protected:
  DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType, const Profile& profile);

 private:
  Profile m_profile;
};

#endif
