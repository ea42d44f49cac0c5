// One run at a time per disk. The lock is an flock-ed file in the user's
// private folder, named after a hash of the disk's absolute path, so nothing
// appears beside the user's files; the kernel drops it when the process dies.
// The file is removed again on release.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class DiskLock {
 public:
  DiskLock() = default;
  ~DiskLock() { Release(); }
  DiskLock(const DiskLock&) = delete;
  DiskLock& operator=(const DiskLock&) = delete;

  // Takes the lock on `disk` (an absolute path) in `folder`, which is made
  // when missing and refused unless it is a real folder of this user that
  // nobody else may enter. False when another holder has the lock or the lock
  // file cannot be made; `problem` then says which.
  bool Take(const std::filesystem::path& folder, const std::filesystem::path& disk,
            std::string& problem);
  void Release();
  bool held() const { return descriptor_ >= 0; }
  // The file name the lock and the disk's working files share.
  const std::filesystem::path& stem() const { return stem_; }

 private:
  int descriptor_ = -1;
  std::filesystem::path stem_;
};

}  // namespace platform
