// CARDREAD as a whole on the simulated PC, against the simulated card
// terminal with the sample card: the file it writes, the frames it sends,
// and what each terminal fault leads to.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "card_replies.h"
#include "cardread/line_state.h"
#include "platform/sim/machine.h"
#include "sample_terminal.h"
#include "tests/host/cardread/terminal_faults.h"
#include "tools/kvkterm/line/sim_link.h"

namespace {

using namespace card_test;

// A PC with COM1 and COM2, CARDREAD's line state as at program start.
template <typename Case>
class ReadOnPc : public ::testing::TestWithParam<Case> {
 protected:
  ReadOnPc() {
    // ProgramMain runs inside the test process, so no program start clears this global between two
    // runs.
    line = LineState{};
    machine_.InstallStandardPorts(2);
  }

  sim::Machine machine_;
};

class TerminalRead : public ReadOnPc<FaultCase> {};

TEST_P(TerminalRead, EndsAsTheTerminalMakesIt) {
  const FaultCase& c = GetParam();
  kvkterm::TerminalConfig config = SampleCard();
  // The fault has to be in place before the terminal takes over the configuration.
  c.set(config.faults);
  kvkterm::Terminal terminal(std::move(config));
  sim::Uart8250& uart = *machine_.UartAt(0x2F8);
  const uint8_t imr = machine_.pic().imr();
  {
    // The link lasts just for the run, while the terminal outlives it and keeps the received
    // blocks for the checks below.
    kvkterm::SimLink link(machine_, uart, terminal);
    EXPECT_EQ(RunCardread(2), c.exitCode);
  }
  std::vector<Bytes> sent;
  for (const auto& received : terminal.received()) sent.push_back(received.block.bytes);
  std::vector<Bytes> expected;
  for (Frame f : c.frames) expected.push_back(*FRAMES[f]);
  EXPECT_EQ(sent, expected);
  // The content is compared only for a successful run; a failed one may leave a file made from a
  // damaged reply. Asking through [] would also create a missing entry, so it is done only where a
  // file is due.
  if (c.fileWritten && c.exitCode == 1) {
    EXPECT_EQ(machine_.files()["kvk.txd"].bytes, ExpectedFile(KVK_SAMPLE_CARD));
  }
  EXPECT_EQ(machine_.files().count("kvk.txd"), c.fileWritten ? 1u : 0u);
  // The interrupt mask, UART registers and vectors must be as before the run, whichever step it
  // ended at.
  EXPECT_EQ(machine_.pic().imr(), imr);
  EXPECT_EQ(uart.ier(), 0);
  EXPECT_EQ(uart.mcr(), 0);
  EXPECT_EQ(machine_.vector(0x0B), (FarPointer{0xE000 + 0x0B * 4, 0xF000}));
  EXPECT_EQ(machine_.vector(0x0C), (FarPointer{0xE000 + 0x0C * 4, 0xF000}));
  EXPECT_TRUE(machine_.standardOutput().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminalRead, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// kvk.txd that does not end up holding the card's 16 lines in full: the read
// fails at READ BINARY (EJECT ICC and RESET CT are not sent), whatever the
// file layer's reason, so that the caller never takes an old, cut or
// missing file for this card's.
struct FileFault {
  const char* name;
  // Gets the size of the complete file, so a case can set the disk room to exactly that or to one
  // byte less.
  void (*set)(sim::Machine&, size_t fileSize);
  int exitCode;
  // Null means that no kvk.txd may exist at all, which differs from Nothing, where an empty file
  // is left.
  std::string (*left)(const std::string& full);  // what kvk.txd holds afterwards
};

std::string Old(const std::string&) { return "old card\r\n"; }
std::string Nothing(const std::string&) { return ""; }
std::string AllButTheLastByte(const std::string& full) { return full.substr(0, full.size() - 1); }
std::string Everything(const std::string& full) { return full; }
std::string WithoutTheThirdLine(const std::string& full) {
  const size_t second = full.find('\n', full.find('\n') + 1);
  return full.substr(0, second + 1) + full.substr(full.find('\n', second + 1) + 1);
}
std::string AllButTheLastLine(const std::string& full) {
  return full.substr(0, full.rfind('\n', full.size() - 2) + 1);
}

const FileFault FILE_FAULTS[] = {
    {"ReadOnlyOldFile",
     [](sim::Machine& m, size_t) {
       m.files()["kvk.txd"] = {"old card\r\n", true};
     },
     0, Old},
    {"CreateFails", [](sim::Machine& m, size_t) { m.failFileCreate = true; }, 0, nullptr},
    {"DiskFull", [](sim::Machine& m, size_t) { m.diskRoom = 0; }, 0, Nothing},
    {"DiskFullInTheLastLine", [](sim::Machine& m, size_t size) { m.diskRoom = size - 1; }, 0,
     AllButTheLastByte},
    {"DiskJustLargeEnough", [](sim::Machine& m, size_t size) { m.diskRoom = size; }, 1, Everything},
    {"WriteFails", [](sim::Machine& m, size_t) { m.failFileWrite = true; }, 0, Nothing},
    // The lines after a failed one are written all the same.
    {"OnlyTheThirdWriteFails", [](sim::Machine& m, size_t) { m.failOnlyFileWrite = 3; }, 0,
     WithoutTheThirdLine},
    // Every line written, but DOS could not close the file: its directory
    // entry need not tell the new length.
    {"CloseFails", [](sim::Machine& m, size_t) { m.failFileClose = true; }, 0, Everything},
    // Every write reported as done (DOSBox's disk images); only the free
    // space tells.
    {"FullDiskReportingEveryByte",
     [](sim::Machine& m, size_t) {
       m.diskRoom = 0;
       m.fullDiskReportsEveryByte = true;
     },
     0, Nothing},
    {"DiskReportingEveryByteOneByteShort",
     [](sim::Machine& m, size_t size) {
       m.diskRoom = size - 1;
       m.fullDiskReportsEveryByte = true;
     },
     0, AllButTheLastLine},
    {"DiskReportingEveryByteJustLargeEnough",
     [](sim::Machine& m, size_t size) {
       m.diskRoom = size;
       m.fullDiskReportsEveryByte = true;
     },
     1, Everything},
};

class UnwritableFile : public ReadOnPc<FileFault> {};

TEST_P(UnwritableFile, FailsTheReadAtReadBinary) {
  const FileFault& c = GetParam();
  const std::string full = ExpectedFile(KVK_SAMPLE_CARD);
  c.set(machine_, full.size());
  kvkterm::Terminal terminal(SampleCard());
  {
    kvkterm::SimLink link(machine_, *machine_.UartAt(0x2F8), terminal);
    EXPECT_EQ(RunCardread(2), c.exitCode);
  }
  std::vector<Bytes> sent;
  for (const auto& received : terminal.received()) sent.push_back(received.block.bytes);
  std::vector<Bytes> expected = {FRAME_RESYNCH, FRAME_REQUEST_ICC, FRAME_SELECT, FRAME_READ_BINARY};
  // EJECT and RESET CT follow only a file that was written and closed, so their absence shows that
  // the run stopped at READ BINARY.
  if (c.exitCode == 1) expected.insert(expected.end(), {FRAME_EJECT, FRAME_RESET_CT});
  EXPECT_EQ(sent, expected);
  if (c.left) {
    EXPECT_EQ(machine_.files()["kvk.txd"].bytes, c.left(full));
  } else {
    // Looks with count, because [] would add the very entry whose absence is being checked.
    EXPECT_EQ(machine_.files().count("kvk.txd"), 0u);
  }
  // The file must be closed on the failing paths too, or its handle would stay open.
  EXPECT_TRUE(machine_.openFiles().empty());
  EXPECT_TRUE(machine_.standardOutput().empty());
  EXPECT_TRUE(machine_.standardError().empty());
}

INSTANTIATE_TEST_SUITE_P(Causes, UnwritableFile, ::testing::ValuesIn(FILE_FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses the parameterized fixture without a parameter, so GetParam must not be called here.
TEST_F(TerminalRead, PromptTerminalSetsTheFloorOfTheReadTime) {
  kvkterm::Terminal terminal(SampleCard());
  sim::Uart8250& uart = *machine_.UartAt(0x2F8);
  kvkterm::SimLink link(machine_, uart, terminal);
  EXPECT_EQ(RunCardread(2), 1);
  // Eight steps of 100 ms (three for the 224-byte reply) and the frames;
  // the first two bytes of each frame go straight into the UART.
  const sim::Nanos frames = (4 + 10 + 15 + 9 + 9 + 9) * uart.CharacterTime();
  // The lengths add up to 56 characters. Two for each of the six frames do not hold the program
  // up, so 56 - 12 = 44 character times are the least on top of the 800 ms, and the full 56 are
  // the upper bound. A changed frame length or wait step must be carried over into these sums.
  EXPECT_GE(machine_.now(), 800 * sim::MILLISECOND + frames - 12 * uart.CharacterTime());
  EXPECT_LT(machine_.now(), 800 * sim::MILLISECOND + frames);
}

}  // namespace
