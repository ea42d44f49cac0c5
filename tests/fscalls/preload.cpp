// Loaded with LD_PRELOAD into the real program: records, in the order the
// program makes them, the file system calls that open, lock, flush, name,
// remove and give a mode or an extended attribute to its files, and the looks
// at a name (stat, lstat, fstatat), and makes a chosen one of them fail or runs an action of
// the test's just before it, so that a race the program must survive happens
// at the same point of every run. Set in the environment:
//
//   FSCALLS_LOG    the file every call is appended to, one line a call
//   FSCALLS_RULES  rules, separated by ';', each of the form
//                    CALL[+QUALIFIER...] PATH NTH ACTION [ARGUMENT...]
//
// CALL and PATH are shell patterns (fnmatch; '*' also matches '/') for the
// name of the call and the path it is about: for an open, a look, a lock, a flush, a
// change of mode or attribute or a close the file's own path, for a rename or a link the name it gives, for
// an unlink the name it removes. A QUALIFIER is a flag the call must carry
// (O_CREAT, O_EXCL, O_NOFOLLOW, O_TMPFILE, ...), or `fsynced`: an fsync of
// the descriptor's file succeeded before, through any descriptor. NTH counts
// the calls the rule matches, from 1; `*` takes every one. The actions:
//
//   fail ERRNO           the call fails with ERRNO (a name such as EIO, or a
//                        number) and is not made; a close is made first, as
//                        the kernel frees the descriptor of a close that fails
//   rename FROM TO       FROM is renamed over TO before the call
//   symlink TARGET NAME  NAME becomes a symbolic link to TARGET before the call
//   plant                the path the call is about is made first, a regular
//                        file holding "planted\n"
//   kill                 the program is killed (SIGKILL) before the call, as
//                        a run broken off there by the system or the user
//   substitute FILE      an open opens FILE in place of its path, as for a
//                        setting of the system's that a test may not change
//
// A line of the log is the call's name and fields NAME=VALUE, separated by
// tabs: path (as above), fd, ino (device:inode of the file: the one opened, the
// descriptor's, or the one that got the name), flags, from (the source of a
// rename or link), result, error (the errno name of a call that failed) and
// injected (the action of a rule that fired).
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "file system call recorder: %s\n", what.c_str());
  std::abort();
}

struct Named {
  const char* name;
  int value;
};

// Access modes are told apart by value, not by bits.
constexpr Named kAccessModes[] = {
    {"O_RDONLY", O_RDONLY}, {"O_WRONLY", O_WRONLY}, {"O_RDWR", O_RDWR}};
// O_TMPFILE carries O_DIRECTORY's bit, so it comes first and takes it.
constexpr Named kOpenFlags[] = {
    {"O_TMPFILE", O_TMPFILE}, {"O_PATH", O_PATH},     {"O_DIRECTORY", O_DIRECTORY},
    {"O_CREAT", O_CREAT},     {"O_EXCL", O_EXCL},     {"O_TRUNC", O_TRUNC},
    {"O_APPEND", O_APPEND},   {"O_NONBLOCK", O_NONBLOCK}, {"O_NOFOLLOW", O_NOFOLLOW},
    {"O_CLOEXEC", O_CLOEXEC}, {"O_NOCTTY", O_NOCTTY}};
constexpr Named kLockFlags[] = {
    {"LOCK_SH", LOCK_SH}, {"LOCK_EX", LOCK_EX}, {"LOCK_UN", LOCK_UN}, {"LOCK_NB", LOCK_NB}};
constexpr Named kRenameFlags[] = {
    {"RENAME_NOREPLACE", RENAME_NOREPLACE}, {"RENAME_EXCHANGE", RENAME_EXCHANGE},
    {"RENAME_WHITEOUT", RENAME_WHITEOUT}};
constexpr Named kAtFlags[] = {{"AT_SYMLINK_FOLLOW", AT_SYMLINK_FOLLOW},
                              {"AT_SYMLINK_NOFOLLOW", AT_SYMLINK_NOFOLLOW},
                              {"AT_EMPTY_PATH", AT_EMPTY_PATH},
                              {"AT_REMOVEDIR", AT_REMOVEDIR}};
