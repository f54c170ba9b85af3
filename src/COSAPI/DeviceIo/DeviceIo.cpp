/*
 * Dispatches device I/O through one process-wide table of 128 rows, each pairing a transport
 * device type with a function list. The table is built on first use from the 104 built-in rows,
 * leaving rows 104..127 free. The user-type functions search only rows 32..127, so they can
 * replace or free built-in rows in that range too. Enumeration runs every row's Enum into one
 * buffer and splits the paths into records. Connect copies the first matching row's list into a
 * new handle block, and every later call goes through that copy; no lock guards the table.
 */
#include "DeviceIo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "DeviceIo_Transports.h"
#include "UsbInterfaceScan.h"

namespace {

using ListLookup = const _DEV_FUNCLIST* (*)(_DEV_DEVTYPE);

// One built-in row: a transport code and the lookup that is asked once, when the table is built,
// for that code's list.
struct BuiltinRow {
  uint32_t code;
  ListLookup lookup;
};

constexpr ListLookup kHid = DeviceIo_Inner_HidFuncList;
constexpr ListLookup kWbf = DeviceIo_Inner_USBWBFFuncList;
constexpr ListLookup kSerial = DeviceIo_Inner_SerialCommFuncList;
constexpr ListLookup kSg = DeviceIo_Inner_MassStorageFuncList;
constexpr ListLookup kBot = DeviceIo_Inner_MassStorageLibusbFuncList;
constexpr ListLookup kCcid = DeviceIo_Inner_CCIDFuncList;
constexpr ListLookup kBt = DeviceIo_Inner_BtEWalletFuncList;

// The built-in rows in table order, which is the order in which enumeration
// reports devices: ascending codes, except that 13 comes first and 32 and 33
// follow 27.
constexpr BuiltinRow kBuiltinRows[] = {
    {13, kCcid},  {5, kHid},    {6, kHid},    {7, kHid},    {8, kHid},    {9, kHid},    {10, kHid},
    {11, kHid},   {12, kHid},   {15, kBt},    {16, kSg},    {17, kSg},    {18, kSg},    {19, kSg},
    {20, kSerial}, {21, kHid},  {22, kHid},   {23, kSg},    {24, kBot},   {25, kHid},   {26, kHid},
    {27, kSg},    {32, kSg},    {33, kSg},    {28, kBot},   {29, kHid},   {30, kWbf},   {31, kSg},
    {34, kBot},   {35, kHid},   {36, kHid},   {37, kHid},   {38, kSg},    {39, kBt},    {42, kHid},
    {43, kBot},   {44, kHid},   {45, kHid},   {46, kHid},   {47, kWbf},   {48, kWbf},   {49, kHid},
    {50, kBot},   {52, kCcid},  {53, kHid},   {54, kWbf},   {55, kWbf},   {56, kHid},   {57, kHid},
    {58, kWbf},   {59, kHid},   {60, kBt},    {61, kHid},   {62, kHid},   {63, kHid},   {64, kWbf},
    {65, kWbf},   {66, kWbf},   {67, kWbf},   {68, kWbf},   {69, kWbf},   {70, kWbf},   {71, kWbf},
    {72, kWbf},   {73, kWbf},   {74, kWbf},   {75, kWbf},   {76, kWbf},   {77, kWbf},   {78, kWbf},
    {79, kWbf},   {80, kHid},   {81, kHid},   {82, kWbf},   {83, kHid},   {84, kWbf},   {85, kWbf},
    {86, kWbf},   {87, kWbf},   {89, kWbf},   {90, kHid},   {91, kHid},   {92, kWbf},   {93, kWbf},
    {94, kWbf},   {95, kWbf},   {96, kHid},   {97, kWbf},   {98, kWbf},   {99, kWbf},   {100, kWbf},
    {101, kWbf},  {103, kHid},  {104, kWbf},  {105, kWbf},  {106, kWbf},  {107, kBot},  {108, kBot},
    {109, kWbf},  {110, kWbf},  {111, kHid},  {112, kHid},  {113, kWbf},  {115, kWbf},
};
// The 15 lines above hold 104 rows, so rows 0..103 are built in; row 32, the first user row, holds
// code 38.
constexpr uint32_t kBuiltinCount = sizeof(kBuiltinRows) / sizeof(kBuiltinRows[0]);
static_assert(kBuiltinCount <= DEVIO_TYPE_ROWS, "the built-in rows must fit the table");

// The process-wide type table: two parallel arrays of codes and list
// pointers, plus a mark on each row whose list DeviceIo_AddUserDeviceType
// allocated (built-in lists are constant and never freed).
struct TypeTable {
  _DEV_DEVTYPE g_DevTypeList[DEVIO_TYPE_ROWS];
  const _DEV_FUNCLIST* g_DevFuncLists[DEVIO_TYPE_ROWS];
  // True only for a list this table copied with new; releaseList deletes just those, so a built-in
  // list is dropped without being freed.
  bool ownsList[DEVIO_TYPE_ROWS];

