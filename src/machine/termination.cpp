#include "machine/termination.h"

#include <cstdlib>

#include "machine/console.h"

namespace machine {
namespace {

TerminationProcedure installed_procedure = nullptr;
bool terminating = false;

}  // namespace

TerminationProcedure InstallTermination(TerminationProcedure procedure) {
  const TerminationProcedure previous = installed_procedure;
  installed_procedure = procedure;
  return previous;
}

// Every end comes here.
void Halt(int status) {
  // What the procedure reports on standard error, a disk not saved, follows
  // all the program said before.
  FlushConsole();
  if (!terminating) {
    terminating = true;
    if (installed_procedure != nullptr) installed_procedure();
  }
  FlushConsole();
  std::exit(status);
}

bool Terminating() { return terminating; }

}  // namespace machine
