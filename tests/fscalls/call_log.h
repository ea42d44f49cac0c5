// The file system calls of one run of the real program, as the recorder
// (preload.cpp) logs them, and the fixture that runs the program with the
// recorder loaded and the test's rules set.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/floptrax_test.h"
#include "support/temp_directory.h"

namespace fscalls {

struct Call {
  std::string name;
  std::map<std::string, std::string> fields;
  // The field's value, "" when the line has none.
  std::string Field(const std::string& key) const;
  bool Succeeded() const { return Field("result") != "-1"; }
};

// Every line of the log, in order.
std::vector<Call> ReadCalls(const std::filesystem::path& log);

// The file as the log names it: "device:inode".
std::string IdentityOf(const std::filesystem::path& file);

// The first call at or after `from` that `wanted` accepts.
template <typename Wanted>
std::optional<std::size_t> FindCall(const std::vector<Call>& calls, Wanted wanted,
                                    std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (wanted(calls[i])) return i;
  }
  return std::nullopt;
}

// The rule that makes a run refuse O_TMPFILE, as a file system without it
// does: the new file is then made under a hidden name of its own.
inline const std::string kNoTmpfile = "open*+O_TMPFILE * * fail EOPNOTSUPP";

// The calls as text, one a line, for a failure message.
std::string Listing(const std::vector<Call>& calls);

class FileCallsTest : public e2e::FloptraxTest {
 protected:
  // A run with the recorder loaded; `rules` as FSCALLS_RULES takes them.
  e2e::Outcome RunRecorded(std::vector<std::string> arguments, const std::string& rules,
                           std::map<std::string, std::string> settings = {}) const;
  std::vector<Call> Calls() const { return ReadCalls(log_); }

  // The test's folder as the kernel names it, as the log does.
  const std::filesystem::path place_ = std::filesystem::canonical(folder_.path());
  const std::filesystem::path disk_path_ = place_ / "drive-a.imd";

 private:
  testing_support::TempDirectory log_folder_;
  std::filesystem::path log_ = log_folder_ / "calls";
};

}  // namespace fscalls
