/*
 * The host store roots of the match-on-host fingerprint classes, in one
 * process-wide place: the template records ("/etc/kofingers/"), the
 * algorithm's decision data ("/etc/kofingeralg/") and the captured-image
 * archives ("/etc/kobiometric/").
 *
 * A directory prefix (none by default) is put in front of every root, so
 * that a test or a staged installation can keep the stores elsewhere; the
 * roots themselves, doubled slashes of the paths built from them included,
 * stay as they are. The prefix may be set and read from any thread.
 */
#ifndef MOHSTOREPATHS_H
#define MOHSTOREPATHS_H

#include <cstdint>
#include <string>

class MOHStorePaths {
public:
  static constexpr const char* kTemplateRoot = "/etc/kofingers/";
  static constexpr const char* kAlgorithmRoot = "/etc/kofingeralg/";
  static constexpr const char* kImageRoot = "/etc/kobiometric/";

  /* Null or "" removes the prefix. ARGUMENTBAD for a prefix of 1024
   * characters or more (the setting keeps its value). */
  static uint32_t setPrefix(const char* prefix);
  static std::string prefix();

  /* The roots with the prefix in front. */
  static std::string templateRoot();
  static std::string algorithmRoot();
  static std::string imageRoot();
};

#endif