  // Rows 0..103 take codes and lists in kBuiltinRows order; rows 104..127 take code 0 and no list;
  // no row owns its list yet.
  TypeTable() {
    for (uint32_t row = 0; row < DEVIO_TYPE_ROWS; ++row) {
      ownsList[row] = false;
      if (row < kBuiltinCount) {
        g_DevTypeList[row] = static_cast<_DEV_DEVTYPE>(kBuiltinRows[row].code);
        g_DevFuncLists[row] = kBuiltinRows[row].lookup(g_DevTypeList[row]);
      } else {
        g_DevTypeList[row] = DEV_DEVTYPE_FREE;
        g_DevFuncLists[row] = nullptr;
      }
    }
  }

  // Leaves the row's code untouched; callers set g_DevTypeList themselves.
  void releaseList(uint32_t row) {
    if (ownsList[row]) delete g_DevFuncLists[row];
    ownsList[row] = false;
    g_DevFuncLists[row] = nullptr;
  }

  // Row among DEVIO_USER_ROW_FIRST..DEVIO_TYPE_ROWS-1 holding code, or DEVIO_TYPE_ROWS.
  uint32_t findUserRow(_DEV_DEVTYPE code) const {
    // Searching for DEV_DEVTYPE_FREE finds the first free row; codes held only below row 32, such
    // as 13 in row 0, are never found here.
    for (uint32_t row = DEVIO_USER_ROW_FIRST; row < DEVIO_TYPE_ROWS; ++row) {
      if (g_DevTypeList[row] == code) return row;
    }
    return DEVIO_TYPE_ROWS;
  }
};

// Built on the first call, which C++11 makes thread-safe; changes made after that are unlocked.
TypeTable& typeTable() {
  static TypeTable table;
  return table;
}

// A device handle with its own copy of the row's list.
struct HandleBlock {
  // Must stay the first member: DisConnect turns the _DEV_HANDLE pointer back into the block
  // pointer to delete it.
  _DEV_HANDLE handle;
  _DEV_FUNCLIST list;
};

_DEV_HANDLE* asHandle(void* handle) { return static_cast<_DEV_HANDLE*>(handle); }

// Walks one enumerator's list into the records; see DeviceIo_EnumDevice_Ex.
uint32_t collectPaths(_DEV_DEVTYPE code, const char* buffer, uint32_t length, uint32_t pathCount,
                      _DEV_ENUM_ELEMENT* records, uint32_t capacity, uint32_t* total, bool* overflow) {
  uint32_t pos = 0;
  for (uint32_t i = 0; i < pathCount; ++i) {
    // Reaching the reported length before all counted paths are read means the list is shorter
    // than its count: length 4 with "a\0b\0" and count 3 fails at the third path.
    if (pos >= length) return DEVIO_ERR_DEVNAME_PARSE_FAIL;
    // The buffer carries a terminator past its capacity, so the scan stops there at the latest.
    size_t pathLength = std::strlen(buffer + pos);
    // Once a record does not fit, overflow stays set; later paths are still counted but neither
    // length-checked nor copied.
    if (records != nullptr) {
      if (*total >= capacity) {
        *overflow = true;
      } else if (!*overflow) {
        if (pathLength > DEVIO_PATH_MAX) return DEVIO_ERR_DEVNAME_TOO_LONG;
        _DEV_ENUM_ELEMENT& record = records[*total];
        record.devType = code;
        // Zeroing first keeps the path NUL-terminated and zero-padded; at most 511 characters fit
        // the 512-byte field.
        std::memset(record.path, 0, sizeof(record.path));
        std::memcpy(record.path, buffer + pos, pathLength);
      }
    }
    // Counted whether stored or not, so the caller learns the full number of devices.
    ++*total;
    // Steps over the text and its terminator: path "ab" at pos 0 moves pos to 3.
    pos += static_cast<uint32_t>(pathLength) + 1;
  }
  return DEVIO_OK;
}

}  // namespace

