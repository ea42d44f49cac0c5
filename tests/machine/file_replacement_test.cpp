/*
 * Checks that machine::FileReplacement changes a file in one step: a new version is written out of
 * sight beside the target and takes its name at Commit, while a Discard, a destroyed replacement,
 * a failed Commit or a kill leaves the old file standing. Tests go through the Begin, Replace and
 * Commit helpers, or through FilePlace::Find followed by BeginInPlace, in a temporary folder. They
 * compare the folder's names as well as the contents, so that a stray hidden file fails the test.
 * Cases that need another umask, another user or no /proc run through InChild and print what they
 * saw, which the parent compares as text.
 */
#include "machine/file_replacement.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/blocked_call.h"
#include "support/replaced_files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using machine::kNoFile;
using testing_support::Begin;
using testing_support::BeginFor;
using testing_support::ChildRun;
using testing_support::Commit;
using testing_support::Content;
using testing_support::FileSystemCase;
using testing_support::InChild;
using testing_support::kFileSystems;
using testing_support::kNobody;
using testing_support::ModeOf;
using testing_support::Names;
using testing_support::OnAFileSystem;
using testing_support::Replace;
using testing_support::Status;
using testing_support::Store;

class FileReplacementTest : public testing::Test {
 protected:
  // As a member of the fixture it outlives the locals of a test body, so a replacement declared
  // there is destroyed while its folder still exists.
  testing_support::TempDirectory folder;
};

// --- no name while it is written ------------------------------------------------

class UnnamedTest : public testing::TestWithParam<FileSystemCase>, public OnAFileSystem {};

TEST_P(UnnamedTest, TheNewVersionHasNoNameUntilItIsWhole) {
  // GTEST_SKIP returns from the test body, so nothing below runs on a file system this machine
  // lacks.
  if (const std::string skip = Unavailable(GetParam()); !skip.empty()) GTEST_SKIP() << skip;
  const testing_support::TempDirectory folder(GetParam().base);
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  machine::FileReplacement replacement;
  Begin(replacement, target, "new");
  // The whole set of names is compared: a hidden name beside the target would fail here, not just
  // a changed target.
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
  EXPECT_EQ(Content(target), "old");
  // Two at once, the later one committed last: each took a name of its own.
  machine::FileReplacement later;
  // Begun while the target still holds "old". Its commit below gives no expected identity, so it
  // replaces "new" although the file changed after this point.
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
  // The closing slash keeps a sibling out: with the folder /tmp/ab, a file in /tmp/abc does not
  // match "/tmp/ab/".
  const std::string prefix = folder.string() + "/";
  // The entries of /proc/<pid>/fd are symbolic links to what is open. A file without a name still
  // reads as a path in its folder, with " (deleted)" after it, so the prefix test finds it; pipes
  // and sockets read as "pipe:[...]" or "socket:[...]" and drop out.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string file = fs::read_symlink(entry.path(), error).string();
    // Leaving out the target means a handle on the old file is not counted. A version written
    // straight into the target would not be counted either, and the caller's check for one file
    // would fail.
    if (!error && file.starts_with(prefix) && file != except.string()) files.push_back(file);
  }
  return files;
}