constexpr Named kErrors[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EOPNOTSUPP", EOPNOTSUPP},
    {"EISDIR", EISDIR}, {"EEXIST", EEXIST}, {"ENOENT", ENOENT}, {"EACCES", EACCES},
    {"EPERM", EPERM},   {"EROFS", EROFS},   {"EINTR", EINTR},   {"EINVAL", EINVAL},
    {"ELOOP", ELOOP},   {"EXDEV", EXDEV},   {"ENOSYS", ENOSYS}, {"EWOULDBLOCK", EWOULDBLOCK},
    {"EBADF", EBADF},   {"ENOTDIR", ENOTDIR}, {"EMLINK", EMLINK}, {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOLCK", ENOLCK}};

template <std::size_t N>
std::string FlagNames(int flags, const Named (&table)[N]) {
  std::string names;
  for (const Named& flag : table) {
    if (flag.value != 0 && (flags & flag.value) == flag.value) {
      if (!names.empty()) names += '|';
      names += flag.name;
      flags &= ~flag.value;
    }
  }
  return names;
}

std::string OpenFlagNames(int flags) {
  std::string names = "O_RDONLY";
  for (const Named& mode : kAccessModes) {
    if ((flags & O_ACCMODE) == mode.value) names = mode.name;
  }
  const std::string rest = FlagNames(flags, kOpenFlags);
  return rest.empty() ? names : names + "|" + rest;
}

std::string ErrorName(int error) {
  for (const Named& named : kErrors) {
    if (named.value == error) return named.name;
  }
  return std::to_string(error);
}

int ErrorNumber(const std::string& text) {
  for (const Named& named : kErrors) {
    if (text == named.name) return named.value;
  }
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || number <= 0) Fail("not an errno: " + text);
  return static_cast<int>(number);
}

// A flag a qualifier names.
int FlagNamed(const std::string& name) {
  for (const std::span<const Named> table : {std::span<const Named>(kOpenFlags),
                                             std::span<const Named>(kLockFlags),
                                             std::span<const Named>(kRenameFlags),
                                             std::span<const Named>(kAtFlags)}) {
    for (const Named& flag : table) {
      if (name == flag.name) return flag.value;
    }
  }
  Fail("not a flag: " + name);
}

std::string DescriptorPath(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  if (length < 0) return "?";
  return std::string(path, static_cast<std::size_t>(length));
}

std::string FolderPath(int folder) {
  if (folder != AT_FDCWD) return DescriptorPath(folder);
  char path[4096];
  return ::getcwd(path, sizeof path) != nullptr ? path : "?";
}

std::string PathAt(int folder, const char* name) {
  if (name == nullptr) return "?";
  if (name[0] == '/') return name;
  const std::string base = FolderPath(folder);
  return name[0] == '\0' ? base : base + "/" + name;
}

struct Identity {
  dev_t device;
  ino_t inode;
  friend auto operator<=>(const Identity&, const Identity&) = default;
};

std::string IdentityOf(const struct stat& status) {
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The device and inode of the file, or "" when it cannot be asked.

std::string IdentityOfDescriptor(int fd) {
  struct stat status {};
  return fd >= 0 && ::fstat(fd, &status) == 0 ? IdentityOf(status) : "";
}

std::string IdentityOfPath(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? IdentityOf(status) : "";
}

struct Rule {
  std::string call;
  std::vector<int> flags;  // each must be set in the call's flags
  bool fsynced = false;
  std::string path;
  long nth = 0;  // 0: every match
  std::vector<std::string> action;
  long matched = 0;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

Rule ParseRule(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.size() < 4) Fail("a rule is CALL PATH NTH ACTION...: " + text);
  Rule rule;
  std::istringstream call(words[0]);
  std::getline(call, rule.call, '+');
  for (std::string qualifier; std::getline(call, qualifier, '+');) {
    if (qualifier == "fsynced") {
      rule.fsynced = true;
    } else {
      rule.flags.push_back(FlagNamed(qualifier));
    }
  }
  rule.path = words[1];
  if (words[2] != "*") {
    rule.nth = std::atol(words[2].c_str());
    if (rule.nth <= 0) Fail("NTH is a count from 1, or *: " + text);
  }
  rule.action.assign(words.begin() + 3, words.end());
  const std::string& kind = rule.action[0];
  const std::size_t arguments = rule.action.size() - 1;
  if (!((kind == "fail" && arguments == 1) || (kind == "rename" && arguments == 2) ||
        (kind == "symlink" && arguments == 2) || (kind == "plant" && arguments == 0) ||
        (kind == "kill" && arguments == 0) ||
        (kind == "substitute" && arguments == 1))) {
    Fail("not an action: " + text);
  }
  if (kind == "fail") ErrorNumber(rule.action[1]);
  return rule;
}

// The call in hand, as the rules and the log see it.
struct Call {
  Call(const char* name, std::string path, int fd, int flags, std::string flag_names)
      : name(name), path(std::move(path)), fd(fd), flags(flags),
        flag_names(std::move(flag_names)) {}

  const char* name;
  std::string path;
  int fd;  // the descriptor it works on, or the one an open made
  int flags;
  std::string flag_names;
  std::string from;
  std::string identity;
  std::string injected;  // the actions of the rules that took it
  std::string substitute;  // opened in place of the path
};

class Recorder {
 public:
  Recorder() {
    if (const char* log = std::getenv("FSCALLS_LOG")) {
      static const auto open = Next<int (*)(const char*, int, ...)>("open");
      log_ = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log_ < 0) Fail(std::string("cannot open the log ") + log);
    }
    if (const char* rules = std::getenv("FSCALLS_RULES")) {
      std::istringstream in(rules);
      for (std::string rule; std::getline(in, rule, ';');) {
        if (!Words(rule).empty()) rules_.push_back(ParseRule(rule));
      }
    }
  }

  // Runs the actions of the rules that take the call; the errno it is to
  // fail with, or 0.
  int Before(Call& call) {
    int error = 0;
    for (Rule& rule : rules_) {
      if (!Takes(rule, call)) continue;
      ++rule.matched;
      if (rule.nth != 0 && rule.matched != rule.nth) continue;
      const std::vector<std::string>& action = rule.action;
      if (!call.injected.empty()) call.injected += ',';
      call.injected += action[0];
      if (action[0] == "fail") {
        error = ErrorNumber(action[1]);
        call.injected += " " + action[1];
      } else if (action[0] == "rename") {
        if (::rename(action[1].c_str(), action[2].c_str()) != 0) Fail("cannot rename " + action[1]);
      } else if (action[0] == "symlink") {
        const std::string made = action[2] + ".fscalls-link";
        if (::symlink(action[1].c_str(), made.c_str()) != 0 ||
            ::rename(made.c_str(), action[2].c_str()) != 0) {
          Fail("cannot make the link " + action[2]);
        }
      } else if (action[0] == "kill") {
        ::kill(::getpid(), SIGKILL);
      } else if (action[0] == "substitute") {
        call.substitute = action[1];
      } else {
        Plant(call.path);
      }
    }
    return error;
  }

  void Record(const Call& call, long result, int error) {
    if (log_ < 0) return;
    std::string line = call.name;
    line += "\tpath=" + call.path;
    if (call.fd >= 0) line += "\tfd=" + std::to_string(call.fd);
    if (!call.identity.empty()) line += "\tino=" + call.identity;
    if (!call.flag_names.empty()) line += "\tflags=" + call.flag_names;
    if (!call.from.empty()) line += "\tfrom=" + call.from;
    line += "\tresult=" + std::to_string(result);
    if (result < 0) line += "\terror=" + ErrorName(error);
    if (!call.injected.empty()) line += "\tinjected=" + call.injected;
    line += '\n';
    // One write a line, appended: the line stays whole.
    [[maybe_unused]] const ssize_t written = ::write(log_, line.data(), line.size());
  }

  void Fsynced(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0) fsynced_.insert({status.st_dev, status.st_ino});
  }

  std::mutex& mutex() { return mutex_; }

 private:
  bool Takes(const Rule& rule, const Call& call) const {
    if (::fnmatch(rule.call.c_str(), call.name, 0) != 0) return false;
    if (::fnmatch(rule.path.c_str(), call.path.c_str(), 0) != 0) return false;
    for (const int flag : rule.flags) {
      if ((call.flags & flag) != flag) return false;
    }
    if (rule.fsynced) {
      struct stat status {};
      if (call.fd < 0 || ::fstat(call.fd, &status) != 0 ||
          fsynced_.count({status.st_dev, status.st_ino}) == 0) {
        return false;
      }
    }
    return true;
  }

  static void Plant(const std::string& path) {
    static const auto open = Next<int (*)(const char*, int, ...)>("open");
    static const auto close = Next<int (*)(int)>("close");
    static constexpr char kPlanted[] = "planted\n";
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0 || ::write(file, kPlanted, sizeof kPlanted - 1) != sizeof kPlanted - 1) {
      Fail("cannot plant " + path);
    }
    close(file);
  }

  int log_ = -1;
  std::vector<Rule> rules_;
  std::set<Identity> fsynced_;
  std::mutex mutex_;
};

