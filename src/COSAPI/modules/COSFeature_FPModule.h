/*
 * COSFeature_FPModule: the optional functions of a fingerprint module's
 * firmware, decided from its version bytes and a 16-byte block of its serial
 * number.
 *
 * The device-management object of a module creates the record, fills it in
 * its initdevice and hands it to the device's transport, where the
 * device-management, fingerprint and test objects of the same device read the
 * flags. Flags are only ever set, never cleared: a record filled twice keeps
 * the union of both results and the customer code of the last customer step.
 *
 * Version bytes: byte 0's low four bits are the firmware family; bytes 2-3
 * read big-endian are the firmware revision ("v"). The version handed in is
 * the one the library reports, whose first byte is already one higher than
 * the module sent it.
 */
#ifndef COSAPI_MODULES_COSFEATURE_FPMODULE_H
#define COSAPI_MODULES_COSFEATURE_FPMODULE_H

#include <cstdint>

#include "COSCommon.h"

class COSFeature_FPModule {
 public:
  /* Customer code of a module whose edition is not recognised. */
  static constexpr uint32_t kCustomerUnknown = 0xFFFF;

  COSFeature_FPModule() = default;
  virtual ~COSFeature_FPModule() = default;

  /* Fills the flags from the 4 version bytes and the 16-byte serial block.
   * A null or empty version gives ARGUMENTBAD; a family that needs more
   * bytes than it was given (4 version bytes; 16 info bytes for family 1)
   * gives ARGUMENTBAD. An unknown family sets nothing and returns 0. */
  virtual uint32_t setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version, uint64_t versionLength,
                               const uint8_t* info, uint64_t infoLength);

  /* 0 for the serial module device types (18, 20, 32, 34, 52),
   * IN_DATA_INVALID for any other. */
  static uint32_t isSerialCOSType(_COSAPI_COSTYPE cosType);

  bool m_secure_channel = false;   // takes a session key wrapped with SM2 (B5)
  bool m_verify_list = false;      // verifies against a list of finger indexes
  bool m_check_device = false;     // answers the self-check command
  bool m_state_push = false;       // pushes enrolment / verification state itself (serial)
  bool m_read_product_id = false;  // product identifier readable with A7
  uint32_t m_customer = kCustomerUnknown;

 private:
  uint32_t setPloverFeatures(const uint8_t* version, uint64_t versionLength, const uint8_t* info, uint64_t infoLength);
  uint32_t setPloverCustomers(_COSAPI_COSTYPE cosType, const uint8_t* version, uint64_t versionLength,
                              const uint8_t* info, uint64_t infoLength);
  uint32_t setQ4Features(const uint8_t* version, uint64_t versionLength, const uint8_t* info, uint64_t infoLength);
  uint32_t setQ4Customers(_COSAPI_COSTYPE cosType, const uint8_t* version, uint64_t versionLength, const uint8_t* info,
                          uint64_t infoLength);
  uint32_t setZPWFeatures(const uint8_t* version, uint64_t versionLength, const uint8_t* info, uint64_t infoLength);

  void setChannelListCheck();
};

#endif