extern "C" {

uint32_t DeviceIo_EnumDevice_Ex(void* reserved, _DEV_ENUM_ELEMENT* records, uint32_t* count) {
  if (count == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  // With no array, capacity 0 makes collectPaths only count.
  const uint32_t capacity = records != nullptr ? *count : 0;

  // One spare byte past the enumerators' capacity stays NUL, bounding every path scan.
  char* buffer = static_cast<char*>(std::malloc(DEVIO_ENUM_BUFFER_SIZE + 1));
  if (buffer == nullptr) return DEVIO_ERR_HOST_MEMORY;

  TypeTable& table = typeTable();
  // The USB enumerators of the walk share one libusb context and device list.
  UsbEnumPass pass;
  bool overflow = false;
  uint32_t total = 0;
  for (uint32_t row = 0; row < DEVIO_TYPE_ROWS; ++row) {
    const _DEV_FUNCLIST* list = table.g_DevFuncLists[row];
    if (list == nullptr || list->Enum == nullptr) continue;
    // Cleared for each row so that one enumerator's paths cannot show through behind a shorter
    // list from the next.
    std::memset(buffer, 0, DEVIO_ENUM_BUFFER_SIZE + 1);
    uint32_t length = DEVIO_ENUM_BUFFER_SIZE;
    uint32_t pathCount = 0;
    // A failing enumerator, including one whose paths need more than 131072 bytes, only drops its
    // own row from the result.
    if (list->Enum(reserved, buffer, &length, &pathCount) != DEVIO_OK) continue;
    // Restores the spare terminator in case the enumerator wrote into it, so strlen in
    // collectPaths stops inside the allocation.
    buffer[DEVIO_ENUM_BUFFER_SIZE] = '\0';
    // A length beyond the buffer cannot be walked.
    if (length > DEVIO_ENUM_BUFFER_SIZE) length = DEVIO_ENUM_BUFFER_SIZE;
    uint32_t rc = collectPaths(table.g_DevTypeList[row], buffer, length, pathCount, records, capacity, &total,
                               &overflow);
    // A path error ends the whole walk without setting *count; records already written stay in the
    // array.
    if (rc != DEVIO_OK) {
      std::free(buffer);
      return rc;
    }
  }
  *count = total;
  std::free(buffer);
  // Overflow is reported only after every row is walked, so *count carries the full total for a
  // retry with a larger array.
  return overflow ? DEVIO_ERR_BUFFER_TOO_SMALL : DEVIO_OK;
}

uint32_t DeviceIo_Connect_Ex(const _DEV_ENUM_ELEMENT* record, const _deviceContext* context, void** handle) {
  // Cleared before the checks so every failure leaves *handle null.
  if (handle != nullptr) *handle = nullptr;
  if (record == nullptr || handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  if (std::memchr(record->path, '\0', sizeof(record->path)) == nullptr) return DEVIO_ERR_DEVNAME_TOO_LONG;

  TypeTable& table = typeTable();
  uint32_t row = 0;
  while (row < DEVIO_TYPE_ROWS && table.g_DevTypeList[row] != record->devType) ++row;
  // The scan starts at row 0, so a built-in row below 32 shadows a user row with the same code.
  if (row == DEVIO_TYPE_ROWS) return DEVIO_ERR_DEVTYPE_INVALID;
  const _DEV_FUNCLIST* list = table.g_DevFuncLists[row];
  if (list == nullptr || list->Connect == nullptr) return DEVIO_ERR_DEV_FUNC_INVALID;

  // nothrow gives null instead of an exception crossing the C boundary; the braces zero the block.
  HandleBlock* block = new (std::nothrow) HandleBlock{};
  if (block == nullptr) return DEVIO_ERR_HOST_MEMORY;
  // The copy is taken before Connect; later table changes do not reach this handle.
  block->list = *list;
  void* transportHandle = nullptr;
  uint32_t rc = block->list.Connect(record->path, context, &transportHandle);
  // The block is freed and *handle stays null.
  if (rc != DEVIO_OK) {
    delete block;
    return rc;
  }
  block->handle.devType = record->devType;
  block->handle.transportHandle = transportHandle;
  // The list lives inside the same block, so deleting the block at disconnect frees both.
  block->handle.funcList = &block->list;
  *handle = &block->handle;
  return DEVIO_OK;
}

uint32_t DeviceIo_DisConnect_Ex(void* handle, const _deviceContext* context) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  _DEV_HANDLE* dev = asHandle(handle);
  if (dev->funcList == nullptr || dev->funcList->DisConnect == nullptr) return DEVIO_ERR_DEV_FUNC_INVALID;
  uint32_t rc = dev->funcList->DisConnect(dev->transportHandle, context);
  // The block is kept on failure, so the caller can retry disconnect with the same handle.
  if (rc != DEVIO_OK) return rc;
  // _DEV_HANDLE is the first member of its block.
  delete reinterpret_cast<HandleBlock*>(dev);
  return DEVIO_OK;
}

uint32_t DeviceIo_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                             uint32_t commandLength, uint8_t* reply, uint32_t* replyLength) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  _DEV_HANDLE* dev = asHandle(handle);
  if (dev->funcList == nullptr || dev->funcList->SendCmd == nullptr) return DEVIO_ERR_DEV_FUNC_INVALID;
  // Goes through the handle's own list copy, not the table; arguments and result pass through
  // unchanged.
  return dev->funcList->SendCmd(dev->transportHandle, context, command, commandLength, reply, replyLength);
}