// Made at the first call; never destroyed, as calls come until the end.
Recorder& TheRecorder() {
  static Recorder* const recorder = new Recorder;
  return *recorder;
}

// Calls made while the recorder runs (its actions among them) go straight
// through.
thread_local bool recording = false;

class Recording {
 public:
  Recording() : lock_(TheRecorder().mutex()) { recording = true; }
  ~Recording() { recording = false; }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

// Runs the rules, makes the call unless one fails it, names the file the
// line is about (`identify`, after the call) and records it. A call failed
// by a rule is still made when `made_anyway`.
template <typename Make, typename Identify>
long Intercept(Call& call, Make make, Identify identify, bool made_anyway = false) {
  Recorder& recorder = TheRecorder();
  const int injected = recorder.Before(call);
  long result = -1;
  int error = injected != 0 ? injected : errno;
  if (injected == 0 || made_anyway) {
    result = make();
    if (injected == 0) error = errno;
  }
  if (injected != 0) result = -1;
  if (result >= 0) identify(result);
  recorder.Record(call, result, error);
  errno = error;
  return result;
}

void NoIdentity(long) {}

int OpenMode(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<int>(va_arg(arguments, mode_t))
             : 0;
}

template <typename Next>
int OpenAt(const char* name, int folder, const char* path, int flags, mode_t mode, Next next) {
  if (recording) return next(folder, path, flags, mode);
  Recording guard;
  Call call{name, PathAt(folder, path), -1, flags, OpenFlagNames(flags)};
  return static_cast<int>(Intercept(
      call,
      [&] {
        return call.substitute.empty() ? next(folder, path, flags, mode)
                                       : next(AT_FDCWD, call.substitute.c_str(), flags, mode);
      },
      [&](long fd) {
        call.fd = static_cast<int>(fd);
        call.identity = IdentityOfDescriptor(call.fd);
      }));
}

// fsync, close, flock: the descriptor's file is named before a close takes
// it away.
template <typename Make>
int OnDescriptor(const char* name, int fd, int flags, std::string flag_names, Make make,
                 bool made_anyway = false) {
  Recording guard;
  Call call{name, DescriptorPath(fd), fd, flags, std::move(flag_names)};
  call.identity = IdentityOfDescriptor(fd);
  const auto result = static_cast<int>(Intercept(call, make, NoIdentity, made_anyway));
  if (result == 0 && std::strcmp(name, "fsync") == 0) TheRecorder().Fsynced(fd);
  return result;
}

// renameat, renameat2, linkat: the line names the file that got the name.
template <typename Make>
int Naming(const char* name, int old_folder, const char* old_path, int new_folder,
           const char* new_path, int flags, std::string flag_names, Make make) {
  Recording guard;
  Call call{name, PathAt(new_folder, new_path), -1, flags, std::move(flag_names)};
  call.from = PathAt(old_folder, old_path);
  return static_cast<int>(
      Intercept(call, make, [&](long) { call.identity = IdentityOfPath(call.path); }));
}

// stat, lstat, fstatat: a look at a name; the line names the file found.
template <typename Make>
int Looking(const char* name, int folder, const char* path, int flags, Make make) {
  Recording guard;
  Call call{name, PathAt(folder, path), -1, flags, FlagNames(flags, kAtFlags)};
  return static_cast<int>(Intercept(call, make, [&](long) {
    call.identity = IdentityOfPath(call.path);
  }));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int mode = OpenMode(flags, arguments);
  va_end(arguments);
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  return OpenAt("open", AT_FDCWD, path, flags, static_cast<mode_t>(mode),
                [](int, const char* name, int how, mode_t with) { return next(name, how, with); });
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int mode = OpenMode(flags, arguments);
  va_end(arguments);
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  return OpenAt("open", AT_FDCWD, path, flags, static_cast<mode_t>(mode),
                [](int, const char* name, int how, mode_t with) { return next(name, how, with); });
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int mode = OpenMode(flags, arguments);
  va_end(arguments);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return OpenAt("openat", folder, path, flags, static_cast<mode_t>(mode), next);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int mode = OpenMode(flags, arguments);
  va_end(arguments);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return OpenAt("openat", folder, path, flags, static_cast<mode_t>(mode), next);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  if (recording) return next(fd);
  return OnDescriptor("fsync", fd, 0, "", [&] { return next(fd); });
}

// The kernel frees the descriptor also when a close fails: a failure is
// injected after the close.
int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  if (recording) return next(fd);
  return OnDescriptor("close", fd, 0, "", [&] { return next(fd); }, true);
}

