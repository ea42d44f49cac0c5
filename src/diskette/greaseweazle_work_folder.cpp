/*
 * Makes, marks, locks and removes a run's private folder, and moves files in and out of it. Make
 * takes the lock before it creates the mark, and the clean-up of old folders relies on that order:
 * a marked folder that can be locked has no living run. The clean-up collects candidate names
 * first, then checks and empties each through an open descriptor. Both ways of removal delete only
 * the names in kRunFiles, so a folder with anything else in it survives.
 */
#include "diskette/greaseweazle_work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "diskette/disk_file.h"
#include "machine/console.h"
#include "machine/system_error.h"

namespace diskette {
namespace {

constexpr std::string_view kPrefix = "floptrax-gw-";
constexpr std::size_t kUniquePart = 6;  // mkdtemp's XXXXXX
constexpr const char* kMark = ".floptrax-gw";
// Serves both to recognise a run's folder and to empty it. A file name that a run makes but that
// is not listed here would keep its folder from being removed.
constexpr const char* kRunFiles[] = {GwWorkFolder::kDiskImage, GwWorkFolder::kFloppyImage,
                                     GwWorkFolder::kTrackImage, GwWorkFolder::kDiskdefs, kMark};

std::string BaseFolder() {
  const char* base = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is passed over like an unset one.
  return base != nullptr && base[0] == '/' ? base : "/tmp";
}

bool HasRunFolderName(std::string_view name) {
  // The prefix has 12 characters and the unique part 6, so only names of exactly 18 can match.
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kUniquePart) return false;
  for (const char c : name.substr(kPrefix.size())) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

// Expects a status taken without following links, so that a symbolic link counts as neither a
// folder nor a file.
bool IsOwnedBy(const struct stat& status, bool folder) {
  return status.st_uid == ::getuid() && (folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode));
}

// Whether the folder holds only what a run makes, its mark among them.
bool HoldsOnlyRunFiles(int folder) {
  // closedir closes the descriptor that fdopendir was given, so the listing gets a duplicate. The
  // flock belongs to the open file shared by both, and stays held when the duplicate is closed.
  const int listing = ::dup(folder);
  DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  bool only_ours = true;
  bool marked = false;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool known = false;
    for (const char* file : kRunFiles) known = known || name == file;
    struct stat status {};
    // One unknown name, or a known name that is not a regular file of this user, settles the
    // answer for the whole folder.
    if (!known || ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !IsOwnedBy(status, false)) {
      only_ours = false;
      break;
    }
    marked = marked || name == kMark;
  }
  ::closedir(entries);
  return only_ours && marked;
}

// One folder of the run folders' name form: removed when it is provably a
// killed run's.
void ClearAway(int base, const std::string& base_name, const char* name) {
  struct stat status {};
  if (::fstatat(base, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnedBy(status, true)) return;
  const int folder = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  // The name may stand for another folder by the time openat runs, so owner and type are checked
  // again on what was really opened.
  struct stat opened {};
  struct stat mark {};
  // A living run holds its folder locked; one without the mark is not a
  // run's, or one not yet ready.
  if (::fstat(folder, &opened) != 0 || !IsOwnedBy(opened, true) ||
      ::fstatat(folder, kMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    ::close(folder);
    return;
  }
  const std::string shown = base_name + "/" + name;
  // Listed only once the lock is held, so no living run is at work in the folder meanwhile.
  if (!HoldsOnlyRunFiles(folder)) {
    ::close(folder);
    machine::ReportProblem("the folder " + shown +
                           ", left by a killed run of floptrax, holds files floptrax does not "
                           "make: it is left as it is");
    return;
  }
  // A killed run may not have made all of these, so a missing file is no failure. If anything is
  // left, the removal of the folder below fails and is reported.
  for (const char* file : kRunFiles) ::unlinkat(folder, file, 0);
  ::close(folder);
  if (::unlinkat(base, name, AT_REMOVEDIR) == 0) {
    machine::ReportProblem("removed the work folder " + shown +
                           " that a killed run of floptrax left");
  } else {
    machine::ReportProblem(machine::SystemError("cannot remove the work folder " + shown +
                                                " that a killed run of floptrax left"));
  }
}

}  // namespace

GwWorkFolder::~GwWorkFolder() { Remove(); }

bool GwWorkFolder::Make(std::string& problem) {
  // mkdtemp replaces the six X's in this string itself, so `name` holds the real path afterwards.
  std::string name = BaseFolder() + "/" + std::string(kPrefix) + std::string(kUniquePart, 'X');
  if (::mkdtemp(name.data()) == nullptr) {
    problem = machine::SystemError("cannot make a folder for gw's files in " + BaseFolder());
    return false;
  }
  // The lock comes before the mark: ClearAway passes over a folder without a mark, and once the
  // mark is there the lock already keeps it away.
  const int folder = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  if (folder < 0 || ::fstat(folder, &status) != 0 || !IsOwnedBy(status, true) ||
      ::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    problem = machine::SystemError("cannot hold the folder " + name + " for gw's files");
    if (folder >= 0) ::close(folder);
    ::rmdir(name.c_str());
    return false;
  }
  const int mark = ::openat(folder, kMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (mark < 0) {
    problem = machine::SystemError("cannot mark the folder " + name + " for gw's files");
    ::close(folder);
    ::rmdir(name.c_str());
    return false;
  }
  ::close(mark);
  // The members are set only after every step has succeeded, so after a failure made() stays false
  // and the destructor has nothing to remove.
  path_ = std::move(name);
  folder_ = folder;
  return true;
}

std::string GwWorkFolder::File(const char* name) const { return path_ + "/" + name; }

void GwWorkFolder::Remove() {
  // Makes a second call harmless, such as the destructor's after an explicit Remove.
  if (folder_ < 0) return;
  for (const char* file : kRunFiles) ::unlinkat(folder_, file, 0);
  ::close(folder_);
  folder_ = -1;
  ::rmdir(path_.c_str());
  path_.clear();
}

void ClearAwayKilledRunsFolders() {
  const std::string base_name = BaseFolder();
  const int base = ::open(base_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return;
  // `base` must outlive the listing, because ClearAway opens and removes folders relative to it.
  const int listing = ::dup(base);
  DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(base);
    return;
  }
  // The names are copied out before anything is removed, so the folder does not change under
  // readdir, whose entry is also only good until the next call.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    if (HasRunFolderName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  for (const std::string& name : names) ClearAway(base, base_name, name.c_str());
  ::close(base);
}

bool WriteNewFile(const std::string& name, std::span<const uint8_t> bytes, std::string& problem) {
  const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    problem = machine::SystemError("cannot make " + name);
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from `done`. A result of zero
  // counts as a failure, or the loop could spin for ever.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(file, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      problem = machine::SystemError("cannot write " + name);
      ::close(file);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::close(file);
  return true;
}

bool ReadGwImage(const std::string& name, std::vector<uint8_t>& bytes, std::string& problem) {
  const int file = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  // The size is checked before the buffer is made, so an oversized file never costs its memory.
  if (file < 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<unsigned long long>(status.st_size) > kLargestDiskFile) {
    problem = file < 0 ? "gw made no image file" : "gw's image file is not one";
    if (file >= 0) ::close(file);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(file);
  // If the file ended before the size fstat gave, only the bytes that were read are kept.
  bytes.resize(done);
  return true;
}

}  // namespace diskette
