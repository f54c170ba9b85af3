/*
 * The test's side of the file-fault library (ko_fsfault.c): makes its control
 * page, arms one failure, and reads back what the process under test did.
 *
 * The process loads the library with the environment of environment(); a
 * page made after the process started is not seen by it. Nothing here waits:
 * the caller knows when the process has done the work it armed a failure
 * for.
 */
#ifndef KO_TESTS_SUPPORT_FSFAULTCONTROL_H
#define KO_TESTS_SUPPORT_FSFAULTCONTROL_H

#include <cstdint>
#include <string>
#include <vector>

#include "FsFaultShared.h"

class FsFaultControl {
 public:
  /* One counted call of the process. */
  struct Call {
    uint32_t kind = 0;
    std::string name;
    std::string path;
    bool directory = false;  // made on a descriptor of a directory
    int error = 0;           // the failed call's errno
  };

  FsFaultControl() = default;
  ~FsFaultControl();
  FsFaultControl(const FsFaultControl&) = delete;
  FsFaultControl& operator=(const FsFaultControl&) = delete;

  /* Makes the page as the file `path`, counting the calls on `roots`
   * (absolute paths) and below them, and those on `exactPaths` themselves
   * (not below); false when it cannot be made. */
  bool create(const std::string& path, const std::vector<std::string>& roots,
              const std::vector<std::string>& exactPaths = {});
  /* "KO_FSFAULT_CONTROL=<page>": what the process needs besides the library
   * in LD_PRELOAD. */
  std::string environment() const;

  /* From now on the process numbers its calls of the kinds in `mask`
   * (1 << kind each), and call number `target` fails with `error`; target 0
   * fails none. The previous counts are dropped. */
  void arm(uint64_t target, int error, uint32_t mask);
  /* As arm(), but the failed call's errno is errors[its kind] (a 0 there:
   * `error`). */
  void arm(uint64_t target, int error, uint32_t mask, const int (&errors)[KO_FSFAULT_KINDS]);
  /* Stops numbering; the counts stay until the next arm(). */
  void disarm();

  /* Calls numbered since arm(). */
  uint64_t count() const;
  /* True once the target call has failed; failed() is that call. */
  bool fired() const;
  Call failed() const;
  /* The first KO_FSFAULT_TRACE_MAX calls numbered since arm(), in order. */
  std::vector<Call> trace() const;

  /* "open", "readdir", ... */
  static const char* kindName(uint32_t kind);

 private:
  static Call copy(const ko_fsfault_call& call);

  ko_fsfault_control* m_page = nullptr;
  std::string m_path;
};

#endif