int fchmod(int fd, mode_t mode) {
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  if (recording) return next(fd, mode);
  return OnDescriptor("fchmod", fd, static_cast<int>(mode), "", [&] { return next(fd, mode); });
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto next = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  if (recording) return next(fd, name, value, size, flags);
  return OnDescriptor("fsetxattr", fd, flags, "",
                      [&] { return next(fd, name, value, size, flags); });
}

int flock(int fd, int operation) {
  static const auto next = Next<int (*)(int, int)>("flock");
  if (recording) return next(fd, operation);
  return OnDescriptor("flock", fd, operation, FlagNames(operation, kLockFlags),
                      [&] { return next(fd, operation); });
}

int renameat(int old_folder, const char* old_path, int new_folder, const char* new_path) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  if (recording) return next(old_folder, old_path, new_folder, new_path);
  return Naming("renameat", old_folder, old_path, new_folder, new_path, 0, "",
                [&] { return next(old_folder, old_path, new_folder, new_path); });
}

int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
              unsigned int flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (recording) return next(old_folder, old_path, new_folder, new_path, flags);
  return Naming("renameat2", old_folder, old_path, new_folder, new_path, static_cast<int>(flags),
                FlagNames(static_cast<int>(flags), kRenameFlags),
                [&] { return next(old_folder, old_path, new_folder, new_path, flags); });
}

