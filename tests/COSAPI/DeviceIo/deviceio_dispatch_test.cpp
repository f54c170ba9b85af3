/*
 * Checks the DeviceIo dispatch layer, which keeps one process-wide table of DEVIO_TYPE_ROWS rows,
 * each pairing a device-type code with a _DEV_FUNCLIST of five operations. Built-in transport rows
 * fill the front of the table in a fixed order, and user types added with
 * DeviceIo_AddUserDeviceType take free rows after them. DeviceIo_EnumDevice_Ex walks the rows in
 * order, calls each row's Enum and turns the NUL-separated path lists into _DEV_ENUM_ELEMENT
 * records. Connect finds the row for a record's code and returns a _DEV_HANDLE that later SendCmd,
 * Reset and DisConnect calls go through. The table is shared by every test in the process, so each
 * test removes the user types it adds, and the fake enumerators read their behaviour from the
 * global g_plans slots.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "DeviceIo_Transports.h"
#include "ScriptedTransport.h"

namespace {

// Casts a bare number to the type enum, so tests can use codes no enumerator names, such as 240 or
// 0x5A5A5A5A.
_DEV_DEVTYPE devType(uint32_t code) { return static_cast<_DEV_DEVTYPE>(code); }

// A snapshot of one table row as DeviceIo_Inner_GetTypeRow reports it.
struct Row {
  _DEV_DEVTYPE code;
  const _DEV_FUNCLIST* list;
};

// A failed read is recorded as a non-fatal test failure and yields a zero-initialised Row with a
// null list.
Row readRow(uint32_t row) {
  Row r{};
  EXPECT_EQ(DeviceIo_Inner_GetTypeRow(row, &r.code, &r.list), DEVIO_OK);
  return r;
}

// First row (of all 128) holding code, or DEVIO_TYPE_ROWS.
uint32_t rowOf(uint32_t code) {
  // Linear scan from row 0, so a code held by two rows (an early built-in row and a user row, as
  // with code 5 below) gives the built-in one.
  for (uint32_t row = 0; row < DEVIO_TYPE_ROWS; ++row) {
    if (readRow(row).code == code) return row;
  }
  return DEVIO_TYPE_ROWS;
}

using Lookup = const _DEV_FUNCLIST* (*)(_DEV_DEVTYPE);

// Compares the five function pointers rather than the list addresses, so a row holding its own
// copy of a transport's list still counts as that transport's list; null matches only null.
bool sameOperations(const _DEV_FUNCLIST* a, const _DEV_FUNCLIST* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Enum == b->Enum && a->Connect == b->Connect && a->DisConnect == b->DisConnect &&
         a->SendCmd == b->SendCmd && a->Reset == b->Reset;
}

// The transports' device types as the transport sections list them.
const std::vector<std::pair<Lookup, std::vector<uint32_t>>>& transportCodes() {
  // Seven transports list 37, 44, 1, 10, 7, 2 and 3 codes, 104 in all, which is the built-in row
  // count asserted below.
  static const std::vector<std::pair<Lookup, std::vector<uint32_t>>> table = {
      {DeviceIo_Inner_HidFuncList, {5,  6,  7,  8,  9,  10, 11, 12, 21, 22, 25, 26, 29, 35, 36, 37, 42, 44, 45,
                                    46, 49, 53, 56, 57, 59, 61, 62, 63, 80, 81, 83, 90, 91, 96, 103, 111, 112}},
      {DeviceIo_Inner_USBWBFFuncList, {30, 47, 48, 54, 55, 58, 64, 65, 66, 67, 68, 69, 70, 71, 72,
                                       73, 74, 75, 76, 77, 78, 79, 82, 84, 85, 86, 87, 89, 92, 93,
                                       94, 95, 97, 98, 99, 100, 101, 104, 105, 106, 109, 110, 113, 115}},
      {DeviceIo_Inner_SerialCommFuncList, {20}},
      {DeviceIo_Inner_MassStorageFuncList, {16, 17, 18, 19, 23, 27, 31, 32, 33, 38}},
      {DeviceIo_Inner_MassStorageLibusbFuncList, {24, 28, 34, 43, 50, 107, 108}},
      {DeviceIo_Inner_CCIDFuncList, {13, 52}},
      {DeviceIo_Inner_BtEWalletFuncList, {15, 39, 60}},
  };
  return table;
}

// Builds the expected row order from the transport lists, then compares every row of the table
// with it.
TEST(DeviceIoTypeTable, BuiltinRowsStandInOrderWithTheirTransportsLists) {
  std::map<uint32_t, Lookup> lookupOf;
  std::vector<uint32_t> expected;
  for (const auto& [lookup, codes] : transportCodes()) {
    for (uint32_t code : codes) {
      // emplace reports false when the code is already a key, so a code appearing in two lists, or
      // twice in one, stops the test.
      ASSERT_TRUE(lookupOf.emplace(code, lookup).second) << "code " << code << " listed twice";
      expected.push_back(code);
    }
  }
  // Ascending, except 13 first and 32, 33 right after 27.
  std::sort(expected.begin(), expected.end());
  // Erases the code and reinserts it at index; the index is computed by the caller before the
  // erase, which is correct here only because the moved code sits after the anchor it is placed
  // behind.
  auto moveTo = [&expected](uint32_t code, size_t index) {
    expected.erase(std::find(expected.begin(), expected.end(), code));
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(index), code);
  };
  // Example: sorted order begins 5, 6, ..., 12, 13, 15, ...; moving 13 to index 0 gives 13, 5,
  // ..., 12, 15, which is what rows 0, 1, 8 and 9 are pinned to below.
  moveTo(13, 0);
  // With 27 at row 21, 32 goes to row 22, then 33 to row 23, which pushes 28 to row 24.
  moveTo(32, static_cast<size_t>(std::find(expected.begin(), expected.end(), 27) - expected.begin()) + 1);
  moveTo(33, static_cast<size_t>(std::find(expected.begin(), expected.end(), 32) - expected.begin()) + 1);

  // Assumes no user types are left from earlier tests, because every row past the built-in count
  // must be free.
  ASSERT_EQ(DeviceIo_Inner_BuiltinRowCount(), expected.size());
  ASSERT_EQ(expected.size(), 104u);
  for (uint32_t row = 0; row < DEVIO_TYPE_ROWS; ++row) {
    const Row r = readRow(row);
    if (row < expected.size()) {
      ASSERT_EQ(r.code, expected[row]) << "row " << row;
      ASSERT_NE(r.list, nullptr) << "row " << row;
      // Each transport lookup is asked for the row's own code, so the check also catches a row
      // that carries the right code but another transport's operations.
      EXPECT_TRUE(sameOperations(r.list, lookupOf[r.code](r.code))) << "row " << row << " has another transport's list";
    } else {
      // Rows from 104 up to DEVIO_TYPE_ROWS - 1 must hold the free code and a null list.
      EXPECT_EQ(r.code, DEV_DEVTYPE_FREE) << "row " << row;
      EXPECT_EQ(r.list, nullptr) << "row " << row;
    }
  }
  // The rows that a slip in the order would move, spelled out.
  const std::pair<uint32_t, uint32_t> pinned[] = {{0, 13}, {1, 5},  {8, 12},   {9, 15},   {21, 27},
                                                  {22, 32}, {23, 33}, {24, 28}, {31, 37}, {103, 115}};
  for (const auto& [row, code] : pinned) EXPECT_EQ(readRow(row).code, code) << "row " << row;

  _DEV_DEVTYPE code{};
  const _DEV_FUNCLIST* list = nullptr;
  // Valid row indices run from 0 to DEVIO_TYPE_ROWS - 1; the first index past the end is rejected.
  EXPECT_EQ(DeviceIo_Inner_GetTypeRow(DEVIO_TYPE_ROWS, &code, &list), DEVIO_ERR_ARGUMENTBAD);
}

// Every one of the five operations of the unsupported list answers CALL_NOT_SUPPORTED whatever it
// is passed, null handles included.
TEST(DeviceIoTypeTable, UnbuiltTransportAnswersNotSupported) {
  const _DEV_FUNCLIST* list = DeviceIo_Inner_UnsupportedFuncList();
  char buffer[8];
  uint32_t length = sizeof(buffer), count = 0;
  void* handle = nullptr;
  uint8_t byte = 0;
  EXPECT_EQ(list->Enum(nullptr, buffer, &length, &count), DEVIO_ERR_CALL_NOT_SUPPORTED);
  EXPECT_EQ(list->Connect("x", nullptr, &handle), DEVIO_ERR_CALL_NOT_SUPPORTED);
  EXPECT_EQ(list->DisConnect(nullptr, nullptr), DEVIO_ERR_CALL_NOT_SUPPORTED);
  EXPECT_EQ(list->SendCmd(nullptr, nullptr, &byte, 1, &byte, &length), DEVIO_ERR_CALL_NOT_SUPPORTED);
  EXPECT_EQ(list->Reset(nullptr, nullptr, &byte, &length), DEVIO_ERR_CALL_NOT_SUPPORTED);
}

// ---- Enumeration --------------------------------------------------------------

// A fake enumerator per slot, driven by a plan: the paths it lists, and
// overrides of the count, the length and the result it reports.
struct EnumPlan {
  // Each path is written followed by a NUL, and one more NUL closes the list.
  std::vector<std::string> paths;
  // Any value other than DEVIO_OK is returned at once, with the length, count and buffer left
  // untouched.
  uint32_t result = DEVIO_OK;
  // A value of 0 or more is reported as the count instead of the real number of paths, to feed the
  // dispatcher a list that disagrees with its count; -1 reports the real number.
  int64_t countOverride = -1;
  // Works like countOverride, but for the reported length in bytes.
  int64_t lengthOverride = -1;
  int calls = 0;
};
// Enumerators are plain function pointers, so each slot's state lives in this global array; slot N
// is read by planEnum<N>.
EnumPlan g_plans[4];

// Example: paths {"a0", "a1"} give "a0\0a1\0\0", 7 bytes and count 2; with a null list only these
// sizes are reported, and a buffer of under 7 bytes gets BUFFER_TOO_SMALL with *length unchanged.
template <int N>
uint32_t planEnum(void*, char* list, uint32_t* length, uint32_t* count) {
  EnumPlan& plan = g_plans[N];
  ++plan.calls;
  if (plan.result != DEVIO_OK) return plan.result;
  std::string text;
  for (const std::string& path : plan.paths) text.append(path).push_back('\0');
  text.push_back('\0');
  if (list != nullptr) {
    if (*length < text.size()) return DEVIO_ERR_BUFFER_TOO_SMALL;
    std::memcpy(list, text.data(), text.size());
  }
  *length = plan.lengthOverride >= 0 ? static_cast<uint32_t>(plan.lengthOverride) : static_cast<uint32_t>(text.size());
  *count = plan.countOverride >= 0 ? static_cast<uint32_t>(plan.countOverride) : static_cast<uint32_t>(plan.paths.size());
  return DEVIO_OK;
}

// Index i holds the enumerator that reads g_plans[i].
constexpr DEV_ENUM_FUNC kPlanEnums[] = {planEnum<0>, planEnum<1>, planEnum<2>, planEnum<3>};

// User types A..D (codes 240..243) whose enumerators follow g_plans.
class DeviceIoEnum : public testing::Test {
 protected:
  // Slot i of g_plans and kPlanEnums serves the user type kCodes[i].
  static constexpr uint32_t kCodes[] = {240, 241, 242, 243};

  // The baseline counts the devices the transports already registered in the process report before
  // the test adds anything, so the tests look only at records past it; the tests rely on user rows
  // being enumerated after every built-in row.
  void SetUp() override {
    for (EnumPlan& plan : g_plans) plan = EnumPlan{};
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &m_baseline), DEVIO_OK);
  }
  void TearDown() override {
    // Deletes all four codes whether or not the test added them; the result is ignored because an
    // absent code only returns an error.
    for (uint32_t code : kCodes) DeviceIo_DeleteUserDeviceType(devType(code));
  }
  void addType(int slot) {
    // Only Enum is set; connecting to these types is never attempted.
    const _DEV_FUNCLIST list = {kPlanEnums[slot], nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(DeviceIo_AddUserDeviceType(devType(kCodes[slot]), &list), DEVIO_OK);
  }
  // Records past the devices that were there before the test.
  std::vector<std::pair<uint32_t, std::string>> ours(const std::vector<_DEV_ENUM_ELEMENT>& records, uint32_t count) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (uint32_t i = m_baseline; i < count && i < records.size(); ++i) {
      out.emplace_back(records[i].devType, records[i].path);
    }
    return out;
  }

  uint32_t m_baseline = 0;
};

TEST_F(DeviceIoEnum, NullArrayGivesTheTotalAndIgnoresTheCapacity) {
  g_plans[0].paths = {"a0", "a1"};
  g_plans[1].paths = {"b0"};
  addType(0);
  addType(1);
  // With a null record array the count is only written, never read as a capacity.
  uint32_t count = 0;  // not read
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_OK);
  // Two paths from A plus one from B, after the baseline devices.
  EXPECT_EQ(count, m_baseline + 3);
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
}

// Shows that records follow table rows rather than the order of registration.
TEST_F(DeviceIoEnum, RecordsFollowRowOrderAndAFreedRowIsTakenFirst) {
  g_plans[0].paths = {"a0", "a1"};
  g_plans[1].paths = {"b0"};
  g_plans[2].paths = {"c0"};
  g_plans[3].paths = {"d0"};
  addType(0);
  addType(1);
  addType(2);
  // Freeing A's row leaves a free row ahead of the rows of B and C.
  ASSERT_EQ(DeviceIo_DeleteUserDeviceType(devType(kCodes[0])), DEVIO_OK);
  addType(3);  // takes A's row, ahead of B and C

  std::vector<_DEV_ENUM_ELEMENT> records(m_baseline + 8);
  uint32_t count = static_cast<uint32_t>(records.size());
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
  ASSERT_EQ(count, m_baseline + 3);
  using Entry = std::pair<uint32_t, std::string>;
  // D sits in A's old row, so its record comes first; A no longer has a row and reports nothing.
  EXPECT_THAT(ours(records, count), testing::ElementsAre(Entry{243, "d0"}, Entry{241, "b0"}, Entry{242, "c0"}));
  // The rest of each path field is zero.
  const _DEV_ENUM_ELEMENT& first = records[m_baseline];
  // "d0" takes two characters, so the check covers everything from the terminator to the end of
  // the field.
  EXPECT_TRUE(std::all_of(first.path + 2, first.path + DEVIO_PATH_SIZE, [](char c) { return c == '\0'; }));
}

// The capacity leaves room for a0 and a1 but not b0.
TEST_F(DeviceIoEnum, ShortCapacityWritesWhatFitsAndCountsAll) {
  g_plans[0].paths = {"a0", "a1"};
  g_plans[1].paths = {"b0"};
  addType(0);
  addType(1);
  const uint32_t capacity = m_baseline + 2;
  std::vector<_DEV_ENUM_ELEMENT> records(capacity + 1);
  // A sentinel just past the capacity shows that nothing is written beyond it.
  records[capacity].devType = devType(0x5A5A5A5A);  // beyond the capacity: must stay
  uint32_t count = capacity;
  // The call fails but still reports the full total, 3 past the baseline, so a caller can resize
  // and call again.
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, m_baseline + 3);
  using Entry = std::pair<uint32_t, std::string>;
  EXPECT_THAT(ours(records, capacity), testing::ElementsAre(Entry{240, "a0"}, Entry{240, "a1"}));
  EXPECT_EQ(records[capacity].devType, 0x5A5A5A5Au);
}

// A row whose Enum fails contributes no records and does not fail the whole enumeration.
TEST_F(DeviceIoEnum, FailingRowIsSkippedAndTheOthersReported) {
  g_plans[0].result = DEVIO_ERR_ENUM_FAIL;
  g_plans[0].paths = {"a0"};
  g_plans[1].paths = {"b0"};
  addType(0);
  addType(1);
  std::vector<_DEV_ENUM_ELEMENT> records(m_baseline + 4);
  uint32_t count = static_cast<uint32_t>(records.size());
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
  using Entry = std::pair<uint32_t, std::string>;
  EXPECT_THAT(ours(records, count), testing::ElementsAre(Entry{241, "b0"}));
  // The failing enumerator is called once during the call, with no retry.
  EXPECT_EQ(g_plans[0].calls, 1);
}

// A path of DEVIO_PATH_MAX characters fits; one character more is rejected.
TEST_F(DeviceIoEnum, PathLengthLimit) {
  const std::string longest(DEVIO_PATH_MAX, 'p');
  g_plans[0].paths = {longest};
  addType(0);
  std::vector<_DEV_ENUM_ELEMENT> records(m_baseline + 2);
  uint32_t count = static_cast<uint32_t>(records.size());
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
  EXPECT_EQ(std::string(records[m_baseline].path), longest);

  g_plans[0].paths = {longest + "p"};
  count = static_cast<uint32_t>(records.size());
  // A record list with a path that is too long fails the whole call rather than skipping the path.
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_ERR_DEVNAME_TOO_LONG);
  // Counting alone does not look at the paths.
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_OK);
  // The overlong path still counts as one device.
  EXPECT_EQ(count, m_baseline + 1);
}

// Each case reports a count or length that does not match the bytes written, and even the
// count-only call, with a null record array, must report a parse failure.
TEST_F(DeviceIoEnum, ListShorterThanItsCountFailsToParse) {
  struct Case {
    std::vector<std::string> paths;
    int64_t count;
    int64_t length;
  };
  const Case cases[] = {
      {{"a0", "a1"}, 4, -1},      // past the list's end (the closing NUL reads as one empty path)
      {{"a0"}, 1, 0},             // length 0 with one path
      {{"a0", "a1"}, 2, 3},       // the second path starts at the length
      {{"a0"}, 200000, 1 << 20},  // a length beyond the buffer is cut to it: the walk stops at its end
  };
  // A single user type is enough; its plan is rewritten before each case.
  addType(0);
  for (const Case& c : cases) {
    g_plans[0].paths = c.paths;
    g_plans[0].countOverride = c.count;
    g_plans[0].lengthOverride = c.length;
    uint32_t count = 0;
    // Example from the third case: "a0\0a1\0\0" with length 3 ends just as "a1" would start, so
    // the second of the two counted paths lies outside the list.
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_ERR_DEVNAME_PARSE_FAIL)
        << "count " << c.count << " length " << c.length;
  }
}

// ---- Connect, exchange, reset, disconnect ----------------------------------------

TEST(DeviceIoConnect, ArgumentAndTableErrors) {
  // A scripted transport registers itself as a user device type, so the dispatcher can connect to
  // it.
  kosim::ScriptedTransport dev;
  ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
  // A non-null starting value shows that a failed connect writes null into the handle instead of
  // leaving it as it was.
  void* garbage = reinterpret_cast<void*>(0x1);

  void* handle = garbage;
  EXPECT_EQ(DeviceIo_Connect_Ex(nullptr, nullptr, &handle), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(handle, nullptr);
  const _DEV_ENUM_ELEMENT good = dev.record();
  // A null handle pointer is rejected even when the record is valid.
  EXPECT_EQ(DeviceIo_Connect_Ex(&good, nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);

  struct Case {
    uint32_t type;
    std::string path;
    uint32_t expected;
  };
  const Case cases[] = {
      {250, dev.path(), DEVIO_ERR_DEVTYPE_INVALID},              // no row holds it
      {0, dev.path(), DEVIO_ERR_DEV_FUNC_INVALID},               // the first free row
      {dev.code(), std::string(512, 'x'), DEVIO_ERR_DEVNAME_TOO_LONG},  // no terminator in the field
      {dev.code(), "scripted:elsewhere", DEVIO_ERR_UNKOWN},      // the transport's own code
  };
  for (const Case& c : cases) {
    _DEV_ENUM_ELEMENT record{};
    record.devType = devType(c.type);
    // The copy is capped at the field size, so the 512-character path fills the field with no
    // terminator.
    std::memcpy(record.path, c.path.data(), std::min<size_t>(c.path.size(), sizeof(record.path)));
    handle = garbage;
    EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), c.expected) << "type " << c.type;
    EXPECT_EQ(handle, nullptr);
  }

  // An error from the transport's own Connect is returned unchanged.
  dev.failConnect(DEVIO_ERR_PERMISSION_INVALID);
  handle = garbage;
  EXPECT_EQ(DeviceIo_Connect_Ex(&good, nullptr, &handle), DEVIO_ERR_PERMISSION_INVALID);
  EXPECT_EQ(handle, nullptr);
  // A failed connect leaves no connection open on the transport.
  EXPECT_EQ(dev.openConnections(), 0u);
}

// The handle records the type code, the transport's own handle and the function list that serves
// it.
TEST(DeviceIoConnect, HandleRecordsTypeAndList) {
  kosim::ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  const _DEV_HANDLE* handle = static_cast<const _DEV_HANDLE*>(dev.handle());
  _DEV_FUNCLIST rowList{};
  ASSERT_EQ(DeviceIo_GetUserDevFuncList(dev.code(), &rowList), DEVIO_OK);
  EXPECT_EQ(handle->devType, dev.code());
  EXPECT_NE(handle->transportHandle, nullptr);
  ASSERT_NE(handle->funcList, nullptr);
  // The handle's operations match the ones the table row for the code reports.
  EXPECT_EQ(handle->funcList->SendCmd, rowList.SendCmd);
  EXPECT_EQ(handle->funcList->DisConnect, rowList.DisConnect);
  EXPECT_EQ(dev.openConnections(), 1u);
}

// A disconnect that the transport refuses leaves the handle open and usable.
TEST(DeviceIoConnect, FailedDisconnectKeepsTheHandleUsable) {
  kosim::ScriptedTransport dev;
  dev.expect({0x01}).reply({0x90, 0x00});
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  void* handle = dev.handle();

  dev.failDisconnect(DEVIO_ERR_COMMUNICATE_FAIL);
  // The transport's error is passed back unchanged.
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_ERR_COMMUNICATE_FAIL);

  const uint8_t command[] = {0x01};
  uint8_t reply[8];
  uint32_t replyLength = sizeof(reply);
  // The scripted exchange still runs on the same handle and returns its 2-byte reply.
  EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, command, 1, reply, &replyLength), DEVIO_OK);
  EXPECT_EQ(replyLength, 2u);
  // A second disconnect through the transport then closes the connection.
  EXPECT_EQ(dev.disconnect(), DEVIO_OK);
  EXPECT_EQ(dev.openConnections(), 0u);
  EXPECT_TRUE(dev.done());
}

// Errors from the transport's exchange and reset are passed through unchanged.
TEST(DeviceIoConnect, ExchangeAndResetPassTransportCodesThrough) {
  kosim::ScriptedTransport dev;
  dev.fail(DEVIO_ERR_DEV_BUSY);
  dev.setResetReply({0x3B, 0x00});
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  const uint8_t command[] = {0x01};
  uint8_t reply[8];
  uint32_t length = sizeof(reply);
  EXPECT_EQ(DeviceIo_SendCmd_Ex(dev.handle(), nullptr, command, 1, reply, &length), DEVIO_ERR_DEV_BUSY);

  // One byte of room for a 2-byte reset reply.
  length = 1;
  EXPECT_EQ(DeviceIo_Reset_Ex(dev.handle(), nullptr, reply, &length), DEVIO_ERR_BUFFER_TOO_SMALL);
  // The needed length, 2, is written back alongside BUFFER_TOO_SMALL.
  EXPECT_EQ(length, 2u);
  dev.failReset(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(DeviceIo_Reset_Ex(dev.handle(), nullptr, reply, &length), DEVIO_ERR_TIMEOUT);

  // A null handle is rejected before any transport is called, for exchange, reset and disconnect
  // alike.
  EXPECT_EQ(DeviceIo_SendCmd_Ex(nullptr, nullptr, command, 1, reply, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_Reset_Ex(nullptr, nullptr, reply, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
}

// Counting operations for lists built by hand.
int g_connects = 0;
// Counts exchanges sent through the hand-built lists.
int g_sends = 0;
// Any non-null value works as the transport handle; the address of the counter is used.
uint32_t countingConnect(const char*, const _deviceContext*, void** handle) {
  ++g_connects;
  *handle = &g_connects;
  return DEVIO_OK;
}
uint32_t countingDisConnect(void*, const _deviceContext*) { return DEVIO_OK; }
uint32_t countingSend(void*, const _deviceContext*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
  ++g_sends;
  return DEVIO_OK;
}

// The path is copied with strcpy, so it must be shorter than the record's path field.
_DEV_ENUM_ELEMENT recordOf(uint32_t code, const char* path) {
  _DEV_ENUM_ELEMENT record{};
  record.devType = devType(code);
  std::strcpy(record.path, path);
  return record;
}

// A missing Connect fails the connect, and a missing SendCmd or Reset fails only that call, with
// DEV_FUNC_INVALID each time.
TEST(DeviceIoConnect, MissingOperationsGiveFuncInvalid) {
  const _DEV_FUNCLIST connectOnly = {nullptr, countingConnect, countingDisConnect, nullptr, nullptr};
  ASSERT_EQ(DeviceIo_AddUserDeviceType(devType(244), &connectOnly), DEVIO_OK);
  const _DEV_FUNCLIST nothing = {nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(DeviceIo_AddUserDeviceType(devType(245), &nothing), DEVIO_OK);

  _DEV_ENUM_ELEMENT record = recordOf(245, "p");
  void* handle = nullptr;
  // Type 245 has no Connect at all.
  EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_ERR_DEV_FUNC_INVALID);

  record = recordOf(244, "p");
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_OK);
  uint8_t byte = 0;
  uint32_t length = 1;
  // Connecting worked, but the handle's list has no SendCmd or Reset.
  EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, &byte, 1, &byte, &length), DEVIO_ERR_DEV_FUNC_INVALID);
  EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, &byte, &length), DEVIO_ERR_DEV_FUNC_INVALID);
  // Disconnect is present, so the handle closes normally.
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_OK);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(devType(244)), DEVIO_OK);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(devType(245)), DEVIO_OK);
}

// A live handle keeps working when its type is replaced or removed meanwhile.
TEST(DeviceIoConnect, HandleOutlivesTableChanges) {
  // A list with Connect, DisConnect and SendCmd, but no Enum or Reset.
  const _DEV_FUNCLIST list = {nullptr, countingConnect, countingDisConnect, countingSend, nullptr};
  ASSERT_EQ(DeviceIo_AddUserDeviceType(devType(246), &list), DEVIO_OK);
  _DEV_ENUM_ELEMENT record = recordOf(246, "p");
  void* handle = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_OK);
  // The type's row is deleted while the handle is still open.
  ASSERT_EQ(DeviceIo_DeleteUserDeviceType(devType(246)), DEVIO_OK);

  g_sends = 0;
  uint8_t byte = 0;
  uint32_t length = 1;
  // The exchange reaches countingSend through the list the handle recorded, not through a lookup
  // of code 246 in the table.
  EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, &byte, 1, &byte, &length), DEVIO_OK);
  EXPECT_EQ(g_sends, 1);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_OK);
}

// ---- User device types ------------------------------------------------------------

TEST(DeviceIoUserTypes, ArgumentErrors) {
  const _DEV_FUNCLIST list = {nullptr, countingConnect, nullptr, nullptr, nullptr};
  _DEV_FUNCLIST out{};
  // The free code cannot be registered, deleted or looked up.
  EXPECT_EQ(DeviceIo_AddUserDeviceType(DEV_DEVTYPE_FREE, &list), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_AddUserDeviceType(devType(247), nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(DEV_DEVTYPE_FREE), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(DEV_DEVTYPE_FREE, &out), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(devType(247)), DEVIO_ERR_DEVTYPE_INVALID);
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(devType(247), &out), DEVIO_ERR_DEVTYPE_INVALID);
  // Built-in rows before row 32 are not user rows.
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(devType(13), &out), DEVIO_ERR_DEVTYPE_INVALID);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(devType(5)), DEVIO_ERR_DEVTYPE_INVALID);
  // The failed delete left the built-in row for code 5 in place.
  EXPECT_EQ(readRow(1).code, 5u);
}

// Registering a code that already has a row swaps the list in that same row instead of taking a
// new one.
TEST(DeviceIoUserTypes, AddingAgainReplacesTheList) {
  const _DEV_FUNCLIST first = {nullptr, countingConnect, nullptr, nullptr, nullptr};
  const _DEV_FUNCLIST second = {nullptr, countingConnect, countingDisConnect, countingSend, nullptr};
  ASSERT_EQ(DeviceIo_AddUserDeviceType(devType(247), &first), DEVIO_OK);
  const uint32_t row = rowOf(247);
  ASSERT_EQ(DeviceIo_AddUserDeviceType(devType(247), &second), DEVIO_OK);
  EXPECT_EQ(rowOf(247), row);
  _DEV_FUNCLIST out{};
  ASSERT_EQ(DeviceIo_GetUserDevFuncList(devType(247), &out), DEVIO_OK);
  EXPECT_EQ(out.SendCmd, countingSend);
  // A null output pointer is accepted when only checking that the code is registered.
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(devType(247), nullptr), DEVIO_OK);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(devType(247)), DEVIO_OK);
  // Deleting the code leaves its row free, with a null list.
  EXPECT_EQ(readRow(row).code, DEV_DEVTYPE_FREE);
  EXPECT_EQ(readRow(row).list, nullptr);
}

// Fills every row past the built-in ones with new codes 1000, 1001 and so on; this assumes no
// other user rows are in use when it starts.
TEST(DeviceIoUserTypes, FullTableRefusesANewCode) {
  const _DEV_FUNCLIST list = {nullptr, countingConnect, nullptr, nullptr, nullptr};
  const uint32_t freeRows = DEVIO_TYPE_ROWS - DeviceIo_Inner_BuiltinRowCount();
  std::vector<uint32_t> added;
  for (uint32_t i = 0; i < freeRows; ++i) {
    ASSERT_EQ(DeviceIo_AddUserDeviceType(devType(1000 + i), &list), DEVIO_OK) << i;
    added.push_back(1000 + i);
  }
  // With no free row a new code is refused and never placed in the table.
  EXPECT_EQ(DeviceIo_AddUserDeviceType(devType(2000), &list), DEVIO_ERR_DEVTYPE_INVALID);
  EXPECT_EQ(rowOf(2000), DEVIO_TYPE_ROWS);
  // A code already present is still replaced in place.
  EXPECT_EQ(DeviceIo_AddUserDeviceType(devType(1000), &list), DEVIO_OK);
  // Frees every row this test took, so later tests see the table as it was before.
  for (uint32_t code : added) EXPECT_EQ(DeviceIo_DeleteUserDeviceType(devType(code)), DEVIO_OK);
}

// A code that a built-in row before row 32 holds gets a second row: connect
// keeps the built-in one, enumeration runs both, the user functions see the user row.
TEST(DeviceIoUserTypes, CodeOfAnEarlyBuiltinRowGetsASecondRow) {
  // Code 5 belongs to a built-in HID row before DEVIO_USER_ROW_FIRST, which a user list cannot
  // take over.
  const uint32_t builtinRow = rowOf(5);
  ASSERT_LT(builtinRow, DEVIO_USER_ROW_FIRST);
  const _DEV_FUNCLIST* builtinList = readRow(builtinRow).list;

  kosim::ScriptedTransport dev(5, "scripted:five");
  ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
  // The new user row is the first free row, which follows the built-in rows when no other user
  // rows are in use.
  const uint32_t userRow = DeviceIo_Inner_BuiltinRowCount();
  EXPECT_EQ(readRow(userRow).code, 5u);
  // The built-in row keeps its list.
  EXPECT_EQ(readRow(builtinRow).list, builtinList);

  void* handle = nullptr;
  const _DEV_ENUM_ELEMENT record = dev.record();
  // Connect takes the first row holding the code, the built-in one, which does not accept the
  // scripted path, so the user transport is never opened.
  EXPECT_NE(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_OK);  // the built-in HID row answers
  EXPECT_EQ(dev.openConnections(), 0u);

  uint32_t count = 0;
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_OK);
  std::vector<_DEV_ENUM_ELEMENT> records(count);
  // The first call sizes the array, the second fills it.
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
  ASSERT_GE(count, 1u);
  // The user row comes after every built-in row, so its record is the last one.
  EXPECT_EQ(records[count - 1].devType, 5u);
  EXPECT_STREQ(records[count - 1].path, "scripted:five");
}

// A user list takes over the row of a built-in code at 32 or later; removing
// the code then leaves the row free, the built-in list unfreed.
TEST(DeviceIoUserTypes, RemovingACodeLeavesItsRowFree) {
  // Code 64 is a built-in USBWBF row at or past DEVIO_USER_ROW_FIRST, which a user list can take
  // over.
  const uint32_t row = rowOf(64);
  ASSERT_GE(row, DEVIO_USER_ROW_FIRST);
  const _DEV_FUNCLIST* builtinList = DeviceIo_Inner_USBWBFFuncList(devType(64));
  ASSERT_TRUE(sameOperations(readRow(row).list, builtinList));
  {
    kosim::ScriptedTransport dev(64, "scripted:64");
    ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
    // Registering the code reuses its built-in row instead of taking a free one.
    EXPECT_EQ(rowOf(64), row);
    EXPECT_FALSE(sameOperations(readRow(row).list, builtinList));
    dev.expect({0xAA}).reply({0x55});
    ASSERT_EQ(dev.connect(), DEVIO_OK);  // the user list serves code 64 now
    const uint8_t command[] = {0xAA};
    uint8_t reply[4];
    uint32_t length = sizeof(reply);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(dev.handle(), nullptr, command, 1, reply, &length), DEVIO_OK);
    EXPECT_TRUE(dev.done());
    ASSERT_EQ(dev.disconnect(), DEVIO_OK);

    // Deleting the code frees the row even though a built-in list was there first.
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(devType(64)), DEVIO_OK);
    EXPECT_EQ(readRow(row).code, DEV_DEVTYPE_FREE);
    EXPECT_EQ(readRow(row).list, nullptr);
    _DEV_ENUM_ELEMENT record{};
    record.devType = devType(64);
    void* handle = nullptr;
    // Once its row is free the code is unknown to connect.
    EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_ERR_DEVTYPE_INVALID);
    EXPECT_TRUE(sameOperations(builtinList, DeviceIo_Inner_USBWBFFuncList(devType(64))));  // never freed
    // The instance gives the process its transport type back when it goes
    // (as an owned copy in the same row).
  }
  // After the transport's scope ends the row holds code 64 again with the built-in operations.
  EXPECT_EQ(rowOf(64), row);
  EXPECT_TRUE(sameOperations(readRow(row).list, builtinList));
}

}  // namespace
