// CARDREAD.EXE as built, on the emulated PC against the simulated card
// terminal with the sample card: exit code, kvk.txd, the frames sent, the
// PC as found, and the driver's port accesses as the host tests expect them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "tests/host/cardread/card_replies.h"
#include "tests/host/cardread/sample_terminal.h"
#include "tests/x86/exe_run.h"
#include "tests/x86/sample_card.h"
#include "tools/kvkterm/line/sim_link.h"

namespace x86 {
namespace {

using sim::Access;
using sim::AccessRecord;

AccessRecord In(uint16_t port, uint8_t value) { return {Access::PortRead, port, value}; }
AccessRecord Out(uint16_t port, uint8_t value) { return {Access::PortWrite, port, value}; }
AccessRecord Cli() { return {Access::InterruptsOff, 0, 0}; }
AccessRecord Sti() { return {Access::InterruptsOn, 0, 0}; }
uint32_t Packed(FarPointer p) { return static_cast<uint32_t>(p.segment) << 16 | p.offset; }
AccessRecord SetVec(uint8_t n, FarPointer p) { return {Access::SetVector, n, Packed(p)}; }

// The log without interrupts taken and their returns: what the program's
// own code did, in order.
std::vector<AccessRecord> ProgramAccesses(const std::vector<AccessRecord>& log) {
  std::vector<AccessRecord> out;
  for (const AccessRecord& r : log) {
    if (r.kind != Access::InterruptTaken && r.kind != Access::InterruptReturned) out.push_back(r);
  }
  return out;
}

size_t Occurrences(const std::vector<AccessRecord>& log, const std::vector<AccessRecord>& part) {
  size_t count = 0;
  for (auto at = log.begin();
       (at = std::search(at, log.end(), part.begin(), part.end())) != log.end(); ++at) {
    ++count;
  }
  return count;
}

// The record line of the real CARDREAD.EXE: DOS's date and time in their
// fields (the seconds from DH, not the hundredths in DL), and for a write of
// kvk.txd that DOS failed, the error code it gave.
struct RecordCase {
  const char* name;
  uint16_t writeError;  // the first write of kvk.txd fails with it; 0: none fails
  const char* line;
};

const RecordCase RECORDS[] = {
    {"Read", 0,
     "date=2027-12-31 time=23:59:58 port=2 exit=1 step=RESET-CT reason=read sw=- dos=- "
     "resent=0\r\n"},
    {"WriteDenied", 5,
     "date=2027-12-31 time=23:59:58 port=2 exit=0 step=READ-BINARY reason=file-write sw=- dos=5 "
     "resent=0\r\n"},
};

class CardreadExeRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CardreadExeRecord, HoldsWhatDosGave) {
  const RecordCase& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer();
  run.machine.dateTime = {2027, 12, 31, 23, 59, 58};
  kvkterm::Terminal terminal(SampleCard());
  kvkterm::SimLink link(run.machine, *run.machine.UartAt(0x2F8), terminal);
  Program program{ShippedFile("CARDREAD.EXE"),
                  " KVK-READER-1 2",
                  {"CARDREAD_LOG=C:\\RECORD.LOG"},
                  "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;
  bool created = false;
  run.dos.beforeCall = [&](int call, uint16_t ax) {
    if (ax >> 8 == 0x3C) created = true;
    if (created && ax >> 8 == 0x40 && c.writeError != 0 && run.dos.failure.call == 0) {
      run.dos.failure = {call, DosFailure::Kind::Error, c.writeError, 0};
    }
  };
  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();
  EXPECT_EQ(run.dos.files["RECORD.LOG"], c.line);
  EXPECT_TRUE(run.dos.problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Dos, CardreadExeRecord, ::testing::ValuesIn(RECORDS),
                         [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* name;
  DosVersion version;
};

class CardreadExe : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CardreadExe, ReadsTheSampleCardAndPutsThePcBack) {
  ExeRun run(GetParam().version);
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer();
  kvkterm::Terminal terminal(SampleCard());
  sim::Uart8250& uart = *run.machine.UartAt(0x2F8);
  kvkterm::SimLink link(run.machine, uart, terminal);
  Program program{
      ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {"PATH=C:\\DOS"}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended)
      << run.pc.fault() << " after " << run.dos.calls.size() << " DOS calls, at "
      << run.machine.now() / sim::MILLISECOND << " ms\n"
      << sim::Describe(std::vector<AccessRecord>(
             run.pc.log().end() - std::min<size_t>(run.pc.log().size(), 40), run.pc.log().end()));

  EXPECT_EQ(run.dos.end, SmallDos::End::Exit);
  EXPECT_EQ(run.dos.exitCode, 1);
  EXPECT_EQ(run.dos.files["KVK.TXD"], ExpectedFile());
  std::vector<Bytes> sent;
  for (const auto& received : terminal.received()) sent.push_back(received.block.bytes);
  const std::vector<Bytes> frames = {FRAME_RESYNCH,     FRAME_REQUEST_ICC, FRAME_SELECT,
                                     FRAME_READ_BINARY, FRAME_EJECT,       FRAME_RESET_CT};
  EXPECT_EQ(sent, frames);
  EXPECT_EQ(run.ChangesToThePc(), "");
  EXPECT_EQ(run.dos.openHandlesAtEnd, 0);
  EXPECT_EQ(run.dos.standardOutput, "");
  EXPECT_EQ(run.dos.standardError, "");
  EXPECT_TRUE(run.dos.problems.empty()) << run.dos.problems.front();
  EXPECT_EQ(run.dos.criticalErrorPrompts + run.dos.breakEndings, 0);
  EXPECT_GT(run.pc.hardwareInterrupts(), 200);  // the replies' bytes and the timer

  // The line opened and closed access by access as the host tests expect
  // of the driver (serial_test.cpp), on a PC as DOS leaves it.
  const uint16_t b = 0x2F8;
  const FarPointer old0B = SmallDos::BiosHandler(0x0B), old0C = SmallDos::BiosHandler(0x0C);
  const std::vector<AccessRecord> log = ProgramAccesses(run.pc.log());
  const std::vector<AccessRecord> open = {Cli(),
                                          In(b + 3, 0x03),
                                          Out(b + 3, 0x83),
                                          Out(b + 0, 0x0C),
                                          Out(b + 1, 0x00),
                                          Out(b + 3, 0x03),
                                          Sti(),
                                          Cli(),
                                          Out(b + 3, 0x1B),
                                          Sti(),
                                          In(b + 5, 0x60)};
  EXPECT_EQ(Occurrences(log, open), 1u) << sim::Describe(log);
  const std::vector<AccessRecord> enable = {Cli(),           In(b + 4, 0x00),  Out(b + 4, 0x08),
                                            In(b + 1, 0x00), Out(b + 1, 0x00), Out(b + 1, 0x01),
                                            In(0x21, 0xB8),  Out(0x21, 0xB0),  Sti(),
                                            In(b + 4, 0x08), Out(b + 4, 0x0B)};
  EXPECT_EQ(Occurrences(log, enable), 1u);
  const std::vector<AccessRecord> teardown = {
      Cli(), In(0x21, 0xB0),      Out(0x21, 0xB8),    Out(b + 1, 0x00), Out(b + 4, 0x00),
      Sti(), SetVec(0x0B, old0B), SetVec(0x0C, old0C)};
  EXPECT_EQ(Occurrences(log, teardown), 1u);
  // Each received byte's interrupt was ended once.
  EXPECT_EQ(run.machine.pic().isr(), 0);

  std::printf("instructions %llu, stack %u bytes, longest interrupts-off %llu instructions\n",
              static_cast<unsigned long long>(run.pc.instructions()), run.StackDepth(),
              static_cast<unsigned long long>(run.pc.longestInterruptsOff()));
}

INSTANTIATE_TEST_SUITE_P(Dos, CardreadExe,
                         ::testing::Values(VersionCase{"Dos30", {3, 0}},
                                           VersionCase{"Dos50", {5, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x86

namespace x86 {
namespace {

// COM1: IRQ4 and vector 0Ch's entry; one end of interrupt per interrupt.
TEST(CardreadExeCom1, ReadsThroughTheOtherEntry) {
  ExeRun run;
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer();
  kvkterm::Terminal terminal(SampleCard());
  kvkterm::SimLink link(run.machine, *run.machine.UartAt(0x3F8), terminal);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 1", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;
  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();
  EXPECT_EQ(run.dos.exitCode, 1);
  EXPECT_EQ(run.dos.files["KVK.TXD"], ExpectedFile());
  EXPECT_EQ(run.ChangesToThePc(), "");
  const std::vector<int>& ended = run.machine.pic().ended();
  EXPECT_EQ(std::count(ended.begin(), ended.end(), -1), 0);
  EXPECT_EQ(static_cast<int>(ended.size()), run.pc.hardwareInterrupts());
}

}  // namespace
}  // namespace x86
