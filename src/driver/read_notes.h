// What the read run says on standard error about a type that did not fit
// the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/file_system_check.h"
#include "driver/run_target.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "machine/drives_and_disks.h"

namespace driver {

// The sectors of a disk of that configuration.
inline uint32_t DiskSectors(const floppy::DiskConfig& config) {
  return uint32_t{config.tracks_per_side} * config.sides * config.sectors_per_track;
}

// The tracks of the last write run, where the disk file knows them: the
// layout cut down to them; the tracks beyond are an earlier disk's.
machine::RecordedLayout LastWritten(const machine::RecordedLayout& layout);
// The types that read all of what the layout holds: those of the smallest
// disk with its sectors per track and rate, its own format; none for none.
std::vector<floppy::AtariDriveType> TypesOfFormat(const machine::RecordedLayout& layout);
// Whether the sector numbers recorded on head 1 are those the type's format
// lays around a track there, from any of them on: a copy of a real disk
// starts the track wherever its index hole was.
bool Head1OrderOf(const floppy::DriveTypeLayout& type, const machine::RecordedLayout& layout);
// The file system of the image that type `other` would have read from the
// disk that `read` was read from with `read_with`, a type of the same
// format: its sector on a cylinder, head and sector number is the sector of
// `read` there.
FileSystemFinding FindFileSystemAsRead(uint16_t sectors, const ImageSectors& read,
                                       floppy::AtariDriveType read_with,
                                       floppy::AtariDriveType other);

// After a read run into `name`, a regular file when `is_file` (a device or
// pipe cannot be read back), the notes for standard error: a disk file recorded beyond
// what the type reads, with the types that read it, or holding tracks an
// earlier disk left; an image read in an order that gives no consistent file
// system, or against the disk's sector numbers, when exactly one other type
// of the format reads one; else sector numbers of another type's order.
std::vector<std::string> ReadMistakeNotes(const std::string& name, bool is_file,
                                          const RunTarget& target,
                                          const machine::PcDrives& drives);

// Before a read run's first track: the first track the type reads that the
// disk file plainly lacks (beyond its cylinders or sides, or all of them
// when it has fewer sectors a track), kMostTracks when none or not known.
uint16_t FirstTrackNotRecorded(const RunTarget& target, const machine::PcDrives& drives);
// Before that track is read, that is at its first error, the note for
// standard error: the disk file holds less than the type reads, and the
// types that read it; "" when no layout is known.
std::string TrackNotRecordedNote(const RunTarget& target, const machine::PcDrives& drives);

}  // namespace driver
