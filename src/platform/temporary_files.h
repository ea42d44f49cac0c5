// Replacing a file safely: the new content goes to a temporary file beside
// the old one and takes its name only when it is complete, so that a failed
// run never destroys the file it was to replace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/dos_files.h"

namespace platform {

// The name of the file that `name` finally stands for, through symbolic links
// (also ones to a file that does not exist yet); nothing when the links form
// a loop or a chain too long to follow.
std::optional<std::filesystem::path> FinalName(const std::string& name);

// A new, empty file open for writing, under a fresh hidden name in the folder
// of the file that `target` names (through symbolic links, the folder of the
// file they finally point to). It gets the permissions and, where it may, the
// owner of the existing target, else the permissions of a newly created file.
// kNoFile when the folder does not exist or is not writable, when the target
// is a folder, or when the existing target may not be written; else `temporary_name` holds its name.
FileHandle CreateTemporaryBeside(const std::string& target, std::string& temporary_name);

// Puts the complete temporary file in the place of the file that `target`
// names; a symbolic link stays and then points at the new content. FALSE when
// that failed: the old file is untouched and the temporary one is left for
// the caller to delete.
bool ReplaceFile(const std::string& temporary_name, const std::string& target);

// TRUE when `name` exists and is neither a regular file nor a folder (a
// device, a FIFO, a socket): such a file is written in place, never replaced.
bool IsSpecialFile(const std::string& name);

}  // namespace platform
