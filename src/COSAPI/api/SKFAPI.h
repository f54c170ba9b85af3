// SKFAPI: the smart-token cryptographic interface (devices, applications,
// containers, files, PINs, SM2 and RSA keys, certificates, symmetric sessions,
// hashes and MACs, secure messaging).
//
// Every operation is pure: a family that implements the interface implements
// all of it. The first six (checks and lookups) take no handle or context; all
// others take the transport layer's device handle and the caller's per-call
// device context (read-only _cosDeviceContext, null for the defaults) first.
// Every operation returns a library code. The meaning of each argument, the
// command encoding and the records named below belong to the smart-token
// families; this interface only fixes the operations and their types.
#ifndef COSAPI_FRONT_SKFAPI_H
#define COSAPI_FRONT_SKFAPI_H

#include <cstdint>

// Records of the smart-token families; complete where those families define them.
struct Struct_cosAPPLICATIONINFO;
// Each typedef lets the tag be used as a plain type name, the form C requires; the structs stay
// incomplete here, so every operation takes them only by pointer and never needs their size.
typedef struct Struct_cosAPPLICATIONINFO Struct_cosAPPLICATIONINFO;
struct _COSAPI_SKF_DevInfo;
typedef struct _COSAPI_SKF_DevInfo _COSAPI_SKF_DevInfo;
struct _COSAPI_SKF_PinInfo;
typedef struct _COSAPI_SKF_PinInfo _COSAPI_SKF_PinInfo;
struct _COSAPI_SKF_FileAttr;
typedef struct _COSAPI_SKF_FileAttr _COSAPI_SKF_FileAttr;
struct _COSAPI_SKF_FileInfo;
typedef struct _COSAPI_SKF_FileInfo _COSAPI_SKF_FileInfo;
struct _COSAPI_SKF_ContainerInfo;
typedef struct _COSAPI_SKF_ContainerInfo _COSAPI_SKF_ContainerInfo;
struct _COSAPI_SKF_AppOpenInfo;
typedef struct _COSAPI_SKF_AppOpenInfo _COSAPI_SKF_AppOpenInfo;
// Only genExtRSAKey and extRSAPriKeyOperation use this record, and both take it by non-const
// pointer, so either may write to it.
struct _COSAPI_SKF_RSAPRIVATEKEYBLOB;
typedef struct _COSAPI_SKF_RSAPRIVATEKEYBLOB _COSAPI_SKF_RSAPRIVATEKEYBLOB;

// SKFAPI has no data and no operation bodies, so it cannot be made on its own; a Core hands the
// caller a family subclass through SKFAPI*, and the caller deletes it through this type.
class SKFAPI {
public:
  SKFAPI() = default;
  // Copying is deleted, so the object a Core made stays the single one the caller holds and
  // deletes.
  SKFAPI(const SKFAPI&) = delete;
  SKFAPI& operator=(const SKFAPI&) = delete;

