/*
 * Sets up the serial G3 match-on-host module for the VU520 sensor and reshapes every raw image in
 * place before it is used.
 */
#include "FPAPI_SerialMOH80FPModule.h"

#include "COSCommon.h"
#include "LocalStorage_BMP.h"
#include "MOHDecisionData.h"

// The scratch buffer must hold exactly one raw image: 64 x 80 = 5120 bytes.
static_assert(FPAPI_SerialMOH80FPModule::kScratchSize ==
              FPAPI_SerialMOH80FPModule::kRawWidth * FPAPI_SerialMOH80FPModule::kRawHeight);

FPAPI_SerialMOH80FPModule::FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* transport)
    : FPAPI_SerialMOHG3FPModule(transport,
                                {"VU520", kSensorType, kEnrollCount, kRawWidth, kRawHeight, kWidth, kHeight, 1, 1}) {}

FPAPI_SerialMOH80FPModule::~FPAPI_SerialMOH80FPModule() = default;

uint32_t FPAPI_SerialMOH80FPModule::preProcessImage(unsigned char, unsigned char* image) {
  if (image == nullptr) return COS_ERR_ARGUMENTBAD;
  unsigned char scratch[kScratchSize];
  // The rotation writes into scratch, and the rescale reads it as 80 x 64 and writes 57 x 46 back
  // into image; image must therefore hold a full raw 5120-byte frame.
  const uint32_t rc = LocalStorage_BMP::rotateBmp(kRawWidth, kRawHeight, image, scratch);
  if (rc != COS_OK) return rc;
  return LocalStorage_BMP::resaleBmp(kRawHeight, kRawWidth, scratch, kWidth, kHeight, image);
}

uint32_t FPAPI_SerialMOH80FPModule::get_decision_data_file_dir(std::string& dir) const {
  return MOHDecisionData::vu520Directory(dir);
}
