/*
 * Makes files that exist unreadable to the calling thread, even when the
 * tests run as root: while a ScopedNoAccessOverride lives, the thread's
 * effective capabilities lack CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so a
 * file or directory whose owner permission bits are 0 cannot be opened
 * (EACCES), as for any user. Other threads and the process's limits are left
 * alone; the capabilities come back when it goes.
 */
#ifndef KO_TESTS_SUPPORT_SCOPEDNOACCESSOVERRIDE_H
#define KO_TESTS_SUPPORT_SCOPEDNOACCESSOVERRIDE_H

#include <linux/capability.h>

class ScopedNoAccessOverride {
 public:
  ScopedNoAccessOverride();
  ~ScopedNoAccessOverride();
  ScopedNoAccessOverride(const ScopedNoAccessOverride&) = delete;
  ScopedNoAccessOverride& operator=(const ScopedNoAccessOverride&) = delete;

  /* False when the capabilities could not be read or changed. */
  bool active() const { return m_active; }

 private:
  __user_cap_header_struct m_header{};
  __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
  bool m_active = false;
};

#endif
