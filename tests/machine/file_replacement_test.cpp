#include "machine/file_replacement.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "machine/hidden_versions.h"
#include "machine/replace_policy.h"
#include "support/blocked_call.h"
#include "support/file_flags.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using machine::kNoFile;
using testing_support::FileFlags;

constexpr uid_t kNobody = 65534;

void Store(const fs::path& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

std::string Content(const fs::path& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

struct stat Status(const fs::path& name) {
  struct stat status {};
  EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
  return status;
}

mode_t ModeOf(const fs::path& name) { return Status(name).st_mode & 07777; }

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Begins a replacement of `target` and writes `content` into it.
void Begin(machine::FileReplacement& replacement, const fs::path& target,
           const std::string& content) {
  std::string problem;
  const machine::FileHandle file = replacement.Begin(target.string(), problem);
  ASSERT_NE(file, kNoFile) << problem;
  ASSERT_TRUE(machine::WriteFile(file, content.data(), static_cast<uint32_t>(content.size())));
}

void Commit(machine::FileReplacement& replacement) {
  std::string problem;
  ASSERT_TRUE(replacement.Commit(problem)) << problem;
}

void Replace(const fs::path& target, const std::string& content) {
  machine::FileReplacement replacement;
  Begin(replacement, target, content);
  std::string problem;
  EXPECT_TRUE(replacement.Commit(problem)) << problem;
}

// What a child process wrote, or why it could not run as asked.
struct ChildRun {
  std::string skipped;
  std::string report;  // standard output
  std::string errors;  // standard error
};

constexpr int kCannotRunSo = 77;

std::string ReadToEnd(int end) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(end, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(end);
  return text;
}

// Runs `body` in a child process of its own, as `user` when given, and with
// an empty /proc when `without_proc`: in a mount namespace of its own, so
// that the test's own /proc stays.
ChildRun InChild(std::optional<uid_t> user, bool without_proc, const std::function<void()>& body) {
  std::fflush(nullptr);
  int report[2], errors[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) return {"no pipe", "", ""};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(report[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    if (without_proc &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)) {
      std::printf("hiding /proc needs a mount namespace of its own (root)");
      std::fflush(stdout);
      ::_exit(kCannotRunSo);
    }
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
      std::printf("running as another user needs root");
      std::fflush(stdout);
      ::_exit(kCannotRunSo);
    }
    body();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(errors[1]);
  ChildRun run;
  run.report = ReadToEnd(report[0]);
  run.errors = ReadToEnd(errors[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRunSo) run.skipped = run.report;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kCannotRunSo)) {
    ADD_FAILURE() << "the child ended with status " << status << ": " << run.report << run.errors;
  }
  return run;
}

// The replacement's report of a child: whether Begin and Commit worked, the
// names in the folder between them, and the problem.
std::string ReplaceAndTell(const fs::path& target, const std::string& content) {
  machine::FileReplacement replacement;
  std::string problem;
  const machine::FileHandle file = replacement.Begin(target.string(), problem);
  if (file == kNoFile) return "refused: " + problem;
  machine::WriteFile(file, content.data(), static_cast<uint32_t>(content.size()));
  return replacement.Commit(problem) ? "replaced" : "not committed: " + problem;
}

class FileReplacementTest : public testing::Test {
 protected:
  testing_support::TempDirectory folder;
};

// --- no name while it is written ------------------------------------------------

// The file systems every test of the unnamed new file runs on: the one of the
// tests' folder, and tmpfs.
struct FileSystemCase {
  const char* what;
  fs::path base;
  bool tmpfs;
};

void PrintTo(const FileSystemCase& c, std::ostream* os) { *os << c.base; }

const FileSystemCase kFileSystems[] = {
    {"TheTestsFolder", fs::temp_directory_path(), false},
    {"Tmpfs", "/dev/shm", true},
};

// A folder of the test's own on the file system of the case.
class OnAFileSystem {
 protected:
  // Empty, with the reason, when the case's file system is not there or
  // makes no unnamed files (then the hidden files of WithoutProc hold).
  static std::string Unavailable(const FileSystemCase& c) {
    struct statfs system {};
    if (::statfs(c.base.c_str(), &system) != 0 || (c.tmpfs && system.f_type != TMPFS_MAGIC)) {
      return "no tmpfs at " + c.base.string();
    }
    const int probe = ::open(c.base.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) return c.base.string() + " makes no unnamed files: " + std::strerror(errno);
    ::close(probe);
    return "";
  }
};

class UnnamedTest : public testing::TestWithParam<FileSystemCase>, public OnAFileSystem {};

TEST_P(UnnamedTest, TheNewVersionHasNoNameUntilItIsWhole) {
  if (const std::string skip = Unavailable(GetParam()); !skip.empty()) GTEST_SKIP() << skip;
  const testing_support::TempDirectory folder(GetParam().base);
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  machine::FileReplacement replacement;
  Begin(replacement, target, "new");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
  EXPECT_EQ(Content(target), "old");
  // Two at once, the later one committed last: each took a name of its own.
  machine::FileReplacement later;
  Begin(later, target, "later");
  Commit(replacement);
  EXPECT_EQ(Content(target), "new");
  Commit(later);
  EXPECT_EQ(Content(target), "later");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, UnnamedTest, testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.what); });

