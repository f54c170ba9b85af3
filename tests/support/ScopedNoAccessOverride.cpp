/*
 * Removes two capabilities from the calling thread's effective set with raw capget/capset, and the
 * destructor puts back the saved set.
 */
#include "ScopedNoAccessOverride.h"

#include <sys/syscall.h>
#include <unistd.h>

ScopedNoAccessOverride::ScopedNoAccessOverride() {
  m_header.version = _LINUX_CAPABILITY_VERSION_3;
  m_header.pid = 0;  // the calling thread
  if (syscall(SYS_capget, &m_header, m_saved) != 0) return;
  __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) reduced[i] = m_saved[i];
  // Both capabilities are numbered below 32, so they live in the first data word.
  reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  m_active = syscall(SYS_capset, &m_header, reduced) == 0;
}

ScopedNoAccessOverride::~ScopedNoAccessOverride() {
  // The saved set is restored only if the change was made.
  if (m_active) syscall(SYS_capset, &m_header, m_saved);
}
