/*
 * FPAPI_MOHImageBase: the image and sensor commands of the match-on-host
 * modules, whatever link carries their module commands. The module only
 * captures; the host enrols and matches. These objects calibrate the sensor,
 * stop a capture, fetch sensor images and frames, and read or write the three
 * sensor parameter bytes. They hold no state between calls.
 *
 * A link class derives from it and supplies how one module command travels
 * (sendModuleCommand: the link's own parameter record and session key record
 * in force). Enrolment, verification, list and deletion keep the FPAPI
 * default NOT_SUPPORTED here.
 *
 * Commands and the context they run on:
 *   calibrateFP       40                     copy, 5000 ms
 *   abortFP           F2                     the caller's
 *   getSensorImage    kind 0, 1, 2: 43, 44, 45; kind 4: 22 [00]
 *                                            copy, 60000 ms
 *   captureFrame      22 [v]                 copy, 4000 ms
 *   setFPSensorParam  47 [p1, p2, p3, 13 x 00] (low byte of each value)
 *                                            the caller's
 *   getFPSensorParam  46; reply bytes 0-2 become the values
 *                                            the caller's
 * Copies are made from the caller's context (defaults when none); the
 * caller's own context is never changed.
 *
 * Checks, in this order, before anything is sent: transport present (else
 * BASEAPI_INVALID), reply parser present (else RECVPARSER_INVALID), then the
 * arguments (ARGUMENTBAD). A transport failure is returned unchanged; the
 * module's return byte becomes a library code through RecvParser_SModule, and
 * a nonzero code is returned without using any reply data.
 *
 * No lock, no thread: the caller serialises calls on one object.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_MOHIMAGEBASE_H
#define COSAPI_FINGERPRINT_FPAPI_MOHIMAGEBASE_H

#include <cstdint>
#include <memory>

#include "COSDeviceContext.h"
#include "FPAPI.h"
#include "RecvParser_SModule.h"

class BaseAPIEx;
class CmdSet_SModule;

class FPAPI_MOHImageBase : public FPAPI {
 public:
  static constexpr uint64_t kCalibrateTimeoutMs = 5000;
  static constexpr uint64_t kImageTimeoutMs = 60000;
  static constexpr uint64_t kFrameTimeoutMs = 4000;
  /* Bytes of the sensor-parameter command's data. */
  static constexpr uint64_t kSensorParamBytes = 16;

  ~FPAPI_MOHImageBase() override;

  /* 40. */
  uint32_t calibrateFP(void* handle, const void* context) override;
  /* F2. */
  uint32_t abortFP(void* handle, const void* context) override;
  /* Kinds 0-2 and 4 (see above); kind 3 and kinds above 4 give NOT_SUPPORTED
   * with nothing sent. A null length gives ARGUMENTBAD with nothing sent.
   * After the exchange: a null image receives nothing and *length becomes
   * the image length; a smaller *length gives BUFFER_TOO_SMALL with *length
   * unchanged; otherwise the image is copied and *length set to its length. */
  uint32_t getSensorImage(void* handle, const void* context, uint8_t kind, uint8_t* image, uint64_t* length) override;
  /* 22 [v]: one frame, handed out as getSensorImage hands out an image. */
  uint32_t captureFrame(void* handle, const void* context, uint8_t v, uint8_t* frame, uint64_t* length);
  /* 47 with the low byte of each value, then 13 zero bytes. */
  uint32_t setFPSensorParam(void* handle, const void* context, const _COSAPI_FPSensorParam* param) override;
  /* 46; a reply of fewer than 3 bytes gives RECEIVE_DATA_INVALID and leaves
   * `param` unchanged. */
  uint32_t getFPSensorParam(void* handle, const void* context, _COSAPI_FPSensorParam* param) override;

  /* The transport the object sends through (not owned). */
  BaseAPIEx* transport() const { return m_link; }

 protected:
  /* `link` is the link class's transport (kept, never owned); null makes
   * every operation answer BASEAPI_INVALID. */
  explicit FPAPI_MOHImageBase(BaseAPIEx* link);

  /* Sends `request` and reads `reply` over the link with `context` (the
   * caller's or a copy). Returns the transport's result. */
  virtual uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                                     CmdSet_SModule& reply) = 0;

  /* Transport and parser present: 0, BASEAPI_INVALID or RECVPARSER_INVALID. */
  uint32_t checkObject() const;
  /* One command on a copy of the context with `timeoutMs` (0: the caller's
   * context); a reply buffer when `readsData`. */
  uint32_t exchange(void* handle, const void* context, uint64_t timeoutMs, uint8_t command, const uint8_t* data,
                    uint64_t length, CmdSet_SModule& reply, bool readsData);

  /* The opened token: made by the constructor, freed by the destructor;
   * only its presence is tested. */
  std::unique_ptr<RecvParser_SModule> m_parser;

 private:
  uint32_t imageCommand(void* handle, const void* context, uint64_t timeoutMs, uint8_t command, const uint8_t* data,
                        uint64_t dataLength, uint8_t* out, uint64_t* length);

  BaseAPIEx* m_link;
};

#endif
