// floptrax: Atari ATR images to and from floppy disks.
#include <span>

#include "driver/driver.h"
#include "platform/command_tail.h"
#include "platform/run_time.h"
#include "platform/termination.h"

int main(int argc, char* argv[]) {
  platform::StartRunTime();
  const std::span<const char* const> arguments(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  platform::Halt(driver::RunFloptrax(platform::SplitCommandTail(arguments)));
}
