/*
 * Ties one recorded run to the calls it made: the run starts with no old log and with the recorder
 * preloaded, and its log is then parsed line by line, a name followed by tab-separated fields.
 */
#include "fscalls/call_log.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fscalls {

std::string Call::Field(const std::string& key) const {
  const auto found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

std::vector<Call> ReadCalls(const std::filesystem::path& log) {
  std::vector<Call> calls;
  // A log that cannot be opened reads as no calls at all, not as an error.
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Call call;
    std::getline(fields, call.name, '\t');
    for (std::string field; std::getline(fields, field, '\t');) {
      // Only the first equals sign splits: "path=/a=b" gives the key "path" and the value "/a=b".
      // Without one, the whole field becomes a key with an empty value.
      const std::size_t equals = field.find('=');
      call.fields[field.substr(0, equals)] =
          equals == std::string::npos ? "" : field.substr(equals + 1);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string IdentityOf(const std::filesystem::path& file) {
  struct stat status {};
  // lstat does not follow a symbolic link, so a link yields its own inode, not its target's.
  if (::lstat(file.c_str(), &status) != 0) return "missing";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::string Listing(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& call : calls) {
    text += call.name;
    for (const auto& [key, value] : call.fields) text += " " + key + "=" + value;
    text += "\n";
  }
  return text;
}

e2e::Outcome FileCallsTest::RunRecorded(std::vector<std::string> arguments,
                                        const std::string& rules,
                                        std::map<std::string, std::string> settings) const {
  // Without this, a run that logs nothing would leave Calls() returning the previous run's calls.
  std::filesystem::remove(log_);
  // A disk path given by the caller wins here, while the settings below replace the caller's.
  settings.try_emplace("FLOPTRAX_DISK_A", disk_path_.string());
  settings["LD_PRELOAD"] = FSCALLS_PRELOAD;
  settings["FSCALLS_LOG"] = log_.string();
  settings["FSCALLS_RULES"] = rules;
  return e2e::RunFloptrax(UserLaunch(std::move(arguments), "", std::move(settings)));
}

}  // namespace fscalls
