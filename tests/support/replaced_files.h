// Files replaced in the tests of the machine's file rooms: their content,
// mode and names, replacements begun and committed, runs as another user or
// without /proc, and the file systems the unnamed new file is tried on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>

#include "machine/file_replacement.h"

namespace testing_support {

constexpr uid_t kNobody = 65534;

void Store(const std::filesystem::path& name, const std::string& content);
std::string Content(const std::filesystem::path& name);
struct stat Status(const std::filesystem::path& name);
mode_t ModeOf(const std::filesystem::path& name);
std::set<std::string> Names(const std::filesystem::path& folder);

// What the tests' new versions begin with, and how RemoveLeftVersions knows
// them (see VersionMark): a file beginning "a whole new version".
inline const std::string kVersionContent = "a whole new version";
bool BeginsAsATestVersion(std::span<const uint8_t> start, uint64_t size);

// Begins a replacement of the file that `target` names, as the program does:
// the place found first. kNoFile, with `problem` saying why, when refused.
machine::FileHandle BeginFor(machine::FileReplacement& replacement,
                             const std::filesystem::path& target, std::string& problem);
// Begins a replacement of `target` and writes `content` into it.
void Begin(machine::FileReplacement& replacement, const std::filesystem::path& target,
           const std::string& content);
void Commit(machine::FileReplacement& replacement);
void Replace(const std::filesystem::path& target, const std::string& content);

// What a child process wrote, or why it could not run as asked.
struct ChildRun {
  std::string skipped;
  std::string report;  // standard output
  std::string errors;  // standard error
};

// Runs `body` in a child process of its own, as `user` when given, and with
// an empty /proc when `without_proc`: in a mount namespace of its own, so
// that the test's own /proc stays.
ChildRun InChild(std::optional<uid_t> user, bool without_proc, const std::function<void()>& body);

// The replacement's report of a child: whether Begin and Commit worked, the
// names in the folder between them, and the problem.
std::string ReplaceAndTell(const std::filesystem::path& target, const std::string& content);

// The file systems every test of the unnamed new file runs on: the one of the
// tests' folder, and tmpfs.
struct FileSystemCase {
  const char* what;
  std::filesystem::path base;
  bool tmpfs;
};

void PrintTo(const FileSystemCase& c, std::ostream* os);

inline const FileSystemCase kFileSystems[] = {
    {"TheTestsFolder", std::filesystem::temp_directory_path(), false},
    {"Tmpfs", "/dev/shm", true},
};

// A folder of the test's own on the file system of the case.
class OnAFileSystem {
 protected:
  // Empty, with the reason, when the case's file system is not there or
  // makes no unnamed files (then the hidden files of WithoutProc hold).
  static std::string Unavailable(const FileSystemCase& c);
};

}  // namespace testing_support
