/*
 * Reads the drive settings, builds one diskette service from them, puts it behind the BIOS calls
 * and hooks the end of the run, then hands the caller a view of the drives that answers from the
 * settings or forwards to the service. The service and the view live in namespace-level pointers,
 * because the termination procedure takes no arguments and the caller gets only a raw pointer.
 */
#include "diskette/run_time.h"

#include <cstddef>  // before libdsk.h, which uses size_t without including it
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libdsk.h>

#include "machine/console.h"
#include "diskette/disk_choice.h"
#include "diskette/diskette_service.h"
#include "diskette/drive_settings.h"
#include "diskette/drive_disk_names.h"
#include "machine/break_handling.h"
#include "machine/termination.h"

namespace diskette {
namespace {

// The drives as the service has them, and their disks as the settings
// named them when the run started.
class RunTimeDrives final : public machine::PcDrives {
 public:
  RunTimeDrives(const DisketteSettings& settings, DisketteService& service)
      : settings_(settings), service_(service) {
    for (std::size_t i = 0; i < disks_.size(); ++i) disks_[i] = WhatDiskIs(settings_.drives[i]);
  }

  const machine::PcDrive& Drive(uint8_t drive) const override { return settings_.drives.at(drive); }
  // A drive number of kDriveCount or more throws std::out_of_range.
  const machine::DiskNature& DiskIn(uint8_t drive) const override { return disks_.at(drive); }
  std::optional<machine::RecordedLayout> LayoutOf(uint8_t drive) const override {
    return service_.RecordedLayout(drive);
  }
  bool SaveDisks() override { return service_.SaveDisks(); }
  std::optional<std::string> DriveDiskAt(const std::string& name) const override {
    // The qualifier is needed: unqualified, the name would find this one-argument member instead
    // of the namespace's function.
    return diskette::DriveDiskAt(settings_, name);
  }
  void UseAtariType(uint8_t type, bool verbose) override { service_.UseAtariType(type, verbose); }

 private:
  // A copy, since the settings in StartRunTime end with that call; the service is only referred to
  // and must outlive this object.
  const DisketteSettings settings_;
  std::array<machine::DiskNature, machine::kDriveCount> disks_;
  DisketteService& service_;
};

// Declared before the drives, so that at exit it is destroyed after the object that refers to it.
std::unique_ptr<DisketteService> service;
std::unique_ptr<RunTimeDrives> run_time_drives;
machine::TerminationProcedure next_termination = nullptr;

void Silent(const char*) {}
void SilentEnd() {}

// The bottom of the termination chain: what the run did not save stays
// as it was.
void DropDisksAtEnd() {
  if (service) service->DropDisks();
  // Control passes on to the procedure that was installed before this one, if there was one.
  if (next_termination != nullptr) next_termination();
}

}  // namespace

machine::PcDrives* StartRunTime(std::vector<machine::AtariLayout> atari_types,
                                std::string& problem) {
  const auto settings = ReadDisketteSettings(std::getenv, problem);
  // Nothing is installed yet, so a refusal leaves nothing to undo.
  if (!settings) return nullptr;
  // libdsk reports its progress through these callbacks; empty ones keep its messages off the
  // screen.
  dsk_reportfunc_set(Silent, SilentEnd);
  service = std::make_unique<DisketteService>(*settings, std::move(atari_types));
  machine::InstallBiosService(service.get());
  // Comes after the service is made, as the procedure drops that service's disks.
  next_termination = machine::InstallTermination(DropDisksAtEnd);
  machine::StartBreakHandling();
  run_time_drives = std::make_unique<RunTimeDrives>(*settings, *service);
  return run_time_drives.get();
}

}  // namespace diskette
