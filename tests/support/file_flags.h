// File flags as chattr sets them (append-only, immutable; root only), taken
// off again when the test ends, so that its folder can be removed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FileFlags {
 public:
  FileFlags() = default;
  ~FileFlags();
  FileFlags(const FileFlags&) = delete;
  FileFlags& operator=(const FileFlags&) = delete;

  // Sets `flags` (FS_APPEND_FL, FS_IMMUTABLE_FL) on the file or folder
  // `path`; FALSE, with `skip` saying why, where this user or its file
  // system cannot.
  bool Set(const std::filesystem::path& path, int flags, std::string& skip);

 private:
  std::vector<std::pair<std::filesystem::path, int>> set_;
};

}  // namespace testing_support
