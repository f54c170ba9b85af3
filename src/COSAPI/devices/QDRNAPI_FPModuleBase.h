/*
 * QDRNAPI_FPModuleBase: the FIDO-authenticator data that some fingerprint
 * modules keep, one implementation for every link that carries module
 * commands (FPModuleLink: a fresh link parameter record per exchange, the
 * transport's session key record in force, no control record, the caller's
 * context). Each operation is one module command (CmdSet_SModule) whose
 * return byte maps through RecvParser_SModule.
 *
 *   setSelfData(data, 32)          50 data
 *   setTemplate(slot, data, n)     51 slot data
 *   getTemplate(slot, out, len)    52 slot -> the template
 *   setHash(slot, hash, 32)        53 slot hash
 *   getHash(slot, out, len)        54 slot -> the hash
 *   setFingerName(slot, name)      55 slot name, zero-filled to 96 bytes
 *   getFingerName(slot, out, len)  56 slot -> the name and its zero
 *   sendFidoCommand(in, n, out, len) 5F in -> the module's answer
 *   setMultiFingerFlag(on)         A6 [55] (on) / A6 [FF] (off)
 *   getMultiFingerFlag(out)        A5 -> out 1 when the first byte is 55
 *
 * A slot is an index record (kind COSAPI_FP_INDEX); its command carries the
 * low byte of the index. Replies handed to the caller follow the size-query
 * rules: a null buffer receives the needed length; a smaller length gives
 * BUFFER_TOO_SMALL and stays as it was; otherwise the data is copied and the
 * length set to it.
 *
 * Names: at most kMaxNameLength characters (DATA_LEN_ERROR beyond). A name
 * reply is read only within its length, up to its first zero byte; a reply
 * without a zero byte gives all its bytes. The result always ends with one
 * zero byte, which the length counts.
 *
 * Checks: transport (BASEAPI_INVALID), opened token (RECVPARSER_INVALID),
 * missing or wrong arguments (ARGUMENTBAD), then lengths (DATA_LEN_ERROR);
 * nothing is sent when one fails. An empty flag reply gives
 * RECEIVE_DATA_INVALID. The object keeps no state: a failed set leaves
 * nothing to undo on the host.
 */
#ifndef COSAPI_DEVICES_QDRNAPI_FPMODULEBASE_H
#define COSAPI_DEVICES_QDRNAPI_FPMODULEBASE_H

#include <cstdint>
#include <memory>

#include "QDRNAPI.h"

class BaseAPIEx;
class CmdSet_SModule;
class FPModuleLink;
class RecvParser_SModule;

class QDRNAPI_FPModuleBase : public QDRNAPI {
 public:
  static constexpr uint64_t kSelfDataLength = 32;
  static constexpr uint64_t kHashLength = 32;
  static constexpr uint64_t kNameField = 96;
  static constexpr uint64_t kMaxNameLength = kNameField - 1;

  ~QDRNAPI_FPModuleBase() override;

  uint32_t setSelfData(void* handle, const void* context, const uint8_t* data, uint64_t length) override;
  uint32_t setTemplate(void* handle, const void* context, const _COSAPI_FPRecord* record, const uint8_t* data,
                       uint64_t length) override;
  uint32_t getTemplate(void* handle, const void* context, const _COSAPI_FPRecord* record, uint8_t* buffer,
                       uint64_t* length) override;
  uint32_t setHash(void* handle, const void* context, const _COSAPI_FPRecord* record, const uint8_t* data,
                   uint64_t length) override;
  uint32_t getHash(void* handle, const void* context, const _COSAPI_FPRecord* record, uint8_t* buffer,
                   uint64_t* length) override;
  uint32_t setFingerName(void* handle, const void* context, const _COSAPI_FPRecord* record,
                         const char* name) override;
  uint32_t getFingerName(void* handle, const void* context, const _COSAPI_FPRecord* record, char* name,
                         uint64_t* length) override;
  uint32_t sendFidoCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                           uint8_t* reply, uint64_t* replyLength) override;
  uint32_t setMultiFingerFlag(void* handle, const void* context, uint8_t flag) override;
  uint32_t getMultiFingerFlag(void* handle, const void* context, uint8_t* flag) override;

  /* The link class's transport (not owned). */
  BaseAPIEx* transport() const { return m_transport; }

 protected:
  /* `link` wraps `transport` (kept, never owned); a null transport makes
   * every operation answer BASEAPI_INVALID. */
  QDRNAPI_FPModuleBase(BaseAPIEx* transport, std::unique_ptr<FPModuleLink> link);

 private:
  uint32_t checkObject() const;
  /* One command; the transport's error or the mapped return byte. */
  uint32_t exchange(void* handle, const void* context, uint8_t command, const uint8_t* data, uint64_t length,
                    CmdSet_SModule& reply, bool readsData);
  /* A command carrying the slot byte and `data`. */
  uint32_t setForSlot(void* handle, const void* context, uint8_t command, const _COSAPI_FPRecord* record,
                      const uint8_t* data, uint64_t length);
  /* Checks, then a command carrying the slot byte, its reply under the
   * size-query rules. */
  uint32_t getForSlot(void* handle, const void* context, uint8_t command, const _COSAPI_FPRecord* record,
                      uint8_t* buffer, uint64_t* length);

  BaseAPIEx* m_transport;
  std::unique_ptr<FPModuleLink> m_link;
  std::unique_ptr<RecvParser_SModule> m_token;
};

#endif
