// The one way the program replaces a file: the new content goes to a new
// file in the old one's folder and takes its name only when it is whole and
// on the disk, so that a failed or broken-off run never destroys the file it
// was to replace. The new file has no name while it is written (O_TMPFILE),
// so that a run killed meanwhile leaves nothing behind; where the file
// system cannot make such files it is a hidden file of a unique name. The
// read run's image and the disk files are saved this way.
//
// The folder is held open from the start, so that the new file lands in the
// folder that was checked even if its name is made to lead elsewhere
// meanwhile. A target named through symbolic links is the file they finally
// name; a link is followed only where the kernel would let this user open
// it for writing (fs.protected_symlinks).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "machine/dos_files.h"

namespace machine {

// Where a file is or is to be: its folder, held open, and its name in it.
class FilePlace {
 public:
  FilePlace() = default;
  ~FilePlace();
  FilePlace(FilePlace&& other) noexcept;
  FilePlace& operator=(FilePlace&& other) noexcept;

  // The place of the file that `name` finally stands for. Nothing, with
  // `problem` saying why, when the links loop, one may not be followed, or
  // the folder cannot be opened; a missing folder stays missing (see
  // MakeFolder).
  static std::optional<FilePlace> Find(const std::string& name, std::string& problem);

  // Makes the folder when it is missing, and the missing ones above it, each
  // of mode 0700 whatever the umask, and holds it open.
  bool MakeFolder(std::string& problem);

  int folder() const { return folder_; }  // -1 while the folder is missing
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int folder_ = -1;
  std::string name_;
  std::filesystem::path path_;
};

// The identity of a file, to tell whether a name still leads to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A new version of one file, from Begin to Commit or Discard.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement() { Discard(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The new, empty version of the file that `target` names, open for
  // writing. It keeps of the file it replaces the owner and group (where
  // this user may give them; standard error says when not), the permission
  // bits (never set-user-ID, set-group-ID or sticky) and the extended
  // attributes and ACLs the file system takes, but no file capabilities; a
  // new file gets the mode of the umask, readable and writable by its owner
  // in any case. kNoFile, with `problem` saying why, when the target cannot
  // be replaced (see CheckReplaceable) or is reserved (see ReserveFile).
  FileHandle Begin(const std::string& target, std::string& problem);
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

  FileHandle file() const { return file_; }

 private:
  // Gives the new version the target's name; `file_` is closed before.
  bool GiveName(std::optional<FileIdentity> expected, bool exclusive, std::string& problem);

  FilePlace place_;
  bool unnamed_ = false;  // made with O_TMPFILE: it has no name yet
  std::string temporary_;  // its hidden name while it has one
  FileHandle file_ = kNoFile;
};

// Whether this user can replace the file at `place`: it is not a folder; when
// it exists it may be written, is neither append-only nor immutable, and in a
// sticky folder belongs to this user or the folder's owner (unless this user
// may override owners, as root); its folder may be written and is neither
// append-only nor immutable. A missing folder must be possible to make: the
// nearest folder above it that exists may be written and is not immutable.
// `problem` says why not.
bool CheckReplaceable(const FilePlace& place, std::string& problem);

// Keeps every later replacement and every CreateFile from taking the place
// of `file` (under whatever name it is reached): a disk in use must not be
// overwritten by the image read from it. `what` names it in the refusal.
void ReserveFile(const std::filesystem::path& file, const std::string& what);
void ClearReservedFiles();
// Why `name` may not be replaced or created, when it is reserved.
std::optional<std::string> ReservedFileProblem(const std::string& name);

// TRUE when `name` exists and is neither a regular file nor a folder (a
// device, a FIFO, a socket): such a file is written in place, never replaced.
bool IsSpecialFile(const std::string& name);

}  // namespace machine
