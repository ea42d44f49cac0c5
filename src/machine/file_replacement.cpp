#include "machine/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "machine/console.h"
#include "machine/hidden_versions.h"
#include "machine/kept_metadata.h"
#include "machine/replace_policy.h"
#include "machine/system_error.h"

namespace machine {
namespace {

constexpr int kUniqueAttempts = 100;

void SyncFolder(int folder) {
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  ::fsync(readable);
  ::close(readable);
}

std::string DescriptorPath(int file) { return "/proc/self/fd/" + std::to_string(file); }

// A new file without a name in `folder`, or -1. `unsupported` tells a file
// system (or a kernel) that cannot make one from a failure: a file made so
// gets its name through /proc, so without /proc it cannot be used either.
int OpenUnnamed(int folder, bool& unsupported) {
  const int file = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file < 0) {
    unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  struct stat opened {}, through_proc{};
  if (::fstat(file, &opened) != 0 || ::stat(DescriptorPath(file).c_str(), &through_proc) != 0 ||
      opened.st_dev != through_proc.st_dev || opened.st_ino != through_proc.st_ino) {
    ::close(file);
    unsupported = true;
    return -1;
  }
  return file;
}

// A new file of a hidden name in `folder`, locked, or -1.
int OpenHidden(int folder, const std::string& name, std::string& hidden) {
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    hidden = HiddenName(name);
    const int file = ::openat(folder, hidden.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) break;
    if (file < 0) continue;
    if (HoldHiddenVersion(file, folder, hidden)) return file;
    ::close(file);
  }
  hidden.clear();
  return -1;
}

// Gives the file without a name the name `name` in `folder`; fails when the
// name exists.
bool LinkUnnamed(int file, int folder, const std::string& name) {
  return ::linkat(AT_FDCWD, DescriptorPath(file).c_str(), folder, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

// Gives the file without a name a hidden name in `folder`.
bool LinkHidden(int file, int folder, const std::string& name, std::string& hidden) {
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    hidden = HiddenName(name);
    if (LinkUnnamed(file, folder, hidden)) return true;
    if (errno != EEXIST) break;
  }
  hidden.clear();
  return false;
}

}  // namespace

FileHandle FileReplacement::Begin(FilePlace place, VersionMark mark, std::string& problem) {
  Discard();
  if (place.folder() < 0) {
    problem = "the folder " + FolderName(place.path()) + " does not exist";
    return kNoFile;
  }
  if (!CheckReplaceable(place, problem)) return kNoFile;
  RemoveLeftVersions(place, mark);
  return BeginInPlace(std::move(place), problem);
}

FileHandle FileReplacement::BeginInPlace(FilePlace place, std::string& problem) {
  Discard();
  if (!place.MakeFolder(problem)) return kNoFile;
  const std::string& name = place.name();
  bool unsupported = false;
  int file = OpenUnnamed(place.folder(), unsupported);
  const bool unnamed = file >= 0;
  // Locked before it has a name, for the same reason as a hidden one.
  if (unnamed) ::flock(file, LOCK_EX | LOCK_NB);
  std::string hidden;
  if (!unnamed && unsupported) file = OpenHidden(place.folder(), name, hidden);
  if (file < 0) {
    problem = SystemError("cannot make a new file in " + FolderName(place.path()));
    return kNoFile;
  }
  KeepMetadata(file, place);
  place_ = std::move(place);
  unnamed_ = unnamed;
  temporary_ = std::move(hidden);
  file_ = file;
  return file_;
}

bool FileReplacement::Commit(std::string& problem, std::optional<FileIdentity> expected,
                             bool exclusive) {
  if (file_ < 0) {
    problem = "nothing to save";
    return false;
  }
  if (::fsync(file_) != 0) {
    problem = SystemError("cannot flush the new " + place_.path().string());
    Discard();
    return false;
  }
  // The file is closed before it takes the name, so that an error the close
  // reports (some file systems write back only then) leaves the name alone.
  // A second descriptor of it keeps its lock, and names a file without a
  // name.
  const int second = ::fcntl(file_, F_DUPFD_CLOEXEC, 0);
  if (second < 0) {
    problem = SystemError("cannot hold the new " + place_.path().string());
    Discard();
    return false;
  }
  if (::close(std::exchange(file_, second)) != 0) {
    problem = SystemError("cannot write the new " + place_.path().string());
    Discard();
    return false;
  }
  const bool named = GiveName(expected, exclusive, problem);
  Discard();
  return named;
}

bool FileReplacement::GiveName(std::optional<FileIdentity> expected, bool exclusive,
                               std::string& problem) {
  const int folder = place_.folder();
  const std::string& name = place_.name();
  const std::string path = place_.path().string();
  if (expected) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileIdentity{status.st_dev, status.st_ino} != *expected) {
      problem = path + " was replaced or removed by someone else during the run; it is left as it is";
      return false;
    }
  }
  const std::string taken = path + " was made by someone else during the run; it is left as it is";
  if (exclusive && !expected) {
    if (unnamed_ ? !LinkUnnamed(file_, folder, name)
                 : ::renameat2(folder, temporary_.c_str(), folder, name.c_str(),
                               RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) {
        problem = taken;
        return false;
      }
      // A file system without exclusive renames: a hard link is refused the
      // same way when the name is taken.
      if (unnamed_ || (errno != EINVAL && errno != ENOSYS)) {
        problem = SystemError("cannot give the new file the name " + path);
        return false;
      }
      if (::linkat(folder, temporary_.c_str(), folder, name.c_str(), 0) != 0) {
        problem = errno == EEXIST ? taken : SystemError("cannot give the new file the name " + path);
        return false;
      }
      ::unlinkat(folder, temporary_.c_str(), 0);
    }
    temporary_.clear();
    SyncFolder(folder);
    return true;
  }
  if (unnamed_ && !LinkHidden(file_, folder, name, temporary_)) {
    problem = SystemError("cannot give the new file a name in " + FolderName(place_.path()));
    return false;
  }
  struct stat old {};
  const bool other_names = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(old.st_mode) && old.st_nlink > 1;
  if (::renameat(folder, temporary_.c_str(), folder, name.c_str()) != 0) {
    problem = SystemError("cannot replace " + path);
    return false;
  }
  temporary_.clear();
  // The new content is in place now; syncing the folder only makes the new
  // name last through a crash, so its failure does not undo the replacement.
  SyncFolder(folder);
  if (other_names) {
    ReportProblem(path + " has other names (hard links): they keep the earlier content, and only " +
                  path + " has the new one");
  }
  return true;
}

void FileReplacement::Discard() {
  if (file_ >= 0) ::close(file_);
  file_ = kNoFile;
  // A folder made append-only meanwhile keeps it: the next run removes it.
  if (!temporary_.empty() && place_.folder() >= 0 &&
      ::unlinkat(place_.folder(), temporary_.c_str(), 0) != 0 && errno != ENOENT) {
    ReportProblem(SystemError("cannot remove " + HiddenPath(place_, temporary_) +
                              ", the unfinished new version of " + place_.path().string()));
  }
  temporary_.clear();
  unnamed_ = false;
}

}  // namespace machine
