#include "DeviceIo_Transports.h"
#include "Hid.h"
#include "USBWBF_VendorId.h"

#include <array>
#include <cstddef>
#include <utility>

/*
 * Function lists of the HID transport's device types: each type has an
 * enumerator of its own with its (vendor, product) filter and the transport's
 * other four operations. A pair listed under two types (0x00D9 under 12 and
 * 26, 0x0F22 under 46 and 90) makes its device appear under both.
 */
namespace {

constexpr uint16_t M = USBWBF_MAKER_VENDOR_ID;

struct Filter {
  uint32_t code;
  uint32_t number;
  uint16_t vendors[13];
  uint16_t products[13];
};

// clang-format off
constexpr Filter kFilters[] = {
    {5, 1, {M}, {0x0102}},   {6, 1, {M}, {0x0101}},   {7, 1, {M}, {0x0006}},   {8, 1, {M}, {0x0401}},
    {9, 1, {M}, {0x0701}},   {10, 1, {M}, {0x0901}},  {11, 1, {M}, {0x0B01}},  {12, 1, {M}, {0x00D9}},
    {21, 2, {M, M}, {0x0009, 0x100C}},
    {22, 1, {M}, {0x0C01}},  {25, 1, {M}, {0x0103}},  {26, 1, {M}, {0x00D9}},  {29, 1, {M}, {0x0F01}},
    {35, 1, {M}, {0x0F04}},  {36, 1, {M}, {0x0F03}},  {37, 1, {M}, {0x0202}},
    {42, 10, {M, M, M, M, M, M, M, M, M, M},
             {0x0F05, 0x0F31, 0x0F32, 0x0F33, 0x0F34, 0x0F35, 0x0F36, 0x0F37, 0x0F38, 0x0F39}},
    {44, 1, {M}, {0x0F06}},  {45, 1, {M}, {0x0803}},
    {46, 13, {M, M, M, M, M, M, M, M, M, M, M, M, M},
             {0x0F0A, 0x0F22, 0x0F25, 0x0F26, 0x0F27, 0x0F28, 0x0F29, 0x0F2A, 0x0F2B, 0x0F2C, 0x0F2D, 0x0F2E, 0x0F2F}},
    {49, 1, {M}, {0x0F09}},  {53, 1, {M}, {0x0F0C}},  {56, 1, {M}, {0x0F07}},  {57, 1, {M}, {0x0F0E}},
    {59, 1, {M}, {0x0F20}},  {61, 1, {M}, {0x0F41}},  {62, 1, {M}, {0x0F40}},  {63, 1, {M}, {0x0F50}},
    {80, 1, {M}, {0x0F51}},  {81, 1, {M}, {0x0F52}},  {83, 1, {M}, {0x0F21}},  {90, 1, {M}, {0x0F22}},
    {91, 1, {M}, {0x0F23}},  {96, 1, {M}, {0x0106}},  {103, 1, {M}, {0x0F24}}, {111, 1, {M}, {0x0F61}},
    {112, 1, {M}, {0x0F60}},
};
// clang-format on
constexpr size_t kFilterCount = sizeof kFilters / sizeof kFilters[0];
static_assert(kFilterCount == 37, "the transport serves 37 device types");

template <size_t I>
uint32_t enumType(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  (void)reserved;
  return Hid_Inner_EnumDevice_Ex(kFilters[I].vendors, kFilters[I].products, kFilters[I].number, list, length, count);
}

template <size_t... I>
constexpr auto makeLists(std::index_sequence<I...>) {
  return std::array<_DEV_FUNCLIST, sizeof...(I)>{
      _DEV_FUNCLIST{enumType<I>, Hid_Connect_Ex, Hid_DisConnect_Ex, Hid_SendCmd_Ex, Hid_Reset_Ex}...};
}

constexpr auto kLists = makeLists(std::make_index_sequence<kFilterCount>{});

}  // namespace

extern "C" const _DEV_FUNCLIST* DeviceIo_Inner_HidFuncList(_DEV_DEVTYPE code) {
  for (size_t i = 0; i < kFilterCount; ++i)
    if (kFilters[i].code == static_cast<uint32_t>(code)) return &kLists[i];
  return nullptr;
}
