/*
 * MOHAlgorithmG3: MOHAlgorithm on the fingerprint algorithm linked into the
 * library. Each call forwards to the algorithm's entry point of the same
 * meaning; the records are copied field by field into the algorithm's own and
 * the outputs copied back. It holds no state and takes no lock (the callers
 * hold MOHAlgorithm::lock()).
 */
#ifndef COSAPI_FINGERPRINT_MOHALGORITHMG3_H
#define COSAPI_FINGERPRINT_MOHALGORITHMG3_H

#include "MOHAlgorithm.h"

class MOHAlgorithmG3 : public MOHAlgorithm {
 public:
  /* open: algorithm_initialization_by_sensor (reserved 0), then the
   * image-match prediction table. */
  int32_t open(const uint8_t* decisionData, int32_t length, uint32_t sensorType) override;
  void close(uint8_t* decisionData, int32_t length) override;
  void* enrollInit() override;
  int32_t setEnrollContext(void* context, uint32_t id, uint32_t value) override;
  int32_t enrollImage(const uint8_t* image, int32_t width, int32_t height, void* context) override;
  const uint8_t* enrollTemplate(void* context, uint32_t* length) override;
  int32_t enrollUninit(void* context) override;
  /* algo_check_enroll_template. */
  int32_t checkTemplate(const uint8_t* data, uint32_t length) override;
  int32_t verifyInit(MOHVerifyInit* record) override;
  int32_t extractFeature(MOHExtractInfo* info) override;
  int32_t verify(MOHVerifyInfo* info) override;
  int32_t verifyUninit() override;
};

#endif
