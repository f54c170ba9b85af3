/*
 * Binds the G3 match-on-host operations of FPAPI_MOHG3Base to a BaseAPIEx_WBFKey transport. The
 * constructor packs the ten sensor arguments into one braced record for the base. Every module
 * command the base issues goes out through FPAPI_WBFMOHFPModule::send on the kept transport.
 */
#include "FPAPI_WBFMOHG3FPModule.h"

#include "BaseAPIEx_WBFKey.h"
#include "FPAPI_WBFMOHFPModule.h"

FPAPI_WBFMOHG3FPModule::FPAPI_WBFMOHG3FPModule(BaseAPIEx_WBFKey* transport, const char* sensorName,
                                               unsigned int sensorType, unsigned long enrollCount,
                                               unsigned long rawWidth, unsigned long rawHeight, unsigned long width,
                                               unsigned long height, unsigned char rotate, unsigned char rescale)
    : FPAPI_MOHG3Base(transport,
                      {sensorName, sensorType, enrollCount, rawWidth, rawHeight, width, height, rotate, rescale}),
      m_transport(transport) {}

FPAPI_WBFMOHG3FPModule::~FPAPI_WBFMOHG3FPModule() = default;

uint32_t FPAPI_WBFMOHG3FPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                   const CmdSet_SModule& request, CmdSet_SModule& reply) {
  // This frames the command the same way as the image module, without creating an instance of that
  // class.
  return FPAPI_WBFMOHFPModule::send(m_transport, handle, context, request, reply);
}
