#include "diskette/disk_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "machine/run_end.h"
#include "machine/system_error.h"
#include "machine/termination.h"

namespace diskette {

bool LockForTheRun(int file, const std::string& name, std::string& problem) {
  if (::flock(file, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    throw machine::RunEnded(machine::kExitRefused, name + " is in use by another run of floptrax");
  }
  problem = machine::SystemError("cannot lock it");
  return false;
}

}  // namespace diskette
