/*
 * Replaces files through machine::FileReplacement for the tests and looks at what is then on disk.
 * BeginFor finds the place and moves it into the replacement, Begin also writes the content, and
 * Commit is left to the caller, whereas Replace runs all the steps. InChild forks, and two pipes
 * and the exit status carry the child's outcome back in a ChildRun. A failed step is a gtest
 * failure in most helpers, but BeginFor and ReplaceAndTell hand it back to the caller.
 */
#include "support/replaced_files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "machine/dos_files.h"

namespace testing_support {

namespace fs = std::filesystem;
using machine::kNoFile;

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

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 gives
// 0644.
mode_t ModeOf(const fs::path& name) { return Status(name).st_mode & 07777; }

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A start shorter than the 19 characters of kVersionContent does not match; the size plays no
// part.
bool BeginsAsATestVersion(std::span<const uint8_t> start, uint64_t) {
  return std::string_view(reinterpret_cast<const char*>(start.data()), start.size())
      .starts_with(kVersionContent);
}

machine::FileHandle BeginFor(machine::FileReplacement& replacement, const fs::path& target,
                             std::string& problem) {
  std::optional<machine::FilePlace> place = machine::FilePlace::Find(target.string(), problem);
  if (!place) return kNoFile;
  return replacement.Begin(std::move(*place), BeginsAsATestVersion, problem);
}

// A failed ASSERT returns from this helper only, so the calling test goes on.
void Begin(machine::FileReplacement& replacement, const fs::path& target,
           const std::string& content) {
  std::string problem;
  const machine::FileHandle file = BeginFor(replacement, target, problem);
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

namespace {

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

}  // namespace

ChildRun InChild(std::optional<uid_t> user, bool without_proc, const std::function<void()>& body) {
  // Text still buffered here would be copied by the fork and written again into the child's pipe.
  std::fflush(nullptr);
  int report[2], errors[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) return {"no pipe", "", ""};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(report[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    // The mounts are made private first, or the tmpfs could spread to the parent's /proc. This
    // comes before the change of user, which gives up the right to mount.
    if (without_proc &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)) {
      std::printf("hiding /proc needs a mount namespace of its own (root)");
      std::fflush(stdout);
      ::_exit(kCannotRunSo);
    }
    // The groups go before the user ID, because after setuid the process may no longer change
    // them.
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
      std::printf("running as another user needs root");
      std::fflush(stdout);
      ::_exit(kCannotRunSo);
    }
    body();
    // _exit flushes no stdio buffers, so they are written out here.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(errors[1]);
  ChildRun run;
  // Ends when no process holds the write end any more, which is why the parent has closed its own
  // copies.
  run.report = ReadToEnd(report[0]);
  run.errors = ReadToEnd(errors[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // With status 77 the report is the reason for skipping; any other nonzero status, or death by a
  // signal, fails the test.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRunSo) run.skipped = run.report;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kCannotRunSo)) {
    ADD_FAILURE() << "the child ended with status " << status << ": " << run.report << run.errors;
  }
  return run;
}

std::string ReplaceAndTell(const fs::path& target, const std::string& content) {
  machine::FileReplacement replacement;
  std::string problem;
  const machine::FileHandle file = BeginFor(replacement, target, problem);
  if (file == kNoFile) return "refused: " + problem;
  machine::WriteFile(file, content.data(), static_cast<uint32_t>(content.size()));
  return replacement.Commit(problem) ? "replaced" : "not committed: " + problem;
}

void PrintTo(const FileSystemCase& c, std::ostream* os) { *os << c.base; }

std::string OnAFileSystem::Unavailable(const FileSystemCase& c) {
  struct statfs system {};
  if (::statfs(c.base.c_str(), &system) != 0 || (c.tmpfs && system.f_type != TMPFS_MAGIC)) {
    return "no tmpfs at " + c.base.string();
  }
  // O_TMPFILE makes a file without a name, so the probe leaves nothing behind in the folder.
  const int probe = ::open(c.base.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) return c.base.string() + " makes no unnamed files: " + std::strerror(errno);
  ::close(probe);
  return "";
}

}  // namespace testing_support
