/*
 * Makes a uniquely named folder on construction and removes its whole tree on destruction.
 */
#include "support/temp_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_support {

TempDirectory::TempDirectory() : TempDirectory(std::filesystem::temp_directory_path()) {}

TempDirectory::TempDirectory(const std::filesystem::path& base) {
  std::string pattern = (base / "floptrax-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // is_directory follows links, so without the symlink test chmod could change a folder outside
    // this tree.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      ::chmod(entry.path().c_str(), 0700);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
