// Network descriptor front end: a keypoint patch and its Laplacian in, 128
// bits out.
#include "dl_api/dl_api.h"
#include "dl_api/dl_api_common.h"
#include "ml_model/ml_model.h"

#include <cstring>

namespace {

// Turns one square keypoint patch into 128 bits. The patch is copied into the interior of a
// zero-bordered plane at the start of the caller's work area, and its Laplacian is written to a
// second plane of the same shape right after it. A network is then given the first plane's address
// and leaves one output byte per bit at a fixed byte offset in the same work area; the low bit of
// each output byte is packed. The 18 x 18 form uses 32-bit 20 x 20 planes, while the 32 x 32 and
// 16 x 16 forms share 16-bit 18 x 18 planes, with the 32 x 32 patch halved first. The work area is
// cleared at the start of every call.
constexpr int32_t kBits = 128;
constexpr int32_t kResult36 = 21600;  // byte of the 5-layer network's outputs
constexpr int32_t kResult16 = 22592;  // byte of the 2-channel network's outputs

// Plane B = 4-neighbour Laplacian of plane A over the interior of two
// (n + 2) x (n + 2) planes; A's border counts as 0 and B's border stays 0.
template <typename T>
void laplacian(const T* a, T* b, int32_t n) {
  // Index y x stride + x addresses the padded plane, so the interior runs 1..n both ways and the
  // neighbours i ± 1 and i ± stride always fall inside it; for n = 16 the first interior index is
  // 19.
  const int32_t stride = n + 2;
  for (int32_t y = 1; y <= n; ++y)
    for (int32_t x = 1; x <= n; ++x) {
      const int32_t i = y * stride + x;
      b[i] = static_cast<T>(a[i - 1] + a[i + 1] + a[i - stride] + a[i + stride] - 4 * a[i]);
    }
}

// Bit i goes to byte i / 8 at position i % 8, least significant first, and is ORed into what the
// byte already holds; output 9 with a set low bit sets bit 1 of byte 1.
void pack(const uint8_t* outputs, uint8_t* descriptor) {
  for (int32_t i = 0; i < kBits; ++i)
    descriptor[i / 8] = static_cast<uint8_t>(descriptor[i / 8] | ((outputs[i] & 1) << (i % 8)));
}

bool accepted(const char* function, const uint8_t* patch, int32_t side, int32_t form_side,
              const int32_t* weights, const uint8_t* descriptor, const void* work,
              int32_t* code) {
  if (patch == nullptr || weights == nullptr || descriptor == nullptr || work == nullptr) {
    DLAPI_REFUSE(function, "%s==>NULL argument", function);
    *code = G3_ERR_NULL_ARGUMENT;
    return false;
  }
  // The side must match the form exactly: 18 for MLdescriptor_36, 32 for MLdescriptor_32, 16 for
  // MLdescriptor_16.
  if (side != form_side) {
    DLAPI_REFUSE(function, "%s==>patch side %d, form takes %d", function, side, form_side);
    *code = G3_ERR_INVALID_INPUT;
    return false;
  }
  return true;
}

// The 16 x 16 forms: `reduce` halves a 32 x 32 patch by 2 x 2 means.
int32_t descriptor_16(const char* function, const uint8_t* patch, int32_t side, bool reduce,
                      const int32_t* weights, uint8_t* descriptor, void* work) {
  int32_t code = G3_OK;
  if (!accepted(function, patch, side, reduce ? 32 : 16, weights, descriptor, work, &code))
    return code;
  std::memset(work, 0, ML_DESCRIPTOR_WORK_BYTES_16);
  auto* a = static_cast<int16_t*>(work);
  int16_t* b = a + 18 * 18;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      int32_t v;
      if (reduce) {
        const uint8_t* p = patch + 2 * y * 32 + 2 * x;
        // Rounded mean of the 2 x 2 block at row 2y, column 2x of the 32-wide patch; 10, 11, 12,
        // 13 give (46 + 2) >> 2 = 12.
        v = (p[0] + p[1] + p[32] + p[33] + 2) >> 2;
      } else {
        v = patch[y * 16 + x];
      }
      a[(y + 1) * 18 + x + 1] = static_cast<int16_t>(v);
    }
  laplacian(a, b, 16);
  ml_vgg_descriptor_typical_2channel(a, 16, 16, weights, static_cast<int32_t*>(work));
  // The outputs are read at a fixed byte offset into the work area the network was given as
  // scratch, so that area must stay untouched between the call and the packing.
  pack(static_cast<const uint8_t*>(work) + kResult16, descriptor);
  return G3_OK;
}

}  // namespace

extern "C" {

// One byte-sized element per byte of the 16 x 16 forms' work size; release the area with
// MLdescriptor_uninit.
void* MLdescriptor_init() { return KSCAlloc(ML_DESCRIPTOR_WORK_BYTES_16, 1); }

void MLdescriptor_uninit(void* work) { KSFree(work); }

int32_t MLdescriptor_36(const uint8_t* patch, int32_t side, const int32_t* weights,
                        uint8_t* descriptor, void* work) {
  int32_t code = G3_OK;
  if (!accepted(__func__, patch, side, 18, weights, descriptor, work, &code)) return code;
  std::memset(work, 0, ML_DESCRIPTOR_WORK_BYTES);
  auto* a = static_cast<int32_t*>(work);
  int32_t* b = a + 20 * 20;
  for (int32_t y = 0; y < 18; ++y)
    for (int32_t x = 0; x < 18; ++x) a[(y + 1) * 20 + x + 1] = patch[y * 18 + x];
  laplacian(a, b, 18);
  ml_vgg_descriptor_typical_2input_5layers(a, 18, 18, weights, a);
  pack(static_cast<const uint8_t*>(work) + kResult36, descriptor);
  return G3_OK;
}

int32_t MLdescriptor_32(const uint8_t* patch, int32_t side, const int32_t* weights,
                        uint8_t* descriptor, void* work) {
  return descriptor_16(__func__, patch, side, true, weights, descriptor, work);
}

int32_t MLdescriptor_16(const uint8_t* patch, int32_t side, const int32_t* weights,
                        uint8_t* descriptor, void* work) {
  return descriptor_16(__func__, patch, side, false, weights, descriptor, work);
}

}  // extern "C"
