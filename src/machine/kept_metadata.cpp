#include "machine/kept_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "machine/console.h"
#include "machine/system_error.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// The umask's mode, but never one that keeps the owner from the file.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return (0666 & ~mask) | 0600;
}

// The owner and group of the file replaced, where they differ from the new
// file's and this user may give them (as root).
void KeepOwner(int file, const struct stat& old, const fs::path& path) {
  struct stat made {};
  if (::fstat(file, &made) != 0) return;
  const uid_t owner = old.st_uid != made.st_uid ? old.st_uid : static_cast<uid_t>(-1);
  const gid_t group = old.st_gid != made.st_gid ? old.st_gid : static_cast<gid_t>(-1);
  if (owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1)) return;
  if (::fchown(file, owner, group) == 0) return;
  ReportProblem(SystemError("the new " + path.string() + " cannot be given the owner " +
                            std::to_string(old.st_uid) + " and group " +
                            std::to_string(old.st_gid) + " of the file it replaces; it has " +
                            std::to_string(made.st_uid) + " and " + std::to_string(made.st_gid)));
}

// Attributes that vouch for a file rather than describe it: file
// capabilities are a privilege, as set-user-ID is, and the integrity
// measurements name the old content, not the new.
bool NeverKept(const std::string& attribute) {
  return attribute == "security.capability" || attribute == "security.ima" ||
         attribute == "security.evm";
}

// What a call of the getxattr kind gives, in a buffer as large as it asks.
template <typename Get>
std::optional<std::vector<char>> AttributeBytes(Get get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const ssize_t got = get(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
  }
}

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The extended attributes of `old`, and so its ACLs, onto `file`, where the
// file system and this user's rights allow it.
void KeepAttributes(int old, int file, const fs::path& path) {
  const auto names = AttributeBytes([&](char* bytes, std::size_t size) {
    return ::flistxattr(old, bytes, size);
  });
  if (!names) {
    if (!Unsupported(errno)) {
      ReportProblem(SystemError("the extended attributes of " + path.string() + " are not kept"));
    }
    return;
  }
  for (std::size_t at = 0; at < names->size();) {
    const std::string attribute(names->data() + at);
    at += attribute.size() + 1;
    if (NeverKept(attribute)) continue;
    const auto value = AttributeBytes([&](char* bytes, std::size_t size) {
      return ::fgetxattr(old, attribute.c_str(), bytes, size);
    });
    if (value && ::fsetxattr(file, attribute.c_str(), value->data(), value->size(), 0) == 0) {
      continue;
    }
    // Attributes of the system's own are not every user's to set.
    const bool privileged = attribute.starts_with("security.") || attribute.starts_with("trusted.");
    if (errno == ENODATA || Unsupported(errno) || (errno == EPERM && privileged)) continue;
    ReportProblem(SystemError("the extended attribute " + attribute + " of " + path.string() +
                              " is not kept"));
  }
}

}  // namespace

void KeepMetadata(int file, const FilePlace& place) {
  const std::string& name = place.name();
  const std::string path = place.path().string();
  struct stat existing {};
  const bool replaces_file =
      ::fstatat(place.folder(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode);
  if (!replaces_file) {
    if (const mode_t mode = NewFileMode(); ::fchmod(file, mode) != 0) {
      ReportProblem(SystemError("the new " + path + " cannot be given the mode " + Octal(mode)));
    }
    return;
  }
  // The owner first: a change of owner would clear set-id bits set before.
  KeepOwner(file, existing, place.path());
  const mode_t mode = existing.st_mode & 0777;
  if (::fchmod(file, mode) != 0) {
    ReportProblem(SystemError("the new " + path + " cannot be given the mode " + Octal(mode) +
                              " of the file it replaces"));
  }
  // Opened as it was checked: no link followed, no wait for a lease.
  const int old = ::openat(place.folder(), name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  if (old < 0) {
    ReportProblem(SystemError("the extended attributes of " + path + " are not kept"));
  } else if (::fstat(old, &opened) == 0 && opened.st_dev == existing.st_dev &&
             opened.st_ino == existing.st_ino) {
    KeepAttributes(old, file, place.path());
  }
  if (old >= 0) ::close(old);
}

}  // namespace machine