// The bool says whether the target exists before the run: true replaces a file, false makes a new
// one.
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
  // Holds just drive-a.imd when a file is replaced and nothing when one is made, so a single
  // comparison after the kill serves both cases.
  const std::set<std::string> before = Names(folder.path());
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    std::string problem;
    std::optional<machine::FilePlace> place = machine::FilePlace::Find(target.string(), problem);
    machine::FileReplacement replacement;
    // The place is moved into the replacement and is spent afterwards. If Find gave none, the
    // empty optional is not touched and the child leaves with status 2. It leaves by _exit, which
    // runs no destructors or exit handlers on its copy of the parent's state.
    const machine::FileHandle file = place ? replacement.BeginInPlace(std::move(*place), problem)
                                           : kNoFile;
    const std::string content(1 << 20, 'n');
    if (file == kNoFile ||
        !machine::WriteFile(file, content.data(), static_cast<uint32_t>(content.size()))) {
      ::_exit(2);
    }
    char never;
    // Nobody writes to the pipe, and the child holds a copy of the write end itself, so the read
    // meets neither data nor end of file and blocks until the kill.
    [[maybe_unused]] const ssize_t got = ::read(gate[0], &never, 1);  // held here
    ::_exit(3);
  }
  ::close(gate[0]);
  // Waits for the child to block in read on the gate, which it reaches only after the whole
  // megabyte is written. The parent has closed its own gate[0], but the number is still the one
  // the child uses.
  const bool held = testing_support::AwaitBlockedCall(child, [&](const auto& call) {
    return call.number == SYS_read && !call.arguments.empty() &&
           call.arguments[0] == static_cast<uint64_t>(gate[0]);
  });
  // Has to come before the kill, because the child's descriptors go away with it.
  const std::vector<std::string> being_written = OpenFilesIn(child, folder.path(), target);
  ::kill(child, SIGKILL);
  // The raw wait status, not the exit code: a child that left with _exit(2) is reported as 512,
  // which is 2 << 8.
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(gate[1]);
  // Asserted only once the child is killed and reaped and the pipe closed, since a failed ASSERT
  // returns at once and would leave them behind.
  ASSERT_TRUE(held) << "the child ended with status " << status;
  // Shows that the kill struck during a write. Without this check an unchanged folder could also
  // mean that no new version was ever begun.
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
  // The body prints instead of asserting, and the parent compares run.report with the text
  // expected, line by line.
  const ChildRun run = InChild(std::nullopt, true, [&] {
    machine::FileReplacement one, two;
    std::string problem;
    const machine::FileHandle file = BeginFor(one, target, problem);
    machine::WriteFile(file, "new", 3);
    BeginFor(two, target, problem);
    // The set is sorted and '.' comes before 'I', so the two hidden names are printed ahead of
    // IMAGE.ATR.
    for (const std::string& name : Names(folder.path())) {
      // ".IMAGE.ATR.floptrax-" has 20 characters and 6 more make the name unique. A name of
      // another shape is printed as it is and so shows up in the failed comparison.
      const bool hidden = name.starts_with(".IMAGE.ATR.floptrax-") && name.size() == 20 + 6;
      std::printf("%s\n", hidden ? "hidden" : name.c_str());
    }
    // Discarded before the count: with its hidden file gone and that of `one` renamed, one name is
    // left.
    two.Discard();
    const bool committed = one.Commit(problem);
    std::printf("committed %d: %s, %zu names\n", committed, Content(target).c_str(),
                Names(folder.path()).size());
    // A new file, made by someone else meanwhile.
    machine::FileReplacement made_meanwhile;
    std::optional<machine::FilePlace> place = machine::FilePlace::Find(fresh.string(), problem);
    made_meanwhile.BeginInPlace(std::move(*place), problem);
    Store(fresh, "theirs");
    // The last argument asks that the name still be free. The commit fails, and the count of two
    // names (IMAGE.ATR and NEW.IMD), taken while the replacement still exists, shows that the
    // failed commit left no hidden file.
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
    // Leaves its scope with neither Commit nor Discard, so the destructor has to drop the new
    // version.
    machine::FileReplacement abandoned;
    Begin(abandoned, target, "new");
  }
  machine::FileReplacement discarded;
  Begin(discarded, target, "new");
  discarded.Discard();
  EXPECT_EQ(Content(target), "old");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
}

// --- a file of other names ---------------------------------------------------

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
  // The first Replace gave the target a new inode with a single link, while OTHER.IMD kept the old
  // one, so there is nothing to warn about.
  Replace(target, "newer");  // one name now
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// --- the folders made -----------------------------------------------------------

