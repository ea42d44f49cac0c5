// The documents as a user follows them: every floptrax command the README,
// docs/DEVELOPING.md and the manual page show runs as shown, on disk files in the test's
// folder; the sample image of the Quick start is what its generator makes
// and goes to the default disk of drive A:; the manual page and NEWS name
// this release.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/disk_check.h"
#include "e2e/documented_commands.h"
#include "e2e/floptrax_test.h"
#include "e2e/gwsim.h"

namespace e2e {

void PrintTo(const DocumentedCommand& c, std::ostream* os) { *os << c.where << ": " << c.text; }

namespace {

namespace fs = std::filesystem;

const fs::path kSource = FLOPTRAX_SOURCE_DIR;
const fs::path kExamples = kSource / "examples";
// ~/ stays as it is when the examples are read; each test puts its own
// folder there, the program's HOME.
const fs::path kHome = "~";

std::string TextOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<DocumentedCommand> DocumentedExamples() {
  std::vector<DocumentedCommand> all = MarkdownCommands(TextOf(kSource / "README.md"), "README.md", kHome);
  for (DocumentedCommand& command :
       MarkdownCommands(TextOf(kSource / "docs" / "DEVELOPING.md"), "DEVELOPING.md", kHome)) {
    all.push_back(std::move(command));
  }
  for (DocumentedCommand& command : ManualPageCommands(TextOf(FLOPTRAX_MANUAL_PAGE), "floptrax.1", kHome)) {
    all.push_back(std::move(command));
  }
  return all;
}

// In the test's folder: ~/ there, relative paths from there, and a real
// floppy drive (/dev/...) stood in for by a disk file of its name.
std::string InFolder(const std::string& path, const fs::path& folder) {
  if (path.starts_with("~/")) return (folder / path.substr(2)).string();
  if (path.starts_with("/dev/")) {
    return (folder / ("stand-in-" + fs::path(path).filename().string() + ".imd")).string();
  }
  return path;
}

class DocumentedExample : public FloptraxTest, public testing::WithParamInterface<DocumentedCommand> {
 protected:
  bool UsesGreaseweazle() const {
    return std::any_of(GetParam().settings.begin(), GetParam().settings.end(),
                       [](const auto& setting) { return setting.second.starts_with("greaseweazle"); });
  }
  bool needs_drive_b_ = false;

