/*
 * CmdControlParam: per-call control record of a send. m_keepPolling nonzero
 * (or no record at all) lets the disk links repeat their read while the device
 * answers DEV_RETURN_IDLE; zero reads once. The USB links accept and ignore it.
 */
#ifndef COSAPI_TRANSPORT_CMDCONTROLPARAM_H
#define COSAPI_TRANSPORT_CMDCONTROLPARAM_H

#include <cstdint>

struct CmdControlParam {
  uint8_t m_keepPolling = 0;
};

#endif
