// The private folder in which a run keeps the files it hands gw and gets
// from it: floptrax-gw-XXXXXX in TMPDIR (else /tmp), mode 0700, with a mark
// file in it, the folder itself locked (flock) while the run or any gw of
// it lives. A run killed before it removed its folder leaves it behind;
// the next run removes such folders and says so. Only a folder that is
// provably a run's is taken: of this user, of that name form, holding the
// mark, and not locked; and of it only the files a run makes, so that a
// folder holding anything else stays.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace diskette {

class GwWorkFolder {
 public:
  GwWorkFolder() = default;
  ~GwWorkFolder();
  GwWorkFolder(const GwWorkFolder&) = delete;
  GwWorkFolder& operator=(const GwWorkFolder&) = delete;

  // Makes the folder; false, with `problem` saying why, when it cannot.
  bool Make(std::string& problem);
  // The path of a file in it, one of the names a run makes.
  std::string File(const char* name) const;
  // The locked folder's descriptor, for gw to keep open.
  int lock() const { return folder_; }
  bool made() const { return folder_ >= 0; }
  void Remove();

  // The files a run makes there.
  static constexpr const char* kDiskImage = "disk.imd";
  static constexpr const char* kFloppyImage = "floppy.imd";
  static constexpr const char* kTrackImage = "track.imd";
  static constexpr const char* kDiskdefs = "atari.diskdefs";

 private:
  std::string path_;
  int folder_ = -1;
};

// A new file of the folder's, made with O_EXCL and written whole; false,
// with `problem` saying why, when it cannot be.
bool WriteNewFile(const std::string& name, std::span<const uint8_t> bytes, std::string& problem);
// The image gw made there, no larger than any disk file; false, with
// `problem` saying why, when there is none or it is not a regular file.
bool ReadGwImage(const std::string& name, std::vector<uint8_t>& bytes, std::string& problem);

// Removes the folders that killed runs left in TMPDIR (else /tmp), each
// reported on standard error.
void ClearAwayKilledRunsFolders();

}  // namespace diskette
