// The one way the program replaces a file: the new content goes to a new
// file in the old one's folder and takes its name only when it is whole and
// on the disk, so that a failed or broken-off run never destroys the file it
// was to replace. The new file has no name while it is written (O_TMPFILE),
// so that a run killed meanwhile leaves nothing behind; where the file
// system cannot make such files it is a hidden file of a unique name. The
// read run's image and the disk files are saved this way.
//
// The folder is held open from the start (see FilePlace), so that the new
// file lands in the folder that was checked even if its name is made to
// lead elsewhere meanwhile.
#pragma once

#include <optional>
#include <string>

#include "machine/dos_files.h"
#include "machine/file_place.h"
#include "machine/hidden_versions.h"

namespace machine {

// A new version of one file, from Begin to Commit or Discard.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement() { Discard(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The new, empty version of the file at `place`, open for writing, with
  // what it keeps of the file it replaces (see KeepMetadata). kNoFile, with
  // `problem` saying why, when the folder is missing or the file cannot be
  // replaced (see CheckReplaceable). The versions killed runs left of it,
  // known by `mark`, are removed first (see RemoveLeftVersions).
  FileHandle Begin(FilePlace place, VersionMark mark, std::string& problem);
  // For a disk file: its folder is made when missing.
  FileHandle BeginInPlace(FilePlace place, std::string& problem);

  // Flushes the new version, gives it the target's name and flushes the
  // folder; closes the file. With `expected`, the name must still lead to
  // that file; with an empty `expected` and `exclusive`, the name must still
  // be free. False, with `problem` saying why, when that failed: the old
  // file is then as it was and the new one is gone. A file replaced that has
  // other names (hard links) keeps its content under them, and standard
  // error says so.
  bool Commit(std::string& problem, std::optional<FileIdentity> expected = std::nullopt,
              bool exclusive = false);
  // Closes and removes an unfinished new version.
  void Discard();

 private:
  // Gives the new version the target's name; `file_` is closed before.
  bool GiveName(std::optional<FileIdentity> expected, bool exclusive, std::string& problem);

  FilePlace place_;
  bool unnamed_ = false;  // made with O_TMPFILE: it has no name yet
  std::string temporary_;  // its hidden name while it has one
  FileHandle file_ = kNoFile;
};

}  // namespace machine
