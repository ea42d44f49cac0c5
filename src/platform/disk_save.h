// Saving an image file atomically: the new contents go to a temporary file
// beside the image, reach the disk (fsync) and are then renamed over it, so
// the image is always either the old one or the new one, whole.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Puts the contents of `source` in place of `image`, making its folder when
// missing. An existing image keeps its permissions. On failure the old image
// is untouched, no temporary file is left, and `problem` says what failed.
bool SaveImageFile(const std::filesystem::path& source, const std::filesystem::path& image,
                   std::string& problem);

}  // namespace platform
