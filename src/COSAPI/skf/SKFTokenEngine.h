/*
 * SKFTokenEngine: every operation of the smart-token interface, once, for
 * every link a token is reached over. Each operation becomes one or more
 * ISO 7816-4 command APDUs (CLA 80, or 84 under secure messaging) whose status
 * word is mapped to a library code with RecvParser_SKF.
 *
 * A class for one link derives from this engine and supplies the hooks only:
 * the transport-present test, the request/reply set class, one APDU exchange
 * and one raw exchange. Per-call records (command set, reply set, frame
 * parameters) live for one exchange and are torn down on every path.
 *
 * Common shape of a device operation: transport present (else
 * BASEAPI_INVALID), opened token present (else RECVPARSER_INVALID), argument
 * checks (ARGUMENTBAD unless an operation says otherwise; nothing is sent),
 * command data, compose, reply buffer, send, status word, reply shape
 * (RECEIVE_DATA_INVALID), copy to the caller.
 *
 * Variable-length replies (u8* out, u64* outLen): a null outLen is refused
 * before sending; a null out answers the length in *outLen; an *outLen below
 * the reply's length answers BUFFER_TOO_SMALL and leaves *outLen unchanged.
 * A size query sends its command all the same: an operation that changes the
 * token does so even when the caller asked only for a length.
 *
 * Allocation never throws: a per-call buffer that cannot be had answers
 * HOST_MEMORY. Buffers that held PIN, key or challenge material are cleared
 * with OPENSSL_cleanse on every path, and no command or reply byte is logged.
 *
 * The object keeps no state between calls and takes no lock: operations of
 * several exchanges (challenge and command, pieces of a file) are not atomic
 * on the token.
 */
#ifndef COSAPI_SKF_SKFTOKENENGINE_H
#define COSAPI_SKF_SKFTOKENENGINE_H

#include <cstdint>
#include <memory>

#include "COSAPI_Records.h"
#include "CmdSet_Apdu.h"
#include "SKFAPI.h"

class CmdSet_BinStream;
class RecvParser_SKF;
class SKFCommandData;

class SKFTokenEngine : public SKFAPI {
 public:
  ~SKFTokenEngine() override;

  /* Checks (no exchange). Operations call them through the table of virtual
   * operations, so a subclass that replaces one changes every operation using it. */
  uint32_t checkSignType(uint8_t) override;
  uint32_t checkPinType(uint8_t) override;
  uint32_t checkPaddingType(uint8_t) override;
  uint32_t checkHashAlg(uint32_t) override;
  uint32_t getAlgBlockLen(uint32_t, uint64_t*) override;
  uint32_t getAlgKeyLen(uint32_t, uint64_t*) override;