  // The example's environment: the default disks in ~/.local/share, as for
  // a user without XDG_DATA_HOME, and what the example sets.
  Launch LaunchOf(std::vector<std::string> arguments) const {
    std::map<std::string, std::string> settings{{"XDG_DATA_HOME", ""}};
    for (const auto& [name, value] : GetParam().settings) settings[name] = InFolder(value, folder_.path());
    for (std::string& argument : arguments) argument = InFolder(argument, folder_.path());
    // A Greaseweazle drive is the real gw's on the simulated adapter, of the
    // drive's kind.
    if (UsesGreaseweazle()) {
      const auto kind = settings.find(needs_drive_b_ ? "FLOPTRAX_DRIVE_B" : "FLOPTRAX_DRIVE_A");
      const std::string drive = kind != settings.end() ? kind->second : needs_drive_b_ ? "1.44M" : "1.2M";
      for (auto& [name, value] : GwsimSettings(folder_.path(), drive)) settings.try_emplace(name, value);
    }
    Launch launch;
    launch.folder = folder_.path();
    launch.arguments = std::move(arguments);
    launch.settings = std::move(settings);
    return launch;
  }
};

// A write example gets an image of its type's size and the disk is read back
// with that type; a read example finds a disk of its type written there.
TEST_P(DocumentedExample, RunsAsShown) {
  const DocumentedCommand& c = GetParam();
  const CommandNeeds needs = NeedsOf(c.arguments);
  if (UsesGreaseweazle() && !GwsimFolder()) GTEST_SKIP() << GwsimMissing();
  needs_drive_b_ = needs.drive_b;
  if (needs.help_or_version) {
    const Outcome outcome = RunFloptrax(LaunchOf(c.arguments));
    EXPECT_EQ(outcome.exit_status, 0) << outcome.output << outcome.errors;
    EXPECT_NE(outcome.output, "");
    return;
  }
  ASSERT_TRUE(needs.type.has_value()) << "the type is not one of 0 to 8";
  ASSERT_FALSE(needs.image.empty()) << "no image named";
  const fs::path image = folder_ / InFolder(needs.image, folder_.path());
  const fs::path inside = image.lexically_normal().lexically_relative(folder_.path());
  ASSERT_FALSE(inside.empty() || *inside.begin() == "..") << "the image lies outside the test's folder";
  fs::create_directories(image.parent_path());
  const DriveType& type = kDriveTypes[*needs.type];
  const Bytes bytes = MakeImage(type.Sectors(), true);
  std::vector<std::string> same_drive{"-f" + std::to_string(type.number)};
  if (needs.drive_b) same_drive.push_back("-b");

  if (needs.read) {
    WriteBytes(folder_ / "example-disk.atr", bytes);
    std::vector<std::string> write = same_drive;
    write.push_back("example-disk.atr");
    const Outcome prepared = RunFloptrax(LaunchOf(write));
    ASSERT_EQ(prepared.exit_status, 0) << "writing the disk to read failed:\n" << prepared.output << prepared.errors;
  } else {
    WriteBytes(image, bytes);
  }

  const Outcome outcome = RunFloptrax(LaunchOf(c.arguments));
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output << outcome.errors;
  const char* done = needs.read ? "successfully created image!\r\n" : "successfully wrote disk!\r\n";
  EXPECT_TRUE(outcome.output.ends_with(done)) << outcome.output;

  if (needs.read) {
    EXPECT_TRUE(ReadBytes(image) == bytes) << "the image read is not the disk";
    return;
  }
  std::vector<std::string> read = same_drive;
  read.insert(read.end(), {"-r", "example-back.atr"});
  const Outcome back = RunFloptrax(LaunchOf(read));
  ASSERT_EQ(back.exit_status, 0) << "reading the disk back failed:\n" << back.output << back.errors;
  EXPECT_TRUE(ReadBytes(folder_ / "example-back.atr") == bytes) << "the disk does not hold the image";
}

std::string ExampleName(const testing::TestParamInfo<DocumentedCommand>& info) {
  std::string name;
  for (const char c : info.param.where) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.index);  // a line may hold two
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentedExample, testing::ValuesIn(DocumentedExamples()),
                         ExampleName);

// The examples that go on after the floptrax command (a pipe, a list):
// the whole line must run as a shell runs it, not only its floptrax words.
std::vector<DocumentedCommand> DocumentedShellLines() {
  std::vector<DocumentedCommand> lines;
  for (DocumentedCommand& command : DocumentedExamples()) {
    if (command.text.find_first_of("|;&") != std::string::npos) lines.push_back(std::move(command));
  }
  return lines;
}

class DocumentedShellLine : public DocumentedExample {};

// In a fresh folder with floptrax on the PATH, as after `cmake --install`:
// what floptrax reads is made first, as above.
TEST_P(DocumentedShellLine, RunsWholeInAFreshFolder) {
  const DocumentedCommand& c = GetParam();
  const CommandNeeds needs = NeedsOf(c.arguments);
  if (UsesGreaseweazle() && !GwsimFolder()) GTEST_SKIP() << GwsimMissing();
  needs_drive_b_ = needs.drive_b;
  ASSERT_TRUE(needs.type.has_value()) << "the type is not one of 0 to 8";
  const DriveType& type = kDriveTypes[*needs.type];
  const Bytes bytes = MakeImage(type.Sectors(), true);
  if (needs.read) {
    WriteBytes(folder_ / "example-disk.atr", bytes);
    std::vector<std::string> write{"-f" + std::to_string(type.number), "example-disk.atr"};
    if (needs.drive_b) write.push_back("-b");
    const Outcome prepared = RunFloptrax(LaunchOf(write));
    ASSERT_EQ(prepared.exit_status, 0) << prepared.output << prepared.errors;
    fs::remove(folder_ / "example-disk.atr");
  } else {
    WriteBytes(folder_ / InFolder(needs.image, folder_.path()), bytes);
  }
  fs::create_directory(folder_ / "bin");
  fs::create_symlink(FLOPTRAX_PROGRAM, folder_ / "bin" / "floptrax");
  Launch launch = LaunchOf({"-c", c.text});
  launch.program = "/bin/sh";
  const char* path = std::getenv("PATH");
  launch.settings["PATH"] = (folder_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentedShellLine, testing::ValuesIn(DocumentedShellLines()),
                         ExampleName);

// The examples are found at all: a change of the documents' form that hid
// them from the test above would leave it nothing to run.
TEST(DocumentedExamples, AreFoundInBothDocuments) {
  const std::vector<DocumentedCommand> all = DocumentedExamples();
  for (const char* document : {"README.md:", "floptrax.1:"}) {
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [document](const DocumentedCommand& c) { return c.where.starts_with(document); }))
        << "no example found in " << document;
  }
}