// The files of process `pid` open in `folder` other than `except`.
std::vector<std::string> OpenFilesIn(pid_t pid, const fs::path& folder, const fs::path& except) {
  std::vector<std::string> files;
  const std::string prefix = folder.string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string file = fs::read_symlink(entry.path(), error).string();
    if (!error && file.starts_with(prefix) && file != except.string()) files.push_back(file);
  }
  return files;
}

class KilledReplacementTest : public testing::TestWithParam<std::tuple<FileSystemCase, bool>>,
                              public OnAFileSystem {};

// A run killed while it writes the new version (a disk saved, an image
// read) leaves the folder as it was.
TEST_P(KilledReplacementTest, LeavesNoFileBehind) {
  const auto& [system, replaces] = GetParam();
  if (const std::string skip = Unavailable(system); !skip.empty()) GTEST_SKIP() << skip;
  const testing_support::TempDirectory folder(system.base);
  const fs::path target = folder / "drive-a.imd";
  if (replaces) Store(target, "old");
  const std::set<std::string> before = Names(folder.path());
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    std::string problem;
    std::optional<machine::FilePlace> place = machine::FilePlace::Find(target.string(), problem);
    machine::FileReplacement replacement;
    const machine::FileHandle file = place ? replacement.BeginInPlace(std::move(*place), problem)
                                           : kNoFile;
    const std::string content(1 << 20, 'n');
    if (file == kNoFile ||
        !machine::WriteFile(file, content.data(), static_cast<uint32_t>(content.size()))) {
      ::_exit(2);
    }
    char never;
    [[maybe_unused]] const ssize_t got = ::read(gate[0], &never, 1);  // held here
    ::_exit(3);
  }
  ::close(gate[0]);
  const bool held = testing_support::AwaitBlockedCall(child, [&](const auto& call) {
    return call.number == SYS_read && !call.arguments.empty() &&
           call.arguments[0] == static_cast<uint64_t>(gate[0]);
  });
  const std::vector<std::string> being_written = OpenFilesIn(child, folder.path(), target);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(gate[1]);
  ASSERT_TRUE(held) << "the child ended with status " << status;
  EXPECT_EQ(being_written.size(), 1u) << "the new version was not open when the child was killed";
  EXPECT_EQ(Names(folder.path()), before);
  if (replaces) {
    EXPECT_EQ(Content(target), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, KilledReplacementTest,
    testing::Combine(testing::ValuesIn(kFileSystems), testing::Bool()), [](const auto& info) {
      return std::string(std::get<0>(info.param).what) +
             (std::get<1>(info.param) ? "ReplacingAFile" : "MakingANewFile");
    });

// Where the system makes no unnamed file (here: without /proc, through
// which it would get its name), the new version is a hidden file of a
// unique name, made with O_EXCL, until the commit.
TEST_F(FileReplacementTest, WithoutProcTheNewVersionIsAHiddenFileOfAUniqueName) {
  const fs::path target = folder / "IMAGE.ATR";
  const fs::path fresh = folder / "NEW.IMD";
  Store(target, "old");
  const ChildRun run = InChild(std::nullopt, true, [&] {
    machine::FileReplacement one, two;
    std::string problem;
    const machine::FileHandle file = one.Begin(target.string(), problem);
    machine::WriteFile(file, "new", 3);
    two.Begin(target.string(), problem);
    for (const std::string& name : Names(folder.path())) {
      const bool hidden = name.starts_with(".IMAGE.ATR.") && name.size() == 11 + 6;
      std::printf("%s\n", hidden ? "hidden" : name.c_str());
    }
    two.Discard();
    const bool committed = one.Commit(problem);
    std::printf("committed %d: %s, %zu names\n", committed, Content(target).c_str(),
                Names(folder.path()).size());
    // A new file, made by someone else meanwhile.
    machine::FileReplacement made_meanwhile;
    std::optional<machine::FilePlace> place = machine::FilePlace::Find(fresh.string(), problem);
    made_meanwhile.BeginInPlace(std::move(*place), problem);
    Store(fresh, "theirs");
    const bool made = made_meanwhile.Commit(problem, std::nullopt, true);
    std::printf("exclusive %d: %s, %zu names\n", made, Content(fresh).c_str(),
                Names(folder.path()).size());
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "hidden\nhidden\nIMAGE.ATR\ncommitted 1: new, 1 names\n"
                        "exclusive 0: theirs, 2 names\n");
  EXPECT_EQ(run.errors, "");
}

TEST_F(FileReplacementTest, ADiscardedOrAbandonedReplacementLeavesTheOldFileAlone) {
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  {
    machine::FileReplacement abandoned;
    Begin(abandoned, target, "new");
  }
  machine::FileReplacement discarded;
  Begin(discarded, target, "new");
  discarded.Discard();
  EXPECT_EQ(Content(target), "old");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
}

// --- what a replacement keeps ---------------------------------------------------

struct KeptModeCase {
  mode_t old_mode;
  mode_t kept;  // only the permission bits
};

void PrintTo(const KeptModeCase& c, std::ostream* os) { *os << std::oct << c.old_mode; }

// Modes that a umask of 022 or 027 would change, so that only a mode taken
// from the old file gives them, and set-id and sticky bits, which stay
// behind.
class KeptModeTest : public FileReplacementTest, public testing::WithParamInterface<KeptModeCase> {};

TEST_P(KeptModeTest, OnlyThePermissionBitsOfTheFileReplacedStay) {
  const fs::path target = folder / "OLD.ATR";
  Store(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), GetParam().old_mode), 0);
  ASSERT_EQ(ModeOf(target), GetParam().old_mode);
  const mode_t mask = ::umask(027);
  testing::internal::CaptureStderr();
  Replace(target, "new");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::umask(mask);
  EXPECT_EQ(ModeOf(target), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptModeTest,
                         testing::Values(KeptModeCase{0604, 0604}, KeptModeCase{0660, 0660},
                                         KeptModeCase{0666, 0666}, KeptModeCase{0400, 0400},
                                         KeptModeCase{04755, 0755}, KeptModeCase{02750, 0750},
                                         KeptModeCase{01644, 0644}, KeptModeCase{06777, 0777}),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Mode%05o",
                                         static_cast<unsigned>(info.param.old_mode));
                           return std::string(name);
                         });

