// The hidden names of new versions of a file: where the file system makes
// no file without a name, a new version is written beside the file as
// ".NAME.floptrax-XXXXXX" until it takes the file's name (one made without a
// name has such a name for the last moment before it). A run holds its
// version locked meanwhile, so that a later run can tell the versions that
// killed runs left behind from one still being written, and clear them
// away. Anyone may give a file such a name, so a file is taken for a version
// only when it also shows what a version of that kind of file begins with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "machine/file_place.h"

namespace machine {

// What a new version of one kind of file begins with: whether `start`, the
// first bytes (up to kVersionMarkBytes) of a file of `size` bytes, are
// those of a version the program writes.
using VersionMark = bool (*)(std::span<const uint8_t> start, uint64_t size);
constexpr std::size_t kVersionMarkBytes = 64;

// A hidden name of `name`'s own, unique but for chance:
// ".NAME.floptrax-XXXXXX", the name cut short so that the whole fits.
std::string HiddenName(const std::string& name);

// Locks the new file `hidden` in `folder` for as long as the run has it and
// checks that it still has its name: a run that clears away left versions
// may have taken it between its making and the lock. A file system without
// locks keeps it unlocked.
bool HoldHiddenVersion(int file, int folder, const std::string& hidden);

// The hidden file `hidden` beside the file at `place`, as the user named it.
std::string HiddenPath(const FilePlace& place, const std::string& hidden);

// Removes the hidden versions of the file at `place` that runs killed before
// they could give them its name left behind: names as HiddenName makes them,
// each a regular file with no other name that no run holds locked, and that
// begins as `mark` says, or is still empty as a run killed before it wrote
// anything leaves it. Its owner does not count: a version replacing another
// user's file was given that user's owner. Standard error names each one
// removed, and each such file that cannot be removed or told from one a run
// still writes; a file that shows no mark is never named.
void RemoveLeftVersions(const FilePlace& place, VersionMark mark);

}  // namespace machine
