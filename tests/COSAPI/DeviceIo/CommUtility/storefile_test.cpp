// The stores' file steps: a directory made private is the one made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "CommUtil_StoreFile.h"

namespace {

// A directory of the test's own under TMPDIR, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = getenv("TMPDIR");
    m_path = std::string(base && *base ? base : "/tmp") + "/storefile.XXXXXX";
    if (mkdtemp(m_path.data()) == nullptr) m_path.clear();
  }
  ~ScratchDir() {
    if (!m_path.empty()) (void)!system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

mode_t modeOf(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Another user's directory that stands where the caller made one (put there
// in between, in a parent that others may write) is refused and left as it
// is; the caller's own is made private whatever its mode.
TEST(StoreFile, OnlyTheCallersOwnDirectoryIsMadePrivate) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string own = scratch.path() + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(chmod(own.c_str(), 0755), 0);
  EXPECT_TRUE(storeMakeDirectoryPrivate(AT_FDCWD, own.c_str()).done());
  EXPECT_EQ(modeOf(own), 0700u);

  if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  const std::string foreign = scratch.path() + "/foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
  ASSERT_EQ(chmod(foreign.c_str(), 0777), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  const StoreOutcome outcome = storeMakeDirectoryPrivate(AT_FDCWD, foreign.c_str());
  EXPECT_EQ(outcome.status, StoreStatus::Refused) << outcome.reason();
  EXPECT_EQ(modeOf(foreign), 0777u) << "another user's directory was changed";
}

}  // namespace