  /* Secure-messaging building blocks. encryptCmd makes no exchange: it enciphers
   * the padded block (u16 length low byte first, data, 80, zeros to the block)
   * or, with noPad, the data itself. doCmdMAC fetches a challenge (one
   * exchange) and answers the 4-byte MAC of a serialised extended command. */
  uint32_t encryptCmd(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, bool) override;
  uint32_t doCmdMAC(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;

  /* Device: label, information, authentication, random numbers and PINs.
   * devAuth carries authentication data the caller computed.
   * changeDevAuthKey_Plain is a plaintext key transfer: the new device key
   * travels in the clear (changeDevAuthKey is the protected form).
   * changeDevAuthKey, changePin and unlockPin change the token under secure
   * messaging: a challenge and a protected command, two exchanges that are
   * not atomic on the token. */
  uint32_t setLabel(void* handle, const void* context, const uint8_t*, uint64_t) override;
  uint32_t getDevInfo(void* handle, const void* context, _COSAPI_SKF_DevInfo*) override;
  uint32_t devAuth(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t) override;
  uint32_t changeDevAuthKey(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t changeDevAuthKey_Plain(void* handle, const void* context, const uint8_t*, uint64_t) override;
  uint32_t genRandom(void* handle, const void* context, uint8_t*, uint64_t) override;
  uint32_t verifyPin(void* handle, const void* context, uint8_t, uint16_t, const uint8_t*, uint64_t) override;
  uint32_t changePin(void* handle, const void* context, uint8_t, uint16_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t unlockPin(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t getPinInfo(void* handle, const void* context, uint8_t, uint16_t, _COSAPI_SKF_PinInfo*) override;
  uint32_t clearSecureState(void* handle, const void* context, uint16_t) override;

  /* Applications, files, containers and certificates. */
  uint32_t createApplication(void* handle, const void* context, const Struct_cosAPPLICATIONINFO*) override;
  uint32_t enumApplication(void* handle, const void* context, uint8_t*, uint64_t*) override;
  uint32_t deleteApplication(void* handle, const void* context, const uint8_t*, uint64_t) override;
  uint32_t openApplication(void* handle, const void* context, const uint8_t*, uint64_t, _COSAPI_SKF_AppOpenInfo*) override;
  uint32_t closeApplication(void* handle, const void* context, uint16_t) override;
  uint32_t createFile(void* handle, const void* context, uint16_t, const _COSAPI_SKF_FileAttr*) override;
  uint32_t deleteFile(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t) override;
  uint32_t enumFiles(void* handle, const void* context, uint16_t, uint8_t*, uint64_t*) override;
  uint32_t getFileInfo(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, _COSAPI_SKF_FileInfo*) override;
  uint32_t readFile(void* handle, const void* context, uint16_t, uint64_t, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t writeFile(void* handle, const void* context, uint16_t, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t createContainer(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, uint16_t*) override;
  uint32_t openContainer(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, uint16_t*) override;
  uint32_t closeContainer(void* handle, const void* context, uint16_t, uint16_t) override;
  uint32_t enumContainer(void* handle, const void* context, uint16_t, uint8_t*, uint64_t*) override;
  uint32_t deleteContainer(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t) override;
  uint32_t getContainerInfo(void* handle, const void* context, uint16_t, const uint8_t*, uint64_t, _COSAPI_SKF_ContainerInfo*) override;
  uint32_t importCertificate(void* handle, const void* context, uint16_t, uint16_t, uint8_t, const uint8_t*, uint64_t) override;
  uint32_t exportCertificate(void* handle, const void* context, uint16_t, uint16_t, uint8_t, uint8_t*, uint64_t*) override;

  /* ECC key pairs, signatures, session-key export and key agreement. */
  uint32_t genECCKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint8_t*, uint64_t*) override;
  uint32_t importECCKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t eccSignData(void* handle, const void* context, uint16_t, uint16_t, uint8_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) override;
  uint32_t eccVerify(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t eccExportSessionKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t*, uint8_t*, uint64_t*, uint16_t*) override;
  uint32_t eccExportSessionKeyEx(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) override;
  uint32_t extECCEncrypt(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) override;
  uint32_t extECCDecrypt(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t extECCSign(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t generateAgreementDataWithECC(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*, uint32_t*) override;
  uint32_t generateAgreementDataAndKeyWithECC(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*, uint16_t*) override;
  uint32_t generateKeyWithECC(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint16_t*) override;
  uint32_t exportPublicKey(void* handle, const void* context, uint16_t, uint16_t, uint8_t, uint8_t*, uint32_t*, uint8_t*, uint64_t*) override;

  /* Session keys, symmetric cipher, digest and MAC. */
  uint32_t importSessionKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint8_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) override;
  uint32_t importSymmKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) override;
  uint32_t setSymmKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) override;
  uint32_t encryptInit(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) override;
  uint32_t encrypt(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t encryptUpdate(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t encryptFinal(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t decryptInit(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) override;
  uint32_t decrypt(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t decryptUpdate(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t decryptFinal(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t digestInit(void* handle, const void* context, uint32_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t digest(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t digestUpdate(void* handle, const void* context, const uint8_t*, uint64_t) override;
  uint32_t digestFinal(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t macInit(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) override;
  uint32_t mac(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t macUpdate(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t) override;
  uint32_t macFinal(void* handle, const void* context, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t destroySessionKey(void* handle, const void* context, uint16_t, uint16_t, uint16_t) override;

  /* RSA. */
  uint32_t genExtRSAKey(void* handle, const void* context, uint16_t, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) override;
  uint32_t genRSAKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint8_t*, uint64_t*) override;
  uint32_t importRSAKeyPair(void* handle, const void* context, uint16_t, uint16_t, uint32_t, const uint8_t*, uint32_t, uint32_t, const uint8_t*, uint32_t) override;
  uint32_t RSASignData(void* handle, const void* context, uint16_t, uint16_t, uint8_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t RSAVerify(void* handle, const void* context, uint8_t, uint32_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) override;
  uint32_t RSAExportSessionKey(void* handle, const void* context, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, uint16_t*) override;
  uint32_t RSAExportSessionKeyEx(void* handle, const void* context, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t extRSAPubKeyOperation(void* handle, const void* context, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;
  uint32_t extRSAPriKeyOperation(void* handle, const void* context, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;

  /* Raw pass-through: the caller's bytes as one frame, the token's answer
   * (data, SW1 SW2) back unchanged; the status word is not interpreted. */
  uint32_t sendCommand(void* handle, const void* context, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override;

 protected:
  /* Makes the opened token; without memory the object stays incomplete and
   * answers RECVPARSER_INVALID to every device operation. */
  SKFTokenEngine();

  /* Hooks of the link. */
  virtual bool transportPresent() const = 0;
  /* A new, empty set of the link's APDU class, or null without memory. */
  virtual std::unique_ptr<CmdSet_Apdu> newApduSet() const = 0;
  /* One APDU exchange: the reply's status word and data land in `reply`. */
  virtual uint32_t exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request,
                                CmdSet_Apdu& reply) = 0;
  /* One exchange of raw bytes. */
  virtual uint32_t exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                               CmdSet_BinStream& reply) = 0;

  /* The digest rules of the link's class family. */
  struct DigestRules {
    /* digest and digestFinal also ask getAlgBlockLen (through the table of
     * virtual operations) for the hash, and fail when it does. */
    bool askBlockLen = true;
    /* digestFinal with a null input and a nonzero length sends that many
     * zero bytes as the last part; otherwise ARGUMENTBAD, nothing sent. */
    bool zeroFillFinal = false;
  };
  /* The vendor-class USB classes keep the defaults. */
  virtual DigestRules digestRules() const { return DigestRules{}; }

  /* The opened token; only its presence is tested. */
  std::unique_ptr<RecvParser_SKF> m_token;

 private:
  /* One command: header, command data (case 3 or 4 when set) and Le (case 2
   * or 4 when hasLe). */
  struct Apdu {
    uint8_t cla = 0x80;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    const SKFCommandData* data = nullptr;
    bool hasLe = false;
    uint64_t le = 0;
  };
  /* The reply set of a good exchange, kept for its data. */
  struct Reply {
    std::unique_ptr<CmdSet_Apdu> set;
    uint8_t* data() const { return set ? set->m_inData : nullptr; }
    uint64_t length() const { return set && set->m_inData ? set->m_length : 0; }
  };

  /* Sends a CLA 84 command: serialises it without its MAC, lets doCmdMAC
   * fetch the challenge and compute the MAC under `key`, then sends the body
   * with the MAC appended (Lc counting it). */
  uint32_t sendProtected(void* handle, const void* context, uint8_t ins, uint8_t p2, const SKFCommandData& body,
                         uint32_t macAlg, const uint8_t* key, uint64_t keyLen);
  /* changePin and unlockPin: the new PIN block enciphered and MACed under
   * the key of `keyPin` (the old or the administrator PIN). */
  uint32_t changePinProtected(void* handle, const void* context, uint8_t ins, uint8_t p2, uint16_t appId,
                              const uint8_t* keyPin, uint64_t keyPinLen, const uint8_t* newPin, uint64_t newPinLen);
  /* A list reply: an empty one becomes the single byte 00 (a list of no
   * names); else the variable-length convention. */
  static uint32_t deliverList(const Reply& reply, uint8_t* out, uint64_t* outLen);
  /* createContainer and openContainer: appId ‖ name, the id from the first
   * two reply bytes. */
  uint32_t containerId(void* handle, const void* context, uint8_t ins, uint16_t appId, const uint8_t* name,
                       uint64_t nameLen, uint16_t* contId);
  /* A command whose reply is a key handle (its first two bytes); a reply
   * too short for one answers RECEIVE_DATA_INVALID and leaves the handle. */
  uint32_t keyHandleCommand(void* handle, const void* context, uint8_t ins, const SKFCommandData& data, bool askTwo,
                            uint16_t* keyHandle);
  /* One command whose reply goes to the caller by the variable-length
   * convention. */
  uint32_t dataCommand(void* handle, const void* context, const Apdu& apdu, uint8_t* out, uint64_t* outLen);
  /* key reference ‖ in (in may be null); without outLen only the status
   * word is used. */
  uint32_t keyedData(void* handle, const void* context, uint8_t ins, bool hasLe, uint64_t le, uint16_t appId,
                     uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                     uint64_t* outLen);
  /* key reference ‖ algorithm ‖ IV length ‖ IV ‖ padding ‖ feedback bits. */
  uint32_t cipherInit(void* handle, const void* context, uint8_t ins, uint16_t appId, uint16_t containerId,
                      uint16_t keyHandle, uint32_t alg, const uint8_t* iv, uint64_t ivLen, uint32_t padding,
                      uint32_t feedbackBits);
  /* The data steps of encryption and decryption; a Final step takes no
   * input or some. */
  uint32_t cipherStep(void* handle, const void* context, uint8_t ins, bool final, bool hasLe, uint16_t appId,
                      uint16_t containerId, uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                      uint64_t* outLen);
  uint32_t digestData(void* handle, const void* context, uint8_t ins, uint32_t hashAlg, const uint8_t* in,
                      uint64_t inLen, uint8_t* out, uint64_t* outLen);
  /* An SM2 command, case 4 with Le 00 00, whose reply data is kept. */
  uint32_t eccQuery(void* handle, const void* context, uint8_t ins, uint8_t p1, const SKFCommandData& data,
                    Reply* reply);
  /* An SM2 command answering the ciphertext reply (with the session-key
   * handle after it when keyHandle is given). */
  uint32_t eccCipherCommand(void* handle, const void* context, uint8_t ins, const SKFCommandData& data,
                            uint32_t* cipherBits, uint8_t* cipher, uint64_t* cipherLen, uint16_t* keyHandle);
  /* An agreement command: its handle word goes to agreementHandle whole, or
   * its low half to keyHandle. */
  uint32_t eccAgreementCommand(void* handle, const void* context, uint8_t ins, const SKFCommandData& data,
                               uint32_t* tempBits, uint8_t* tempPubKey, uint64_t* tempPubKeyLen,
                               uint32_t* agreementHandle, uint16_t* keyHandle);
  /* The token's id of a hash: 1 -> 01, 2 -> 02, 4 -> 03; others ARGUMENTBAD. */
  static uint32_t hashIdOf(uint32_t hashAlg, uint8_t* id);
  /* The PIN key: SHA-1 of the PIN in 16 zero bytes; the first 16 of the 20
   * bytes written to `key` are the key. */
  static uint32_t pinKeyOf(const uint8_t* pin, uint64_t pinLen, uint8_t* key);
  /* The variable-length reply convention: `data` (n bytes) to the caller. */
  static uint32_t deliver(const uint8_t* data, uint64_t n, uint8_t* out, uint64_t* outLen);

  /* BASEAPI_INVALID, RECVPARSER_INVALID or 0. */
  uint32_t objectCheck() const;
  /* Composes, sends and maps one APDU; with `reply` the reply data is kept
   * there. */
  uint32_t transmit(void* handle, const void* context, const Apdu& apdu, Reply* reply);
  /* Sends a composed request and maps the status word; the reply data stays
   * in `answer`, whose buffer is (re)used. */
  uint32_t exchange(void* handle, const void* context, const CmdSet_Apdu& request, CmdSet_Apdu& answer);
  /* transmit for a command that answers with a status word only. */
  uint32_t transmitStatus(void* handle, const void* context, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                          const SKFCommandData* data);
};

#endif
