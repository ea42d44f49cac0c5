// The one way the program makes a file it writes from the start to the end,
// as the read run's image. A regular file, or a name still free, gets a new
// version that takes the name only once it is whole (see FileReplacement),
// so that a run that fails or is broken off leaves an earlier file of that
// name as it was. A device or FIFO is written in place and never removed.
// What the shell's `>` would be refused is refused too. The name is opened
// once, and what was found then decides: a name changed meanwhile is never
// written through.
#pragma once

#include <string>

#include "machine/dos_files.h"
#include "machine/file_replacement.h"
#include "machine/hidden_versions.h"

namespace machine {

class OutputFile {
 public:
  // The file that `name` names, open for writing: a device or FIFO in place
  // (see OpenInPlace), any other file as a new version of it, the versions
  // killed runs left of it known by `mark` (see RemoveLeftVersions). kNoFile,
  // with `problem` saying why, when refused: also where the kernel would
  // refuse the shell's `>` (see ProtectedInStickyFolder), although a
  // replacement could go ahead where this user may replace others' files,
  // and when the name no longer leads where it led when it was opened.
  FileHandle Open(const std::string& name, VersionMark mark, std::string& problem);

  // Closes the file that was written whole; a new version takes the name.
  // False, with `problem` saying why, when that failed: an earlier file is
  // then as it was.
  bool Finish(std::string& problem);
  // Closes an unfinished file: a new version is removed, a device or FIFO
  // keeps what it got.
  void Drop();

  // Whether the file is written in place rather than replaced.
  bool in_place() const { return in_place_; }
  // Whether the new version replaces an earlier regular file of the name.
  bool replaces_earlier() const { return replaces_earlier_; }

 private:
  FileReplacement replacement_;
  FileHandle file_ = kNoFile;
  bool in_place_ = false;
  bool replaces_earlier_ = false;
};

}  // namespace machine
