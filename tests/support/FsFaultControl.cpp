/*
 * Makes the control page that the preloaded file-fault library reads, arms one failure in it and
 * reads back what the library wrote there. Every method but create() and environment() does
 * nothing, or returns an empty result, until create() has mapped the page. arm() clears `armed`
 * before it rewrites the arming fields and sets it again last, so the library never numbers calls
 * against a half-written setup. The library reads `roots` only when it loads, so create() must run
 * before the process under test starts.
 */
#include "FsFaultControl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

FsFaultControl::~FsFaultControl() {
  if (m_page != nullptr) munmap(m_page, sizeof(*m_page));
}

bool FsFaultControl::create(const std::string& path, const std::vector<std::string>& roots,
                            const std::vector<std::string>& exactPaths) {
  // A second create() is refused, so a mapping that is already held is never lost.
  if (m_page != nullptr) return false;
  std::string joined;
  for (const auto* list : {&roots, &exactPaths}) {
    for (const std::string& root : *list) {
      // Each entry must be absolute and free of ':', because ':' separates the entries in the
      // joined text.
      if (root.empty() || root[0] != '/' || root.find(':') != std::string::npos) return false;
      // Exact paths carry a leading '='; roots {"/a"} with exactPaths {"/b"} join to "/a:=/b".
      joined += (joined.empty() ? "" : ":") + std::string(list == &exactPaths ? "=" : "") + root;
    }
  }
  // The test is >= because the terminating NUL must fit in the array as well.
  if (joined.size() >= KO_FSFAULT_ROOTS_MAX) return false;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  void* p = MAP_FAILED;
  // The file is grown to the page's size before mapping, because touching a shared mapping beyond
  // the file's end faults; the new bytes read as zero, so the counts start at 0.
  if (ftruncate(fd, sizeof(ko_fsfault_control)) == 0)
    p = mmap(nullptr, sizeof(ko_fsfault_control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return false;
  m_page = static_cast<ko_fsfault_control*>(p);
  m_page->size = sizeof(*m_page);
  std::memcpy(m_page->roots, joined.c_str(), joined.size() + 1);
  // The magic is stored last, with release, so a reader that sees it also sees `size` and `roots`.
  __atomic_store_n(&m_page->magic, KO_FSFAULT_MAGIC, __ATOMIC_RELEASE);
  m_path = path;
  return true;
}

std::string FsFaultControl::environment() const { return "KO_FSFAULT_CONTROL=" + m_path; }

void FsFaultControl::arm(uint64_t target, int error, uint32_t mask) {
  // An all-zero table makes every kind fail with `error`.
  const int none[KO_FSFAULT_KINDS] = {};
  arm(target, error, mask, none);
}

void FsFaultControl::arm(uint64_t target, int error, uint32_t mask, const int (&errors)[KO_FSFAULT_KINDS]) {
  if (m_page == nullptr) return;
  __atomic_store_n(&m_page->armed, 0u, __ATOMIC_SEQ_CST);
  for (int k = 0; k < KO_FSFAULT_KINDS; ++k)
    __atomic_store_n(&m_page->errors[k], static_cast<int32_t>(errors[k]), __ATOMIC_SEQ_CST);
  __atomic_store_n(&m_page->count, uint64_t{0}, __ATOMIC_SEQ_CST);
  __atomic_store_n(&m_page->fired, uint64_t{0}, __ATOMIC_SEQ_CST);
  __atomic_store_n(&m_page->target, target, __ATOMIC_SEQ_CST);
  __atomic_store_n(&m_page->error, static_cast<int32_t>(error), __ATOMIC_SEQ_CST);
  __atomic_store_n(&m_page->mask, mask, __ATOMIC_SEQ_CST);
  __atomic_store_n(&m_page->armed, 1u, __ATOMIC_SEQ_CST);
}

void FsFaultControl::disarm() {
  if (m_page != nullptr) __atomic_store_n(&m_page->armed, 0u, __ATOMIC_SEQ_CST);
}

uint64_t FsFaultControl::count() const {
  return m_page != nullptr ? __atomic_load_n(&m_page->count, __ATOMIC_SEQ_CST) : 0;
}

bool FsFaultControl::fired() const {
  return m_page != nullptr && __atomic_load_n(&m_page->fired, __ATOMIC_ACQUIRE) != 0;
}

FsFaultControl::Call FsFaultControl::copy(const ko_fsfault_call& call) {
  Call c;
  c.kind = call.kind;
  // strnlen bounds the copy to the array, so a field without a terminator still stops at its end.
  c.name.assign(call.name, strnlen(call.name, sizeof(call.name)));
  c.path.assign(call.path, strnlen(call.path, sizeof(call.path)));
  c.directory = (call.flags & KO_FSFAULT_CALL_DIRECTORY) != 0;
  c.error = call.error;
  return c;
}

FsFaultControl::Call FsFaultControl::failed() const {
  // `failed` is read only once `fired` is set; before that it may hold nothing.
  return fired() ? copy(m_page->failed) : Call{};
}

std::vector<FsFaultControl::Call> FsFaultControl::trace() const {
  std::vector<Call> calls;
  // The library stores only the first KO_FSFAULT_TRACE_MAX calls, so 1500 counted calls give 1024
  // entries.
  const uint64_t n = std::min<uint64_t>(count(), KO_FSFAULT_TRACE_MAX);
  for (uint64_t i = 0; i < n; ++i) calls.push_back(copy(m_page->trace[i]));
  return calls;
}

const char* FsFaultControl::kindName(uint32_t kind) {
  static const char* const names[KO_FSFAULT_KINDS] = {"open",  "create", "dup",    "fdopendir", "readdir",
                                                      "read",  "write",  "sync",   "rename",    "unlink",
                                                      "mkdir", "stat",   "chmod",  "seek",      "close"};
  // A kind outside the table gives "?".
  return kind < KO_FSFAULT_KINDS ? names[kind] : "?";
}
