/*
 * Device-information and timing profile of the serial image modules: fixed enrolment counts 16 and
 * 15, and an 800 ms calibration wait.
 */
#include "DevAPI_SerialMOHFPModule.h"

const DevAPI_SerialMOCFPModule::Profile DevAPI_SerialMOHFPModule::kImageModule = {
    .infoTimeoutMs = 0,
    .fixedNumbers = true,
    .enrollCount = 16,
    .enrollCount2 = 15,
    .keyTimeoutMs = 0,
    .ivTimeoutMs = 0,
    .calibrateTimeoutMs = 800,
    .calibrationCounts = true,
};
