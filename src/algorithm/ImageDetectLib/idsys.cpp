// Row-pointer images of the detection library. They are the algorithm's
// images: one allocator, one layout, so either family frees the other's.
#include "ImageDetectLib/ImageDetectLib.h"
#include "g3_sys/g3_sys.h"

extern "C" {

void** IDAllocTypeImage(int32_t width, int32_t height, int32_t element_size) {
  if (element_size < 1) return nullptr;
  return G3CAllocTypeImage(width, height, static_cast<uint64_t>(element_size));
}

unsigned char** IDAllocByteImage(int32_t width, int32_t height) {
  return reinterpret_cast<unsigned char**>(IDAllocTypeImage(width, height, 1));
}

int32_t** IDAllocIntImage(int32_t width, int32_t height) {
  return reinterpret_cast<int32_t**>(IDAllocTypeImage(width, height, 4));
}

void IDFreeImage(void* image, int32_t /*height*/) { G3FreeImage(image); }

void IDFree2DImage(void* image) { G3FreeImage(image); }

void IDCopyByteImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                     int32_t height) {
  G3CopyByteImage(destination, source, width, height);
}

void IDComputeBlockedImageSize(int32_t width, int32_t height, int32_t* blocks_across,
                               int32_t* blocks_down) {
  *blocks_across = width / 16;
  *blocks_down = height / 16;
}

}  // extern "C"
