/*
 * Return codes of the common utilities (every CommUtil_ function).
 *
 * 0 is success; failures have the top bit set. The device library turns
 * these into its own codes with COSCommon_CommUtilRetConvert before they leave
 * a link. Codes of the range 0x80000000..0x8000001B that are not listed here
 * are reserved: no utility reports them.
 */
#ifndef COMMUTIL_RETCODE_H
#define COMMUTIL_RETCODE_H

#define COMMUTIL_OK                   0x00000000u
#define COMMUTIL_ERR_GENERAL          0x80000001u /* a formatting step failed */
#define COMMUTIL_ERR_ARGUMENT         0x80000002u /* null pointer, bad length, name too long, bad selector */
#define COMMUTIL_ERR_MUTEX_CREATE     0x80000003u
#define COMMUTIL_ERR_MUTEX_DESTROY    0x80000004u
#define COMMUTIL_ERR_MUTEX_UNLOCK     0x80000008u
#define COMMUTIL_ERR_UNSUPPORTED      0x80000009u /* curve or algorithm selector not offered */
#define COMMUTIL_ERR_MEMORY           0x8000000Au
#define COMMUTIL_ERR_BUFFER_TOO_SMALL 0x8000000Bu /* the needed length is reported back */
#define COMMUTIL_ERR_CRYPTO_INIT      0x8000000Cu /* context, key, curve or number set-up failed */
#define COMMUTIL_ERR_CRYPTO_FINAL     0x8000000Du /* final step failed; SM2 message or BLS signature does not verify */
#define COMMUTIL_ERR_CRYPTO_UPDATE    0x8000000Eu /* update or EC/RSA operation failed; signature does not verify */
#define COMMUTIL_ERR_MUTEX_LOCK       0x80000012u

#endif
