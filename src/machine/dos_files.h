// DOS-style file services over POSIX. A refused operation reports to its
// caller and never ends the program; only a break does, when it arrives while
// a FIFO or device is opened or written (see CheckBreak). Names are used
// whole, however long.
// Reads of a file that can seek are served from a read-ahead buffer of
// 32 KiB: a change that another program makes to a file while it is
// being read shows only once a read reaches past the bytes read ahead.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// TRUE only for an existing regular file (a symbolic link is followed).
bool FileExists(const std::string& name);
// An existing regular file, for reading only: the program writes no file it
// opens, so no stray write can reach one. The open never waits, not even for
// a FIFO put in the file's place. kNoFile, with `problem` saying why, when
// refused or when what was opened is not a regular file.
FileHandle OpenFile(const std::string& name, std::string& problem);
// A new empty file open for writing; an existing regular file of that name
// is emptied. An existing FIFO or character device is opened in place, for
// writing only (see OpenInPlace): the name is looked at once, and only what
// was a FIFO or device then is. kNoFile, with `problem` saying why, when
// refused.
FileHandle CreateFile(const std::string& name, std::string& problem);
// The FIFO or device `found`, an O_PATH descriptor of what a name led to when
// it was opened, opened again for writing only: that very file, so that a
// name changed meanwhile can lead to nothing else (without /proc, the name
// again, refused unless it still leads to that file). A FIFO waits for its
// reader, as the shell's `>` does, and the kernel's protection of FIFOs in
// the shared sticky folder `folder` (held open; -1 when not known) holds as
// it does for `>` (see ProtectedInStickyFolder). `name` names it in
// `problem`, which says why when refused.
FileHandle OpenInPlace(int found, int folder, const std::string& name, std::string& problem);
// The number of bytes read: fewer at the end of the file, errno then 0; 0
// when refused, errno then saying why.
uint32_t ReadFile(FileHandle file, void* buffer, uint32_t count);
// FALSE when the write failed or stored fewer bytes than asked, as when the
// reader of a FIFO has gone; errno then says why. A FIFO or device from
// CreateFile that takes no more for now is waited for.
bool WriteFile(FileHandle file, const void* buffer, uint32_t count);
uint64_t FileLength(FileHandle file);  // leaves the position where it was
void SeekFile(FileHandle file, uint32_t offset);
void CloseFile(FileHandle file);

// Nothing read ahead, as at program start (see ResetMachine).
void ResetReadAhead();

}  // namespace machine
