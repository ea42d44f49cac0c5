/*
 * Old files are stored with a chosen mode, owner or attributes, replaced by new content, and the
 * file then found under the same name is examined. Most tests go through `Replace` or
 * `ReplaceAndTell`, which run a whole replacement. The attribute test takes the steps `BeginFor`,
 * `WriteFile` and `Commit` itself, because it must look at the new file before the first write.
 * The umask belongs to the whole process, so tests that change it put it back before they check
 * anything. Cases needing root, another user or a certain file system skip when the machine cannot
 * offer them.
 */
#include "machine/kept_metadata.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "machine/file_replacement.h"
#include "support/replaced_files.h"
#include "support/temp_directory.h"

// What a replacement keeps of the file it replaces, seen through the
// replacement as the program makes it.
namespace {

namespace fs = std::filesystem;
using machine::kNoFile;
using testing_support::ChildRun;
using testing_support::Commit;
using testing_support::Content;
using testing_support::FileSystemCase;
using testing_support::InChild;
using testing_support::kFileSystems;
using testing_support::kNobody;
using testing_support::ModeOf;
using testing_support::OnAFileSystem;
using testing_support::Replace;
using testing_support::ReplaceAndTell;
using testing_support::Status;
using testing_support::Store;

class KeptMetadataTest : public testing::Test {
 protected:
  testing_support::TempDirectory folder;
};

struct KeptModeCase {
  mode_t old_mode;
  mode_t kept;  // only the permission bits
};

// GoogleTest finds this by argument-dependent lookup and uses it when it names the parameter of a
// failed case. Octal makes the mode readable as written in the table: 04755 prints as 4755.
void PrintTo(const KeptModeCase& c, std::ostream* os) { *os << std::oct << c.old_mode; }

// Modes that a umask of 022 or 027 would change, so that only a mode taken
// from the old file gives them, and set-id and sticky bits, which stay
// behind.
class KeptModeTest : public KeptMetadataTest, public testing::WithParamInterface<KeptModeCase> {};

TEST_P(KeptModeTest, OnlyThePermissionBitsOfTheFileReplacedStay) {
  const fs::path target = folder / "OLD.ATR";
  Store(target, "old");
  // chmod ignores the umask, so the file gets exactly the mode of the case. The check after it is
  // still needed: the kernel may drop the set-group-id bit without an error when the caller is not
  // in the file's group.
  ASSERT_EQ(::chmod(target.c_str(), GetParam().old_mode), 0);
  ASSERT_EQ(ModeOf(target), GetParam().old_mode);
  // With 027 a newly created file of mode 0666 would come out as 0640, so the case that expects
  // 0666 passes only if the mode is set from the old file after creation.
  const mode_t mask = ::umask(027);
  testing::internal::CaptureStderr();
  Replace(target, "new");
  // Keeping the permission bits while leaving the set-id and sticky bits behind is normal, so it
  // must not print a warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::umask(mask);
  EXPECT_EQ(ModeOf(target), GetParam().kept);
}

// The first four modes must come through unchanged. The last four lose their leading digit: 06777
// & 0777 is 0777, and 01644 & 0777 is 0644.
INSTANTIATE_TEST_SUITE_P(Modes, KeptModeTest,
                         testing::Values(KeptModeCase{0604, 0604}, KeptModeCase{0660, 0660},
                                         KeptModeCase{0666, 0666}, KeptModeCase{0400, 0400},
                                         KeptModeCase{04755, 0755}, KeptModeCase{02750, 0750},
                                         KeptModeCase{01644, 0644}, KeptModeCase{06777, 0777}),
                         [](const auto& info) {
                           // "Mode" and five octal digits take nine characters and the closing
                           // zero, so 16 bytes suffice. The padding gives names such as Mode00604,
                           // and each must be unique within the suite.
                           char name[16];
                           std::snprintf(name, sizeof name, "Mode%05o",
                                         static_cast<unsigned>(info.param.old_mode));
                           return std::string(name);
                         });

// `mode` is 0666 without the bits of `umask`, with 0600 then added. For 027 that gives 0640. For
// 0277 the mask leaves 0400 and the owner's write bit comes back, giving 0600; for 0777 nothing is
// left but the added 0600.
struct NewModeCase {
  mode_t umask;
  mode_t mode;
};

void PrintTo(const NewModeCase& c, std::ostream* os) { *os << "umask " << std::oct << c.umask; }

class NewFileModeTest : public KeptMetadataTest,
                        public testing::WithParamInterface<NewModeCase> {};

TEST_P(NewFileModeTest, IsTheUmasksButAlwaysReadableAndWritableByItsOwner) {
  // The fixture's folder is constructed before the mask changes, so even 0777 bears only on what
  // the replacement creates.
  const mode_t mask = ::umask(GetParam().umask);
  Replace(folder / "NEW.ATR", "new");
  ::umask(mask);
  EXPECT_EQ(ModeOf(folder / "NEW.ATR"), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileModeTest,
                         testing::Values(NewModeCase{027, 0640}, NewModeCase{0, 0666},
                                         NewModeCase{0277, 0600}, NewModeCase{0777, 0600}),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Umask%04o",
                                         static_cast<unsigned>(info.param.umask));
                           return std::string(name);
                         });

