/*
 * Checks that SplitCommandTail cuts words at commas alone, drops empty ones and leaves other
 * characters, blanks and control characters included, in the word. Each row of the table pairs a
 * list of arguments with the words expected from it, in order, and one parameterized test runs
 * over the rows.
 */
#include "machine/command_tail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using testing::ElementsAreArray;

struct TailCase {
  const char* name;
  std::vector<const char*> arguments;
  std::vector<std::string> words;
};

// GoogleTest finds this through argument-dependent lookup; a failure then names the case instead
// of dumping the object's bytes.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class CommandTailTest : public testing::TestWithParam<TailCase> {};

TEST_P(CommandTailTest, SplitsIntoWords) {
  EXPECT_THAT(machine::SplitCommandTail(GetParam().arguments), ElementsAreArray(GetParam().words));
}

// In RunsOfCommas the commas make seven pieces, of which five are empty, so two words remain.
INSTANTIATE_TEST_SUITE_P(
    Tails, CommandTailTest,
    testing::Values(
        TailCase{"Nothing", {}, {}},
        TailCase{"WordsAsHandedOver", {"-b", "-d", "GAME.ATR"}, {"-b", "-d", "GAME.ATR"}},
        TailCase{"CommasSeparate", {"-b,-r,DISK.ATR"}, {"-b", "-r", "DISK.ATR"}},
        TailCase{"RunsOfCommas", {",,-d,,,A.ATR,"}, {"-d", "A.ATR"}},
        TailCase{"BlanksBelongToTheWord", {"my games/Star Raiders.atr"}, {"my games/Star Raiders.atr"}},
        TailCase{"ControlCharactersBelongToTheWord", {" \tA\r\n.ATR\x01 "}, {" \tA\r\n.ATR\x01 "}},
        TailCase{"CommasSplitAWordWithBlanks", {"-b, -r,my game.atr"}, {"-b", " -r", "my game.atr"}},
        TailCase{"EmptyAndCommaOnlyWordsVanish", {"", ",", ",,", "X"}, {"X"}},
        TailCase{"ABlankAloneIsAWord", {" "}, {" "}},
        TailCase{"CodesAbove32AreWordCharacters", {"\x21~\x7F"}, {"\x21~\x7F"}},
        TailCase{"HighBytesAreWordCharacters", {"D\xC3\xA4T\x80,\xFF"}, {"D\xC3\xA4T\x80", "\xFF"}},
        TailCase{"NoQuoting", {"\"A B\"", "'C,D'"}, {"\"A B\"", "'C", "D'"}},
        TailCase{"WordsDoNotJoinAcrossArguments", {"-b", "-r"}, {"-b", "-r"}}),
    [](const testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

}  // namespace