struct NewModeCase {
  mode_t umask;
  mode_t mode;
};

void PrintTo(const NewModeCase& c, std::ostream* os) { *os << "umask " << std::oct << c.umask; }

class NewFileModeTest : public FileReplacementTest,
                        public testing::WithParamInterface<NewModeCase> {};

TEST_P(NewFileModeTest, IsTheUmasksButAlwaysReadableAndWritableByItsOwner) {
  const mode_t mask = ::umask(GetParam().umask);
  Replace(folder / "NEW.ATR", "new");
  ::umask(mask);
  EXPECT_EQ(ModeOf(folder / "NEW.ATR"), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileModeTest,
                         testing::Values(NewModeCase{027, 0640}, NewModeCase{0, 0666},
                                         NewModeCase{0277, 0600}, NewModeCase{0777, 0600}),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Umask%04o",
                                         static_cast<unsigned>(info.param.umask));
                           return std::string(name);
                         });

TEST_F(FileReplacementTest, TheOwnerOfTheFileReplacedStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const fs::path target = folder / "THEIRS.ATR";
  Store(target, "theirs");
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  Replace(target, "new");
  const struct stat status = Status(target);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(Content(target), "new");
}

TEST_F(FileReplacementTest, AnOwnerThatCannotBeKeptIsReported) {
  const fs::path target = folder / "ROOTS.ATR";
  Store(target, "roots");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  const ChildRun run = InChild(kNobody, false, [&] { std::printf("%s", ReplaceAndTell(target, "new").c_str()); });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "replaced");
  EXPECT_EQ(run.errors, "floptrax: the new " + target.string() +
                            " cannot be given the owner 0 and group 0 of the file it replaces; it has "
                            "65534 and 65534: Operation not permitted\n");
  EXPECT_EQ(Status(target).st_uid, kNobody);
  EXPECT_EQ(ModeOf(target), 0666u);
  EXPECT_EQ(Content(target), "new");
}

