/*
 * The built-in transports as the dispatch table sees them.
 *
 * Each transport answers, for one of its device types, the constant function
 * list of that type (its own enumerator and the transport's other four
 * operations), or null for a code it does not carry. The lists are constant
 * for the life of the process and are never freed. The dispatch table
 * (DeviceIo.cpp) decides which codes stand in which rows and in what order; a
 * transport only supplies the lists, in a file of its own, so a transport is
 * added or changed without touching the dispatch.
 *
 * A transport that this build does not carry answers every one of its types
 * with DeviceIo_Inner_UnsupportedFuncList(), whose five operations return
 * DEVIO_ERR_CALL_NOT_SUPPORTED without side effects; enumeration then skips
 * the type and a connect to it fails.
 */
#ifndef DEVICEIO_TRANSPORTS_H
#define DEVICEIO_TRANSPORTS_H

#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

const _DEV_FUNCLIST* DeviceIo_Inner_HidFuncList(_DEV_DEVTYPE code);
const _DEV_FUNCLIST* DeviceIo_Inner_USBWBFFuncList(_DEV_DEVTYPE code);
const _DEV_FUNCLIST* DeviceIo_Inner_SerialCommFuncList(_DEV_DEVTYPE code);
/* Mass storage over SCSI generic. */
const _DEV_FUNCLIST* DeviceIo_Inner_MassStorageFuncList(_DEV_DEVTYPE code);
/* Mass storage over Bulk-Only (libusb). */
const _DEV_FUNCLIST* DeviceIo_Inner_MassStorageLibusbFuncList(_DEV_DEVTYPE code);
const _DEV_FUNCLIST* DeviceIo_Inner_CCIDFuncList(_DEV_DEVTYPE code);
const _DEV_FUNCLIST* DeviceIo_Inner_BtEWalletFuncList(_DEV_DEVTYPE code);

/* One shared list whose five operations answer DEVIO_ERR_CALL_NOT_SUPPORTED. */
const _DEV_FUNCLIST* DeviceIo_Inner_UnsupportedFuncList(void);

/*
 * Reads one row of the type table as it stands now: its code (0 when free) and
 * its list (null when none). DEVIO_ERR_ARGUMENTBAD for a row >= DEVIO_TYPE_ROWS
 * or a null output pointer.
 */
uint32_t DeviceIo_Inner_GetTypeRow(uint32_t row, _DEV_DEVTYPE* code, const _DEV_FUNCLIST** list);

/* Number of built-in rows (rows 0 .. count-1 at program start). */
uint32_t DeviceIo_Inner_BuiltinRowCount(void);

#ifdef __cplusplus
}
#endif

#endif
