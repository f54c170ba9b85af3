// Thin wrappers over the standard library's heap and memory functions. Only
// sys_alloc and sys_free are used (by the allocator); the rest serve ports.
#pragma once

#include <cstdint>

extern "C" {
void* sys_alloc(uint64_t count, uint64_t size);
void* sys_realloc(void* block, uint64_t size);
void sys_free(void* block);
void* mem_alloc(uint32_t size);
void* mem_realloc(void* block, uint32_t size);
void mem_free(void* block);
// Copies `length` bytes; the ranges may overlap.
void mem_move(void* destination, const void* source, uint32_t length);
void mem_set(void* buffer, int fill, uint32_t length);
int mem_compare(const void* first, const void* second, uint32_t length);
// Does nothing; kept for the ports that expect it.
void stack_protect_weight_vgg_is_finger_block();
}
