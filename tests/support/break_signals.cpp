/*
 * Puts four signals back to SIG_DFL through async-signal-safe calls alone, since an ignored signal
 * would stay ignored across exec.
 */
#include "support/break_signals.h"

#include <csignal>
#include <initializer_list>

namespace testing_support {

void DefaultBreakSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace testing_support
