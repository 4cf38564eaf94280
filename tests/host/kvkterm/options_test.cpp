// The kvkterm command line.
#include "tools/kvkterm/options.h"

#include <gtest/gtest.h>

namespace kvkterm {
namespace {

// One long command line sets flags, plain values and step:value pairs together, so an option that
// swallows its neighbour or lands in another field shows up in the checks below. A new option
// belongs both in this list and among the expectations.
TEST(Options, EveryKnobReachesTheFaults) {
  const OptionsResult result = ParseOptions({"--card",          "c.txt",
                                             "--port",          "0",
                                             "--trace",         "t",
                                             "--log",           "l",
                                             "--keep-serving",  "--no-card",
                                             "--reset-fails",   "--wrong-card",
                                             "--eject-removed", "--reset-ct-fails",
                                             "--r-block",       "3:92",
                                             "--bad-lrc",       "4",
                                             "--silent-from",   "6",
                                             "--short",         "2:3",
                                             "--long",          "5:7",
                                             "--flood",         "6:400",
                                             "--drop",          "4",
                                             "--junk",          "9",
                                             "--delay-ms",      "12",
                                             "--step-delay",    "2:1600",
                                             "--gap-ms",        "50",
                                             "--baud",          "19200",
                                             "--no-pacing"});
  ASSERT_EQ(result.error, "");
  const Options& o = result.options;
  EXPECT_EQ(o.cardFile, "c.txt");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.traceFile, "t");
  EXPECT_EQ(o.logFile, "l");
  // Zero stands for no limit here: --keep-serving turns the default of 1 connection into 0.
  EXPECT_EQ(o.connections, 0);
  EXPECT_EQ(o.gapMs, 50);
  EXPECT_EQ(o.baud, 19200);
  // Pacing is on by default, so the switch has to clear the field, not set it.
  EXPECT_FALSE(o.pace);
  const Faults& f = o.faults;
  EXPECT_TRUE(f.noCard && f.resetFails && f.wrongCard && f.ejectRemoved && f.resetCtFails);
  EXPECT_EQ(f.rBlockStep, 3);
  // The part after the colon is read as hexadecimal, so "3:92" gives step 3 and PCB 0x92, while
  // the counts below are decimal: "6:400" gives 400.
  EXPECT_EQ(f.rBlockPcb, 0x92);
  EXPECT_EQ(f.badLrcStep, 4);
  EXPECT_EQ(f.silentFromStep, 6);
  EXPECT_EQ(f.shortReply.step, 2);
  EXPECT_EQ(f.shortReply.count, 3);
  EXPECT_EQ(f.longReply.step, 5);
  EXPECT_EQ(f.longReply.count, 7);
  EXPECT_EQ(f.flood.count, 400);
  EXPECT_EQ(f.dropStep, 4);
  EXPECT_EQ(f.junkBytes, 9);
  EXPECT_EQ(f.replyDelayMs, 12u);
  // The delay reuses the step and count pair, with milliseconds in count: "2:1600" holds back step
  // 2 by 1600 ms.
  EXPECT_EQ(f.stepDelayMs.step, 2);
  EXPECT_EQ(f.stepDelayMs.count, 1600);
}

// The PCB after --r-block is optional. With "5" alone the step is set and rBlockPcb stays empty,
// which a caller must tell apart from a PCB that was given.
TEST(Options, DefaultsServeOneConnectionWithoutFaults) {
  const OptionsResult result = ParseOptions({"--r-block", "5"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.connections, 1);
  EXPECT_TRUE(result.options.pace);
  EXPECT_EQ(result.options.faults.rBlockStep, 5);
  EXPECT_FALSE(result.options.faults.rBlockPcb);
  EXPECT_FALSE(result.options.faults.noCard);
}

// These two take a single value and no step. The PCB is hexadecimal ("B1" gives 0xB1), the junk
// count decimal ("11" gives 11).
TEST(Options, KnobsThatActRegardlessOfTheStep) {
  const OptionsResult result = ParseOptions({"--r-block-all", "B1", "--junk-on-connect", "11"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.faults.rBlockAllPcb, 0xB1);
  EXPECT_EQ(result.options.faults.connectJunkBytes, 11);
  EXPECT_FALSE(ParseOptions({}).options.faults.rBlockAllPcb);
  // Only R-block PCBs (bits 7-6 are 1 0).
  EXPECT_NE(ParseOptions({"--r-block-all", "40"}).error, "");
  // 0xC0 has bits 7-6 set to 1 1, an S-block, and 0x40 above has 0 1, an I-block; 0xB1 passes
  // because its top bits are 1 0.
  EXPECT_NE(ParseOptions({"--r-block-all", "C0"}).error, "");
  EXPECT_NE(ParseOptions({"--junk-on-connect", "-1"}).error, "");
}

// The cases cover a missing value, a port one past 65535, text where a number belongs, step 0
// (steps count from 1), a non-hex digit in a PCB, a pair without its count, a negative count and
// an unknown option.
TEST(Options, BadCommandLinesAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port"},          {"--port", "65536"},    {"--port", "x"},
      {"--r-block", "0"},  {"--r-block", "3:1G0"}, {"--short", "2"},
      {"--short", "2:-1"}, {"--frobnicate"},
  };
  // Only the presence of an error is checked, not its wording; args[0] names the option when a
  // case fails.
  for (const auto& args : bad) EXPECT_NE(ParseOptions(args).error, "") << args[0];
}

TEST(Options, SerialDevicesTakeOnlyTheOptionsThatMeanSomethingThere) {
  const OptionsResult tty = ParseOptions({"--tty", "/dev/ttyUSB0", "--quiet-ms", "800", "--baud",
                                          "19200", "--wrong-card", "--keep-serving"});
  ASSERT_EQ(tty.error, "");
  EXPECT_EQ(tty.options.ttyDevice, "/dev/ttyUSB0");
  EXPECT_EQ(tty.options.quietMs, 800);
  EXPECT_TRUE(tty.options.faults.wrongCard);
  // A relay still listens on a TCP port and records, so port, trace, log and gap remain valid with
  // it.
  const OptionsResult relay = ParseOptions(
      {"--relay", "/dev/ttyS1", "--port", "7001", "--trace", "t", "--log", "l", "--gap-ms", "50"});
  ASSERT_EQ(relay.error, "");
  EXPECT_EQ(relay.options.relayDevice, "/dev/ttyS1");
  EXPECT_EQ(relay.options.port, 7001);

  // Here the exact wording is fixed. Knobs that shape the simulated terminal's answers are refused
  // with --relay, and --quiet-ms is refused both alone and with --relay. An empty device name is a
  // bad value, so its message ends right after the colon and space.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--tty", "a", "--relay", "b"}, "--tty and --relay exclude each other"},
      {{"--tty", "a", "--port", "7000"}, "--port has no meaning with --tty"},
      {{"--quiet-ms", "500"}, "--quiet-ms needs --tty"},
      {{"--relay", "b", "--quiet-ms", "500"}, "--quiet-ms needs --tty"},
      {{"--relay", "b", "--card", "c.txt"},
       "--card has no meaning with --relay: the real terminal answers"},
      {{"--relay", "b", "--bad-lrc", "3"},
       "--bad-lrc has no meaning with --relay: the real terminal answers"},
      {{"--relay", "b", "--no-pacing"},
       "--no-pacing has no meaning with --relay: the real terminal answers"},
      {{"--tty", ""}, "bad value for --tty: "},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(ParseOptions(args).error, error);
}

}  // namespace
}  // namespace kvkterm
