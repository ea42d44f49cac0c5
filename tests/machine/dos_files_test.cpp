/*
 * Exercises the file calls on real files, folders, links, FIFOs and devices, and checks the
 * results both through the handles and from outside with separate streams. A handle is a plain
 * Linux descriptor, so the tests inspect it with fcntl and also hand pipes and folders to
 * ReadFile. Cases that change the state of a whole process, such as its user, limits or signals,
 * run as death tests. Where a call has to wait, RunChild runs it in a forked child while the
 * parent watches for the blocked call and then supplies a reader or a break.
 */
#include "machine/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "machine/break_handling.h"
#include "machine/console.h"
#include "machine/file_replacement.h"
#include "machine/termination.h"
#include "support/blocked_call.h"
#include "support/break_signals.h"
#include "support/replaced_files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using machine::kNoFile;

// A file opened by OpenFile, whatever the reason of a refusal.
machine::FileHandle Open(const std::string& name) {
  std::string problem;
  return machine::OpenFile(name, problem);
}

// A file made by CreateFile, whatever the reason of a refusal.
machine::FileHandle Create(const std::string& name) {
  std::string problem;
  return machine::CreateFile(name, problem);
}

class DosFilesTest : public testing::Test {
 protected:
  // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
  // before the name is returned. An existing file is emptied first, which lets a test change a
  // file's contents by calling this again.
  std::string Make(const std::string& name, const std::string& content) {
    std::ofstream(folder / name, std::ios::binary) << content;
    return (folder / name).string();
  }

