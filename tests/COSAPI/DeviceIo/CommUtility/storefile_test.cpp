// The stores' file steps: a directory made private is the one made; a
// listing moves no descriptor's position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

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

// A listing reads the directory through a descriptor of its own: the
// caller's descriptor keeps its position, so listings of one directory
// through one descriptor (two threads of the store) never move each
// other's, and each lists every entry from the start.
TEST(StoreFile, AListingLeavesTheDescriptorsPositionAsItIs) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  for (const char* name : {"0", "1", "2"}) std::ofstream(scratch.path() + "/" + name) << name;
  const int dirFd = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  for (int round = 0; round < 2; ++round) {
    std::vector<StoreEntry> entries;
    ASSERT_TRUE(storeListDirectory(dirFd, &entries).done());
    std::vector<std::string> names;
    for (const StoreEntry& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2"})) << "round " << round;
    EXPECT_EQ(lseek(dirFd, 0, SEEK_CUR), 0) << "the listing moved the caller's position";
  }
  close(dirFd);
}

}  // namespace
