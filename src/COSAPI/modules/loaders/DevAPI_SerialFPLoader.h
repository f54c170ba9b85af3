/*
 * DevAPI_SerialFPLoader: device management of the boot loader of the serial
 * fingerprint modules, on the serial module link (the device's shared
 * BaseAPIEx_SerialFPModule, not owned). Its firmware update sends each record
 * of the image (FPLoaderImage::eeRecords) as the data of one module command
 * EE; the raw pass-through is the module family's (form 1 module frame, form
 * 2 byte stream, size-query rule of the module families).
 *
 *   getSupportedDevInfo  0x10
 *   getDeviceInfo        0x10: EE E0 EE; the version's first byte becomes the
 *                        reply's byte 0 plus one (mod 256), the other three
 *                        are not written; mask 0 sends nothing
 *   initdevice           the link's lock (none on this link): 0
 *   downloadCOS          0, nothing sent, no progress
 *   updateCOS            version word 1 only (else ARGUMENTBAD)
 *
 * Update: the whole image is walked first; records past its end or too long
 * for one module frame give IN_DATA_INVALID before any exchange and without
 * progress. Each record then goes through the generic exchange, plain, with
 * the caller's context and a receive time of 800 ms; the link's code or the
 * mapped return byte ends the run at that record. Progress: before each
 * record the percentage handed out before it, 100 at the end of a successful
 * run. No resumption: a new run starts at the first record.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALFPLOADER_H
#define COSAPI_MODULES_DEVAPI_SERIALFPLOADER_H

#include <cstdint>

#include "DevAPI_SerialMOCFPModulePure.h"

class RecvParser_SModule;

class DevAPI_SerialFPLoader : public DevAPI_SerialMOCFPModulePure {
 public:
  explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* transport);
  ~DevAPI_SerialFPLoader() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t downloadCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                       _COSAPI_ProgressCallback progress, void* user) override;
  uint32_t updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                     _COSAPI_ProgressCallback progress, void* user, int32_t version) override;

  /* The loader offers no text download: 0 without a transport check beyond
   * BASEAPI_INVALID. */
  uint32_t downloadCOSFile(void* handle, const void* context, const uint8_t* image, uint64_t length,
                           _COSAPI_ProgressCallback progress, void* user);
  /* The update behind updateCOS. No reply parser: RECVPARSER_INVALID; no
   * transport: BASEAPI_INVALID. */
  uint32_t updateFPModuleCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                             _COSAPI_ProgressCallback progress, void* user);

 private:
  RecvParser_SModule* m_parser;
};

#endif
