#include "DevAPI_SerialMOHFPModule.h"

const DevAPI_SerialMOCFPModule::Profile DevAPI_SerialMOHFPModule::kImageModule = {0, true, 16, 15, 0, 0, 800, true};