// The POSIX ACL of an access list as the kernel keeps it in
// system.posix_acl_access: a version, then tag, permissions and id of each
// entry, little-endian.
std::string AclBytes(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string bytes;
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

std::optional<std::string> Attribute(const fs::path& file, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

class AttributesTest : public testing::TestWithParam<FileSystemCase>, public OnAFileSystem {};

TEST_P(AttributesTest, ExtendedAttributesAndAclsStayButNoCapabilities) {
  if (const std::string skip = Unavailable(GetParam()); !skip.empty()) GTEST_SKIP() << skip;
  const testing_support::TempDirectory folder(GetParam().base);
  const fs::path target = folder / "NOTED.ATR";
  Store(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  // Owner rw, user 65534 r, group r, mask rw, others nothing: mode 0660.
  const std::string acl = AclBytes(
      {{0x01, 6, kNoId}, {0x02, 4, kNobody}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
  if (::setxattr(target.c_str(), "user.floptrax.note", "a note", 6, 0) != 0 ||
      ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes or ACLs here: " << std::strerror(errno);
  }
  // File capabilities (version 2, CAP_NET_RAW permitted and effective): a
  // privilege that must not pass to the new content.
  std::string capabilities;
  for (const uint32_t word : {uint32_t{VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE},
                              uint32_t{1u << CAP_NET_RAW}, 0u, 0u, 0u}) {
    for (int i = 0; i < 4; ++i) capabilities += static_cast<char>(word >> (8 * i));
  }
  const bool capable = ::setxattr(target.c_str(), "security.capability", capabilities.data(),
                                  capabilities.size(), 0) == 0;
  ASSERT_EQ(ModeOf(target), 0660u);
  const std::optional<std::string> stored_acl = Attribute(target, "system.posix_acl_access");
  testing::internal::CaptureStderr();
  machine::FileReplacement replacement;
  std::string problem;
  const machine::FileHandle file = replacement.Begin(target.string(), problem);
  ASSERT_NE(file, kNoFile) << problem;
  // Before anything is written: a write would clear the capabilities itself.
  char value[64];
  const ssize_t kept_capabilities = ::fgetxattr(file, "security.capability", value, sizeof value);
  if (capable) {
    EXPECT_EQ(kept_capabilities, -1) << "the file capabilities were copied";
  }
  ASSERT_TRUE(machine::WriteFile(file, "new", 3));
  Commit(replacement);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Attribute(target, "user.floptrax.note"), "a note");
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), stored_acl);
  EXPECT_EQ(ModeOf(target), 0660u);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AttributesTest, testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FileReplacementTest, AFileWithOtherNamesKeepsItsContentThereAndTheSaveSaysSo) {
  const fs::path target = folder / "DISK.IMD";
  Store(target, "old");
  ASSERT_EQ(::link(target.c_str(), (folder / "OTHER.IMD").c_str()), 0);
  testing::internal::CaptureStderr();
  Replace(target, "new");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "floptrax: " + target.string() +
                " has other names (hard links): they keep the earlier content, and only " +
                target.string() + " has the new one\n");
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Content(folder / "OTHER.IMD"), "old");
  testing::internal::CaptureStderr();
  Replace(target, "newer");  // one name now
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// --- versions that killed runs left ----------------------------------------------

// What RemoveLeftVersions said on standard error for the file `target`.
std::string RemoveLeftVersionsOf(const fs::path& target) {
  std::string problem;
  std::optional<machine::FilePlace> place = machine::FilePlace::Find(target.string(), problem);
  EXPECT_TRUE(place) << problem;
  testing::internal::CaptureStderr();
  if (place) machine::RemoveLeftVersions(*place);
  return testing::internal::GetCapturedStderr();
}

std::string Removed(const fs::path& hidden, const fs::path& target) {
  return "floptrax: removed " + hidden.string() + ", a new version of " + target.string() +
         " that a run broken off left behind\n";
}

struct LeftCase {
  const char* what;
  const char* name;  // beside DISK.IMD
  std::function<void(const fs::path&)> make;
  bool removed;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.what; }

void Regular(const fs::path& file) { Store(file, "a whole new version"); }

const LeftCase kLeftCases[] = {
    {"AVersionOfTheDisk", ".DISK.IMD.a1B2c9", Regular, true},
    {"AnEmptyVersion", ".DISK.IMD.Zz0000", [](const fs::path& f) { Store(f, ""); }, true},
    {"FiveLetters", ".DISK.IMD.a1B2c", Regular, false},
    {"SevenLetters", ".DISK.IMD.a1B2c9d", Regular, false},
    {"NotALetter", ".DISK.IMD.a1-2c9", Regular, false},
    {"NotHidden", "DISK.IMD.a1B2c9", Regular, false},
    {"OfAnotherFile", ".DISK.IMG.a1B2c9", Regular, false},
    {"WithAnotherName",
     ".DISK.IMD.x1B2c9",
     [](const fs::path& f) {
       Regular(f);
       ASSERT_EQ(::link(f.c_str(), (f.parent_path() / "KEPT").c_str()), 0);
     },
     false},
    {"ALink",
     ".DISK.IMD.y1B2c9",
     [](const fs::path& f) {
       Regular(f.parent_path() / "KEPT");
       fs::create_symlink("KEPT", f);
     },
     false},
    {"AFolder", ".DISK.IMD.z1B2c9", [](const fs::path& f) { fs::create_directory(f); }, false},
    {"AFifo", ".DISK.IMD.f1B2c9", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
     false},
};

class LeftVersionTest : public FileReplacementTest, public testing::WithParamInterface<LeftCase> {};

// Only what a replacement makes, and only a file of its own, is taken away.
TEST_P(LeftVersionTest, OnlyAHiddenVersionOfTheFileItselfIsRemoved) {
  const LeftCase& c = GetParam();
  const fs::path target = folder / "DISK.IMD";
  Store(target, "the disk");
  const fs::path left = folder / c.name;
  ASSERT_NO_FATAL_FAILURE(c.make(left));
  const std::set<std::string> before = Names(folder.path());
  const std::string said = RemoveLeftVersionsOf(target);
  std::set<std::string> after = before;
  if (c.removed) after.erase(c.name);
  EXPECT_EQ(Names(folder.path()), after);
  EXPECT_EQ(said, c.removed ? Removed(left, target) : "");
  EXPECT_EQ(Content(target), "the disk");
}

INSTANTIATE_TEST_SUITE_P(Names, LeftVersionTest, testing::ValuesIn(kLeftCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FileReplacementTest, EveryLeftVersionIsRemovedAlsoOfTheLongestName) {
  const fs::path target = folder / std::string(255, 'n');
  Store(target, "the disk");
  const std::string prefix = "." + std::string(255 - 8, 'n') + ".";
  const fs::path one = folder / (prefix + "abcdef"), two = folder / (prefix + "ABC789");
  Regular(one);
  Regular(two);
  const std::string said = RemoveLeftVersionsOf(target);
  EXPECT_TRUE(said == Removed(one, target) + Removed(two, target) ||
              said == Removed(two, target) + Removed(one, target))
      << said;
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{target.filename().string()});
}

// A version a run still writes is locked by it; its folder may not be
// written by the run that finds it: both stay, and the second is reported.
TEST_F(FileReplacementTest, AVersionARunStillHoldsIsLeftAndOneThatCannotBeRemovedIsReported) {
  const fs::path target = folder / "DISK.IMD";
  Store(target, "the disk");
  const fs::path held = folder / ".DISK.IMD.hE1d00";
  machine::FileReplacement writing;
  Begin(writing, folder / "OTHER.IMD", "");  // a replacement of another file is no matter
  Regular(held);
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(RemoveLeftVersionsOf(target), "");
  EXPECT_TRUE(fs::exists(held));
  ::close(holder);

  // As another user when root, whom the folder's mode binds.
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  if (root) {
    ASSERT_EQ(::chown(folder.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(held.c_str(), kNobody, kNobody), 0);
  }
  const ChildRun run = InChild(root ? std::optional<uid_t>(kNobody) : std::nullopt, false, [&] {
    std::printf("%s", RemoveLeftVersionsOf(target).c_str());
  });
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "floptrax: cannot remove " + held.string() + ", a new version of " +
                            target.string() +
                            " that a run broken off left behind: Permission denied\n");
  EXPECT_TRUE(fs::exists(held));
}

// Root leaves another user's file alone, as every user must.
TEST_F(FileReplacementTest, AnotherUsersVersionIsLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const fs::path target = folder / "DISK.IMD";
  Store(target, "the disk");
  const fs::path theirs = folder / ".DISK.IMD.n0b0dy";
  Regular(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(RemoveLeftVersionsOf(target), "");
  EXPECT_TRUE(fs::exists(theirs));
}

// A replacement under way is not taken for a left version by another one,
// whichever way its new file is made; the versions a killed run left are.
TEST_F(FileReplacementTest, BeginRemovesLeftVersionsButNotOneUnderWay) {
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  const fs::path left = folder / ".IMAGE.ATR.L3ft00";
  Regular(left);
  machine::FileReplacement first;
  testing::internal::CaptureStderr();
  Begin(first, target, "first");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Removed(left, target));
  machine::FileReplacement second;
  testing::internal::CaptureStderr();
  Begin(second, target, "second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Commit(first);
  Commit(second);
  EXPECT_EQ(Content(target), "second");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
}

// --- what cannot be replaced ------------------------------------------------------

TEST_F(FileReplacementTest, AFileThatMayNotBeWrittenIsNotReplaced) {
  const fs::path target = folder / "LOCKED.ATR";
  Store(target, "locked");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // Root may write anything: the refusal is only seen by another user, who
  // may write the folder but not the file.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        machine::FileReplacement replacement;
        std::string problem;
        const bool refused = replacement.Begin(target.string(), problem) == kNoFile;
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::_Exit(refused ? 0 : 3);
      },
      testing::ExitedWithCode(0), "LOCKED.ATR may not be written");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"LOCKED.ATR"});
}

