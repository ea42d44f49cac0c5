// Symbolic links followed as the kernel would let this user follow them for
// writing: with fs.protected_symlinks, a link of another user in a shared
// sticky folder such as /tmp is not followed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace machine {

// The kernel's fs.protected_symlinks: on or off, as /proc/sys gives it when
// first asked.
bool KernelProtectsSymlinks();

// The file that `name` finally stands for, through symbolic links, also ones
// to a file that does not exist yet. Nothing, with `problem` saying why, when
// the links loop or run longer than the kernel follows (40), or one may not
// be followed (under `protected_symlinks`) or read, or when a descriptor's
// link (/dev/fd/N, /proc/self/fd/N) leads to a file that has been removed.
std::optional<std::filesystem::path> FinalName(const std::string& name, std::string& problem,
                                               bool protected_symlinks = KernelProtectsSymlinks());

}  // namespace machine
