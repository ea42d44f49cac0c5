/*
 * Chooses between two ways of writing a file, in place or through a replacement, and in_place_
 * carries that choice from Open to Finish and Drop.
 */
#include "machine/output_file.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "machine/replace_policy.h"

namespace machine {

FileHandle OutputFile::Open(const std::string& name, std::string& problem) {
  // Drop needs the previous in_place_ to tell a handle to close from a replacement to discard, so
  // the flags are cleared only afterwards.
  Drop();
  in_place_ = false;
  replaces_earlier_ = false;
  if (const std::optional<std::string> refused = ProtectedInStickyFolder(name)) {
    problem = *refused;
    return kNoFile;
  }
  in_place_ = IsSpecialFile(name);
  replaces_earlier_ = !in_place_ && FileExists(name);
  file_ = in_place_ ? CreateFile(name, problem) : replacement_.Begin(name, problem);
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

bool IsSpecialFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace machine
