/*
 * Plain records of the device library's entry layer and the functions that
 * initialise, allocate, copy and free them. This header is plain C so that C
 * callers of the entry layer can include it as it is.
 *
 * Ownership: a finger record of kind COSAPI_FP_DATA owns its data buffer (made
 * with the array form of new, released with the array form of delete); every
 * other field of every record is a value. Arrays made by the four New
 * functions are malloc'ed and released by the matching Delete function. A
 * record the caller places itself is cleared with the matching Init function
 * before first use and released with the matching Free function.
 *
 * Every function returning a value returns an unsigned 32-bit library code:
 * 0 on success, "ARGUMENTBAD" for a null required pointer, "HOST_MEMORY" when
 * memory cannot be had.
 */
#ifndef COSAPI_RECORDS_H
#define COSAPI_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "COSCommon.h" /* _COSAPI_COSTYPE and the library return codes */

#ifdef __cplusplus
extern "C" {
#endif

/* Progress callback of firmware downloads and updates: the caller's user
 * value and a whole percentage. */
typedef void (*_COSAPI_ProgressCallback)(void* user, uint64_t percent);

/* Kind of a finger record. */
typedef uint32_t _COSAPI_FPDataType;
#define COSAPI_FP_EMPTY 0u /* nothing */
#define COSAPI_FP_INDEX 1u /* a finger slot on the device */
#define COSAPI_FP_DATA 2u  /* finger data held on the host */

/* Form of a raw command given to DevAPI::sendCommandEx. */
typedef uint32_t _COSAPI_CMDSET_TYPE;
#define COSAPI_CMDSET_SMODULE 1u /* a module frame */
#define COSAPI_CMDSET_BINSTREAM 2u /* a raw byte stream */
#define COSAPI_CMDSET_UKEY 3u /* a pre-built APDU */

/* Finger record. kind 1: value is the finger index and length is unused.
 * kind 2: value holds the pointer to the owned data buffer and length its
 * size in bytes. */
typedef struct _COSAPI_FPRecord {
  _COSAPI_FPDataType kind;
  uint64_t value;
  uint64_t length;
} _COSAPI_FPRecord;

/* Enrolment request: where the new finger goes (kind 1: the slot index), how
 * many touches it takes, and three option flags (sent by the match-on-card
 * modules as bits 2, 1 and 0 of one byte). */
typedef struct _COSAPI_EnrollFPMessage {
  _COSAPI_FPRecord target;
  uint64_t enrollCount;
  uint8_t flag1;
  uint8_t flag2;
  uint8_t flag3;
} _COSAPI_EnrollFPMessage;

#define COSAPI_VERIFY_RANGE 1u /* an index range */
#define COSAPI_VERIFY_LIST 2u  /* a list of finger records */

/* Index range of a verification request: the first index as a kind-1 record
 * and the number of indexes. */
typedef struct _COSAPI_VerifyFPRange {
  _COSAPI_FPRecord first;
  uint64_t count;
} _COSAPI_VerifyFPRange;

/* Record list of a verification request; the array belongs to the caller. */
typedef struct _COSAPI_VerifyFPList {
  _COSAPI_FPRecord* records;
  uint64_t count;
} _COSAPI_VerifyFPList;

/* Verification request: kind COSAPI_VERIFY_RANGE uses `range`, kind
 * COSAPI_VERIFY_LIST uses `list`. */
typedef struct _COSAPI_VerifyFPMessage {
  uint32_t kind;
  union {
    _COSAPI_VerifyFPRange range;
    _COSAPI_VerifyFPList list;
  };
} _COSAPI_VerifyFPMessage;

/* Verification result: the matched finger and its score. */
typedef struct _COSAPI_VerifyFPResult {
  _COSAPI_FPRecord record;
  uint32_t score;
} _COSAPI_VerifyFPResult;

/* Optional read-only parameter of the two status operations. No device type
 * reads it; the plain entry functions pass null. */
typedef struct _COSAPI_GetFPStatusParam {
  uint64_t reserved;
} _COSAPI_GetFPStatusParam;

/* Sensor parameters; their meaning belongs to the sensor. */
typedef struct _COSAPI_FPSensorParam {
  uint32_t value1;
  uint32_t value2;
  uint32_t value3;
} _COSAPI_FPSensorParam;

#define COSAPI_DEVNAME_SIZE 512

/* Enumeration element: the library device type and the transport path of the
 * device (at most 511 characters, zero-terminated, the rest zero). */
typedef struct _COSAPI_ENUM_ELEMENT {
  _COSAPI_COSTYPE cosType;
  char devName[COSAPI_DEVNAME_SIZE];
} _COSAPI_ENUM_ELEMENT;

/* Mask bits of the device-information query; each asks for the field(s)
 * named. Bit 0x2 is answered by the entry layer itself. */
#define COSAPI_DEVINFO_DEVTYPE 0x2u
#define COSAPI_DEVINFO_SN 0x8u
#define COSAPI_DEVINFO_VERSION 0x10u
#define COSAPI_DEVINFO_VALUE1 0x800u
#define COSAPI_DEVINFO_VALUE2 0x1000u
#define COSAPI_DEVINFO_TEXT 0x8000u
#define COSAPI_DEVINFO_SERIALTEXT 0x10000u
#define COSAPI_DEVINFO_ENROLLCOUNT 0x20000u
#define COSAPI_DEVINFO_PRODUCTID 0x40000u
#define COSAPI_DEVINFO_DISKINFO 0x80000u
#define COSAPI_DEVINFO_ENROLLCOUNT2 0x100000u
#define COSAPI_DEVINFO_DEVDATA 0x200000u

/* Device information. The entry layer zeroes the whole record before asking;
 * a device type fills only the fields of the bits it was asked and supports. */
typedef struct _COSAPI_DevInfo {
  uint8_t deviceType;        /* 0x2: low 8 bits of the library device type */
  uint8_t serialNumber[32];  /* 0x8: zero-padded */
  uint8_t version[4];        /* 0x10: firmware version */
  uint32_t deviceValue1;     /* 0x800 */
  uint32_t deviceValue2;     /* 0x1000 */
  uint32_t enrollCount;      /* 0x20000 or 0x100000: good touches an enrolment needs */
  uint32_t enrollCount2;     /* 0x20000 or 0x100000: a second touch count */
  char text[128];            /* 0x8000: zero-terminated */
  char serialText[64];       /* 0x10000 */
  uint32_t productId;        /* 0x40000 */
  uint8_t diskInfo[24];      /* 0x80000 */
  uint8_t deviceData[32];    /* 0x200000 */
} _COSAPI_DevInfo;

/* Records of the smart-token interface (SKFAPI). Numbers are in host order
 * unless a field says "as received"; the meanings the comments leave open are
 * the token's. */

/* Device information: the first 234 bytes of the token's answer, field by
 * field and in the token's own byte order. */
typedef struct _COSAPI_SKF_DevInfo {
  uint16_t word0;           /* 0: as received */
  uint16_t word2;           /* 2: as received */
  char manufacturer[64];    /* 4 */
  char issuer[64];          /* 68 */
  char label[32];           /* 132 */
  char serialNumber[32];    /* 164 */
  uint16_t hardwareVersion; /* 196 */
  uint16_t firmwareVersion; /* 198 */
  uint32_t symmetricAlgs;   /* 200: symmetric-algorithm capabilities */
  uint32_t asymmetricAlgs;  /* 204 */
  uint32_t hashAlgs;        /* 208 */
  uint32_t devAuthAlg;      /* 212: device-authentication algorithm */
  uint32_t totalSpace;      /* 216 */
  uint32_t freeSpace;       /* 220 */
  uint16_t word224;         /* 224-233: as received */
  uint16_t word226;
  uint16_t word228;
  uint8_t byte230;
  uint8_t byte231;
  uint16_t word232;
} _COSAPI_SKF_DevInfo;

/* PIN state: the token's three bytes in their order (maximum retries,
 * remaining retries, a third byte of the token's). */
typedef struct _COSAPI_SKF_PinInfo {
  uint8_t maxRetries;
  uint8_t remainingRetries;
  uint8_t extra;
} _COSAPI_SKF_PinInfo;

/* Application creation record; the PINs are raw bytes, zero-padded. */
typedef struct Struct_cosAPPLICATIONINFO {
  char name[32];               /* 0 */
  uint8_t adminPin[16];        /* 32 */
  uint32_t adminPinRetryCount; /* 48 */
  uint8_t userPin[16];         /* 52 */
  uint32_t userPinRetryCount;  /* 68 */
  uint32_t createFileRights;   /* 72 */
  uint8_t flag1;               /* 76 */
  uint8_t flag2;               /* 77 */
  uint16_t value;              /* 78 */
} Struct_cosAPPLICATIONINFO;

/* What opening an application answers; the first field carries its id. */
typedef struct _COSAPI_SKF_AppOpenInfo {
  uint32_t appId;
  uint8_t flag1;
  uint8_t flag2;
  uint16_t value1;
  uint16_t value2;
} _COSAPI_SKF_AppOpenInfo;

/* Container description: 11 bytes without gaps, as the token sends them (the
 * numbers in host order). The numbers are unaligned: copy them out, never
 * take their addresses. */
typedef struct __attribute__((packed)) _COSAPI_SKF_ContainerInfo {
  uint8_t kind;    /* 0 */
  uint32_t value1; /* 1 */
  uint32_t value2; /* 5 */
  uint8_t flag1;   /* 9 */
  uint8_t flag2;   /* 10 */
} _COSAPI_SKF_ContainerInfo;

/* File creation record. */
typedef struct _COSAPI_SKF_FileAttr {
  char name[32];
  uint32_t size;
  uint32_t readRights;
  uint32_t writeRights;
} _COSAPI_SKF_FileAttr;

typedef struct _COSAPI_SKF_FileInfo {
  uint32_t size;
  uint32_t readRights;
  uint32_t writeRights;
} _COSAPI_SKF_FileInfo;

/* RSA private key: numbers in host order, key parts big-endian from the start
 * of their fields. */
typedef struct _COSAPI_SKF_RSAPRIVATEKEYBLOB {
  uint32_t AlgID;
  uint32_t BitLen;
  uint8_t Modulus[256];
  uint8_t PublicExponent[4];
  uint8_t PrivateExponent[256];
  uint8_t Prime1[128];
  uint8_t Prime2[128];
  uint8_t Prime1Exponent[128];
  uint8_t Prime2Exponent[128];
  uint8_t Coefficient[128];
} _COSAPI_SKF_RSAPRIVATEKEYBLOB;

#ifdef __cplusplus
#define COSAPI_RECORD_ASSERT(what) static_assert(what, #what)
#else
#define COSAPI_RECORD_ASSERT(what) _Static_assert(what, #what)
#endif
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_DevInfo, serialNumber) == 164);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_DevInfo, firmwareVersion) == 198);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_DevInfo, freeSpace) == 220);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_DevInfo, word232) == 232);
COSAPI_RECORD_ASSERT(offsetof(Struct_cosAPPLICATIONINFO, adminPinRetryCount) == 48);
COSAPI_RECORD_ASSERT(offsetof(Struct_cosAPPLICATIONINFO, userPinRetryCount) == 68);
COSAPI_RECORD_ASSERT(offsetof(Struct_cosAPPLICATIONINFO, flag1) == 76);
COSAPI_RECORD_ASSERT(sizeof(Struct_cosAPPLICATIONINFO) == 80);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_ContainerInfo, value1) == 1);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_ContainerInfo, value2) == 5);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_ContainerInfo, flag1) == 9);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_ContainerInfo, flag2) == 10);
COSAPI_RECORD_ASSERT(sizeof(_COSAPI_SKF_ContainerInfo) == 11);
COSAPI_RECORD_ASSERT(sizeof(_COSAPI_SKF_PinInfo) == 3);
COSAPI_RECORD_ASSERT(sizeof(_COSAPI_SKF_FileAttr) == 44);
COSAPI_RECORD_ASSERT(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Coefficient) == 1036);
COSAPI_RECORD_ASSERT(sizeof(_COSAPI_SKF_RSAPRIVATEKEYBLOB) == 1164);
#undef COSAPI_RECORD_ASSERT

