/*
 * Mass storage over SCSI generic: SCSI disks that stay under the kernel's
 * storage driver, found in sysfs by their vendor identification and driven
 * with vendor SCSI commands through the SG_IO request on their device node.
 *
 * A device's path is its node under /dev (a disk normally resolves to its
 * block node, such as /dev/sdb). Each connection owns the named lock
 * "MassStorage_Lock_" followed by the path; every exchange on any connection
 * to that path takes it.
 *
 * Command given to an exchange: byte 0 is N, the length of the SCSI command
 * block (1 to 16); bytes 1..N the block; for a write, the bytes after the
 * block are the data sent to the device.
 *
 * Every function returns a transport code (DEVIO_*).
 */
#ifndef MASSSTORAGE_H
#define MASSSTORAGE_H

#include <stdint.h>

#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where the SCSI devices are listed, and where their nodes live. */
#define MASSSTORAGE_SCSI_DEVICES_DIR "/sys/bus/scsi/devices"
#define MASSSTORAGE_DEV_DIR "/dev"
/* Prefix of the per-path named lock. */
#define MASSSTORAGE_LOCK_PREFIX "MassStorage_Lock_"
/* Longest SCSI command block, and the sense buffer of each request. */
#define MASSSTORAGE_MAX_CDB_LENGTH 16u
#define MASSSTORAGE_SENSE_LENGTH 32u
/* Longest read an exchange accepts (the receive buffer of every link). */
#define MASSSTORAGE_MAX_TRANSFER 102400u
/* Time-out of one request when the context gives none. */
#define MASSSTORAGE_DEFAULT_TIMEOUT_MS 60000u

/* Direction of one request. */
#define MASSSTORAGE_DIRECTION_TO_DEVICE 1
#define MASSSTORAGE_DIRECTION_FROM_DEVICE 2

/*
 * A device filter: (scan directory, name field, field size). On input the
 * field holds the SCSI device's name in the directory ("h:c:t:l"); on
 * success (0) it holds the path of the device's node. Any failure drops the
 * device.
 */
typedef uint32_t (*MASSSTORAGE_FILTER_FUNC)(const char* directory, char* name, uint32_t size);

/* Enumerators of the device types of this transport (list conventions of
 * DEV_ENUM_FUNC). Common: vendors "Syno", "KRVN", "Generic"; Plover:
 * "Initio", "Plover"; TFCard: "KRVN". */
uint32_t MassStorage_EnumDevice_Common(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_Plover(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_TFCard(void* reserved, char* list, uint32_t* length, uint32_t* count);

/* Opens the node read-only and creates the path's lock. ARGUMENTBAD (null or
 * empty path, null handle out), CONNECT_FAIL (the node cannot be opened),
 * HOST_MEMORY, or the converted code of the lock. The context is not read. */
uint32_t MassStorage_Connect_Ex(const char* path, const _deviceContext* context, void** handle);

/* Closes the node and frees the connection; ARGUMENTBAD for a null handle. */
uint32_t MassStorage_DisConnect_Ex(void* handle, const _deviceContext* context);

/*
 * One SG_IO request under the path's lock. A context is required
 * (CALL_NOT_SUPPORTED without one); its timeout applies when valid, else
 * 60000 ms.
 *   mode 1: writes the block with the data after it;
 *   mode 2: reads *replyLength bytes into reply; the command holds exactly the
 *           block; *replyLength is left as it was;
 *   any other mode: CALL_NOT_SUPPORTED.
 * ARGUMENTBAD: null handle or a required pointer, a block length of 0 or
 * above 16, a command shorter than its block, a read command with bytes after
 * its block, a read length above 102400. A failed request, a check condition
 * or any nonzero SCSI status: COMMUNICATE_FAIL.
 */
uint32_t MassStorage_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                                uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);

/* Does nothing and returns 0. */
uint32_t MassStorage_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

/* ---- Inner functions ---------------------------------------------------- */

/* ARGUMENTBAD for null length or count, else the scan of
 * MASSSTORAGE_SCSI_DEVICES_DIR with the filter. */
uint32_t MassStorage_Inner_EnumDevice_Ex(MASSSTORAGE_FILTER_FUNC filter, void* reserved, char* list, uint32_t* length,
                                         uint32_t* count);

/*
 * Lists the node paths of the accepted SCSI devices of `directory`, in
 * ascending numeric host:channel:target:LUN order (names that do not read as
 * four numbers first). Only names with a ':' that contain none of "mt", "ot",
 * "gen" and begin with neither "host" nor "target" are looked at. Each path
 * and its NUL go to the list while they end before its last byte; one final
 * NUL follows. *length: the capacity in, the bytes used (or needed) out;
 * *count the devices. A null list asks for length and count;
 * a list too small gives BUFFER_TOO_SMALL with both. ARGUMENTBAD (null or
 * empty directory, null length or count), ENUM_FAIL (directory unreadable).
 * Scans run one at a time in the process; the working directory is never
 * changed.
 */
uint32_t MassStorage_Inner_ScanDevice(MASSSTORAGE_FILTER_FUNC filter, const char* directory, void* reserved,
                                      char* list, uint32_t* length, uint32_t* count);

/*
 * Accepts a SCSI device whose peripheral type is 0 or 5 and whose vendor
 * identification, less trailing blanks, equals one of `vendors` exactly (and,
 * when models are given, whose model, less trailing blanks, equals one of
 * them), and resolves it to its node path in `name` (see
 * MASSSTORAGE_FILTER_FUNC). Block class entries are preferred to the generic
 * one; of several nodes with the device's numbers the newest is taken.
 * ARGUMENTBAD (null arguments, no vendors), ENUM_FAIL (not accepted or not
 * resolved), HOST_MEMORY.
 */
uint32_t MassStorage_Inner_IsValidDevice(const char* directory, const char* const* models, uint32_t modelCount,
                                         const char* const* vendors, uint32_t vendorCount, char* name, uint32_t size);

uint32_t MassStorage_Inner_IsValidDevice_Common(const char* directory, char* name, uint32_t size);
uint32_t MassStorage_Inner_IsValidDevice_Plover(const char* directory, char* name, uint32_t size);
uint32_t MassStorage_Inner_IsValidDevice_TFCard(const char* directory, char* name, uint32_t size);

/* First line of directory/file, at most size - 1 characters, without its
 * newline. ARGUMENTBAD for null arguments or size 0; ENUM_FAIL when the file
 * cannot be read. */
uint32_t MassStorage_Inner_GetFileValue(const char* directory, const char* file, char* text, uint32_t size);

/*
 * The node under `devDirectory` of the sysfs node directory `nodeDirectory`
 * (its "dev" file gives major:minor) and kind (0 block, 1 character): of the
 * matching nodes, the first listed unless a later one is newer. ENUM_FAIL
 * (nothing matches, a directory or file unreadable, the path does not fit
 * `size`), HOST_MEMORY.
 */
uint32_t MassStorage_Inner_get_dev_node(const char* devDirectory, const char* nodeDirectory, int kind, char* name,
                                        uint32_t size);

/* One SG_IO request on the connection's node (see MassStorage_SendCmd_Ex for
 * its results). direction is MASSSTORAGE_DIRECTION_*. */
uint32_t MassStorage_Inner_SendCommand(void* handle, int direction, const uint8_t* block, uint32_t blockLength,
                                       uint8_t* data, uint32_t dataLength, uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