struct RefusalCase {
  const char* what;
  // Makes the file IMAGE.ATR, in the folder it names, and what keeps it from
  // being replaced; FALSE, with `skip`, where this machine cannot.
  std::function<bool(const fs::path& folder, FileFlags& flags, std::string& skip)> make;
  std::optional<uid_t> user;
  std::string problem;  // <folder>: the folder the case made
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class RefusalTest : public FileReplacementTest, public testing::WithParamInterface<RefusalCase> {};

// Refused up front, before anything is made: the kernel would refuse the
// rename only at the end.
TEST_P(RefusalTest, ComesAtTheBeginAndMakesNothing) {
  const RefusalCase& c = GetParam();
  const fs::path images = folder / "images";
  fs::create_directory(images);
  Store(images / "IMAGE.ATR", "old");
  FileFlags flags;
  std::string skip;
  if (!c.make(images, flags, skip)) GTEST_SKIP() << skip;
  const std::set<std::string> before = Names(images);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const ChildRun run = InChild(c.user, false, [&] {
    std::printf("%s", ReplaceAndTell(images / "IMAGE.ATR", "new").c_str());
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  std::string problem = c.problem;
  for (std::size_t at; (at = problem.find("<folder>")) != std::string::npos;) {
    problem.replace(at, 8, images.string());
  }
  EXPECT_EQ(run.report, "refused: " + problem);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(Names(images), before);
  EXPECT_EQ(Content(images / "IMAGE.ATR"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    testing::Values(
        RefusalCase{"an immutable file",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder / "IMAGE.ATR", FS_IMMUTABLE_FL, skip);
                    },
                    std::nullopt, "<folder>/IMAGE.ATR is immutable"},
        RefusalCase{"an append-only file",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder / "IMAGE.ATR", FS_APPEND_FL, skip);
                    },
                    std::nullopt, "<folder>/IMAGE.ATR is append-only"},
        RefusalCase{"an immutable folder",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder, FS_IMMUTABLE_FL, skip);
                    },
                    std::nullopt, "the folder <folder> is immutable"},
        RefusalCase{"an append-only folder",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder, FS_APPEND_FL, skip);
                    },
                    std::nullopt, "the folder <folder> is append-only"},
        RefusalCase{"another user's file in a sticky folder",
                    [](const fs::path& folder, FileFlags&, std::string&) {
                      // Writable by everyone: only the sticky folder refuses.
                      return ::chmod(folder.c_str(), 01777) == 0 &&
                             ::chmod((folder / "IMAGE.ATR").c_str(), 0666) == 0;
                    },
                    kNobody,
                    "<folder>/IMAGE.ATR belongs to another user, and in the sticky folder <folder> only "
                    "its owner may replace it"}),
    [](const auto& info) {
      std::string name;
      for (const char* letter = info.param.what; *letter != '\0'; ++letter) {
        if (std::isalnum(static_cast<unsigned char>(*letter))) name += *letter;
      }
      return name;
    });

