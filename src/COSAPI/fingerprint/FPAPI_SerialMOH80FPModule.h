/*
 * FPAPI_SerialMOH80FPModule: the serial G3 match-on-host module with its
 * built-in VU520 set-up: sensor type 19, 16 images per enrolment, 64 x 80 raw
 * images worked on at 57 x 46. Every image is transposed, then rescaled, with
 * a 5,120-byte scratch buffer; the decision data lives in the set-up's own
 * directory (MOHDecisionData::vu520Directory).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SERIALMOH80FPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_SERIALMOH80FPMODULE_H

#include "FPAPI_SerialMOHG3FPModule.h"

class FPAPI_SerialMOH80FPModule : public FPAPI_SerialMOHG3FPModule {
 public:
  static constexpr unsigned int kSensorType = 19;
  static constexpr unsigned long kEnrollCount = 16;
  static constexpr unsigned long kRawWidth = 64, kRawHeight = 80;
  static constexpr unsigned long kWidth = 57, kHeight = 46;
  static constexpr unsigned long kScratchSize = 5120;

  /* The transport is kept, never owned. */
  explicit FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* transport);
  ~FPAPI_SerialMOH80FPModule() override;

  uint32_t preProcessImage(unsigned char unused, unsigned char* image) override;
  uint32_t get_decision_data_file_dir(std::string& dir) const override;
};

#endif
