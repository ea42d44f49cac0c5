#include "machine/hidden_versions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "machine/console.h"
#include "machine/system_error.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

// The word no name has by chance: a version is "." NAME "." kWord XXXXXX.
constexpr std::string_view kWord = "floptrax-";
constexpr std::size_t kUniqueLength = 6;
constexpr std::size_t kLongestBase = NAME_MAX - 2 - kWord.size() - kUniqueLength;

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string UniquePart() {
  unsigned char random[kUniqueLength] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's randomness the name is still unique enough to try:
    // O_EXCL refuses any name that exists.
    for (std::size_t i = 0; i < kUniqueLength; ++i) {
      random[i] = static_cast<unsigned char>((::getpid() >> i) + i * 37 + std::rand());
    }
  }
  std::string part;
  for (const unsigned char byte : random) part += kLetters[byte % (sizeof kLetters - 1)];
  return part;
}

// What every hidden name of `name` begins with.
std::string HiddenPrefix(const std::string& name) {
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // "." + string.
  std::string prefix = ".";
  prefix += name.substr(0, kLongestBase);
  prefix += '.';
  prefix += kWord;
  return prefix;
}

// Whether `entry` is a name HiddenName makes from the name `prefix` is of.
bool IsHiddenName(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kUniqueLength || !entry.starts_with(prefix)) return false;
  const std::string_view letters(kLetters, sizeof kLetters - 1);
  return entry.substr(prefix.size()).find_first_not_of(letters) == std::string_view::npos;
}

// Whether the open regular file `file` of `size` bytes begins as a version
// of ours: `mark` says, or it is still empty.
bool ShowsMark(int file, uint64_t size, VersionMark mark) {
  if (size == 0) return true;
  std::array<uint8_t, kVersionMarkBytes> start{};
  ssize_t got;
  do {
    got = ::pread(file, start.data(), start.size(), 0);
  } while (got < 0 && errno == EINTR);
  return got > 0 && mark(std::span<const uint8_t>(start.data(), static_cast<std::size_t>(got)),
                         size);
}

// Removes the hidden version `hidden` of the file at `place` if a killed run
// left it: a regular file with no other name that shows the mark and that no
// run holds.
void RemoveLeftVersion(const FilePlace& place, const std::string& hidden, VersionMark mark) {
  const std::string path = HiddenPath(place, hidden);
  const std::string what = path + ", a new version of " + place.path().string() +
                           " that a run broken off left behind";
  // A file gone meanwhile, a link, or one this user may not read shows no
  // mark.
  const int file = ::openat(place.folder(), hidden.c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return;
  struct stat status {}, named{};
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
      ShowsMark(file, static_cast<uint64_t>(status.st_size), mark)) {
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
      // Held by a run that is still at work on it; or, on a file system
      // without locks, perhaps so.
      if (errno != EWOULDBLOCK) {
        ReportProblem(SystemError(path + " is left as it is: it may be a new version of " +
                                  place.path().string() +
                                  " that a run broken off left behind, but it cannot be locked "
                                  "to tell that no run is still writing it"));
      }
    } else if (::fstatat(place.folder(), hidden.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
      if (::unlinkat(place.folder(), hidden.c_str(), 0) == 0) {
        ReportProblem("removed " + what);
      } else {
        ReportProblem(SystemError("cannot remove " + what));
      }
    }
  }
  ::close(file);
}

}  // namespace

std::string HiddenName(const std::string& name) { return HiddenPrefix(name) + UniquePart(); }

bool HoldHiddenVersion(int file, int folder, const std::string& hidden) {
  if (::flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat opened {}, named{};
  return ::fstat(file, &opened) == 0 &&
         ::fstatat(folder, hidden.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string HiddenPath(const FilePlace& place, const std::string& hidden) {
  const fs::path folder = place.path().parent_path();
  return (folder.empty() ? fs::path(hidden) : folder / hidden).string();
}

void RemoveLeftVersions(const FilePlace& place, VersionMark mark) {
  if (place.folder() < 0) return;
  const int listing = ::openat(place.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* const entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  const std::string prefix = HiddenPrefix(place.name());
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(entries)) {
    if (IsHiddenName(entry->d_name, prefix)) found.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  for (const std::string& hidden : found) RemoveLeftVersion(place, hidden, mark);
}

}  // namespace machine
