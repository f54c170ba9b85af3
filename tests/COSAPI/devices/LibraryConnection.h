// A device connected through the entry layer for one test: COSAPI_Connect of
// a library device type on a transport path, disconnected at the end.
#ifndef KO_TESTS_LIBRARYCONNECTION_H
#define KO_TESTS_LIBRARYCONNECTION_H

#include <cstdint>
#include <cstring>
#include <string>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"

struct LibraryConnection {
  _COSAPIContext* ctx = nullptr;

  LibraryConnection() = default;
  LibraryConnection(const LibraryConnection&) = delete;
  LibraryConnection& operator=(const LibraryConnection&) = delete;
  ~LibraryConnection() { close(); }

  uint32_t open(uint32_t cosType, const std::string& path) {
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = static_cast<_COSAPI_COSTYPE>(cosType);
    std::strncpy(e.devName, path.c_str(), sizeof e.devName - 1);
    return COSAPI_Connect(&e, nullptr, &ctx);
  }
  void close() {
    if (ctx) COSAPI_DisConnect(ctx, nullptr);
    ctx = nullptr;
  }
  COSInstance* instance() const { return ctx->instance; }
  void* handle() const { return ctx->deviceHandle; }
};

#endif