// --- the folders made -----------------------------------------------------------

struct FolderCase {
  mode_t umask;
  std::optional<uid_t> user;  // the umask 0777 takes even the owner's right to read
  mode_t file_mode;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << "umask " << std::oct << c.umask; }

class MadeFolderTest : public FileReplacementTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(MadeFolderTest, IsPrivateWhateverTheUmaskAndTheFolderAboveStaysAsItWas) {
  const fs::path home = folder / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const fs::path disk = home / "data" / "floptrax" / "drive-a.imd";
  const ChildRun run = InChild(GetParam().user, false, [&] {
    ::umask(GetParam().umask);
    std::string problem;
    std::optional<machine::FilePlace> place = machine::FilePlace::Find(disk.string(), problem);
    machine::FileReplacement replacement;
    const bool saved = place && replacement.BeginInPlace(std::move(*place), problem) != kNoFile &&
                       replacement.Commit(problem, std::nullopt, true);
    std::printf("%s", saved ? "saved" : problem.c_str());
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "saved");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ModeOf(home), 0777u);
  EXPECT_EQ(ModeOf(home / "data"), 0700u);
  EXPECT_EQ(ModeOf(home / "data" / "floptrax"), 0700u);
  EXPECT_EQ(ModeOf(disk), GetParam().file_mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, MadeFolderTest,
                         testing::Values(FolderCase{0277, std::nullopt, 0600},
                                         FolderCase{0777, kNobody, 0600},
                                         FolderCase{0, std::nullopt, 0666}),
                         [](const auto& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "Umask%04o%s",
                                         static_cast<unsigned>(info.param.umask),
                                         info.param.user ? "AsAnotherUser" : "");
                           return std::string(name);
                         });

