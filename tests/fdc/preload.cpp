// Loaded with LD_PRELOAD into the real program: one path, FDC_SIM_DEVICE,
// looks like the block device of the kernel's floppy driver (major 2) to
// stat, and its open, ioctl and close calls reach a simulated Controller in
// place of the kernel. The drive is set in the environment:
//
//   FDC_SIM_DRIVE       360k, 1.2M, 720k or 1.44M
//   FDC_SIM_MEDIUM      the Medium file of the disk in it; unset: no disk
//   FDC_SIM_PROTECT     1: the disk is write-protected
//   FDC_SIM_BAD_SPOTS   places that hold no data, "position.head.sector,..."
//   FDC_SIM_TURNAROUND  microseconds from the end of one command to the next
//   FDC_SIM_RATE_CHANGE "position.head.sector=kbps": after the first transfer
//                       of that sector, its track is recorded at that rate
//   FDC_SIM_REPORT      a file that gets the simulated times and the count of
//                       transfers that failed when the device is closed
//
// An open of the device opens the medium file itself, so that a lock taken
// on the device is a lock on the disk.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "fdc/controller.h"

namespace {

constexpr unsigned kFloppyMajor = 2;

struct Simulation {
  std::string medium_file;
  std::unique_ptr<fdc::Medium> medium;
  std::unique_ptr<fdc::Controller> controller;
  std::string report;
  std::map<int, bool> open_devices;  // descriptor: opened for writing
  unsigned commands = 0;
};

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "simulated floppy drive: %s\n", what.c_str());
  std::abort();
}

std::vector<fdc::Spot> BadSpots(const char* text) {
  std::vector<fdc::Spot> spots;
  while (text != nullptr && *text != '\0') {
    int position = 0, head = 0, sector = 0, used = 0;
    if (std::sscanf(text, "%d.%d.%d%n", &position, &head, &sector, &used) != 3) {
      Fail(std::string("FDC_SIM_BAD_SPOTS is not position.head.sector,...: ") + text);
    }
    spots.push_back({position, head, static_cast<uint8_t>(sector)});
    text += used;
    if (*text == ',') ++text;
  }
  return spots;
}

void ChangeRate(fdc::Controller& controller, const char* text) {
  int position = 0, head = 0, sector = 0, kbps = 0, used = 0;
  if (std::sscanf(text, "%d.%d.%d=%d%n", &position, &head, &sector, &kbps, &used) != 4 ||
      text[used] != '\0') {
    Fail(std::string("FDC_SIM_RATE_CHANGE is not position.head.sector=kbps: ") + text);
  }
  const std::map<int, uint8_t> rates{
      {250, fdc::kRate250}, {300, fdc::kRate300}, {500, fdc::kRate500}, {1000, fdc::kRate1000}};
  const auto rate = rates.find(kbps);
  if (rate == rates.end()) Fail(std::string("FDC_SIM_RATE_CHANGE has no such rate: ") + text);
  controller.ChangeRateAfter({position, head, static_cast<uint8_t>(sector)}, rate->second);
}

// Made at the first call on the device; the calls it makes itself go
// straight through.
Simulation* made_simulation = nullptr;

Simulation* Sim() {
  static Simulation* simulation = [] {
    auto* made = new Simulation;
    const char* drive = std::getenv("FDC_SIM_DRIVE");
    const auto kind = fdc::DriveKindNamed(drive != nullptr ? drive : "");
    if (!kind) Fail("FDC_SIM_DRIVE is not 360k, 1.2M, 720k or 1.44M");
    if (const char* medium = std::getenv("FDC_SIM_MEDIUM")) {
      made->medium_file = medium;
      made->medium = fdc::Medium::Open(medium);
      if (!made->medium) Fail(std::string("cannot use the medium ") + medium);
    }
    fdc::Timing timing;
    if (const char* turnaround = std::getenv("FDC_SIM_TURNAROUND")) {
      timing.turnaround_ns = std::atoll(turnaround) * 1000;
    }
    const char* protect = std::getenv("FDC_SIM_PROTECT");
    made->controller = std::make_unique<fdc::Controller>(
        *kind, made->medium.get(), protect != nullptr && std::strcmp(protect, "1") == 0,
        BadSpots(std::getenv("FDC_SIM_BAD_SPOTS")), timing);
    if (const char* change = std::getenv("FDC_SIM_RATE_CHANGE")) {
      ChangeRate(*made->controller, change);
    }
    if (const char* report = std::getenv("FDC_SIM_REPORT")) made->report = report;
    return made;
  }();
  made_simulation = simulation;
  return simulation;
}

bool IsDevice(const char* path) {
  const char* device = std::getenv("FDC_SIM_DEVICE");
  return path != nullptr && device != nullptr && std::strcmp(device, path) == 0;
}

void DeviceStatus(struct stat* status) {
  *status = {};
  status->st_mode = S_IFBLK | 0660;
  status->st_rdev = makedev(kFloppyMajor, 0);
}

void WriteReport(const Simulation& sim) {
  if (sim.report.empty() || !sim.controller) return;
  FILE* file = std::fopen(sim.report.c_str(), "w");
  if (file == nullptr) return;
  std::fprintf(file, "simulated_ns %lld\nseek_ns %lld\ncommands %u\nfailed_transfers %u\n",
               static_cast<long long>(sim.controller->now_ns()),
               static_cast<long long>(sim.controller->seek_ns()), sim.commands,
               sim.controller->failed_transfers());
  std::fclose(file);
}

}  // namespace

extern "C" {

int stat(const char* path, struct stat* status) {
  if (IsDevice(path)) {
    DeviceStatus(status);
    return 0;
  }
  static const auto next = Next<int (*)(const char*, struct stat*)>("stat");
  return next(path, status);
}

// The entry older builds of libdsk call for stat.
int __xstat(int version, const char* path, struct stat* status) {
  if (IsDevice(path)) {
    DeviceStatus(status);
    return 0;
  }
  static const auto next = Next<int (*)(int, const char*, struct stat*)>("__xstat");
  return next(version, path, status);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  if (!IsDevice(path)) return next(path, flags, mode);
  Simulation& sim = *Sim();
  const int access = flags & O_ACCMODE;
  const char* medium = sim.medium ? sim.medium_file.c_str() : "/dev/null";
  const int fd = next(medium, access | O_CLOEXEC);
  if (fd >= 0) sim.open_devices[fd] = access != O_RDONLY;
  return fd;
}

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  if (made_simulation != nullptr && made_simulation->open_devices.erase(fd) != 0) {
    WriteReport(*made_simulation);
  }
  return next(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  static const auto next = Next<int (*)(int, unsigned long, void*)>("ioctl");
  if (made_simulation == nullptr || made_simulation->open_devices.count(fd) == 0) {
    return next(fd, request, argument);
  }
  Simulation& sim = *made_simulation;
  const auto device = sim.open_devices.find(fd);
  int error = 0;
  // As the kernel's floppy driver: requests that set anything need the
  // device open for writing.
  if ((request == FDSETPRM || request == FDCLRPRM || request == FDRAWCMD) && !device->second) {
    error = EPERM;
  } else if (request == FDCLRPRM) {
    error = 0;
  } else if (request == FDSETPRM) {
    error = sim.controller->SetGeometry(*static_cast<const floppy_struct*>(argument));
  } else if (request == FDRAWCMD) {
    ++sim.commands;
    error = sim.controller->Execute(*static_cast<floppy_raw_cmd*>(argument));
  } else {
    error = EINVAL;
  }
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

}  // extern "C"