int linkat(int old_folder, const char* old_path, int new_folder, const char* new_path,
           int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (recording) return next(old_folder, old_path, new_folder, new_path, flags);
  return Naming("linkat", old_folder, old_path, new_folder, new_path, flags,
                FlagNames(flags, kAtFlags),
                [&] { return next(old_folder, old_path, new_folder, new_path, flags); });
}

int stat(const char* path, struct stat* status) {
  static const auto next = Next<int (*)(const char*, struct stat*)>("stat");
  if (recording) return next(path, status);
  return Looking("stat", AT_FDCWD, path, 0, [&] { return next(path, status); });
}

int lstat(const char* path, struct stat* status) {
  static const auto next = Next<int (*)(const char*, struct stat*)>("lstat");
  if (recording) return next(path, status);
  return Looking("lstat", AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, [&] { return next(path, status); });
}

int fstatat(int folder, const char* path, struct stat* status, int flags) {
  static const auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (recording) return next(folder, path, status, flags);
  return Looking("fstatat", folder, path, flags, [&] { return next(folder, path, status, flags); });
}

int unlinkat(int folder, const char* path, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  if (recording) return next(folder, path, flags);
  Recording guard;
  Call call{"unlinkat", PathAt(folder, path), -1, flags, FlagNames(flags, kAtFlags)};
  call.identity = IdentityOfPath(call.path);
  return static_cast<int>(Intercept(call, [&] { return next(folder, path, flags); }, NoIdentity));
}

}  // extern "C"
