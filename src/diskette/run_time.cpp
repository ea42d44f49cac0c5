#include "diskette/run_time.h"

#include <cstddef>  // before libdsk.h, which uses size_t without including it
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <libdsk.h>

#include "machine/console.h"
#include "diskette/diskette_service.h"
#include "diskette/drive_settings.h"
#include "diskette/drive_disk_names.h"
#include "machine/termination.h"

namespace diskette {
namespace {

std::unique_ptr<DisketteService> service;
std::optional<DisketteSettings> run_time_settings;
machine::TerminationProcedure next_termination = nullptr;

void Silent(const char*) {}
void SilentEnd() {}

// The bottom of the termination chain: what the run did not save stays
// as it was.
void DropDisksAtEnd() {
  if (service) service->DropDisks();
  if (next_termination != nullptr) next_termination();
}

}  // namespace

const DisketteSettings* StartRunTime(std::string& problem) {
  const auto settings = ReadDisketteSettings(std::getenv, problem);
  if (!settings) return nullptr;
  dsk_reportfunc_set(Silent, SilentEnd);
  run_time_settings = settings;
  service = std::make_unique<DisketteService>(*settings);
  machine::InstallBiosService(service.get());
  next_termination = machine::InstallTermination(DropDisksAtEnd);
  machine::StartBreakHandling();
  return &*run_time_settings;
}

std::optional<DiskLayout> RecordedDiskLayout(uint8_t drive) {
  return service ? service->RecordedLayout(drive) : std::nullopt;
}

bool SaveDisks() { return !service || service->SaveDisks(); }

std::optional<std::string> DriveDiskAt(const std::string& name) {
  return run_time_settings ? DriveDiskAt(*run_time_settings, name) : std::nullopt;
}

}  // namespace diskette
