/*
 * CmdSet_LockModule ("CMDSET_LOCKMODULE"): one packet of the serial lock
 * module: package type, 4-byte module address, code byte and data, all copied
 * into the set. The received packet is stored back into the same fields.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_LOCKMODULE_H
#define COSAPI_TRANSPORT_CMDSET_LOCKMODULE_H

#include <vector>

#include "CmdSet.h"

class CmdSet_LockModule : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_LOCKMODULE";

  enum _PackageType : uint32_t {
    PACKAGE_COMMAND = 1,
    PACKAGE_DATA = 2,
    PACKAGE_END_OF_DATA = 3,
    PACKAGE_ACK = 4,
  };

  CmdSet_LockModule() : CmdSet(NAME) {}
  /* Wipes the held data. */
  ~CmdSet_LockModule() override;

  /* A null address gives ARGUMENTBAD and leaves the set unchanged. Stores the
   * type, copies the four address bytes, stores the code, empties the data
   * and copies `data` into it when both data and length are given. */
  uint32_t compose_package(_PackageType type, const uint8_t* address, uint8_t code, const uint8_t* data,
                           uint64_t length);

  _PackageType m_packageType = PACKAGE_COMMAND;
  uint8_t m_address[4] = {0, 0, 0, 0};
  uint8_t m_code = 0;
  std::vector<uint8_t> m_data;
};

#endif