  // The four checks take only the value to judge, with no handle, so they answer without sending
  // anything to a device and can run before one is open.
  virtual uint32_t checkSignType(uint8_t) = 0;
  virtual uint32_t checkPinType(uint8_t) = 0;
  virtual uint32_t checkPaddingType(uint8_t) = 0;
  virtual uint32_t checkHashAlg(uint32_t) = 0;
  virtual uint32_t getAlgBlockLen(uint32_t, uint64_t*) = 0;
  virtual uint32_t getAlgKeyLen(uint32_t, uint64_t*) = 0;
  // Where an output buffer is followed by a uint64_t*, the family can report the output size
  // through that pointer, leaving the return value for the library code.
  virtual uint32_t encryptCmd(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, bool) = 0;
  // Same leading algorithm code as encryptCmd, but two input pairs instead of three and no
  // trailing bool.
  virtual uint32_t doCmdMAC(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // Virtual so that deleting a family object through SKFAPI* runs the family's destructor; under
  // the common C++ ABIs the order of virtual declarations sets the table layout, so moving this or
  // any operation changes what separately built code expects.
  virtual ~SKFAPI();
  // The label is bytes with a length, not a C string, so it need not be null-terminated.
  virtual uint32_t setLabel(void* handle, const void* context, const uint8_t*, uint64_t) = 0;
  virtual uint32_t getDevInfo(void* handle, const void* context, _COSAPI_SKF_DevInfo*) = 0;
  virtual uint32_t devAuth(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t changeDevAuthKey(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t changeDevAuthKey_Plain(void* handle, const void* context, const uint8_t*, uint64_t) = 0;
  // The count is by value: the caller fixes how many bytes are asked for, and no count comes back.
  virtual uint32_t genRandom(void* handle, const void* context, uint8_t*, uint64_t) = 0;
  // verifyPin, changePin and getPinInfo lead with a uint8_t and a uint16_t; unlockPin and
  // clearSecureState take the uint16_t alone.
  virtual uint32_t verifyPin(void* handle, const void* context, uint8_t, uint16_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t changePin(void* handle, const void* context, uint8_t, uint16_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t unlockPin(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t getPinInfo(void* handle, const void* context, uint8_t, uint16_t, _COSAPI_SKF_PinInfo*) = 0;
  virtual uint32_t clearSecureState(void* handle, const void* context, uint16_t) = 0;
  virtual uint32_t createApplication(void* handle, const void* context, const Struct_cosAPPLICATIONINFO*) = 0;
  // enumApplication, enumFiles and enumContainer all write into a byte buffer whose length travels
  // by pointer, leaving the list format to the family.
  virtual uint32_t enumApplication(void* handle, const void* context, uint8_t*, uint64_t*) = 0;
  virtual uint32_t deleteApplication(void* handle, const void* context, const uint8_t*, uint64_t) = 0;
  virtual uint32_t openApplication(void* handle, const void* context, const uint8_t*, uint64_t, _COSAPI_SKF_AppOpenInfo*) = 0;
  virtual uint32_t closeApplication(void* handle, const void* context, uint16_t) = 0;
  virtual uint32_t createFile(void* handle, const void* context, uint16_t, const _COSAPI_SKF_FileAttr*) = 0;
  virtual uint32_t deleteFile(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t enumFiles(void* handle, const void* context, uint16_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t getFileInfo(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, _COSAPI_SKF_FileInfo*) = 0;
  // readFile has two uint64_t values before its byte input and returns its output length by
  // pointer; writeFile has one uint64_t and takes both byte lengths by value.
  virtual uint32_t readFile(void* handle, const void* context, uint16_t, uint64_t, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t writeFile(void* handle, const void* context, uint16_t, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  // createContainer and openContainer have identical shapes, each reporting a 16-bit value through
  // the final uint16_t*.
  virtual uint32_t createContainer(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, uint16_t*) = 0;
  virtual uint32_t openContainer(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, uint16_t*) = 0;
  virtual uint32_t closeContainer(void* handle, const void* context, uint16_t, uint16_t) = 0;
  virtual uint32_t enumContainer(void* handle, const void* context, uint16_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t deleteContainer(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t getContainerInfo(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, _COSAPI_SKF_ContainerInfo*) = 0;
  // importCertificate and exportCertificate take the same two uint16_t values and a uint8_t,
  // differing only in which way the bytes go.
  virtual uint32_t importCertificate(void* handle, const void* context, uint16_t, uint16_t, uint8_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t exportCertificate(void* handle, const void* context, uint16_t, uint16_t, uint8_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t genECCKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t importECCKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  // Besides the output bytes, a 32-bit value comes back through its own uint32_t pointer.
  virtual uint32_t eccSignData(void* handle, const void* context, uint16_t, uint16_t, uint8_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) = 0;
  // No output buffer and no uint16_t values: the verification result is carried only by the
  // library code.
  virtual uint32_t eccVerify(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  // eccExportSessionKey also writes a uint16_t through its last pointer, while
  // eccExportSessionKeyEx takes a third uint16_t as input and writes none.
  virtual uint32_t eccExportSessionKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t*, uint8_t*, uint64_t*, uint16_t*) = 0;
  virtual uint32_t eccExportSessionKeyEx(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) = 0;
  virtual uint32_t extECCEncrypt(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) = 0;
  virtual uint32_t extECCDecrypt(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t extECCSign(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // A uint32_t is written both before and after the output bytes;
  // generateAgreementDataAndKeyWithECC and generateKeyWithECC instead end with a uint16_t*.
  virtual uint32_t generateAgreementDataWithECC(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*, uint32_t*) = 0;
  virtual uint32_t generateAgreementDataAndKeyWithECC(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*, uint16_t*) = 0;
  virtual uint32_t generateKeyWithECC(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint16_t*) = 0;
  virtual uint32_t exportPublicKey(void* handle, const void* context, uint16_t, uint16_t, uint8_t, uint8_t*, uint32_t*, uint8_t*, uint64_t*) = 0;
  // importSessionKey, importSymmKey and setSymmKey all end with a uint16_t*; importSymmKey and
  // setSymmKey share one shape.
  virtual uint32_t importSessionKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint8_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) = 0;
  virtual uint32_t importSymmKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) = 0;
  virtual uint32_t setSymmKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) = 0;
  // encrypt, encryptUpdate and encryptFinal take the same three leading uint16_t values as
  // encryptInit, and each has both an input and an output buffer.
  virtual uint32_t encryptInit(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) = 0;
  virtual uint32_t encrypt(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t encryptUpdate(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t encryptFinal(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // The decrypt group repeats the encrypt group's shapes exactly.
  virtual uint32_t decryptInit(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) = 0;
  virtual uint32_t decrypt(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t decryptUpdate(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t decryptFinal(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // digest and digestFinal lead with a uint32_t, but digestUpdate takes none, so nothing in its
  // arguments names which digest it continues.
  virtual uint32_t digestInit(void* handle, const void* context, uint32_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t digest(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t digestUpdate(void* handle, const void* context, const uint8_t*, uint64_t) = 0;
  virtual uint32_t digestFinal(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // macInit matches encryptInit and mac and macFinal match encrypt, but macUpdate has no output
  // buffer.
  virtual uint32_t macInit(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) = 0;
  virtual uint32_t mac(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t macUpdate(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t) = 0;
  virtual uint32_t macFinal(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // Takes the same three uint16_t values as the init calls and nothing else.
  virtual uint32_t destroySessionKey(void* handle, const void* context, uint16_t, uint16_t, uint16_t) = 0;
  virtual uint32_t genExtRSAKey(void* handle, const void* context, uint16_t, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) = 0;
  virtual uint32_t genRSAKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint8_t*, uint64_t*) = 0;
  // The two lengths are uint32_t rather than uint64_t, unlike most byte inputs here, so callers
  // holding uint64_t lengths must convert them.
  virtual uint32_t importRSAKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint32_t, uint32_t, const uint8_t*, uint32_t) = 0;
  virtual uint32_t RSASignData(void* handle, const void* context, uint16_t, uint16_t, uint8_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // Like eccVerify, no output and no uint16_t values; the answer is the library code alone.
  virtual uint32_t RSAVerify(void* handle, const void* context, uint8_t, uint32_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) = 0;
  // As with the ECC exports, the plain form ends with a uint16_t* and the Ex form takes a third
  // uint16_t input instead.
  virtual uint32_t RSAExportSessionKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, uint16_t*) = 0;
  virtual uint32_t RSAExportSessionKeyEx(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t extRSAPubKeyOperation(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  virtual uint32_t extRSAPriKeyOperation(void* handle, const void* context, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
  // Bytes in and bytes out with no other arguments, so everything about the command lies in the
  // bytes the caller builds.
  virtual uint32_t sendCommand(void* handle, const void* context, const uint8_t*, uint64_t, uint8_t*, uint64_t*) = 0;
};

#endif  // COSAPI_FRONT_SKFAPI_H
