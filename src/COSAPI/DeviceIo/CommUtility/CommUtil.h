/* The common utilities in one include. */
#ifndef COMMUTIL_H
#define COMMUTIL_H

#include "CommUtil_Bytes.h"
#include "CommUtil_Cipher.h"
#include "CommUtil_Digest.h"
#include "CommUtil_Keccak.h"
#include "CommUtil_Log.h"
#include "CommUtil_Mutex.h"
#include "CommUtil_RetCode.h"
#include "CommUtil_Rsa.h"
#include "CommUtil_Thread.h"
#include "CommUtil_Time.h"
#include "alg_ec.h"
#include "alg_sm2.h"

#endif
