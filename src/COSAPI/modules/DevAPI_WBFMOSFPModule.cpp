/*
 * Extends the image-only module's initdevice with a random session key and a module signature
 * check after the family set-up. Each step runs only when the one before returned COS_OK.
 */
#include "DevAPI_WBFMOSFPModule.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "COSCommon.h"
#include "CommUtil.h"
#include "CommUtil_Log.h"
#include "FPModulePublicKey.h"

DevAPI_WBFMOSFPModule::DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOSFPModulePure(transport, cosType) {}

uint32_t DevAPI_WBFMOSFPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                           uint64_t nameLength) {
  // Transport and parser are checked first, so a missing one fails before any exchange with the
  // device.
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  uint32_t rc = doInitdevice(handle, context, devName, nameLength);
  if (rc != COS_OK) return rc;

  uint8_t key[kSessionKeyLength];
  if (RAND_bytes(key, sizeof key) != 1) {
    COMMUTIL_LOG(nullptr, 1, "no random bytes for the session key");
    return COS_ERR_CRYPTO_FAIL;
  }
  // Calls the virtual setCommCryptKey, which the Pure class forwards to the family.
  rc = setCommCryptKey(handle, context, key, sizeof key);
  // The key is wiped whether or not the install succeeded, before its code is checked.
  OPENSSL_cleanse(key, sizeof key);
  if (rc != COS_OK) return rc;

  uint8_t challenge[kChallengeLength];
  if (RAND_bytes(challenge, sizeof challenge) != 1) {
    COMMUTIL_LOG(nullptr, 1, "no random bytes for the challenge");
    return COS_ERR_CRYPTO_FAIL;
  }
  uint8_t signature[kSignatureRoom];
  // signatureLength goes in as the 64-byte room, which the family's size-query rule measures the
  // signature against.
  uint64_t signatureLength = sizeof signature;
  rc = signWithSM2(handle, context, challenge, sizeof challenge, signature, &signatureLength);
  if (rc != COS_OK) return rc;

  uint8_t publicKey[FPModulePublicKey::kLength];
  if (!FPModulePublicKey::get(publicKey)) {
    COMMUTIL_LOG(nullptr, 1, "no module public key is configured: the module signature cannot be checked");
    return COS_ERR_CRYPTO_FAIL;
  }
  // The check runs over the raw 32 challenge bytes; a nonzero utility code is logged and converted
  // to a COS code.
  uint32_t util = CommUtil_sm2_verify_signature_core(publicKey, sizeof publicKey, challenge, sizeof challenge,
                                                     signature, signatureLength);
  if (util != 0) {
    COMMUTIL_LOG(nullptr, 1, "module signature refused (utility code 0x%x)", util);
    return COSCommon_CommUtilRetConvert(util);
  }
  return COS_OK;
}
