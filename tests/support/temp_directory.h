// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>

namespace testing_support {

class TempDirectory {
 public:
  TempDirectory();
  // In `base` rather than in the system's folder for temporary files.
  explicit TempDirectory(const std::filesystem::path& base);
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