// What the test takes for an example, and what it leaves out.
TEST(DocumentedExamples, AreTakenFromCodeAsTheUserReadsIt) {
  const std::string markdown =
      "Write it: `floptrax -b -f2\n"
      "GAME.ATR` or, in a table, | `FLOPTRAX_DRIVE_A=720k floptrax -f8 \"my game.atr\"` |\n"
      "and `floptrax -r` names an option; `dskscan x.imd` is another program.\n"
      "\n"
      "    floptrax [-b] [-d] [-fX] [-n] [-r] filename.atr\n"
      "    floptrax -r GAME.ATR | tr -d '\\r'\n"
      "    FLOPTRAX_DISK_A=~/a.imd floptrax GAME.ATR && cp GAME.ATR backup/\n"
      "\n"
      "```\n"
      "floptrax --help\n"
      "```\n";
  std::vector<std::string> found;
  for (const DocumentedCommand& c : MarkdownCommands(markdown, "M", "/home")) {
    std::string shown = c.where;
    for (const auto& [name, value] : c.settings) shown += " " + name + "=" + value;
    for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
    found.push_back(shown);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"M:1 [-b] [-f2] [GAME.ATR]",
                                             "M:2 FLOPTRAX_DRIVE_A=720k [-f8] [my game.atr]",
                                             "M:6 [-r] [GAME.ATR]",
                                             "M:7 FLOPTRAX_DISK_A=/home/a.imd [GAME.ATR]",
                                             "M:10 [--help]"}));

  const std::string page =
      ".SH EXAMPLES\n"
      ".TP\n"
      ".B floptrax \\-b \\-r \\-f8 COPY.ATR\n"
      ".B floptrax \\-f1 \\(dqmy games/Star Raiders.atr\\(dq\n"
      ".B floptrax\n"
      ".B tr \\-d '\\er'\n"
      ".BR floptrax (1)\n";
  std::vector<std::vector<std::string>> arguments;
  for (const DocumentedCommand& c : ManualPageCommands(page, "P", "/home")) arguments.push_back(c.arguments);
  EXPECT_EQ(arguments, (std::vector<std::vector<std::string>>{{"-b", "-r", "-f8", "COPY.ATR"},
                                                              {"-f1", "my games/Star Raiders.atr"}}));
}

TEST(DocumentedExamples, NeedsAreReadAsTheProgramReadsItsArguments) {
  const CommandNeeds joined = NeedsOf({"-B,-R,-f+3,GAME.ATR"});
  EXPECT_TRUE(joined.drive_b);
  EXPECT_TRUE(joined.read);
  EXPECT_EQ(joined.type, 3);
  EXPECT_EQ(joined.image, "GAME.ATR");
  EXPECT_EQ(NeedsOf({"-f9", "A.ATR"}).type, std::nullopt);
  EXPECT_TRUE(NeedsOf({"--version"}).help_or_version);
}

