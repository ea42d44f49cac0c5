#include "machine/termination.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "machine/console.h"

namespace {

// Procedures leave their marks on standard error, where a death test sees
// what ran and in which order.
void Mark(const char* text) {
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, text, std::strlen(text));
}

machine::TerminationProcedure replaced = nullptr;

void FirstProcedure() { Mark("first\n"); }

void ChainingProcedure() {
  Mark("second\n");
  if (replaced != nullptr) replaced();
}

void HaltingProcedure() {
  Mark("inside\n");
  machine::Halt(5);
}

TEST(TerminationTest, InstallingHandsBackThePreviousProcedure) {
  const machine::TerminationProcedure original = machine::InstallTermination(FirstProcedure);
  EXPECT_EQ(machine::InstallTermination(ChainingProcedure), &FirstProcedure);
  EXPECT_EQ(machine::InstallTermination(original), &ChainingProcedure);
}

TEST(TerminationDeathTest, HaltRunsTheChainNewestFirstAndExitsWithTheStatus) {
  EXPECT_EXIT(
      {
        machine::InstallTermination(FirstProcedure);
        replaced = machine::InstallTermination(ChainingProcedure);
        machine::Halt(3);
      },
      testing::ExitedWithCode(3), "^second\nfirst\n$");
}

// As the disks let go at the end: a report on standard error.
void ReportingProcedure() {
  Mark("the disk is left as it was\n");
  machine::WriteText("after");
}

// Both streams into one file, as `floptrax GAME.ATR >log 2>&1` has them.
TEST(TerminationDeathTest, TheProcedureReportsAfterAllTheProgramSaid) {
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        machine::InstallTermination(ReportingProcedure);
        machine::WriteText("error writing track!");
        machine::Halt(1);
      },
      testing::ExitedWithCode(1), "^error writing track!the disk is left as it was\nafter$");
}

TEST(TerminationDeathTest, AHaltFromInsideTheProcedureOnlyExits) {
  EXPECT_EXIT(
      {
        machine::InstallTermination(HaltingProcedure);
        machine::Halt(0);
      },
      testing::ExitedWithCode(5), "^inside\n$");
}

}  // namespace
