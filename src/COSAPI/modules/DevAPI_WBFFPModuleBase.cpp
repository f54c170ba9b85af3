/*
 * Builds and tears down the shared base. The parser and feature record are allocated here and
 * deleted in the destructor; because m_link and m_family are declared after them, the family is
 * always built with both already set.
 */
#include "DevAPI_WBFFPModuleBase.h"

#include "RecvParser_SModule.h"

DevAPI_WBFFPModuleBase::DevAPI_WBFFPModuleBase(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType,
                                               const Profile& profile)
    : m_transport(transport),
      m_parser(new RecvParser_SModule()),
      m_feature(new COSFeature_FPModule()),
      m_cosType(cosType),
      m_link(transport),
      m_family(*this, m_link, m_parser, m_feature, cosType, profile) {}

DevAPI_WBFFPModuleBase::~DevAPI_WBFFPModuleBase() {
  delete m_parser;
  delete m_feature;
}
