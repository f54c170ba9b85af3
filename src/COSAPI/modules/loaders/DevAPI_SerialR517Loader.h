/*
 * DevAPI_SerialR517Loader: device management of the serial R517 module's
 * boot loader. The device's transport is the serial text link
 * (BaseAPIEx_SerialWexa, shared, not owned), which carries the firmware
 * download as text lines; the object makes its own serial module link
 * (BaseAPIEx_SerialFPModule, owned) on the same device handle for module
 * frames. The two links are used one after the other, never at once.
 *
 *   getSupportedDevInfo    0x10
 *   getDeviceInfo          mask 0 or 0x10 alike: EE E0 04 over the module link;
 *                          reply bytes 0-3 become the version unchanged
 *   initdevice             the text link's lock (none): 0
 *   downloadCOS            text-line download (downloadCOSFile)
 *   updateCOS              version word 1 only; resumable frame update
 *   switchSerialParameter  115200 only: the text line U0060115200
 *   sendCommand(Ex)        caller-built module frames (form 1) and byte
 *                          streams (form 2) over the own module link, reply
 *                          unmapped, size-query rule of the module families;
 *                          other forms NOT_SUPPORTED
 *
 * Update (updateFPModuleCOS): the image is a run of module frames
 * (FPLoaderImage::moduleFrames), walked whole first: a frame past the end or
 * with an empty body gives IN_DATA_INVALID with nothing sent. Then EE E0 01
 * asks how many frames K the loader already holds; a K beyond the image's
 * frame count means the loader holds another image: IN_DATA_INVALID, nothing
 * of the image sent, no progress. Progress is reported for each of the K
 * skipped frames, then before each frame sent (command byte and data as a
 * fresh module command, plain, generic exchange, caller's context; the link's
 * code or the mapped return byte ends the run), then 100. A failed run, run
 * again, resumes after the frames the loader reports.
 *
 * Download (downloadCOSFile): text lines "U" + text + line feed up to the
 * first line that does not start with "U", which ends the download as
 * complete. The whole text is walked first (FPLoaderImage::textLines): a "U"
 * line without its line feed gives ARGUMENTBAD, a line that is not printable
 * text IN_DATA_INVALID, both before any exchange and without progress. Each
 * text goes as a CmdSet_WexaTextCmd; the link's code or the status word
 * mapped with RecvParser_SKF ends the run. Progress before each line (and at
 * the position of a closing line that is not a "U" line), then 100.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALR517LOADER_H
#define COSAPI_MODULES_DEVAPI_SERIALR517LOADER_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_SerialFPModule;
class BaseAPIEx_SerialWexa;
class DevAPI_SerialMOCFPModulePure;
class RecvParser_SModule;

class DevAPI_SerialR517Loader : public DevAPI {
 public:
  explicit DevAPI_SerialR517Loader(BaseAPIEx_SerialWexa* transport);
  ~DevAPI_SerialR517Loader() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t downloadCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                       _COSAPI_ProgressCallback progress, void* user) override;
  uint32_t updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                     _COSAPI_ProgressCallback progress, void* user, int32_t version) override;
  uint32_t switchSerialParameter(void* handle, const void* context, uint32_t baudRate, uint8_t flowControl,
                                 uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

  /* No text link: BASEAPI_INVALID. */
  uint32_t downloadCOSFile(void* handle, const void* context, const uint8_t* image, uint64_t length,
                           _COSAPI_ProgressCallback progress, void* user);
  /* No reply parser: RECVPARSER_INVALID; no module link: BASEAPI_INVALID. */
  uint32_t updateFPModuleCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                             _COSAPI_ProgressCallback progress, void* user);

  BaseAPIEx_SerialFPModule* moduleLink() const { return m_moduleLink; }

 private:
  BaseAPIEx_SerialWexa* m_transport;
  RecvParser_SModule* m_parser;
  BaseAPIEx_SerialFPModule* m_moduleLink;
  DevAPI_SerialMOCFPModulePure* m_passThrough;
};

#endif
