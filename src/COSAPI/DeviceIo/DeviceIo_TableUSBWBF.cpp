/*
 * Maps each device type of the vendor-class USB fingerprint transport to a constant function list
 * built at compile time. The filter table is the single source. makeLists expands one list per row
 * in table order, and each list gets an enumerator instantiated for that row's index. So kLists[i]
 * always belongs to kFilters[i], and the lookup returns it by matching the row's code.
 */
#include "DeviceIo_Transports.h"
#include "USBWBF.h"
#include "USBWBF_VendorId.h"

#include <array>
#include <cstddef>
#include <utility>

/*
 * Function lists of the vendor-class USB fingerprint transport's device types:
 * each type has an enumerator of its own with its (vendor, product) filter and
 * the transport's other four operations.
 */
namespace {

constexpr uint16_t M = USBWBF_MAKER_VENDOR_ID;

// One row: the device type code and how many leading (vendor, product) pairs the enumerator passes
// on. Seven slots fit the longest row (type 47); unused slots stay zero and are never handed over,
// since only `number` pairs are.
struct Filter {
  uint32_t code;
  uint32_t number;
  uint16_t vendors[7];
  uint16_t products[7];
};

// clang-format off
constexpr Filter kFilters[] = {
    {30, 1, {M}, {0x0201}},
    {47, 7, {M, M, M, M, M, M, M}, {0x0F08, 0x0F3A, 0x0F3B, 0x0F3C, 0x0F3D, 0x0F3E, 0x0F3F}},
    {48, 1, {M}, {0x0F09}},   {54, 1, {M}, {0x0F0B}},   {55, 1, {M}, {0x0F0D}},   {58, 1, {M}, {0x0F0F}},
    {64, 1, {M}, {0x0F11}},   {65, 1, {M}, {0x0F12}},   {66, 1, {M}, {0x0F13}},   {67, 1, {M}, {0x0F14}},
    {68, 1, {M}, {0x1000}},   {69, 1, {M}, {0x1010}},   {70, 1, {M}, {0x1001}},   {71, 1, {M}, {0x1002}},
    {72, 1, {M}, {0x1011}},   {73, 1, {M}, {0x1003}},   {74, 1, {M}, {0x1004}},   {75, 1, {M}, {0x1006}},
    {76, 1, {M}, {0x0105}},   {77, 1, {M}, {0x1012}},   {78, 1, {M}, {0x0F15}},   {79, 1, {M}, {0x1020}},
    {82, 1, {M}, {0x1021}},   {84, 1, {M}, {0x1005}},   {85, 1, {M}, {0x1007}},   {86, 1, {M}, {0x1009}},
    {87, 1, {M}, {0x100A}},   {89, 1, {M}, {0x1008}},   {92, 1, {M}, {0x1014}},   {93, 1, {M}, {0x0F16}},
    {94, 1, {M}, {0x1030}},
    {95, 2, {0x1C7A, 0x1C7A}, {0x1000, 0x1002}},
    {97, 1, {M}, {0x1052}},   {98, 1, {M}, {0x1024}},   {99, 1, {M}, {0x0F17}},   {100, 1, {M}, {0x1051}},
    {101, 1, {M}, {0x1053}},  {104, 1, {M}, {0x1013}},  {105, 1, {M}, {0x100B}},
    {106, 3, {M, M, M}, {0x1055, 0x1056, 0x105A}},
    {109, 1, {M}, {0x1058}},  {110, 1, {M}, {0x1023}},  {113, 1, {M}, {0x1059}},  {115, 1, {M}, {0x100D}},
};
// clang-format on
constexpr size_t kFilterCount = sizeof kFilters / sizeof kFilters[0];
static_assert(kFilterCount == 44, "the transport serves 44 device types");

// A separate function per row lets each list hold a plain pointer of the enumerator signature that
// still knows its own filter; the reserved argument is ignored.
template <size_t I>
uint32_t enumType(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  (void)reserved;
  return USBWBF_Inner_EnumDevice_Ex(kFilters[I].vendors, kFilters[I].products, kFilters[I].number, list, length,
                                    count);
}

template <size_t... I>
constexpr auto makeLists(std::index_sequence<I...>) {
  return std::array<_DEV_FUNCLIST, sizeof...(I)>{
      _DEV_FUNCLIST{enumType<I>, USBWBF_Connect_Ex, USBWBF_DisConnect_Ex, USBWBF_SendCmd_Ex, USBWBF_Reset_Ex}...};
}

constexpr auto kLists = makeLists(std::make_index_sequence<kFilterCount>{});

}  // namespace

// Enumerates with row 0's filter, which is type 30 with the single pair (M, 0x0201).
extern "C" uint32_t USBWBF_EnumDevice_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  return enumType<0>(reserved, list, length, count);
}

// Linear search by code. Each code appears once in the table, so the first match is the only one;
// for example, 47 gives kLists[1] and 46 gives null.
extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_USBWBFFuncList(_DEV_DEVTYPE code) {
  for (size_t i = 0; i < kFilterCount; ++i)
    if (kFilters[i].code == static_cast<uint32_t>(code)) return &kLists[i];
  return nullptr;
}
