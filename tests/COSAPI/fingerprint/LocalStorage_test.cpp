/*
 * Tests LocalStorage's handling of paths, directories, whole files, raw streams and enciphered
 * files against the real file system. Each test gets a fresh directory and a key-file path that
 * does not exist, so the built-in key applies. Some checks run in forked children: one with a
 * capped file size, to cut a write short, and one in a private mount namespace, to get a read-only
 * mount. Failures are checked by return code and, for refused writes, by the warning lines
 * captured from the log. In-place writes and encipherment are expected to go through a temporary
 * file that is renamed over the target, so a failed write leaves the old content.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "LocalStorage.h"
#include "ScopedNoAccessOverride.h"
#include "StoreTestFiles.h"
#include "SyslogCapture.h"

namespace fs = std::filesystem;

namespace {

using namespace storetest;

// The built-in key and IV, used when no key file exists; the enciphering tests compare output
// against them, so they must match the library's values byte for byte.
const Bytes kDefaultKey = hexBytes("7be41c09d2a65f38c1e07b94a3d25e6f");
const Bytes kDefaultIv = hexBytes("e29c5b71a04f86d3b75e0c1a94f2d863");

/* Every test works in a fresh directory and with a key file path that does
 * not exist (the built-in key), whatever the machine's /etc holds. */
class LocalStorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = makeTempDir("ls_test");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(LocalStorage::setKeyFilePath((dir_ + "/no-key-file").c_str()), 0u);
    // Mode checks below (0700, 0600, 0755) assume a known mask, and umask is process-wide, so the
    // old value is kept for TearDown to put back.
    oldUmask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldUmask_);
    // nullptr restores the default key-file path (KeyFileSetting checks this), so a path set by
    // one test does not reach the next.
    LocalStorage::setKeyFilePath(nullptr);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  mode_t oldUmask_ = 022;
};