// --- names ----------------------------------------------------------------------

TEST_F(FileReplacementTest, AChainOfLinksIsFollowedToTheFileAndKept) {
  fs::create_directories(folder / "images");
  fs::create_directories(folder / "links");
  const fs::path real = folder / "images" / "GAME.ATR";
  Store(real, "old");
  fs::create_symlink("../images/GAME.ATR", folder / "links" / "second");
  fs::create_symlink("second", folder / "links" / "first");
  Replace(folder / "links" / "first", "new");
  EXPECT_TRUE(fs::is_symlink(folder / "links" / "first"));
  EXPECT_TRUE(fs::is_symlink(folder / "links" / "second"));
  EXPECT_EQ(Content(real), "new");
  EXPECT_EQ(Names(folder / "images"), std::set<std::string>{"GAME.ATR"});
}

TEST_F(FileReplacementTest, ALinkToAMissingFileMakesThatFile) {
  fs::create_directories(folder / "images");
  fs::create_symlink(folder / "images" / "NEW.ATR", folder / "link");
  Replace(folder / "link", "new");
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(Content(folder / "images" / "NEW.ATR"), "new");
}

TEST_F(FileReplacementTest, NothingIsMadeWhereNoFileCanBe) {
  fs::create_symlink("loop", folder / "loop");
  fs::create_directory(folder / "IMAGES");
  for (const fs::path& target : {folder / "MISSING" / "A.ATR", folder / "loop", folder / "IMAGES",
                                fs::path((folder / "IMAGES").string() + "/")}) {
    SCOPED_TRACE(target);
    machine::FileReplacement replacement;
    std::string problem;
    EXPECT_EQ(replacement.Begin(target.string(), problem), kNoFile);
    EXPECT_FALSE(problem.empty());
  }
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"IMAGES", "loop"}));
  EXPECT_TRUE(fs::is_empty(folder / "IMAGES"));
}