  // Reads through a stream of its own, so it shows what reached the file and not what the code
  // under test may still hold. A file that cannot be opened gives an empty string.
  static std::string Content(const fs::path& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The string is made `count` long and then cut to what ReadFile returned: asking for 16 bytes of
  // a 10-byte file gives a string of 10. A refused read and the end of the file both give an empty
  // string.
  static std::string ReadAll(machine::FileHandle file, uint32_t count) {
    std::string text(count, '\0');
    text.resize(machine::ReadFile(file, text.data(), count));
    return text;
  }

  testing_support::TempDirectory folder;
};

TEST_F(DosFilesTest, OnlyARegularFileExists) {
  const std::string file = Make("IMAGE.ATR", "x");
  fs::create_directory(folder / "FOLDER");
  ASSERT_EQ(::mkfifo((folder / "FIFO").c_str(), 0600), 0);
  // Links are judged by what they lead to: LINK reaches a regular file and counts as one, DANGLING
  // leads to a name that does not exist.
  fs::create_symlink(file, folder / "LINK");
  fs::create_symlink(folder / "GONE", folder / "DANGLING");
  EXPECT_TRUE(machine::FileExists(file));
  EXPECT_TRUE(machine::FileExists((folder / "LINK").string()));
  EXPECT_FALSE(machine::FileExists((folder / "FOLDER").string()));
  EXPECT_FALSE(machine::FileExists((folder / "FIFO").string()));
  EXPECT_FALSE(machine::FileExists((folder / "MISSING").string()));
  EXPECT_FALSE(machine::FileExists((folder / "DANGLING").string()));
}

// Also for root, who may write any file: no write reaches a file opened.
TEST_F(DosFilesTest, OpenedFilesAreOnlyReadAndNotInherited) {
  const std::string name = Make("IMAGE.ATR", "0123456789");
  const machine::FileHandle file = Open(name);
  ASSERT_NE(file, kNoFile);
  EXPECT_NE(::fcntl(file, F_GETFD) & FD_CLOEXEC, 0);
  // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared
  // whole.
  EXPECT_EQ(::fcntl(file, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(ReadAll(file, 4), "0123");
  EXPECT_FALSE(machine::WriteFile(file, "ab", 2));
  machine::CloseFile(file);
  EXPECT_EQ(Content(name), "0123456789");
}

// What is not a regular file is refused at once, with its reason: a FIFO,
// which the test holds open for writing, so that no open of it would wait;
// a folder; a device; a missing file.
TEST_F(DosFilesTest, OnlyARegularFileIsOpened) {
  const fs::path fifo = folder / "FIFO";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, opening a FIFO with O_RDWR does not wait for another process. The bytes written next
  // stay in it, so a handle wrongly given out would even have data to read.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "data", 4), 4);
  fs::create_directory(folder / "FOLDER");
  const struct {
    std::string name;
    std::string problem;
  } cases[] = {
      {fifo.string(), fifo.string() + " is not a regular file"},
      {(folder / "FOLDER").string(), (folder / "FOLDER").string() + " is not a regular file"},
      {"/dev/null", "/dev/null is not a regular file"},
      {(folder / "MISSING").string(),
       (folder / "MISSING").string() + " cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string problem;
    const machine::FileHandle file = machine::OpenFile(c.name, problem);
    EXPECT_EQ(file, kNoFile) << c.name;
    // Closes a handle that should not have been given, so that one failing case leaves no
    // descriptor open for the next.
    if (file != kNoFile) machine::CloseFile(file);
    EXPECT_EQ(problem, c.problem);
  }
  ::close(writer);
}

TEST_F(DosFilesTest, AFileThatMayNotBeWrittenIsOpenedForReading) {
  const std::string name = Make("LOCKED.ATR", "locked");
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  // Root may write anything: the refusal is only seen by another user.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  // The change of user stays in the death test's process. The group is changed first, because
  // after setuid the process would no longer have the right to do it. Status 2 tells a failed
  // change of user from status 3, a refused open.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        const machine::FileHandle file = Open(name);
        if (file == kNoFile) std::_Exit(3);
        const bool wrote = machine::WriteFile(file, "x", 1);
        std::fprintf(stderr, "read %s, wrote %d\n", ReadAll(file, 100).c_str(), wrote);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^read locked, wrote 0\n$");
  EXPECT_EQ(Content(name), "locked");
}

TEST_F(DosFilesTest, CreatingReplacesAnExistingFile) {
  const std::string name = Make("IMAGE.ATR", "old content");
  const machine::FileHandle file = Create(name);
  ASSERT_NE(file, kNoFile);
  EXPECT_NE(::fcntl(file, F_GETFD) & FD_CLOEXEC, 0);
  // Shows that the handle starts on an empty file. If the old bytes were kept, writing three of
  // them would leave \"new content\".
  EXPECT_EQ(machine::FileLength(file), 0u);
  EXPECT_TRUE(machine::WriteFile(file, "new", 3));
  machine::CloseFile(file);
  EXPECT_EQ(Content(name), "new");
}

TEST_F(DosFilesTest, ANewFileGetsTheUsualPermissions) {
  // The mask belongs to the whole process, so it is put back before an assertion can leave the
  // test. A file asked for with 0666 under the mask 027 comes out as 0640.
  const mode_t mask = ::umask(027);
  const machine::FileHandle file = Create((folder / "NEW.ATR").string());
  ::umask(mask);
  ASSERT_NE(file, kNoFile);
  machine::CloseFile(file);
  struct stat status {};
  ASSERT_EQ(::stat((folder / "NEW.ATR").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(DosFilesTest, ARefusedCreateSaysWhy) {
  const std::string missing = (folder / "MISSING" / "NEW.ATR").string();
  std::string given;
  EXPECT_EQ(machine::CreateFile(missing, given), kNoFile);
  EXPECT_EQ(given, missing + " cannot be created: No such file or directory");
  // The missing folder on the way to the file must not be made by the attempt.
  EXPECT_FALSE(fs::exists(folder / "MISSING"));
}

// As the shell's > is refused: with fs.protected_fifos, the kernel lets
// nobody but its owner or the folder's open a FIFO in a shared sticky folder
// with O_CREAT; the program, which opens the FIFO it found again through its
// descriptor, holds to the same rule.
TEST_F(DosFilesTest, AFifoOfAnotherUserInASharedFolderIsRefusedWhereTheSystemProtectsIt) {
  std::ifstream setting("/proc/sys/fs/protected_fifos");
  int protection = 0;
  // Reading the number also fails if the setting does not exist, so such a kernel skips the test
  // as one with the protection off does.
  if (!(setting >> protection) || protection == 0) {
    GTEST_SKIP() << "fs.protected_fifos is off on this machine";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a FIFO of another user";
  const fs::path shared = folder / "shared";
  fs::create_directory(shared);
  // Sets the sticky bit and write permission for all, the kind of folder the protection covers.
  // chmod is used because the mode given when a folder is made is cut by the process's mask.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string fifo = (shared / "FIFO").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // The FIFO now belongs neither to the caller nor to the owner of the folder, both root here;
  // either ownership would exempt it from the rule.
  ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
  // A reader is there, so that an open the kernel lets through does not wait.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string problem;
  const machine::FileHandle file = machine::CreateFile(fifo, problem);
  ::close(reader);
  EXPECT_EQ(file, kNoFile);
  if (file != kNoFile) machine::CloseFile(file);
  EXPECT_EQ(problem, fifo + " belongs to another user, and in the shared sticky folder " +
                         shared.string() +
                         " the system protects it from being opened for writing "
                         "(fs.protected_fifos)");
}

TEST_F(DosFilesTest, AReadAtTheEndGivesFewerBytesThenNone) {
  const machine::FileHandle file = Open(Make("SHORT.ATR", "0123456789"));
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(ReadAll(file, 16), "0123456789");
  EXPECT_EQ(ReadAll(file, 16), "");
  machine::CloseFile(file);
}

// Fewer bytes than asked tell the end from a refusal by errno, read ahead
// or read directly (a pipe cannot seek).
TEST_F(DosFilesTest, AShortReadClearsErrnoAndARefusedOneSaysWhy) {
  char buffer[16];
  const machine::FileHandle file = Open(Make("SHORT.ATR", "0123456789"));
  ASSERT_NE(file, kNoFile);
  // Set to an error on purpose: the 0 found afterwards can then come only from the read itself,
  // not from a value that was there before.
  errno = EIO;
  EXPECT_EQ(machine::ReadFile(file, buffer, sizeof buffer), 10u);
  EXPECT_EQ(errno, 0);
  machine::CloseFile(file);
  // The writing end is closed before the read, so after three bytes the pipe is at its end. Left
  // open, it would make ReadFile wait for the other 13.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  ::close(ends[1]);
  errno = EIO;
  EXPECT_EQ(machine::ReadFile(ends[0], buffer, sizeof buffer), 3u);
  EXPECT_EQ(errno, 0);
  ::close(ends[0]);

  // Cleared first, so that EBADF, and EISDIR below, are known to come from these reads.
  errno = 0;
  EXPECT_EQ(machine::ReadFile(kNoFile, buffer, sizeof buffer), 0u);
  EXPECT_EQ(errno, EBADF);
  const int directory = ::open(folder.path().c_str(), O_RDONLY | O_CLOEXEC);
  errno = 0;
  EXPECT_EQ(machine::ReadFile(directory, buffer, sizeof buffer), 0u);
  EXPECT_EQ(errno, EISDIR);
  machine::CloseFile(directory);
}

TEST_F(DosFilesTest, ARefusedReadGivesNothing) {
  char buffer[4];
  EXPECT_EQ(machine::ReadFile(kNoFile, buffer, sizeof buffer), 0u);
  const int directory = ::open(folder.path().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(machine::ReadFile(directory, buffer, sizeof buffer), 0u);
  machine::CloseFile(directory);
}

TEST_F(DosFilesTest, AReadWaitsForDataThatArrivesInPieces) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::fflush(nullptr);
  const pid_t reader = ::fork();
  // The child reports through its exit status, and _Exit keeps it from running on into the rest of
  // the test program.
  if (reader == 0) {
    ::close(ends[1]);
    std::_Exit(ReadAll(ends[0], 6) == "abcdef" ? 0 : 1);
  }
  ::close(ends[0]);
  EXPECT_EQ(::write(ends[1], "abc", 3), 3);
  // The second piece only once the reader has taken the first and waits for
  // the three bytes still to come.
  EXPECT_TRUE(testing_support::AwaitBlockedCall(reader, [&](const testing_support::BlockedCall& call) {
    // After taking 3 of the 6 bytes, the reader asks for the remaining 3. A blocked read for 6
    // would still be the first one, before any data was taken. The descriptor number is the same
    // in both processes, as fork copies the table.
    return call.number == SYS_read && call.arguments.size() >= 3 &&
           call.arguments[0] == static_cast<uint64_t>(ends[0]) && call.arguments[2] == 3;
  }));
  EXPECT_EQ(::write(ends[1], "def", 3), 3);
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader did not get \"abcdef\"";
}

TEST_F(DosFilesTest, AWritePastTheSizeLimitFailsWithoutEndingTheProgram) {
  const std::string name = (folder / "FULL.ATR").string();
  // The limit is 100 bytes: the first 80 fit, the second write has room for 20 and then fails, and
  // the third cannot add even one. Passing the limit raises SIGXFSZ, which by default ends a
  // process, so reaching status 0 shows that it did not. The error's name is taken at once, before
  // the third write can change errno.
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 100;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        machine::StartBreakHandling();
        const machine::FileHandle file = Create(name);
        const std::string bytes(80, 'x');
        const bool first = machine::WriteFile(file, bytes.data(), 80);
        const bool second = machine::WriteFile(file, bytes.data(), 80);
        const char* why = strerrorname_np(errno);
        const bool third = machine::WriteFile(file, bytes.data(), 1);
        std::fprintf(stderr, "%d %d %s %d\n", first, second, why, third);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^1 0 EFBIG 0\n$");
  EXPECT_EQ(fs::file_size(name), 100u);
}

TEST_F(DosFilesTest, TheLengthLeavesThePositionAlone) {
  std::string content(300, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const machine::FileHandle file = Open(Make("IMAGE.ATR", content));
  ASSERT_NE(file, kNoFile);
  machine::SeekFile(file, 100);
  EXPECT_EQ(machine::FileLength(file), 300u);
  // Position 100 holds 'w', as 100 % 26 is 22, so this reads \"wxyz\". Had asking for the length
  // moved the position to the end, nothing would be left to read.
  EXPECT_EQ(ReadAll(file, 4), content.substr(100, 4));
  machine::SeekFile(file, 0);
  EXPECT_EQ(ReadAll(file, 2), "ab");
  machine::CloseFile(file);
}

// The first term alone repeats every 256 bytes, so a read from the wrong block could pass unseen.
// The second term shifts the pattern: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in a
// char.
std::string Numbered(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  return content;
}

TEST_F(DosFilesTest, SeeksAndReadsInAnyOrderGiveTheFilesBytes) {
  const std::string content = Numbered(100000);
  const machine::FileHandle file = Open(Make("BIG.ATR", content));
  ASSERT_NE(file, kNoFile);
  // The offsets jump forwards and back, and the read at 32760 runs across 32768. At 99900 just 100
  // bytes are left, and both ReadAll and substr stop there.
  for (const uint32_t offset : {16u, 400u, 32760u, 32768u, 99900u, 272u, 65536u, 16u, 0u}) {
    machine::SeekFile(file, offset);
    EXPECT_EQ(ReadAll(file, 256), content.substr(offset, 256)) << "at " << offset;
  }
  machine::SeekFile(file, 10);
  EXPECT_EQ(ReadAll(file, 99990), content.substr(10));  // more than one read ahead
  EXPECT_EQ(ReadAll(file, 1), "");
  // A position beyond the end is allowed and reads as the end of the file.
  machine::SeekFile(file, 200000);
  EXPECT_EQ(ReadAll(file, 1), "");
  machine::CloseFile(file);
}

// A file made by CreateFile is read and written.
TEST_F(DosFilesTest, AWriteAfterReadsLandsWhereTheReadsEndedAndIsReadBack) {
  const std::string name = (folder / "MIXED.ATR").string();
  const machine::FileHandle file = Create(name);
  ASSERT_NE(file, kNoFile);
  ASSERT_TRUE(machine::WriteFile(file, Numbered(50000).data(), 50000));
  machine::SeekFile(file, 1000);
  ASSERT_EQ(ReadAll(file, 10).size(), 10u);
  // The reads ended at 1010, and there the write has to land, even if more of the file had been
  // read ahead and the descriptor itself stood further on.
  ASSERT_TRUE(machine::WriteFile(file, "XY", 2));
  machine::SeekFile(file, 1008);
  const std::string content = Numbered(50000);
  // From 1008 on come two old bytes, \"XY\" at 1010 and 1011, and two old bytes from 1012: the
  // write replaces bytes and inserts none, and no stale copy of them is read.
  EXPECT_EQ(ReadAll(file, 6), content.substr(1008, 2) + "XY" + content.substr(1012, 2));
  machine::SeekFile(file, 40000);
  ASSERT_TRUE(machine::WriteFile(file, "Z", 1));
  machine::CloseFile(file);
  // Built by appending: GCC 12 takes replace() at -O3 for an overlapping copy
  // (a false -Wrestrict).
  std::string expected = content.substr(0, 1010);
  expected += "XY";
  expected.append(content, 1012, 40000 - 1012);
  expected += 'Z';
  expected.append(content, 40001);
  EXPECT_EQ(Content(name), expected);
}

TEST_F(DosFilesTest, TwoFilesReadInTurnsKeepTheirPositions) {
  const std::string first = Numbered(40000);
  const std::string second(40000, 's');
  const machine::FileHandle one = Open(Make("ONE.ATR", first));
  const machine::FileHandle two = Open(Make("TWO.ATR", second));
  ASSERT_NE(one, kNoFile);
  ASSERT_NE(two, kNoFile);
  machine::SeekFile(one, 300);
  machine::SeekFile(two, 500);
  EXPECT_EQ(ReadAll(one, 4), first.substr(300, 4));
  EXPECT_EQ(ReadAll(two, 4), "ssss");
  EXPECT_EQ(ReadAll(one, 4), first.substr(304, 4));
  // Two bytes before the end of the 40000, so four asked give two. The other file goes on from 308
  // all the same.
  machine::SeekFile(two, 39998);
  EXPECT_EQ(ReadAll(two, 4), "ss");
  EXPECT_EQ(ReadAll(one, 4), first.substr(308, 4));
  machine::CloseFile(one);
  machine::CloseFile(two);
}

TEST_F(DosFilesTest, AFileOpenedAgainIsReadAfreshAtItsStart) {
  const std::string name = Make("AGAIN.ATR", "first contents");
  machine::FileHandle file = Open(name);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(ReadAll(file, 5), "first");
  machine::CloseFile(file);
  // Both texts are 14 bytes long, so the length does not give the change away. Linux hands out the
  // lowest free descriptor, so the second handle may well have the first one's number; bytes kept
  // under that number must not come back.
  Make("AGAIN.ATR", "other contents");
  file = Open(name);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(ReadAll(file, 14), "other contents");
  machine::CloseFile(file);
}

TEST_F(DosFilesTest, ALongNameNamesTheFileItNames) {
  // Each part stays below the 255 bytes Linux allows for one name, while the parts together come
  // to more than 300 whatever the temporary folder is called.
  const fs::path deep = folder / std::string(100, 'a') / std::string(100, 'b');
  fs::create_directories(deep);
  const std::string name = (deep / (std::string(100, 'c') + ".ATR")).string();
  ASSERT_GT(name.size(), 300u);

  machine::FileHandle file = Create(name);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(machine::WriteFile(file, "deep", 4));
  machine::CloseFile(file);
  EXPECT_EQ(Content(name), "deep");
  EXPECT_TRUE(machine::FileExists(name));
  // The first 256 characters alone must not name a file, which they would if the name had been cut
  // when the file was made.
  EXPECT_FALSE(machine::FileExists(name.substr(0, 256)));

  file = Open(name);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(ReadAll(file, 10), "deep");
  machine::CloseFile(file);
}

// --- FIFOs and devices, written in place ----------------------------------------

// Without /proc, through which the device found is opened again, the name is
// opened again and checked to lead to the same device.
TEST_F(DosFilesTest, WithoutProcADeviceIsStillOpenedInPlace) {
  const testing_support::ChildRun run = testing_support::InChild(std::nullopt, true, [] {
    std::string problem;
    const machine::FileHandle null = machine::CreateFile("/dev/null", problem);
    // Prints the reason of a refusal in place of the word expected, so a failing comparison shows
    // why.
    std::printf("%s\n", null != kNoFile && machine::WriteFile(null, "image", 5)
                             ? "written"
                             : problem.c_str());
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "written\n");
  EXPECT_EQ(run.errors, "");
}

TEST_F(DosFilesTest, ADeviceIsOpenedForWritingOnly) {
  const machine::FileHandle null = Create("/dev/null");
  ASSERT_NE(null, kNoFile);
  EXPECT_EQ(::fcntl(null, F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_NE(::fcntl(null, F_GETFD) & FD_CLOEXEC, 0);
  const std::string bytes(100000, 'x');
  EXPECT_TRUE(machine::WriteFile(null, bytes.data(), static_cast<uint32_t>(bytes.size())));
  machine::CloseFile(null);
  // /dev/full can be opened like any device but refuses each write with ENOSPC, so the error has
  // to come through WriteFile with errno intact.
  const machine::FileHandle full = Create("/dev/full");
  ASSERT_NE(full, kNoFile);
  EXPECT_FALSE(machine::WriteFile(full, "x", 1));
  EXPECT_EQ(errno, ENOSPC);
  machine::CloseFile(full);
}

TEST_F(DosFilesTest, AWriteToAFifoWhoseReaderHasGoneFails) {
  const std::string name = (folder / "FIFO").string();
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  // The reader is opened first, without waiting, so that Create finds it there and returns at
  // once. Closing it then leaves the FIFO without a reader, and the next write must fail with
  // EPIPE. `got` has room for four bytes and takes three, so it still ends in a zero for printing.
  EXPECT_EXIT(
      {
        machine::StartBreakHandling();  // SIGPIPE ignored, as in the program
        const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const machine::FileHandle file = Create(name);
        if (reader < 0 || file == kNoFile) std::_Exit(2);
        const bool first = machine::WriteFile(file, "abc", 3);
        char got[4] = {};
        const ssize_t read = ::read(reader, got, sizeof got);
        ::close(reader);
        const bool second = machine::WriteFile(file, "d", 1);
        const char* why = strerrorname_np(errno);
        std::fprintf(stderr, "write only %d, wrote %d, read %zd %s, wrote %d: %s\n",
                     (::fcntl(file, F_GETFL) & O_ACCMODE) == O_WRONLY, first, read, got, second,
                     why);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^write only 1, wrote 1, read 3 abc, wrote 0: EPIPE\n$");
  EXPECT_TRUE(fs::is_fifo(name));
}

struct ChildEnd {
  int status = -1;  // 128 + the signal when one ended the child
  std::string output;  // standard output and error together
};

void MarkTerminated() {
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, "terminated\n", 11);
}

// Runs `child` in a process of its own, with break handling started and a
// termination procedure that leaves its mark, while the test goes on with
// `parent`.
ChildEnd RunChild(const std::function<void()>& child, const std::function<void(pid_t)>& parent) {
  // The child would otherwise inherit buffered text of the test, which could turn up in the output
  // compared.
  machine::FlushConsole();
  std::fflush(nullptr);
  int output[2];
  if (::pipe(output) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    testing_support::DefaultBreakSignals();
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    machine::InstallTermination(MarkTerminated);
    machine::StartBreakHandling();
    // A child is expected to end inside this call, by its own _exit or by a break; one that
    // returns ends with 99, which matches no expected status.
    child();
    ::_exit(99);
  }
  ::close(output[1]);
  // Runs before any output is read, so what the child writes meanwhile has to fit in the pipe.
  parent(pid);
  // A failed ASSERT leaves just the function it stands in. The child may then still be waiting for
  // a reader or a signal, and without the kill the loop below would wait with it for the end of
  // the output.
  if (testing::Test::HasFatalFailure()) ::kill(pid, SIGKILL);
  ChildEnd end;
  char chunk[256];
  for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;) {
    end.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

// The report comes first, then the mark of the procedure, once. These children write no text to
// the console beforehand, so no line end stands in front.
const std::string kBroken = "floptrax: stopped by user break\nterminated\n";

using CallTest = std::function<bool(const testing_support::BlockedCall&)>;

// The open of the FIFO for writing, waiting for a reader: the one open for
// writing only, as the FIFO found is opened again through its descriptor.
CallTest OpeningForWriting() {
  return [](const testing_support::BlockedCall& call) {
    // The flags are the third argument of openat, hence the check of the size. Comparing the
    // access mode leaves out opens for reading, whose mode is 0.
    return call.number == SYS_openat && call.arguments.size() > 2 &&
           (call.arguments[2] & O_ACCMODE) == O_WRONLY;
  };
}

TEST_F(DosFilesTest, AFifoWaitsForItsReader) {
  const std::string name = (folder / "FIFO").string();
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  std::string received;
  const ChildEnd end = RunChild(
      [&] {
        const machine::FileHandle file = Create(name);
        if (file == kNoFile || !machine::WriteFile(file, "image", 5)) ::_exit(2);
        ::_exit(0);
      },
      [&](pid_t child) {
        // Waiting for the blocked open first proves that the child really waits; a reader opened
        // earlier would let it through at once.
        ASSERT_TRUE(testing_support::AwaitBlockedCall(child, OpeningForWriting()));
        const int reader = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        char chunk[16];
        // The loop ends when the child exits and with it the last writer is gone.
        for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) {
          received.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(reader);
      });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.output, "");
  EXPECT_EQ(received, "image");
}

// Whether the break comes before the wait begins or while it lasts.
enum class BreakTime { Before, During };

void PrintTo(BreakTime time, std::ostream* os) {
  *os << (time == BreakTime::Before ? "before the wait" : "during the wait");
}

class FifoBreakTest : public DosFilesTest,
                      public testing::WithParamInterface<std::tuple<int, BreakTime>> {
 protected:
  // `name` is set before the body runs although it is declared further down, and `folder` earlier
  // still, as part of the base class.
  FifoBreakTest() { EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0); }
  // Sends the break to `child` once `waiting` says it waits, or has the
  // child raise it itself before.
  void Break(pid_t child, const std::function<bool()>& waiting) const {
    const auto [signal, time] = GetParam();
    // The counterpart of RaiseBefore: this runs in the parent, that in the child, and for a given
    // time one of the two sends the signal and the other does nothing.
    if (time == BreakTime::Before) return;
    ASSERT_TRUE(waiting()) << "the child ended before it waited";
    ::kill(child, signal);
  }
  void RaiseBefore() const {
    const auto [signal, time] = GetParam();
    if (time == BreakTime::Before) std::raise(signal);
  }
  const std::string name = (folder / "FIFO").string();
};

TEST_P(FifoBreakTest, EndsTheWaitForAReader) {
  const ChildEnd end = RunChild(
      [&] {
        // Raised before Create, the break is already there when the wait would begin and must not
        // be missed. If Create returned after all, \"opened\" would appear in the output and the
        // status would be 99.
        RaiseBefore();
        Create(name);
        std::fprintf(stderr, "opened\n");
      },
      [&](pid_t child) {
        Break(child,
              [&] { return testing_support::AwaitBlockedCall(child, OpeningForWriting()); });
      });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.output, kBroken);
  EXPECT_TRUE(fs::is_fifo(name));
}

TEST_P(FifoBreakTest, EndsAWriteThatWaitsForRoom) {
  // O_NONBLOCK lets the reading end open while there is no writer. Held by the parent throughout,
  // it lets the child's Create return at once and keeps the written bytes countable after the
  // child has ended.
  const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // More than the pipe holds: the write has to wait for room.
  const std::string image(4 * static_cast<std::size_t>(capacity), 'x');
  int held = 0;
  const ChildEnd end = RunChild(
      [&] {
        ::close(reader);  // the reader is the test's alone
        const machine::FileHandle file = Create(name);
        if (file == kNoFile) ::_exit(2);
        RaiseBefore();
        machine::WriteFile(file, image.data(), static_cast<uint32_t>(image.size()));
        std::fprintf(stderr, "written\n");
      },
      [&](pid_t child) {
        Break(child, [&] {
          // Until the pipe is full; then the write waits for room.
          while (::ioctl(reader, FIONREAD, &held) == 0 && held < capacity) {
            // A child that has ended adds no more bytes, so the loop would not finish; false makes
            // the assertion in Break fail instead.
            if (testing_support::HasEnded(child)) return false;
            ::sched_yield();
          }
          return true;
        });
      });
  ::ioctl(reader, FIONREAD, &held);
  ::close(reader);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.output, kBroken);
  // The pipe is full in both cases: even with the break raised beforehand, the write first puts in
  // what fits and is ended when it has to wait. With a capacity of 65536 the image is 262144
  // bytes, so it cannot go in whole.
  EXPECT_EQ(held, capacity);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FifoBreakTest,
    testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                     testing::Values(BreakTime::Before, BreakTime::During)),
    [](const auto& info) {
      // Gives names such as INTBeforeTheWait, made of letters alone, as gtest takes no spaces or
      // punctuation in them.
      return std::string(sigabbrev_np(std::get<0>(info.param))) +
             (std::get<1>(info.param) == BreakTime::Before ? "BeforeTheWait" : "DuringTheWait");
    });

}  // namespace
