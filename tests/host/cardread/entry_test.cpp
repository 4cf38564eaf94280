// CARDREAD's command line: the three checks in their order, the caller key
// setting and the port number rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardread/caller_key.h"
#include "cardread/line_state.h"
#include "cardread/port_number.h"
#include "platform/program.h"
#include "platform/sim/machine.h"

namespace {

// Folds to the built-in 0x62.
const std::string KEY = "KVK-READER-1";

int RunCardread(std::vector<std::string> args) {
  args.insert(args.begin(), "C:\\CARDREAD.EXE");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return static_cast<uint8_t>(ProgramMain(static_cast<int>(args.size()), argv.data()));
}

class CommandLine : public ::testing::Test {
 protected:
  CommandLine() {
    line = LineState{};
    machine_.InstallStandardPorts(2);
    machine_.SetComBase(2, 0);  // COM2 absent: an accepted line reads nothing
  }
  // Accepted command lines get to the BIOS table; rejected ones touch nothing.
  bool TouchedAnything() const { return !machine_.log().empty() || machine_.unattendedGuardsEver; }
  sim::Machine machine_;
};

struct LineCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
};

class CommandLineCases : public CommandLine, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLineCases, ChecksBeforeTouchingAnything) {
  const LineCase& c = GetParam();
  EXPECT_EQ(RunCardread(c.args), c.exitCode);
  EXPECT_EQ(TouchedAnything(), c.exitCode != 255);
  EXPECT_TRUE(machine_.files().empty());
  EXPECT_TRUE(machine_.standardOutput().empty());
}

// COM2 is absent, so an accepted line ends with 0; COM1 has a silent
// terminal, which also gives 0 but only after the read sequence ran.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineCases,
    ::testing::Values(LineCase{"NoArguments", {}, 255}, LineCase{"OnlyAKey", {KEY}, 255},
                      LineCase{"ElevenCharacters", {"KVK-READER-", "2"}, 255},
                      LineCase{"WrongFold", {"KVK-READER-2", "2"}, 255},
                      LineCase{"LongerKeyCountsTwelve", {KEY + "anything", "2"}, 0},
                      LineCase{"PortZero", {KEY, "0"}, 255}, LineCase{"PortFive", {KEY, "5"}, 255},
                      LineCase{"PortMinusOne", {KEY, "-1"}, 255},
                      LineCase{"PortLetters", {KEY, "two"}, 255},
                      LineCase{"PortEmpty", {KEY, ""}, 255},
                      LineCase{"BadKeyBeforeBadPort", {"short", "9"}, 255},
                      LineCase{"AbsentPort", {KEY, "2"}, 0},
                      LineCase{"FurtherArgumentsIgnored", {KEY, "2", "x", "y"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortNumber, ReadsLikeAtoiCutTo16Bits) {
  struct {
    const char* text;
    int16_t port;
  } cases[] = {{"3", 3},     {"   3", 3},   {"\t\n\v\f\r 3", 3}, {"+3", 3},  {"03", 3}, {"3com", 3},
               {"65539", 3}, {"-65533", 3}, {"4294967299", 3},   {"-3", -3}, {"", 0},   {"+", 0},
               {"--3", 0},   {"x3", 0},     {"32768", -32768},   {"2 1", 2}};
  for (const auto& c : cases) EXPECT_EQ(ReadPortNumber(c.text), c.port) << '"' << c.text << '"';
}

TEST_F(CommandLine, KeySettingOverridesTheBuiltInFold) {
  struct {
    const char* setting;  // nullptr: not set
    std::string key;
    int exitCode;
  } cases[] = {
      {nullptr, KEY, 0},
      {"98", KEY, 0},  // 0x62 in decimal
      {"0x62", KEY, 0},
      {"0X62", KEY, 0},
      {"0x00", "aabbccddeeff", 0},
      {"0", KEY, 255},  // a different key is now expected
      {"255", "KVK-READER-1", 255},
      {"256", KEY, 255},  // set but unusable: rejected, no fallback
      {"0x100", KEY, 255},
      {"", KEY, 255},
      {"0x", KEY, 255},
      // Blanks and tabs behind the number, which SET keeps unseen, do not count;
      // in front of it and inside it they do.
      {"98 ", KEY, 0},
      {"0x62\t \t", KEY, 0},
      {"0x000000000000000000062   ", KEY, 0},  // 23 characters and the blanks
      {" 98", KEY, 255},
      {"9 8", KEY, 255},
      {" ", KEY, 255},
      // The characters beside the hexadecimal letters are no digits: '@' and
      // '`' would make 0x69 as a 9, which this key folds to.
      {"0x69", "KVK-READER-:", 0},
      {"0x6@", "KVK-READER-:", 255},
      {"0x6`", "KVK-READER-:", 255},
      {"-98", KEY, 255},
      {"abc", KEY, 255},
      {"100", "KVK-READER-7", 0},                        // this key folds to 100,
      {"9a", "KVK-READER-7", 255},                       // 9 * 10 + 0xA: no digit in decimal
      {"000000000098", KEY, 0},                          // leading zeros
      {"0x000000000000000000062", KEY, 0},               // 23 characters, all of them used
      {"0x000000000000000000062", "KVK-READER-U", 255},  // folds to 6, the first 22
      {"0x0000000000000000000062", KEY, 255},            // longer than a setting may be
      // ... and not cut to its first 23 ("0x000000000000000000006") either.
      {"0x0000000000000000000062", "KVK-READER-U", 255},
      {"000000000000000000000098", "KVK-READER-Z", 255},  // 24 digits; the first 23 give 9
  };
  for (const auto& c : cases) {
    machine_.environment().clear();
    if (c.setting) machine_.environment()["CARDREAD_KEY"] = c.setting;
    EXPECT_EQ(RunCardread({c.key, "2"}), c.exitCode) << (c.setting ? c.setting : "(unset)");
  }
}

TEST_F(CommandLine, GuardAgainstBreakLivesForTheWholeRead) {
  machine_.SetComBase(2, 0x2F8);
  machine_.PressCtrlBreakAt(50 * sim::MILLISECOND);
  machine_.PressCtrlBreakAt(2000 * sim::MILLISECOND);
  EXPECT_EQ(RunCardread({KEY, "2"}), 0);  // silent terminal
  EXPECT_GT(machine_.now(), 3 * sim::SECOND);
  EXPECT_EQ(machine_.breaksThatWouldEndProgram, 0);
  EXPECT_EQ(machine_.unattendedGuards, 0) << "handlers restored at the end";
  EXPECT_EQ(machine_.vector(0x0C), (FarPointer{0xE000 + 0x0C * 4, 0xF000}));
}

}  // namespace
