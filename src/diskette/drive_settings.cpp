/*
 * Turns environment variables into the settings of the two drives. ReadDisketteSettings goes
 * through the drives in order and takes for each the kind, then the disk, then the write-protect
 * tab, and last the name that messages show. The first value it cannot accept ends the work:
 * `problem` gets the text and the caller gets no settings, not even those of a drive already read.
 * A disk is a Greaseweazle name, a path (empty for no disk), or the default file in the data
 * folder when its variable is not set. The file system is asked only about paths given by name.
 */
#include "diskette/drive_settings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "machine/bios_interrupt.h"
#include "machine/pc_drive_kinds.h"

namespace diskette {
namespace {

constexpr std::string_view kDiskValues =
    "the path of an ImageDisk file or of a floppy drive, or nothing for no disk";

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because std::tolower accepts only that range and EOF, while
  // a plain char may be negative.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Accepts `none`, the name of a kind in upper or lower case, or a drive-type code of one or two
// digits. `drive` changes only when the value is accepted; `none` clears `present` and leaves the
// type as it was.
bool ParseDrive(std::string_view value, DriveSettings& drive) {
  const std::string lower = Lower(value);
  if (lower == "none") {
    drive.present = false;
    return true;
  }
  for (const machine::PcDriveKind& kind : machine::kPcDriveKinds) {
    if (lower == Lower(kind.name)) {
      drive.drive_type = kind.code;
      return true;
    }
  }
  // These tests come before std::stoi, which throws on text without a number and on a number too
  // large for an int. With two digits at most the code cannot pass 99, and `04` reads as 4.
  if (value.empty() || value.size() > 2 ||
      !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  const int code = std::stoi(std::string(value));
  if (code > machine::kHighestDriveTypeCode) return false;
  drive.drive_type = static_cast<uint8_t>(code);
  return true;
}

// Built from the table ParseDrive searches, so a kind added there is named in the message too.
std::string DriveValues() {
  std::string values;
  for (const machine::PcDriveKind& kind : machine::kPcDriveKinds) {
    values += std::string(kind.name) + ", ";
  }
  return values + "none or a drive-type code from 0 to " +
         std::to_string(machine::kHighestDriveTypeCode);
}

// XDG folders count only when they are absolute paths.
std::optional<std::filesystem::path> AbsoluteFolder(const char* value) {
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(value).lexically_normal();
  // A trailing slash would leave an empty last name, which Below compares like any other name:
  // `/home/user/` becomes `/home/user`. The root `/` has no relative part and stays as it is.
  if (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// As a user would type it: the home folder as ~.
std::string Shown(const std::filesystem::path& disk,
                  const std::optional<std::filesystem::path>& home) {
  // An empty path, for a drive without a disk, is not below the home folder and so is shown as
  // empty text.
  if (!home || !Below(disk, *home)) return disk.string();
  const std::filesystem::path relative = disk.lexically_relative(*home);
  return relative.empty() || relative == "." ? disk.string() : "~/" + relative.string();
}

// `path`, absolute, as the kernel finds it: each `..` leaves the folder that
// the names before it reached, links followed, not the last name of the
// text (`link/../d.imd` is beside the folder `link` leads to), and the
// folder before it must exist. Up to its last `..` the path is resolved now;
// nothing for a folder before a `..` that cannot be reached, with `error`
// saying why.
std::optional<std::filesystem::path> AsTheKernelFindsIt(const std::filesystem::path& path,
                                                        std::filesystem::path& reached,
                                                        std::error_code& error) {
  // `rest` gathers the names since the last `..`, and each `..` moves them over to `up_to_last`.
  // For /a/link/../d.imd the loop ends with /a/link/.. and d.imd. Only the first part is put to
  // the file system, so the disk file itself need not exist.
  std::filesystem::path up_to_last;
  std::filesystem::path rest;
  for (const std::filesystem::path& part : path) {
    rest /= part;
    if (part == "..") {
      up_to_last /= rest;
      rest.clear();
    }
  }
  if (up_to_last.empty()) return path.lexically_normal();
  // Set before the attempt, because the caller names this folder in its message when canonical
  // fails.
  reached = up_to_last;
  const std::filesystem::path folder = std::filesystem::canonical(up_to_last, error);
  if (error) return std::nullopt;
  return (folder / rest).lexically_normal();
}

std::string BadValue(const std::string& variable, const char* value, std::string_view takes) {
  return variable + "=\"" + value + "\" is not accepted; it takes " + std::string(takes);
}

// The disk variable must be parsed first: ParseDensitySelect works on the drive that
// ParseGreaseweazle returned. The density variable is looked up only here, so with another sort of
// disk it has no effect.
bool ReadGreaseweazle(const std::string& variable, const char* value,
                      const EnvironmentLookup& lookup, const std::string& letter,
                      DriveSettings& drive, std::string& problem) {
  std::string reason;
  drive.greaseweazle = ParseGreaseweazle(value, reason);
  if (!drive.greaseweazle) {
    problem = BadValue(variable, value, "greaseweazle[:DRIVE][@DEVICE]") + ": " + reason;
    return false;
  }
  const std::string densel_variable = "FLOPTRAX_DENSEL_" + letter;
  if (const char* densel = lookup(densel_variable.c_str());
      densel != nullptr && !ParseDensitySelect(densel, *drive.greaseweazle)) {
    problem = BadValue(densel_variable, densel,
                       "L (double density at a low level of pin 2), H (at a high level) or none");
    return false;
  }
  return true;
}

}  // namespace

bool Below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // The comparison goes name by name, not letter by letter: /home/user2 is not below /home/user.
  // When the names of `folder` run out first, or together with those of `path`, all of them
  // matched.
  const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

std::optional<DisketteSettings> ReadDisketteSettings(const EnvironmentLookup& lookup,
                                                     std::string& problem) {
  DisketteSettings settings;
  // These kinds hold when the drive's own variable is not set.
  settings.drives[0].drive_type = machine::kDrive1200k;
  settings.drives[1].drive_type = machine::kDrive1440k;

  const std::optional<std::filesystem::path> home = AbsoluteFolder(lookup("HOME"));
  std::optional<std::filesystem::path> data_home = AbsoluteFolder(lookup("XDG_DATA_HOME"));
  if (!data_home && home) data_home = *home / ".local" / "share";
  // Folders for the default disk are made below the home folder, which is
  // never made itself; an XDG_DATA_HOME that lies elsewhere is made when it
  // is missing, as the XDG base directory convention asks, but only in a
  // folder that exists.
  std::filesystem::path default_folders_below;
  if (data_home) {
    // With XDG_DATA_HOME=/srv/data and a home folder elsewhere this is /srv, so `data` itself may
    // be made but /srv may not.
    default_folders_below =
        home && Below(*data_home, *home) ? *home : data_home->parent_path();
  }

  for (std::size_t index = 0; index < settings.drives.size(); ++index) {
    DriveSettings& drive = settings.drives[index];
    drive.number = static_cast<uint8_t>(index);
    const std::string letter(1, machine::DriveLetter(static_cast<uint8_t>(index)));
    const std::string drive_variable = machine::DriveKindSetting(static_cast<uint8_t>(index));
    const std::string disk_variable = "FLOPTRAX_DISK_" + letter;
    const std::string protect_variable = "FLOPTRAX_PROTECT_" + letter;

    if (const char* value = lookup(drive_variable.c_str())) {
      drive.kind_set = true;
      if (!ParseDrive(value, drive)) {
        problem = BadValue(drive_variable, value, DriveValues());
        return std::nullopt;
      }
    }

    const char* disk_value = lookup(disk_variable.c_str());
    // Greaseweazle names are sorted out first, so such a value is never tried as a path, and
    // `drive.disk` stays empty for it.
    if (disk_value != nullptr && NamesGreaseweazle(disk_value)) {
      if (!ReadGreaseweazle(disk_variable, disk_value, lookup, letter, drive, problem)) {
        return std::nullopt;
      }
    } else if (const char* value = disk_value) {
      // As a shell would have expanded it, had the value not been quoted.
      std::string path = value;
      if (path.starts_with("~/")) {
        if (!home) {
          problem = disk_variable + "=\"" + value + "\" begins with ~/, but HOME names no folder";
          return std::nullopt;
        }
        path = (*home / path.substr(2)).string();
      }
      // Tested after ~/ is expanded, so that `~/` alone is refused as well: the home folder joined
      // with an empty name ends in a slash.
      if (!path.empty() && path.back() == '/') {
        problem = BadValue(disk_variable, value, kDiskValues) + ", not a folder";
        return std::nullopt;
      }
      std::error_code error;
      // An empty value means no disk: `drive.disk` stays empty, and the default disk does not take
      // its place.
      if (!path.empty()) {
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error) {
          problem = disk_variable + "=\"" + value +
                    "\" cannot be made an absolute path: " + error.message();
          return std::nullopt;
        }
        std::filesystem::path reached;
        const auto found = AsTheKernelFindsIt(absolute, reached, error);
        if (!found) {
          problem = disk_variable + "=\"" + value + "\" leads nowhere, as the system follows it: " +
                    reached.string() + ": " + error.message();
          return std::nullopt;
        }
        drive.disk = *found;
      }
      // A file that does not exist yet passes here, since is_directory answers false for it; the
      // error code keeps a failed look from throwing.
      if (!path.empty() && std::filesystem::is_directory(drive.disk, error)) {
        problem = BadValue(disk_variable, value, kDiskValues) + ", not a folder";
        return std::nullopt;
      }
    } else if (data_home) {
      drive.disk = *data_home / "floptrax" / ("drive-" + Lower(letter) + ".imd");
      drive.make_folders_below = default_folders_below;
    } else {
      problem = disk_variable +
                " is not set, and neither XDG_DATA_HOME nor HOME names a folder "
                "for the default disk; it takes " + std::string(kDiskValues);
      return std::nullopt;
    }

    if (const char* value = lookup(protect_variable.c_str())) {
      const std::string_view text(value);
      // An empty value counts as 0, like a variable that is not set.
      if (text == "1") {
        drive.write_protected = true;
      } else if (!text.empty() && text != "0") {
        problem = BadValue(protect_variable, value, "1 (write-protected) or 0");
        return std::nullopt;
      }
    }
    drive.shown_disk =
        drive.greaseweazle ? GreaseweazleName(*drive.greaseweazle) : Shown(drive.disk, home);
  }
  return settings;
}

}  // namespace diskette