std::string exeDirectory() {
  // /proc/self/exe links to the running binary; its parent plus a trailing '/' is the form
  // getAbsolutePath is expected to produce.
  return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

TEST_F(LocalStorageTest, PathsResolveAgainstTheExecutableDirectory) {
  const std::string exeDir = exeDirectory();
  char out[LocalStorage::kPathMax];

  ASSERT_EQ(LocalStorage::getAbsolutePath(out, sizeof(out)), 0u);
  EXPECT_EQ(std::string(out), exeDir);
  // The size counts the terminating NUL: a directory of N characters is refused with an N-byte
  // buffer and fits in N+1.
  EXPECT_EQ(LocalStorage::getAbsolutePath(out, exeDir.size()), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(LocalStorage::getAbsolutePath(out, exeDir.size() + 1), 0u);
  EXPECT_EQ(LocalStorage::getAbsolutePath(nullptr, 10), COS_ERR_ARGUMENTBAD);

  // A relative name gets the executable directory put in front; an absolute one comes back
  // unchanged.
  ASSERT_EQ(LocalStorage::getRealPath("data/", out, sizeof(out)), 0u);
  EXPECT_EQ(std::string(out), exeDir + "data/");
  ASSERT_EQ(LocalStorage::getRealPath("/etc/a/", out, sizeof(out)), 0u);
  EXPECT_EQ(std::string(out), "/etc/a/");

  EXPECT_EQ(LocalStorage("data/").getDirPath(), exeDir + "data/");
  EXPECT_EQ(LocalStorage("/etc/a/").getDirPath(), "/etc/a/");
}

TEST_F(LocalStorageTest, OverlongPathsAreRefusedNotCut) {
  const std::string exeDir = exeDirectory();
  char out[4 * LocalStorage::kPathMax];
  // Filled so the one byte that writeFile takes from out at the end is defined.
  std::memset(out, 'x', sizeof(out));
  // One '/' plus kPathMax characters cannot fit a kPathMax buffer even before its NUL.
  const std::string longAbsolute = "/" + std::string(LocalStorage::kPathMax, 'a');
  // kPathMax − exeDir.size() characters, which makes exactly kPathMax with the directory in front
  // and leaves no room for the NUL. It is refused although out is four times larger, so the limit
  // is kPathMax, not the caller's buffer.
  const std::string fitsAlone(LocalStorage::kPathMax - 1 - exeDir.size() + 1, 'r');  // one too many with dir

  // "/etc/abc" is 8 characters: 8 bytes leaves no room for the NUL and 9 just fits. "d" after the
  // directory needs exeDir.size() + 1 characters, so exeDir.size() + 2 bytes.
  struct {
    const char* what;
    std::string path;
    unsigned long outSize;
    uint32_t code;
  } cases[] = {
      {"absolute longer than a path buffer", longAbsolute, sizeof(out), COS_ERR_BUFFER_TOO_SMALL},
      {"relative, too long once the directory is added", fitsAlone, sizeof(out), COS_ERR_BUFFER_TOO_SMALL},
      {"absolute, output one byte short", "/etc/abc", 8, COS_ERR_BUFFER_TOO_SMALL},
      {"absolute, output just fits", "/etc/abc", 9, 0u},
      {"relative, output one byte short", "d", exeDir.size() + 1, COS_ERR_BUFFER_TOO_SMALL},
      {"relative, output just fits", "d", exeDir.size() + 2, 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalStorage::getRealPath(c.path.c_str(), out, c.outSize), c.code) << c.what;
  }
  EXPECT_EQ(LocalStorage::getRealPath(nullptr, out, sizeof(out)), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::getRealPath("a", nullptr, 10), COS_ERR_ARGUMENTBAD);

  // An overlong directory leaves the path empty rather than cut short, and the other calls report
  // BUFFER_TOO_SMALL.
  EXPECT_EQ(LocalStorage(longAbsolute).getDirPath(), "");
  EXPECT_EQ(LocalStorage::mkdirs(longAbsolute.c_str()), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(LocalStorage::rmdirs(longAbsolute.c_str()), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(LocalStorage::writeFile(longAbsolute.c_str(), reinterpret_cast<unsigned char*>(out), 1),
            COS_ERR_BUFFER_TOO_SMALL);
}

TEST_F(LocalStorageTest, MkdirsCreatesPrivateDirectoriesAndIsIdempotent) {
  // As a caller without root makes them (no access override): a umask that
  // takes the owner's bits away must still give directories it can use.
  for (mode_t mask : {mode_t{0}, mode_t{0777}}) {
    // Shows which mask a failure came from.
    SCOPED_TRACE(mask);
    const std::string top = path(mask == 0 ? "m0" : "m777");
    const std::string leaf = top + "/b/c/";
    uint32_t rc;
    {
      // The umask is changed only inside this scope and reset to 022 before anything is checked.
      // With mask 0777, mkdir(…, 0700) alone would give 0700 & ~0777 = 0, so the 0700 expected
      // below shows that mkdirs sets the mode whatever the mask.
      ScopedNoAccessOverride asAnyUser;
      ASSERT_TRUE(asAnyUser.active());
      ::umask(mask);
      rc = LocalStorage::mkdirs(leaf.c_str());
      ::umask(022);
    }
    ASSERT_EQ(rc, 0u);
    for (const std::string& d : {top, top + "/b", top + "/b/c"}) {
      EXPECT_TRUE(fs::is_directory(d)) << d;
      EXPECT_EQ(modeOf(d), 0700u) << d;
    }
  }

  // A second call and a call over an existing directory of another mode
  // change nothing.
  const std::string existing = path("open");
  // chmod pins 0755 whatever the umask, so the check at the end shows mkdirs left it alone.
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ::chmod(existing.c_str(), 0755);
  spit(existing + "/keep", pattern(3));
  ASSERT_EQ(LocalStorage::mkdirs((existing + "/x/").c_str()), 0u);
  ASSERT_EQ(LocalStorage::mkdirs((existing + "/x/").c_str()), 0u);
  EXPECT_EQ(modeOf(existing), 0755u);
  EXPECT_EQ(slurp(existing + "/keep"), pattern(3));
  EXPECT_TRUE(fs::is_directory(existing + "/x"));

  // An empty path makes nothing and succeeds; a regular file where a directory must go gives
  // FILE_NOT_FOUND.
  EXPECT_EQ(LocalStorage::mkdirs(""), 0u);
  EXPECT_EQ(LocalStorage::mkdirs(nullptr), COS_ERR_ARGUMENTBAD);
  spit(path("plain"), pattern(1));
  EXPECT_EQ(LocalStorage::mkdirs((path("plain") + "/sub/").c_str()), COS_ERR_FILE_NOT_FOUND);
}

TEST_F(LocalStorageTest, RmdirsRemovesANestedTree) {
  const std::string s = path("s");
  ASSERT_EQ(LocalStorage::mkdirs((s + "/sub/deeper/").c_str()), 0u);
  spit(s + "/one", pattern(10));
  spit(s + "/two", pattern(20));
  spit(s + "/sub/three", pattern(30));
  spit(s + "/sub/deeper/four", pattern(40));
  // An empty subdirectory and a file beside the tree: the first must go and the second must stay.
  ASSERT_EQ(::mkdir((s + "/empty").c_str(), 0700), 0);
  spit(path("beside"), pattern(5));

  EXPECT_EQ(LocalStorage::rmdirs((s + "/").c_str()), 0u);
  EXPECT_FALSE(fs::exists(s));
  EXPECT_EQ(slurp(path("beside")), pattern(5));

  // A tree that is already gone gives FILE_NOT_FOUND, and the root directory is refused outright.
  EXPECT_EQ(LocalStorage::rmdirs((s + "/").c_str()), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(LocalStorage::rmdirs(nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::rmdirs("/"), COS_ERR_ARGUMENTBAD);
}

TEST_F(LocalStorageTest, RmdirsNeverFollowsSymbolicLinks) {
  const std::string outside = path("outside");
  ASSERT_EQ(LocalStorage::mkdirs((outside + "/inner/").c_str()), 0u);
  spit(outside + "/precious", pattern(7));
  spit(outside + "/inner/also", pattern(8));

  const std::string tree = path("tree");
  ASSERT_EQ(LocalStorage::mkdirs((tree + "/sub/").c_str()), 0u);
  spit(tree + "/file", pattern(9));
  spit(tree + "/sub/file", pattern(9));
  // One link to a directory and one to a file, each pointing outside the tree.
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/to_dir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/precious").c_str(), (tree + "/to_file").c_str()), 0);

  // The links stay, so the directories holding them cannot go.
  EXPECT_EQ(LocalStorage::rmdirs((tree + "/").c_str()), COS_ERR_UNKOWN);
  EXPECT_EQ(slurp(outside + "/precious"), pattern(7));
  EXPECT_EQ(slurp(outside + "/inner/also"), pattern(8));
  EXPECT_TRUE(fs::is_symlink(tree + "/sub/to_dir"));
  // The regular files are removed even though the call fails; only the links and the directories
  // holding them remain.
  EXPECT_FALSE(fs::exists(tree + "/file"));
  EXPECT_FALSE(fs::exists(tree + "/sub/file"));

  // A link given as the directory itself is not opened.
  const std::string link = path("link");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  // The link is not taken for a directory, so nothing is found to remove and the link stays.
  EXPECT_EQ(LocalStorage::rmdirs((link + "/").c_str()), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(slurp(outside + "/precious"), pattern(7));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(LocalStorageTest, ExistenceAndRemoval) {
  const std::string f = path("f");
  spit(f, pattern(4));
  EXPECT_EQ(LocalStorage::fileExists(f.c_str()), 0u);
  // A directory counts as existing here too.
  EXPECT_EQ(LocalStorage::fileExists(dir_.c_str()), 0u);
  EXPECT_EQ(LocalStorage::removeFile(f.c_str()), 0u);
  EXPECT_EQ(LocalStorage::fileExists(f.c_str()), COS_ERR_FILE_NOT_FOUND);
  // Removing a missing file succeeds; removing a directory does not.
  EXPECT_EQ(LocalStorage::removeFile(f.c_str()), 0u);  // already gone

  ASSERT_EQ(::mkdir(path("d").c_str(), 0700), 0);
  EXPECT_EQ(LocalStorage::removeFile(path("d").c_str()), COS_ERR_UNKOWN);
  EXPECT_EQ(LocalStorage::fileExists(nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::removeFile(nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(LocalStorageTest, ReadFileReportsAndChecksTheSize) {
  const std::string f = path("data.bin");
  const Bytes content = pattern(300);
  spit(f, content);

  unsigned long len = 12345;
  // With a null buffer only the size is reported, through len.
  EXPECT_EQ(LocalStorage::readFile(f.c_str(), nullptr, &len), 0u);
  EXPECT_EQ(len, 300u);

  Bytes buf(400, 0xEE);
  len = 299;
  // len is in and out: in, the buffer size; out, the bytes needed. A short buffer gets nothing
  // written (buf[0] keeps its fill).
  EXPECT_EQ(LocalStorage::readFile(f.c_str(), buf.data(), &len), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(buf[0], 0xEE);

  len = buf.size();
  ASSERT_EQ(LocalStorage::readFile(f.c_str(), buf.data(), &len), 0u);
  ASSERT_EQ(len, 300u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 300), content);
  // Nothing is written past the file's length.
  EXPECT_EQ(buf[300], 0xEE);

  spit(path("empty"), {});
  len = buf.size();
  EXPECT_EQ(LocalStorage::readFile(path("empty").c_str(), buf.data(), &len), 0u);
  EXPECT_EQ(len, 0u);

  EXPECT_EQ(LocalStorage::readFile(path("missing").c_str(), buf.data(), &len), COS_ERR_FILE_NOT_FOUND);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: opening it must not block
  // A FIFO and a directory are reported like missing files, yet encryptFile answers ARGUMENTBAD
  // for the same FIFO.
  EXPECT_EQ(LocalStorage::readFile(path("fifo").c_str(), buf.data(), &len), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(LocalStorage::readFile(dir_.c_str(), buf.data(), &len), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(LocalStorage::encryptFile(path("fifo").c_str(), f.c_str()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::readFile(f.c_str(), buf.data(), nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::readFile(nullptr, buf.data(), &len), COS_ERR_ARGUMENTBAD);

  // A file that exists but cannot be opened is no missing file: a caller
  // would write a fresh one over it. Nor is a name whose existence cannot be
  // told (a directory without search permission on the way).
  ASSERT_EQ(::chmod(f.c_str(), 0), 0);
  ASSERT_EQ(::mkdir(path("closed").c_str(), 0), 0);
  {
    ScopedNoAccessOverride unreadable;
    ASSERT_TRUE(unreadable.active());
    // The file exists but cannot be opened, so the result is UNKOWN, not FILE_NOT_FOUND.
    EXPECT_EQ(LocalStorage::readFile(f.c_str(), nullptr, &len), COS_ERR_UNKOWN);
    EXPECT_EQ(LocalStorage::fileExists(path("closed/x").c_str()), COS_ERR_UNKOWN);
  }
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);

  // A stream is read from its start wherever it stands.
  FILE* stream = std::fopen(f.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // The stream is moved off its start; the full 300 bytes still come back below.
  std::fseek(stream, 123, SEEK_SET);
  len = buf.size();
  EXPECT_EQ(LocalStorage::readFileData(stream, buf.data(), &len), 0u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 300), content);
  std::fclose(stream);
}

TEST_F(LocalStorageTest, WriteFileReplacesThroughAPrivateTemporaryFile) {
  const std::string f = path("record");
  spit(f, pattern(500, 1), 0644);

  ::umask(0);
  const Bytes shorter = pattern(40, 2);
  ASSERT_EQ(LocalStorage::writeFile(f.c_str(), shorter.data(), shorter.size()), 0u);
  ::umask(022);
  EXPECT_EQ(slurp(f), shorter);
  EXPECT_EQ(modeOf(f), 0600u);

  ::umask(0777);
  const std::string fresh = path("fresh");
  ASSERT_EQ(LocalStorage::writeFile(fresh.c_str(), shorter.data(), shorter.size()), 0u);
  ::umask(022);
  EXPECT_EQ(modeOf(fresh), 0600u);

  // Null data is allowed with length zero and gives an empty file.
  EXPECT_EQ(LocalStorage::writeFile(path("empty").c_str(), nullptr, 0), 0u);
  EXPECT_EQ(fs::file_size(path("empty")), 0u);

  // Only the targets are left in the directory.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "fresh", "record"}));

  // A missing directory or a name ending in '/' gives FILE_NOT_FOUND; null data with a length
  // above zero is refused.
  EXPECT_EQ(LocalStorage::writeFile(path("no/such/dir").c_str(), shorter.data(), 1), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(LocalStorage::writeFile((dir_ + "/").c_str(), shorter.data(), 1), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(LocalStorage::writeFile(nullptr, shorter.data(), 1), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::writeFile(f.c_str(), nullptr, 1), COS_ERR_ARGUMENTBAD);

  // Renaming over a directory fails and leaves no temporary file.
  ASSERT_EQ(::mkdir(path("isdir").c_str(), 0700), 0);
  EXPECT_EQ(LocalStorage::writeFile(path("isdir").c_str(), shorter.data(), shorter.size()), COS_ERR_UNKOWN);
  size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++count;
  // empty, fresh, record and isdir: no temporary file is left by the failed rename.
  EXPECT_EQ(count, 4u);
}

/* The warning lines logged since the last clear that name `path` and `cause`:
 * one for each failed write. */
size_t causeLogged(const std::string& what, const std::string& path, const std::string& cause) {
  // Builds "<what> <path> failed: <cause>", where the cause is the C library's message for the
  // errno, such as "Permission denied" for EACCES.
  return syslogcapture::warnings(what + " " + path + " failed: " + cause).size();
}

/* A write that the file system refuses answers the code of a file that
 * cannot be made, and the log names the cause, which the code cannot tell,
 * once and at warning level: a directory the process may not write to, a
 * read-only mount (in a private mount namespace of a child process, where
 * one can be had), a name held by a directory. */
TEST_F(LocalStorageTest, AWriteTheFileSystemRefusesIsLoggedWithItsCause) {
  const Bytes content = pattern(40, 4);
  const std::string locked = path("locked");
  // 0500 lets the owner read and search but not create, so the write fails with EACCES for a
  // caller subject to permission checks.
  ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
  {
    ScopedNoAccessOverride asAnyUser;
    ASSERT_TRUE(asAnyUser.active());
    syslogcapture::clear();
    EXPECT_EQ(LocalStorage::writeFile((locked + "/rec").c_str(), content.data(), content.size()),
              COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(causeLogged("writing", locked + "/rec", "Permission denied"), 1u) << syslogcapture::text();
    EXPECT_EQ(LocalStorage::mkdirs((locked + "/sub/").c_str()), COS_ERR_FILE_NOT_FOUND);
    // mkdirs names the directory without its trailing slash in the log.
    EXPECT_EQ(causeLogged("making", locked + "/sub", "Permission denied"), 1u) << syslogcapture::text();
  }
  ASSERT_EQ(::mkdir(path("isdir").c_str(), 0700), 0);
  syslogcapture::clear();
  // The temporary write succeeds but the rename over a directory fails with EISDIR, which gives
  // UNKOWN and still logs once.
  EXPECT_EQ(LocalStorage::writeFile(path("isdir").c_str(), content.data(), content.size()), COS_ERR_UNKOWN);
  EXPECT_EQ(causeLogged("writing", path("isdir"), "Is a directory"), 1u) << syslogcapture::text();

  // The read-only mount: 0 when the write and the log were as they should
  // be, 77 without a mount namespace.
  const std::string target = path("rec");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // New mount namespace; mounts made private so the remount does not spread to the parent; dir_
    // bind-mounted onto itself and then remounted read-only. Any step failing exits 77.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      ::_exit(77);
    // Cleared so only the child's own warnings are counted.
    syslogcapture::clear();
    if (LocalStorage::writeFile(target.c_str(), content.data(), content.size()) != COS_ERR_FILE_NOT_FOUND)
      ::_exit(1);
    if (LocalStorage::mkdirs(path("made/").c_str()) != COS_ERR_FILE_NOT_FOUND) ::_exit(2);
    ::_exit(causeLogged("writing", target, "Read-only file system") == 1 &&
                    causeLogged("making", path("made"), "Read-only file system") == 1
                ? 0
                : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 means no mount namespace could be had: the read-only part is skipped and the test passes.
  if (WEXITSTATUS(status) == 77) {
    std::printf("the read-only mount left out: no private mount namespace here\n");
    return;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write's code, 2: the directory's code, 3: the log";
  // Seen from the parent's namespace: the refused write left nothing behind.
  EXPECT_FALSE(fs::exists(target));
}

/* Runs body in a child process whose files may not grow beyond limit bytes;
 * returns the child's wait status. */
template <typename Body>
int runWithFileSizeLimit(rlim_t limit, bool ignoreSignal, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // SIGXFSZ dumps core by default; a zero core limit keeps a kill from leaving a core file.
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    if (ignoreSignal) ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are equal, so the child cannot raise its own limit.
    struct rlimit fsize = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    ::_exit(body());
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

TEST_F(LocalStorageTest, AnInterruptedWriteLeavesTheOldFileIntact) {
  const std::string f = path("target");
  const Bytes old = pattern(100, 3);
  spit(f, old);
  // 1 MiB against a 64 KiB limit: the write stops partway.
  const Bytes large = pattern(1 << 20, 4);
  constexpr rlim_t kLimit = 64 * 1024;

  // The writer dies halfway through its write (the kernel kills it when the
  // file reaches the limit), before anything could be renamed.
  int status = runWithFileSizeLimit(kLimit, false, [&] {
    LocalStorage::writeFile(f.c_str(), large.data(), large.size());
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(slurp(f), old);
  size_t partial = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name == "target") continue;
    EXPECT_EQ(name.rfind(".target.tmp.", 0), 0u) << name;  // then the writer's pid and a random suffix
    // The kernel allows writes up to the limit, so the partial file is exactly 65536 bytes.
    EXPECT_EQ(fs::file_size(e.path()), kLimit);
    ++partial;
  }
  EXPECT_EQ(partial, 1u);
  // Starts again from only the old target for the surviving-writer case.
  fs::remove_all(dir_);
  fs::create_directory(dir_);
  spit(f, old);

  // A writer that survives the failure (a full disk) reports it, keeps the
  // old file and cleans up.
  status = runWithFileSizeLimit(kLimit, true, [&] {
    // A failure the writer survives is reported as UNKOWN; exit 0 tells the parent it was.
    return LocalStorage::writeFile(f.c_str(), large.data(), large.size()) == COS_ERR_UNKOWN ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(f), old);
  size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++count;
  // Only the target remains: the partial temporary file was removed.
  EXPECT_EQ(count, 1u);

  // The same for a file enciphered in place.
  spit(f, large);
  status = runWithFileSizeLimit(kLimit, true, [&] {
    return LocalStorage::encryptFile(f.c_str(), f.c_str()) == COS_ERR_UNKOWN ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(f), large);
}

/* Stream that claims 100 bytes when sought but yields no data (a file that
 * shrank after its size was taken), and that takes no data when written. */
struct StuckStream {
  // Kept per object; the object is the cookie, so it must outlive the FILE it opened.
  off64_t position = 0;

  // Returning 0 reads as end of file at once; a write of 0 bytes takes nothing.
  static ssize_t read(void*, char*, size_t) { return 0; }
  static ssize_t write(void*, const char*, size_t) { return 0; }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* self = static_cast<StuckStream*>(cookie);
    if (whence == SEEK_SET) self->position = *offset;
    else if (whence == SEEK_CUR) self->position += *offset;
    else self->position = 100 + *offset;
    *offset = self->position;
    return 0;
  }
  static int close(void*) { return 0; }
  FILE* open(const char* mode) {
    cookie_io_functions_t io = {&StuckStream::read, &StuckStream::write, &StuckStream::seek, &StuckStream::close};
    // fopencookie (a glibc call) routes the FILE's reads, writes and seeks to the functions above,
    // with this as the cookie.
    return ::fopencookie(this, mode, io);
  }
};

TEST_F(LocalStorageTest, StreamsThatStopMovingEndWithAnError) {
  Bytes buf(200);
  unsigned long len = buf.size();

  StuckStream shrinking;
  FILE* shrunk = shrinking.open("r");
  ASSERT_NE(shrunk, nullptr);
  // The reported size is 100 and the 200-byte buffer is large enough, but no data arrives, so the
  // read fails instead of returning short.
  EXPECT_EQ(LocalStorage::readFileData(shrunk, buf.data(), &len), COS_ERR_UNKOWN);
  std::fclose(shrunk);

  StuckStream stalled;
  FILE* stuck = stalled.open("w");
  ASSERT_NE(stuck, nullptr);
  // A write that moves no bytes ends with an error instead of retrying.
  EXPECT_EQ(LocalStorage::writeFileData(stuck, buf.data(), buf.size()), COS_ERR_UNKOWN);
  std::fclose(stuck);

  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Writes to /dev/full fail with ENOSPC.
  EXPECT_EQ(LocalStorage::writeFileData(full, buf.data(), buf.size()), COS_ERR_UNKOWN);
  std::fclose(full);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FILE* pipeIn = ::fdopen(fds[0], "rb");
  len = buf.size();
  // A pipe cannot be sought, so its size cannot be taken.
  EXPECT_EQ(LocalStorage::readFileData(pipeIn, buf.data(), &len), COS_ERR_UNKOWN);  // no size
  // fdopen hands fds[0] to the stream, so fclose closes it; the write end is closed separately.
  std::fclose(pipeIn);
  ::close(fds[1]);

  EXPECT_EQ(LocalStorage::readFileData(nullptr, buf.data(), &len), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::writeFileData(nullptr, buf.data(), 1), COS_ERR_ARGUMENTBAD);
}

TEST_F(LocalStorageTest, EncryptFileInPlaceSizesAndRoundTrips) {
  struct {
    size_t plain;
    size_t enciphered;
  } cases[] = {{100, 112}, {32, 48}, {1, 16}, {15, 16}, {16, 32}, {4097, 4112}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string f = path("p" + std::to_string(c.plain));
    const Bytes plain = pattern(c.plain, 5);
    spit(f, plain);
    ASSERT_EQ(LocalStorage::encryptFile(f.c_str(), f.c_str()), 0u);
    const Bytes enc = slurp(f);
    EXPECT_EQ(enc.size(), c.enciphered);
    // Files written with the built-in key stay readable by anyone holding it.
    EXPECT_EQ(enc, sm4cbc(kDefaultKey, kDefaultIv, plain, true));
    // The enciphered file gets the same 0600 as writeFile.
    EXPECT_EQ(modeOf(f), 0600u);
    ASSERT_EQ(LocalStorage::decryptFile(f.c_str(), f.c_str()), 0u);
    EXPECT_EQ(slurp(f), plain);
  }

  // Distinct source and destination: the source is untouched.
  const std::string src = path("src");
  const std::string dst = path("dst");
  spit(src, pattern(77, 6));
  spit(dst, pattern(5, 7));
  ASSERT_EQ(LocalStorage::encryptFile(src.c_str(), dst.c_str()), 0u);
  EXPECT_EQ(slurp(src), pattern(77, 6));
  // 77 bytes round up to 80.
  EXPECT_EQ(slurp(dst).size(), 80u);
  ASSERT_EQ(LocalStorage::decryptFile(dst.c_str(), path("back").c_str()), 0u);
  EXPECT_EQ(slurp(path("back")), pattern(77, 6));
}

TEST_F(LocalStorageTest, EncryptFileFailures) {
  const std::string f = path("f");
  spit(f, pattern(20));
  const std::string junk = path("junk");
  const Bytes junkContent = pattern(20, 9);  // not a whole number of blocks
  spit(junk, junkContent);
  const std::string keep = path("keep");
  spit(keep, pattern(3));
  spit(path("empty"), {});

  struct {
    const char* what;
    uint32_t code;
    uint32_t got;
  } cases[] = {
      {"null source", COS_ERR_ARGUMENTBAD, LocalStorage::encryptFile(nullptr, f.c_str())},
      {"null destination", COS_ERR_ARGUMENTBAD, LocalStorage::decryptFile(f.c_str(), nullptr)},
      {"missing source", COS_ERR_ARGUMENTBAD,
       LocalStorage::encryptFile(path("missing").c_str(), keep.c_str())},
      {"destination directory missing", COS_ERR_ARGUMENTBAD,
       LocalStorage::encryptFile(f.c_str(), path("no/dst").c_str())},
      {"empty source", COS_ERR_ARGUMENTBAD, LocalStorage::encryptFile(path("empty").c_str(), keep.c_str())},
      {"not ciphertext", COS_ERR_CRYPTO_FAIL, LocalStorage::decryptFile(junk.c_str(), keep.c_str())},
      {"not ciphertext, in place", COS_ERR_CRYPTO_FAIL, LocalStorage::decryptFile(junk.c_str(), junk.c_str())},
  };
  // A missing or empty source and a missing destination directory give ARGUMENTBAD; ciphertext
  // that does not decode gives CRYPTO_FAIL.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  EXPECT_EQ(slurp(keep), pattern(3));
  EXPECT_EQ(slurp(junk), junkContent);
  // The failed encipherment did not create the destination's directory.
  EXPECT_FALSE(fs::exists(path("no")));
}

TEST_F(LocalStorageTest, EncipheredStreamsRoundTrip) {
  const std::string f = path("enc");
  const Bytes content = pattern(100, 8);
  FILE* out = std::fopen(f.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(LocalStorage::writeEncFile(out, content.data(), content.size()), 0u);
  // Zero length or null data is refused without writing; the file stays at 112 bytes.
  EXPECT_EQ(LocalStorage::writeEncFile(out, content.data(), 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage::writeEncFile(out, nullptr, 1), COS_ERR_ARGUMENTBAD);
  std::fclose(out);
  EXPECT_EQ(slurp(f).size(), 112u);

  FILE* in = std::fopen(f.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  unsigned long len = 0;
  // The same in-and-out len protocol as readFile; 100 is the plaintext length, not the 112 stored
  // bytes.
  ASSERT_EQ(LocalStorage::readEncFile(in, nullptr, &len), 0u);
  EXPECT_EQ(len, 100u);
  Bytes buf(200, 0xEE);
  len = 99;
  EXPECT_EQ(LocalStorage::readEncFile(in, buf.data(), &len), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(buf[0], 0xEE);
  len = buf.size();
  // Each read on the same stream returns the whole content, so each starts from the beginning
  // wherever the stream stands.
  ASSERT_EQ(LocalStorage::readEncFile(in, buf.data(), &len), 0u);
  ASSERT_EQ(len, 100u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), content);
  EXPECT_EQ(LocalStorage::readEncFile(in, buf.data(), nullptr), COS_ERR_ARGUMENTBAD);
  std::fclose(in);

  // The same content through the file-level pair.
  spit(path("plain"), content);
  ASSERT_EQ(LocalStorage::encryptFile(path("plain").c_str(), path("plain").c_str()), 0u);
  // The stream writer and the file-level call produce the same bytes.
  EXPECT_EQ(slurp(path("plain")), slurp(f));
}

TEST_F(LocalStorageTest, KeyFileSetting) {
  const std::string keyFile = path("filestore.key");
  const Bytes key = hexBytes("00112233445566778899aabbccddeeff");
  const Bytes iv = hexBytes("0f0e0d0c0b0a09080706050403020100");
  {
    std::ofstream out(keyFile, std::ios::trunc);
    // Accepted: a comment line, a blank line, leading spaces, upper-case hex and a CRLF line end.
    out << "# file store key\n\n  key=00112233445566778899AABBCCDDEEFF\r\niv=0f0e0d0c0b0a09080706050403020100\n";
  }
  // The file must be 0600; looser modes are refused below.
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
  ASSERT_EQ(LocalStorage::setKeyFilePath(keyFile.c_str()), 0u);
  EXPECT_EQ(LocalStorage::getKeyFilePath(), keyFile);

  const std::string f = path("f");
  const Bytes plain = pattern(50, 10);
  spit(f, plain);
  ASSERT_EQ(LocalStorage::encryptFile(f.c_str(), f.c_str()), 0u);
  EXPECT_EQ(slurp(f), sm4cbc(key, iv, plain, true));
  ASSERT_EQ(LocalStorage::decryptFile(f.c_str(), f.c_str()), 0u);
  EXPECT_EQ(slurp(f), plain);

  // Refused key files: the operation fails and the file is left alone.
  struct {
    const char* what;
    const char* text;
    mode_t mode;
    uint32_t code;
  } cases[] = {
      {"readable by others", "key=00112233445566778899aabbccddeeff\niv=0f0e0d0c0b0a09080706050403020100\n", 0644,
       COS_ERR_PERMISSION_INVALID},
      {"group-writable", "key=00112233445566778899aabbccddeeff\niv=0f0e0d0c0b0a09080706050403020100\n", 0620,
       COS_ERR_PERMISSION_INVALID},
      {"no IV", "key=00112233445566778899aabbccddeeff\n", 0600, COS_ERR_IN_DATA_INVALID},
      {"short key", "key=00112233445566778899aabbccddee\niv=0f0e0d0c0b0a09080706050403020100\n", 0600,
       COS_ERR_IN_DATA_INVALID},
      {"bad digit", "key=0011223344556677889gaabbccddeeff\niv=0f0e0d0c0b0a09080706050403020100\n", 0600,
       COS_ERR_IN_DATA_INVALID},
      {"two keys",
       "key=00112233445566778899aabbccddeeff\nkey=00112233445566778899aabbccddeeff\n"
       "iv=0f0e0d0c0b0a09080706050403020100\n",
       0600, COS_ERR_IN_DATA_INVALID},
      {"unknown line", "key=00112233445566778899aabbccddeeff\niv=0f0e0d0c0b0a09080706050403020100\nmode=x\n", 0600,
       COS_ERR_IN_DATA_INVALID},
      {"empty", "", 0600, COS_ERR_IN_DATA_INVALID},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(keyFile, std::ios::trunc);
      out << c.text;
    }
    ASSERT_EQ(::chmod(keyFile.c_str(), c.mode), 0);
    EXPECT_EQ(LocalStorage::encryptFile(f.c_str(), f.c_str()), c.code) << c.what;
    // Each refusal leaves the plaintext alone.
    EXPECT_EQ(slurp(f), plain) << c.what;
  }

  // A key file reached through a symbolic link, or that is no regular file.
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
  const std::string link = path("key.link");
  ASSERT_EQ(::symlink(keyFile.c_str(), link.c_str()), 0);
  ASSERT_EQ(LocalStorage::setKeyFilePath(link.c_str()), 0u);
  // The link's target is a valid 0600 file, yet a key file reached through a link is refused, as
  // is a directory.
  EXPECT_EQ(LocalStorage::encryptFile(f.c_str(), f.c_str()), COS_ERR_PERMISSION_INVALID);
  ASSERT_EQ(::mkdir(path("keydir").c_str(), 0700), 0);
  ASSERT_EQ(LocalStorage::setKeyFilePath(path("keydir").c_str()), 0u);
  EXPECT_EQ(LocalStorage::encryptFile(f.c_str(), f.c_str()), COS_ERR_PERMISSION_INVALID);
  EXPECT_EQ(slurp(f), plain);

  ASSERT_EQ(LocalStorage::setKeyFilePath(nullptr), 0u);
  EXPECT_EQ(LocalStorage::getKeyFilePath(), LocalStorage::kDefaultKeyFile);
  // kPathMax characters leave no room for the NUL, so the path is refused.
  EXPECT_EQ(LocalStorage::setKeyFilePath(std::string(LocalStorage::kPathMax, 'k').c_str()),
            COS_ERR_ARGUMENTBAD);
}

}  // namespace
