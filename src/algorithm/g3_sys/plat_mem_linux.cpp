/*
 * Passes each allocator and memory call straight to the C standard library. sys_alloc goes through
 * calloc, so its block starts zeroed; mem_alloc uses malloc and leaves the contents undefined. The
 * 32-bit sizes of the mem_ functions limit their blocks to under 4 GiB.
 */
#include "g3_sys/plat_mem_linux.h"

#include <cstdlib>
#include <cstring>

extern "C" {

void* sys_alloc(uint64_t count, uint64_t size) { return std::calloc(count, size); }
void* sys_realloc(void* block, uint64_t size) { return std::realloc(block, size); }
void sys_free(void* block) { std::free(block); }
void* mem_alloc(uint32_t size) { return std::malloc(size); }
void* mem_realloc(void* block, uint32_t size) { return std::realloc(block, size); }
void mem_free(void* block) { std::free(block); }
void mem_move(void* destination, const void* source, uint32_t length) {
  std::memmove(destination, source, length);
}
void mem_set(void* buffer, int fill, uint32_t length) { std::memset(buffer, fill, length); }
int mem_compare(const void* first, const void* second, uint32_t length) {
  return std::memcmp(first, second, length);
}
void stack_protect_weight_vgg_is_finger_block() {}

}  // extern "C"