TEST_F(FileReplacementTest, AFailedCommitLeavesTheOldFileAndNoNewOne) {
  machine::FileReplacement replacement;
  Begin(replacement, folder / "OTHER.ATR", "new");
  // A folder in the way makes the rename itself fail.
  fs::create_directories(folder / "OTHER.ATR" / "inside");
  std::string problem;
  EXPECT_FALSE(replacement.Commit(problem));
  EXPECT_NE(problem.find("cannot replace"), std::string::npos) << problem;
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"OTHER.ATR"});
  EXPECT_TRUE(fs::exists(folder / "OTHER.ATR" / "inside"));
}

TEST_F(FileReplacementTest, TheLongestFileNameStillGetsANewVersion) {
  const fs::path target = folder / std::string(255, 'n');
  Store(target, "old");
  Replace(target, "new");
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Names(folder.path()).size(), 1u);
}

// The folder is held from the start: a folder swapped for a link to another
// one during the run does not move the file there.
TEST_F(FileReplacementTest, TheNewFileLandsInTheFolderThatWasChecked) {
  fs::create_directories(folder / "mine");
  fs::create_directories(folder / "elsewhere");
  Store(folder / "elsewhere" / "IMAGE.ATR", "theirs");
  machine::FileReplacement replacement;
  Begin(replacement, folder / "mine" / "IMAGE.ATR", "new");
  fs::rename(folder / "mine", folder / "moved");
  fs::create_directory_symlink(folder / "elsewhere", folder / "mine");
  Commit(replacement);
  EXPECT_EQ(Content(folder / "elsewhere" / "IMAGE.ATR"), "theirs");
  EXPECT_EQ(Content(folder / "moved" / "IMAGE.ATR"), "new");
}

TEST_F(FileReplacementTest, AnExpectedFileOrFreeNameIsCheckedAtTheCommit) {
  const fs::path target = folder / "DISK.IMD";
  Store(target, "old");
  const struct stat old_file = Status(target);
  const std::optional<machine::FileIdentity> identity =
      machine::FileIdentity{old_file.st_dev, old_file.st_ino};

  machine::FileReplacement replaced_meanwhile;
  Begin(replaced_meanwhile, target, "mine");
  Replace(target, "theirs");
  std::string problem;
  EXPECT_FALSE(replaced_meanwhile.Commit(problem, identity));
  EXPECT_NE(problem.find("replaced or removed by someone else"), std::string::npos) << problem;
  EXPECT_EQ(Content(target), "theirs");

  const fs::path fresh = folder / "NEW.IMD";
  machine::FileReplacement made_meanwhile;
  Begin(made_meanwhile, fresh, "mine");
  Store(fresh, "theirs");
  EXPECT_FALSE(made_meanwhile.Commit(problem, std::nullopt, true));
  EXPECT_NE(problem.find("made by someone else"), std::string::npos) << problem;
  EXPECT_EQ(Content(fresh), "theirs");
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"DISK.IMD", "NEW.IMD"}));

  fs::remove(fresh);
  machine::FileReplacement free_name;
  Begin(free_name, fresh, "mine");
  EXPECT_TRUE(free_name.Commit(problem, std::nullopt, true)) << problem;
  EXPECT_EQ(Content(fresh), "mine");
}

// As the shell's > would: with fs.protected_symlinks the kernel follows a
// link in a shared sticky folder only for its owner or the folder's.
TEST_F(FileReplacementTest, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int enabled = 0;
  if (!(setting >> enabled) || enabled == 0) {
    GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user";
  const fs::path shared = folder / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Store(folder / "TARGET.ATR", "old");
  fs::create_symlink(folder / "TARGET.ATR", shared / "link");
  ASSERT_EQ(::lchown((shared / "link").c_str(), 65534, 65534), 0);
  machine::FileReplacement replacement;
  std::string problem;
  EXPECT_EQ(replacement.Begin((shared / "link").string(), problem), kNoFile);
  EXPECT_NE(problem.find("symbolic link of another user"), std::string::npos) << problem;
  EXPECT_EQ(Content(folder / "TARGET.ATR"), "old");
}

}  // namespace