/* Valid-field bits of a disk partition record. */
#define COSAPI_LUNINFO_WORD1 0x1u
#define COSAPI_LUNINFO_WORD2 0x2u
#define COSAPI_LUNINFO_VALUE1 0x4u
#define COSAPI_LUNINFO_VALUE2 0x8u
#define COSAPI_LUNINFO_SECTORSIZE 0x10u

/* One partition (logical unit) of a secure disk; the words and values are
 * the disk's own description of the unit, as its family reports them. */
typedef struct _COSAPI_LunInfo {
  uint32_t mask;        /* COSAPI_LUNINFO_* bits of the fields that are set */
  uint32_t word1;
  uint32_t word2;
  uint64_t value1;
  uint64_t value2;
  uint64_t sectorSize;  /* bytes */
} _COSAPI_LunInfo;

/* Finger record. */
uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord* record);
/* Turns the record into an index record; frees nothing and leaves the length
 * as it was, so a data record must be freed first. */
uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, uint64_t index);
/* Replaces the record's data with a copy of `length` bytes of `data`; the old
 * buffer is released once the new one exists. */
uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const uint8_t* data, uint64_t length);
/* As COSAPI_InitFPRecord_Data, with the new buffer left for the caller to fill. */
uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, uint64_t length);
uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord* record);
/* Deep copy. Frees the destination first; a source that is neither an index
 * nor a data record gives "ARGUMENTBAD" with the destination cleared except
 * for the copied kind. Copying a record onto itself changes nothing. */
uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord* destination, const _COSAPI_FPRecord* source);
/* Allocates `count` cleared records into *arrayOut (null on failure). */
uint32_t COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord** arrayOut);
/* Frees each of the `count` records, then the array; null is ignored. */
void COSAPI_DeleteFPRecord(_COSAPI_FPRecord* array, uint64_t count);

/* Enrolment request. */
uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage** arrayOut);
void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* array, uint64_t count);

/* Verification request. Freeing a list request leaves the caller's list. */
uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
uint32_t COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage** arrayOut);
void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* array, uint64_t count);

/* Verification result. */
uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result);
uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result);
uint32_t COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult** arrayOut);
void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* array, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif /* COSAPI_RECORDS_H */
