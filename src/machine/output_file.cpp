#include "machine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "machine/file_place.h"
#include "machine/replace_policy.h"
#include "machine/system_error.h"

namespace machine {
namespace {

// Whether the name at `place` still leads to what the open found: the same
// file, or none when none was found.
bool StillFound(const FilePlace& place, int found, const struct stat& status) {
  if (place.folder() < 0) return found < 0;
  struct stat named {};
  if (::fstatat(place.folder(), place.name().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return found < 0 && errno == ENOENT;
  }
  return found >= 0 && named.st_dev == status.st_dev && named.st_ino == status.st_ino;
}

}  // namespace

FileHandle OutputFile::Open(const std::string& name, VersionMark mark, std::string& problem) {
  Drop();
  in_place_ = false;
  replaces_earlier_ = false;
  std::optional<FilePlace> place = FilePlace::Find(name, problem);
  if (!place) return kNoFile;
  // The one open of what the name leads to, through every link as the
  // kernel follows them: also a descriptor's link (/dev/stdout), which names
  // no file.
  int found;
  do {
    found = ::open(name.c_str(), O_PATH | O_CLOEXEC);
  } while (found < 0 && errno == EINTR);
  if (found < 0 && errno != ENOENT) {
    problem = SystemError(name + " cannot be opened");
    return kNoFile;
  }
  struct stat status {};
  if (found >= 0 && ::fstat(found, &status) != 0) {
    problem = SystemError("cannot examine " + name);
    ::close(found);
    return kNoFile;
  }
  const bool special = found >= 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
  std::optional<std::string> refused;
  if (found >= 0 && place->folder() >= 0) {
    refused = ProtectedInStickyFolder(place->folder(), status, place->path().string());
  }
  if (refused) {
    problem = std::move(*refused);
  } else if (special) {
    in_place_ = true;
    file_ = OpenInPlace(found, place->folder(), name, problem);
  } else if (!StillFound(*place, found, status)) {
    // Found as a file, or as none, but the name leads elsewhere now: a link
    // put in its place is not followed, nor a file put there replaced.
    problem = name + " changed while it was opened; it is left as it is";
  } else {
    replaces_earlier_ = found >= 0 && S_ISREG(status.st_mode);
    file_ = replacement_.Begin(std::move(*place), mark, problem);
  }
  if (found >= 0) ::close(found);
  return file_;
}

bool OutputFile::Finish(std::string& problem) {
  // file_ is emptied first, so a later Drop cannot close the same handle again.
  const FileHandle written = std::exchange(file_, kNoFile);
  if (!in_place_) return replacement_.Commit(problem);
  CloseFile(written);
  return true;
}

void OutputFile::Drop() {
  if (in_place_ && file_ != kNoFile) CloseFile(file_);
  if (!in_place_) replacement_.Discard();
  file_ = kNoFile;
}

}  // namespace machine
