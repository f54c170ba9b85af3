// TestAPI: Device self-tests.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. An operation a family does not
// override answers "NOT_SUPPORTED" without looking at its arguments.
#ifndef COSAPI_FRONT_TESTAPI_H
#define COSAPI_FRONT_TESTAPI_H

#include <cstdint>

class TestAPI {
public:
  TestAPI() = default;
  virtual ~TestAPI();
  TestAPI(const TestAPI&) = delete;
  TestAPI& operator=(const TestAPI&) = delete;

  virtual uint32_t testSM4(void* handle, const void* context, uint8_t value);
  virtual uint32_t testSM2(void* handle, const void* context, uint8_t* buffer, uint64_t* length);
  virtual uint32_t checkDeviceValid(void* handle, const void* context);
  virtual uint32_t writeIndexFile(void* handle, const void* context, uint8_t value1, uint16_t value2, uint8_t* buffer);
  virtual uint32_t getQuantumKeyUsage(void* handle, const void* context, uint8_t value, uint32_t* usage);
};

#endif  // COSAPI_FRONT_TESTAPI_H
