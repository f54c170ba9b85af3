/*
 * DiskLink: what every disk API object holds: the vendor channel on the
 * device's transport (not owned) and its opened token (a reply parser made
 * here and freed with the object; only its presence counts). ready() is the
 * check every operation that talks to the disk makes first: no transport
 * BASEAPI_INVALID, no token RECVPARSER_INVALID.
 */
#ifndef COSAPI_DEVICES_DISKLINK_H
#define COSAPI_DEVICES_DISKLINK_H

#include <memory>
#include <new>

#include "COSCommon.h"
#include "DiskVendorChannel.h"
#include "RecvParser_Marrow.h"

class DiskLink {
 protected:
  explicit DiskLink(BaseAPIEx_SectorDisk* transport)
      : m_channel(transport), m_token(new (std::nothrow) RecvParser_Marrow()) {}
  ~DiskLink() = default;
  DiskLink(const DiskLink&) = delete;
  DiskLink& operator=(const DiskLink&) = delete;

  uint32_t ready() const {
    if (m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
    if (!m_token) return COS_ERR_RECVPARSER_INVALID;
    return COS_OK;
  }

  DiskVendorChannel m_channel;

 private:
  std::unique_ptr<RecvParser_Marrow> m_token;
};

#endif
