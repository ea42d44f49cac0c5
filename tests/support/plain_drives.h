// The drives as a test or fuzz input hands them to the driver when it puts a
// BIOS of its own behind BiosInterrupt: both there, of the default kind,
// with no disk the driver is told of. No layout is known, no name is a
// drive's disk, and a save has nothing to do: the test saves and looks at
// its disks itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "machine/drives_and_disks.h"

namespace testing_support {

class PlainDrives final : public machine::PcDrives {
 public:
  const machine::PcDrive& Drive(uint8_t) const override { return drive_; }
  const machine::DiskNature& DiskIn(uint8_t) const override { return disk_; }
  std::optional<machine::RecordedLayout> LayoutOf(uint8_t) const override { return std::nullopt; }
  bool SaveDisks() override { return true; }
  std::optional<std::string> DriveDiskAt(const std::string&) const override {
    return std::nullopt;
  }
  void UseAtariType(uint8_t, bool) override {}

 private:
  machine::PcDrive drive_;
  machine::DiskNature disk_;
};

}  // namespace testing_support
