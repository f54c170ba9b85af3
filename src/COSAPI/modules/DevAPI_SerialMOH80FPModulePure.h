/*
 * DevAPI_SerialMOH80FPModulePure: transport-level device management of the
 * serial 80 match-on-host module. Unlike the serial match-on-card module it
 * has no link calibration and no serial-only commands, and every command goes
 * through the link's generic exchange (one attempt) with the caller's context:
 *
 *   A1 A7 A9   device information      channel key
 *   FE         erase user firmware     channel key, the 80 module's own guard
 *   FD         to the boot loader      plain, the reply is read and mapped
 *
 * Device information: mask 0x169818; the device values are reported as 1000
 * and 0 whatever A1 says, and there is no B7: both enrolment counts are 16.
 * The pass-through forms are those of DevAPI_SerialMOCFPModulePure.
 *
 * The protected do* methods are the operations the full classes of this
 * family (80 and G3) offer on top; they forward to them.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALMOH80FPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_SERIALMOH80FPMODULEPURE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "DevAPI_SerialFPModuleBase.h"

class DevAPI_SerialMOH80FPModulePure : public DevAPI_SerialFPModuleBase {
 public:
  /* Data of FE on the 80 module; byte i is ((0x3C + 13 i) mod 256) xor 0x96. */
  static constexpr std::array<uint8_t, 128> kEraseGuard80 = [] {
    std::array<uint8_t, 128> guard{};
    for (size_t i = 0; i < guard.size(); ++i) guard[i] = static_cast<uint8_t>(((0x3C + 13 * i) & 0xFF) ^ 0x96);
    return guard;
  }();

  explicit DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* transport);

  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  /* Version word other than 1: ARGUMENTBAD with nothing sent. */
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;

  /* FD with the loader guard, plain; the reply status is mapped, so a module
   * that does not answer fails the call with the link's code. */
  uint32_t fpModuleToLoader(void* handle, const void* context);
  /* FE with this module's erase guard under the channel key. */
  uint32_t clearUserCOS(void* handle, const void* context);

 protected:
  /* Device information of the 80 module: caller's context, generic, 16 and 16. */
  static constexpr InfoRules kInfo80{0, Exchange::Generic, true, 16, 16};

  DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType,
                                 const InfoRules& rules, const std::array<uint8_t, 128>& eraseGuard);

  /* B4, caller's context, generic. */
  uint32_t doSignWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                         uint8_t* signature, uint64_t* signatureLength);
  /* Device information (0x18), feature rules, B1 and the IV; no calibration. */
  uint32_t doInitdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength);
  /* As the USB modules: without m_secure_channel nothing is sent or installed. */
  uint32_t doSetCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength);
  /* B0 in plain; the channel is not touched. */
  uint32_t doImportCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength);

 private:
  InfoRules m_rules;
  const std::array<uint8_t, 128>& m_eraseGuard;
};

#endif