uint32_t DeviceIo_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  _DEV_HANDLE* dev = asHandle(handle);
  if (dev->funcList == nullptr || dev->funcList->Reset == nullptr) return DEVIO_ERR_DEV_FUNC_INVALID;
  return dev->funcList->Reset(dev->transportHandle, context, buffer, length);
}

uint32_t DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE code, _DEV_FUNCLIST* list) {
  // Code 0 is refused since it would match a free row.
  if (code == DEV_DEVTYPE_FREE) return DEVIO_ERR_ARGUMENTBAD;
  TypeTable& table = typeTable();
  uint32_t row = table.findUserRow(code);
  if (row == DEVIO_TYPE_ROWS) return DEVIO_ERR_DEVTYPE_INVALID;
  // A built-in row whose lookup answered null holds a code but no list.
  if (table.g_DevFuncLists[row] == nullptr) return DEVIO_ERR_DEV_FUNC_INVALID;
  // A null list turns the call into a check that the type is present.
  if (list != nullptr) *list = *table.g_DevFuncLists[row];
  return DEVIO_OK;
}

uint32_t DeviceIo_AddUserDeviceType(_DEV_DEVTYPE code, const _DEV_FUNCLIST* list) {
  if (code == DEV_DEVTYPE_FREE || list == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  TypeTable& table = typeTable();
  uint32_t row = table.findUserRow(code);
  // The row holding code is reused, a built-in one included (adding 38 replaces row 32's list);
  // otherwise the first free row, 104 on a fresh table.
  if (row == DEVIO_TYPE_ROWS) row = table.findUserRow(DEV_DEVTYPE_FREE);
  if (row == DEVIO_TYPE_ROWS) return DEVIO_ERR_DEVTYPE_INVALID;

  // The caller's list is copied, so it need not outlive this call.
  _DEV_FUNCLIST* copy = new (std::nothrow) _DEV_FUNCLIST(*list);
  table.releaseList(row);
  if (copy == nullptr) return DEVIO_ERR_HOST_MEMORY;
  table.g_DevTypeList[row] = code;
  table.g_DevFuncLists[row] = copy;
  // Set together with the list so releaseList later deletes exactly this copy.
  table.ownsList[row] = true;
  return DEVIO_OK;
}

uint32_t DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE code) {
  if (code == DEV_DEVTYPE_FREE) return DEVIO_ERR_ARGUMENTBAD;
  TypeTable& table = typeTable();
  uint32_t row = table.findUserRow(code);
  if (row == DEVIO_TYPE_ROWS) return DEVIO_ERR_DEVTYPE_INVALID;

  // The row is free afterwards, a built-in row whose list a user list
  // replaced included; only a list this table allocated is freed.
  table.releaseList(row);
  // Code 0 lets a later add reuse the row; nothing gives a freed built-in row its list back.
  table.g_DevTypeList[row] = DEV_DEVTYPE_FREE;
  return DEVIO_OK;
}

// Ranges are tested in order: 0x8000000B, too small a buffer in the SM2 utilities, falls through
// to UNKOWN, while 0x8000000D becomes CRYPTO_FAIL.
uint32_t DEVComm_CommUtilRetConvert(uint32_t code) {
  if (code == 0) return DEVIO_OK;
  if (code == 0x80000002u) return DEVIO_ERR_ARGUMENTBAD;
  if (code >= 0x80000003u && code <= 0x80000008u) return DEVIO_ERR_MUTEX_ERROR;
  if (code == 0x80000009u) return DEVIO_ERR_CALL_NOT_SUPPORTED;
  if (code >= 0x8000000Cu && code <= 0x8000000Eu) return DEVIO_ERR_CRYPTO_FAIL;
  return DEVIO_ERR_UNKOWN;
}

// Reads any row, free ones included (code 0, null list); *list is the table's own pointer, valid
// only until that row changes.
uint32_t DeviceIo_Inner_GetTypeRow(uint32_t row, _DEV_DEVTYPE* code, const _DEV_FUNCLIST** list) {
  if (row >= DEVIO_TYPE_ROWS || code == nullptr || list == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  const TypeTable& table = typeTable();
  *code = table.g_DevTypeList[row];
  *list = table.g_DevFuncLists[row];
  return DEVIO_OK;
}

// 104, which is also the first row that starts free.
uint32_t DeviceIo_Inner_BuiltinRowCount(void) { return kBuiltinCount; }

}  // extern "C"
