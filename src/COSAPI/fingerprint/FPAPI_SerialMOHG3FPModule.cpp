/*
 * Binds the G3 match-on-host operations to a serial transport. The constructors build the sensor
 * set-up either from separate values or from a ready MOHSensorSetup. Every module command is
 * handed to FPAPI_SerialMOHFPModule::send.
 */
#include "FPAPI_SerialMOHG3FPModule.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "FPAPI_SerialMOHFPModule.h"

// The public constructor packs its nine values, in the same order, into a MOHSensorSetup and
// delegates to the protected constructor.
FPAPI_SerialMOHG3FPModule::FPAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule* transport, const char* sensorName,
                                                     unsigned int sensorType, unsigned long enrollCount,
                                                     unsigned long rawWidth, unsigned long rawHeight,
                                                     unsigned long width, unsigned long height, unsigned char rotate,
                                                     unsigned char rescale)
    : FPAPI_SerialMOHG3FPModule(
          transport, {sensorName, sensorType, enrollCount, rawWidth, rawHeight, width, height, rotate, rescale}) {}

// The transport goes to the base and is also kept in m_transport, which sendModuleCommand uses.
FPAPI_SerialMOHG3FPModule::FPAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule* transport,
                                                     const MOHSensorSetup& setup)
    : FPAPI_MOHG3Base(transport, setup), m_transport(transport) {}

FPAPI_SerialMOHG3FPModule::~FPAPI_SerialMOHG3FPModule() = default;

uint32_t FPAPI_SerialMOHG3FPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                      const CmdSet_SModule& request, CmdSet_SModule& reply) {
  return FPAPI_SerialMOHFPModule::send(m_transport, handle, context, request, reply);
}
