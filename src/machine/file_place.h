// Where a file is or is to be made: its folder, held open, and its name in
// it. A name given through symbolic links stands for the file they finally
// name (see FinalName); holding the folder keeps later work in the folder
// that was found, even if its name is made to lead elsewhere meanwhile. A
// folder that is missing is made from the nearest one above it that was
// found, held open the same way, and never through a name that has become
// a link since.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace machine {

// Where a file is or is to be: its folder, held open, and its name in it.
class FilePlace {
 public:
  FilePlace() = default;
  ~FilePlace();
  FilePlace(FilePlace&& other) noexcept;
  FilePlace& operator=(FilePlace&& other) noexcept;

  // The place of the file that `name` finally stands for. Nothing, with
  // `problem` saying why, when the links loop, one may not be followed, the
  // folder cannot be opened, or a `.` or `..` follows a folder that does not
  // exist (which leads nowhere, as for the system). A missing folder stays
  // missing (see MakeFolder); the nearest one above it is held.
  static std::optional<FilePlace> Find(const std::string& name, std::string& problem);

  // Makes the folder when it is missing, and the missing ones above it, each
  // of mode 0700 whatever the umask, from the nearest folder held, and holds
  // it open. A folder made meanwhile by someone else is used, but not a
  // symbolic link put in the place of one.
  bool MakeFolder(std::string& problem);

  int folder() const { return folder_; }  // -1 while the folder is missing
  // The folder held: the file's own, or while that is missing the nearest
  // one above it that exists; -1 when neither is.
  int held_folder() const { return folder_ >= 0 ? folder_ : nearest_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Holds the nearest folder above the missing one, where it can be opened,
  // and notes the names of the folders to make below it. False only for a
  // `.` or `..` after a missing folder.
  bool HoldNearestFolder(std::string& problem);

  int folder_ = -1;
  int nearest_ = -1;
  std::filesystem::path nearest_path_;
  std::vector<std::string> missing_;  // outermost first
  std::string name_;
  std::filesystem::path path_;
};

// The identity of a file, to tell whether a name still leads to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The folder of `file` as the user named it: "." for a file named without one.
std::string FolderName(const std::filesystem::path& file);

// Holds `folder` as a path descriptor: names are looked up and files made
// through it, which needs only the right to enter it. -1 with errno set
// when it cannot be opened.
int OpenFolder(const std::filesystem::path& folder);

}  // namespace machine