// The manual page's DIAGNOSTICS is looked up by what the screen shows: a
// list of entries, each headed by texts the program writes, as it writes
// them.
TEST(ManualPage, DiagnosticsAreHeadedByTheProgramsOwnTexts) {
  const std::string page = TextOf(FLOPTRAX_MANUAL_PAGE);
  const std::size_t start = page.find(".SH DIAGNOSTICS\n");
  ASSERT_NE(start, std::string::npos);
  const std::string section = page.substr(start, page.find("\n.SH ", start + 1) - start);
  std::string sources;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
    if (entry.is_regular_file()) sources += TextOf(entry.path());
  }
  std::size_t entries = 0;
  for (std::size_t at = section.find(".TP\n"); at != std::string::npos; at = section.find(".TP\n", at + 1)) {
    const std::size_t line = at + 4;
    const std::string heading = section.substr(line, section.find('\n', line) - line);
    std::size_t texts = 0;
    for (std::size_t open = heading.find('"'); open != std::string::npos; open = heading.find('"', open + 1)) {
      const std::size_t close = heading.find('"', open + 1);
      ASSERT_NE(close, std::string::npos) << heading;
      const std::string text = heading.substr(open + 1, close - open - 1);
      EXPECT_NE(sources.find(text), std::string::npos) << "the program writes no \"" << text << "\"";
      ++texts;
      open = close;
    }
    EXPECT_GT(texts, 0u) << "an entry without a text of the program's: " << heading;
    ++entries;
  }
  EXPECT_GE(entries, 8u) << section;
}

TEST(Release, TheManualPageNamesIt) {
  const std::string page = TextOf(FLOPTRAX_MANUAL_PAGE);
  EXPECT_TRUE(page.starts_with(".TH FLOPTRAX 1 ")) << page.substr(0, 80);
  EXPECT_NE(page.substr(0, page.find('\n')).find("\"Floptrax " FLOPTRAX_VERSION "\""), std::string::npos);
  EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left unfilled";
}

TEST(Release, NewsBeginsWithIt) {
  const std::string news = TextOf(kSource / "NEWS");
  EXPECT_EQ(news.substr(0, news.find('\n')), "Floptrax " FLOPTRAX_VERSION);
}

// Sector s holds "Atari sector NNN" over and over; the boot sectors keep 128
// bytes of it.
Bytes SampleSector(uint16_t sector) {
  const std::string text = (sector < 10 ? "Atari sector 00" : sector < 100 ? "Atari sector 0" : "Atari sector ") +
                           std::to_string(sector);
  Bytes bytes;
  while (bytes.size() < 256) bytes.insert(bytes.end(), text.begin(), text.end());
  if (sector <= 3) std::fill(bytes.begin() + 128, bytes.end(), uint8_t{0});
  return bytes;
}

TEST_F(FloptraxTest, SampleGeneratorMakesTheCommittedImage) {
  Launch launch = UserLaunch({(folder_ / "made.atr").string()});
  launch.program = (kExamples / "make-sample").string();
  const Outcome outcome = RunFloptrax(launch);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  const Bytes made = ReadBytes(folder_ / "made.atr");
  EXPECT_EQ(made.size(), 16u + 720u * 256u - 384u);
  EXPECT_TRUE(made == ReadBytes(kExamples / "sample-180k.atr")) << "examples/sample-180k.atr is stale";
}

TEST_F(FloptraxTest, SampleGoesToTheDefaultDiskOfDriveA) {
  Launch launch = UserLaunch({(kExamples / "sample-180k.atr").string()});
  launch.settings.erase("FLOPTRAX_DRIVE_A");
  launch.settings.erase("FLOPTRAX_DISK_A");
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  const auto disk = testing_support::ReadImdFile(folder_ / "data" / "floptrax" / "drive-a.imd");
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(CheckDisk(*disk, kDriveTypes[0], SampleSector), "");
}

}  // namespace
}  // namespace e2e