struct FolderCase {
  mode_t umask;
  std::optional<uid_t> user;  // the umask 0777 takes even the owner's right to read
  // The mode expected of the new file. The cases fit (0666 & ~umask) | 0600: umask 0277 would
  // leave 0400, and the owner's read and write bits make it 0600; umask 0 leaves 0666.
  mode_t file_mode;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << "umask " << std::oct << c.umask; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class MadeFolderTest : public FileReplacementTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(MadeFolderTest, IsPrivateWhateverTheUmaskAndTheFolderAboveStaysAsItWas) {
  const fs::path home = folder / "home";
  fs::create_directory(home);
  // Set by chmod because create_directory is subject to the test's own umask. Another user must be
  // able to make folders in here, and the 0755 below lets that user pass through the folder above.
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const fs::path disk = home / "data" / "floptrax" / "drive-a.imd";
  const ChildRun run = InChild(GetParam().user, false, [&] {
    ::umask(GetParam().umask);
    std::string problem;
    std::optional<machine::FilePlace> place = machine::FilePlace::Find(disk.string(), problem);
    machine::FileReplacement replacement;
    // The order matters: && stops before an empty place is dereferenced and before a commit
    // without a begun file. The file stays empty, as only the modes are under test.
    const bool saved = place && replacement.BeginInPlace(std::move(*place), problem) != kNoFile &&
                       replacement.Commit(problem, std::nullopt, true);
    std::printf("%s", saved ? "saved" : problem.c_str());
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "saved");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ModeOf(home), 0777u);
  // Private even with umask 0, where a plain mkdir with mode 0777 would leave the folder open to
  // everyone.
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
                           // The longest name, Umask0777AsAnotherUser, takes 22 characters and the
                           // closing null, which fits in the 32 bytes.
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
  // Relative link texts are resolved from the folder the link is in: "first" leads to
  // links/second, and that to images/GAME.ATR. The new version has to end up in images, not beside
  // the links.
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
  // Four refusals: a missing folder, a link to itself, a folder, and a folder with a trailing
  // slash. BeginFor does not make the missing folder, whereas Find and BeginInPlace in
  // MadeFolderTest do make theirs.
  for (const fs::path& target : {folder / "MISSING" / "A.ATR", folder / "loop", folder / "IMAGES",
                                fs::path((folder / "IMAGES").string() + "/")}) {
    SCOPED_TRACE(target);
    machine::FileReplacement replacement;
    std::string problem;
    EXPECT_EQ(BeginFor(replacement, target, problem), kNoFile);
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
  // The replacement still exists here, so the failed Commit itself must have left nothing behind,
  // not the destructor.
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"OTHER.ATR"});
  EXPECT_TRUE(fs::exists(folder / "OTHER.ATR" / "inside"));
}

TEST_F(FileReplacementTest, TheLongestFileNameStillGetsANewVersion) {
  // 255 bytes is the longest name Linux file systems commonly take. A hidden name adds 17
  // characters ("." and ".floptrax-" and 6 more), so the name inside it has to be cut to 238 for
  // the sum to stay at 255.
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
  // The path "mine" now leads to elsewhere, while the folder held since Begin is called "moved". A
  // commit that looked the path up again would overwrite "theirs".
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
  // Device and inode together identify the file, whatever name it goes by.
  const std::optional<machine::FileIdentity> identity =
      machine::FileIdentity{old_file.st_dev, old_file.st_ino};

  machine::FileReplacement replaced_meanwhile;
  Begin(replaced_meanwhile, target, "mine");
  // The new file is made while the old one still has its inode, so the two identities differ and
  // the commit below notices the change.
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
  // Both failed replacements are still alive here, so their commits have already cleaned up.
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"DISK.IMD", "NEW.IMD"}));

  // With the name free again, the same exclusive commit succeeds, which shows that the refusal
  // above came from the file in the way.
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
  // A missing or unreadable setting fails the extraction and counts as off.
  if (!(setting >> enabled) || enabled == 0) {
    GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user";
  const fs::path shared = folder / "shared";
  fs::create_directory(shared);
  // Sticky and writable by everyone: the kernel's rule applies to folders with both bits.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Store(folder / "TARGET.ATR", "old");
  fs::create_symlink(folder / "TARGET.ATR", shared / "link");
  // lchown changes the link itself, not TARGET.ATR. Its owner is now neither root, who follows it,
  // nor the owner of the folder, which is also root.
  ASSERT_EQ(::lchown((shared / "link").c_str(), 65534, 65534), 0);
  machine::FileReplacement replacement;
  std::string problem;
  EXPECT_EQ(BeginFor(replacement, shared / "link", problem), kNoFile);
  EXPECT_NE(problem.find("symbolic link of another user"), std::string::npos) << problem;
  EXPECT_EQ(Content(folder / "TARGET.ATR"), "old");
}

}  // namespace
