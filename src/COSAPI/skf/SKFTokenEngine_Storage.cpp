// SKFTokenEngine: Applications, files, containers and certificates.
#include "COSCommon.h"
#include "SKFTokenEngine.h"

uint32_t SKFTokenEngine::createApplication(void*, const void*, const Struct_cosAPPLICATIONINFO*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::enumApplication(void*, const void*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::deleteApplication(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::openApplication(void*, const void*, const uint8_t*, uint64_t, _COSAPI_SKF_AppOpenInfo*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::closeApplication(void*, const void*, uint16_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::createFile(void*, const void*, uint16_t, const _COSAPI_SKF_FileAttr*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::deleteFile(void*, const void*, uint16_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::enumFiles(void*, const void*, uint16_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::getFileInfo(void*, const void*, uint16_t, const uint8_t*, uint64_t, _COSAPI_SKF_FileInfo*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::readFile(void*, const void*, uint16_t, uint64_t, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::writeFile(void*, const void*, uint16_t, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::createContainer(void*, const void*, uint16_t, const uint8_t*, uint64_t, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::openContainer(void*, const void*, uint16_t, const uint8_t*, uint64_t, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::closeContainer(void*, const void*, uint16_t, uint16_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::enumContainer(void*, const void*, uint16_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::deleteContainer(void*, const void*, uint16_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::getContainerInfo(void*, const void*, uint16_t, const uint8_t*, uint64_t, _COSAPI_SKF_ContainerInfo*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::importCertificate(void*, const void*, uint16_t, uint16_t, uint8_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::exportCertificate(void*, const void*, uint16_t, uint16_t, uint8_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