TEST_F(KeptMetadataTest, TheOwnerOfTheFileReplacedStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const fs::path target = folder / "THEIRS.ATR";
  Store(target, "theirs");
  // Owner and group both differ from those of the running root, so a file merely created anew
  // would show 0 and fail the checks below.
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  Replace(target, "new");
  const struct stat status = Status(target);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  // The mask 07777 removes the file type but keeps the set-id and sticky bits, so a stray one of
  // those would fail too.
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(Content(target), "new");
}

TEST_F(KeptMetadataTest, AnOwnerThatCannotBeKeptIsReported) {
  const fs::path target = folder / "ROOTS.ATR";
  Store(target, "roots");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  // The child may create and rename in the folder and may write the file, so giving the new file
  // to root is the one step that fails.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  const ChildRun run = InChild(kNobody, false, [&] { std::printf("%s", ReplaceAndTell(target, "new").c_str()); });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "replaced");
  EXPECT_EQ(run.errors, "floptrax: the new " + target.string() +
                            " cannot be given the owner 0 and group 0 of the file it replaces; it has "
                            "65534 and 65534: Operation not permitted\n");
  // The failed change of owner is no reason to give up: the new file belongs to the user who made
  // it, with the old mode and the new content.
  EXPECT_EQ(Status(target).st_uid, kNobody);
  EXPECT_EQ(ModeOf(target), 0666u);
  EXPECT_EQ(Content(target), "new");
}

// The POSIX ACL of an access list as the kernel keeps it in
// system.posix_acl_access: a version, then tag, permissions and id of each
// entry, little-endian.
std::string AclBytes(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string bytes;
  // Writes the lowest byte first. The entry {0x02, 4, 65534} becomes 02 00 04 00 FE FF 00 00, so
  // five entries after the four-byte version make 44 bytes.
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

// Gives nothing on any failure, be it a missing attribute or a value over 256 bytes. The size is
// passed to the string because binary values such as an ACL contain zero bytes.
std::optional<std::string> Attribute(const fs::path& file, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

class AttributesTest : public testing::TestWithParam<FileSystemCase>, public OnAFileSystem {};

TEST_P(AttributesTest, ExtendedAttributesAndAclsStayButNoCapabilities) {
  if (const std::string skip = Unavailable(GetParam()); !skip.empty()) GTEST_SKIP() << skip;
  const testing_support::TempDirectory folder(GetParam().base);
  const fs::path target = folder / "NOTED.ATR";
  Store(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The id of entries that name no particular user or group; only the entry with tag 0x02 carries
  // a real one.
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  // Owner rw, user 65534 r, group r, mask rw, others nothing: mode 0660.
  const std::string acl = AclBytes(
      {{0x01, 6, kNoId}, {0x02, 4, kNobody}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
  if (::setxattr(target.c_str(), "user.floptrax.note", "a note", 6, 0) != 0 ||
      ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes or ACLs here: " << std::strerror(errno);
  }
  // File capabilities (version 2, CAP_NET_RAW permitted and effective): a
  // privilege that must not pass to the new content.
  std::string capabilities;
  // The five words are the revision with its flag, then permitted and inheritable sets for the low
  // and the high 32 capabilities. CAP_NET_RAW is number 13, so the second word is 0x2000.
  for (const uint32_t word : {uint32_t{VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE},
                              uint32_t{1u << CAP_NET_RAW}, 0u, 0u, 0u}) {
    for (int i = 0; i < 4; ++i) capabilities += static_cast<char>(word >> (8 * i));
  }
  // Setting this needs a privilege of its own. Without it the test goes on and leaves out only the
  // capability check.
  const bool capable = ::setxattr(target.c_str(), "security.capability", capabilities.data(),
                                  capabilities.size(), 0) == 0;
  // The mode was 0640; once an ACL is set, the group bits show its mask, rw, so 0660 confirms that
  // the list took effect.
  ASSERT_EQ(ModeOf(target), 0660u);
  // The list is read back so that the later comparison is between two values in the form the
  // kernel returns.
  const std::optional<std::string> stored_acl = Attribute(target, "system.posix_acl_access");
  testing::internal::CaptureStderr();
  machine::FileReplacement replacement;
  std::string problem;
  const machine::FileHandle file = testing_support::BeginFor(replacement, target, problem);
  ASSERT_NE(file, kNoFile) << problem;
  // Before anything is written: a write would clear the capabilities itself.
  char value[64];
  // The 20 bytes set above would fit into `value`, so -1 cannot come from a buffer that is too
  // small.
  const ssize_t kept_capabilities = ::fgetxattr(file, "security.capability", value, sizeof value);
  if (capable) {
    EXPECT_EQ(kept_capabilities, -1) << "the file capabilities were copied";
  }
  ASSERT_TRUE(machine::WriteFile(file, "new", 3));
  Commit(replacement);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Attribute(target, "user.floptrax.note"), "a note");
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), stored_acl);
  EXPECT_EQ(ModeOf(target), 0660u);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AttributesTest, testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
