#include "platform/run_time.h"

#include <cstddef>  // before libdsk.h, which uses size_t without including it
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <libdsk.h>

#include "platform/console.h"
#include "platform/diskette_service.h"
#include "platform/drive_settings.h"
#include "platform/file_replacement.h"
#include "platform/termination.h"

namespace platform {
namespace {

constexpr int kBadSettingStatus = 2;

std::unique_ptr<DisketteService> service;
std::optional<DisketteSettings> run_time_settings;
TerminationProcedure next_termination = nullptr;

void Silent(const char*) {}
void SilentEnd() {}

// The bottom of the termination chain: closes, and so saves, the disks.
void CloseDisksAtEnd() {
  if (service && !service->CloseDisks()) FailAtExit();
  if (next_termination != nullptr) next_termination();
}

}  // namespace

void StartRunTime() {
  std::string problem;
  const auto settings = ReadDisketteSettings(std::getenv, problem);
  if (!settings) {
    ReportProblem(problem);
    std::exit(kBadSettingStatus);
  }
  dsk_reportfunc_set(Silent, SilentEnd);
  // No image the run writes may take the place of a disk of the drives.
  for (std::size_t i = 0; i < settings->drives.size(); ++i) {
    if (settings->drives[i].disk.empty()) continue;
    ReserveFile(settings->drives[i].disk,
                std::string("the disk in drive ") + static_cast<char>('A' + i) + ":");
  }
  run_time_settings = settings;
  service = std::make_unique<DisketteService>(*settings);
  InstallBiosService(service.get());
  next_termination = InstallTermination(CloseDisksAtEnd);
  StartBreakHandling();
}

std::optional<DiskExtent> RecordedDiskExtent(uint8_t drive) {
  return service ? service->RecordedExtent(drive) : std::nullopt;
}

const DisketteSettings* RunTimeSettings() {
  return run_time_settings ? &*run_time_settings : nullptr;
}

}  // namespace platform
