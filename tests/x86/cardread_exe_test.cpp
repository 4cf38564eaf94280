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
#include "tools/kvkterm/line/sim_link.h"

namespace x86 {
namespace {

using sim::Access;
using sim::AccessRecord;

const char* const KEYS[16] = {
    "KrankenkassenName",   "KrankenkassenNummer", "VKNR",         "VersichertenNummer",
    "VersichertenStatus",  "StatusErgaenzung",    "Titel",        "Vorname",
    "Namenszusatz",        "FamilienName",        "GeburtsDatum", "StrasseHausNr",
    "WohnsitzLaenderCode", "Postleitzahl",        "Ortsname",     "GueltigkeitsDatum"};

// kvk.txd for the sample card, from the card file alone (as the host tests
// work it out): code page 437, ß as 7Eh, values cut to 29 bytes.
std::string ExpectedFile() {
  std::ifstream in(KVK_SAMPLE_CARD);
  std::map<std::string, std::string> values;
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '#') continue;
    const size_t eq = text.find('=');
    values[text.substr(0, eq)] = text.substr(eq + 1);
  }
  const std::pair<const char*, char> letters[] = {{"ä", '\x84'}, {"ö", '\x94'}, {"ü", '\x81'},
                                                  {"Ä", '\x8E'}, {"Ö", '\x99'}, {"Ü", '\x9A'},
                                                  {"ß", '~'}};
  std::string file;
  for (const char* key : KEYS) {
    std::string value = values[key];
    for (const auto& [utf8, cp437] : letters) {
      for (size_t at; (at = value.find(utf8)) != std::string::npos;) {
        value.replace(at, std::string(utf8).size(), 1, cp437);
      }
    }
    file += std::string(key) + "=" + value.substr(0, 29) + "\r\n";
  }
  return file;
}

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

enum Frame { RESYNCH, REQUEST, SELECT, READ, EJECT, RESET };
const Bytes* const FRAMES[] = {&FRAME_RESYNCH,     &FRAME_REQUEST_ICC, &FRAME_SELECT,
                               &FRAME_READ_BINARY, &FRAME_EJECT,       &FRAME_RESET_CT};
const std::vector<Frame> ALL = {RESYNCH, REQUEST, SELECT, READ, EJECT, RESET};

// The terminal faults with a path of their own through the program, as the
// host tests' table has them (terminal_read_test.cpp): the frames sent,
// the exit code, whether kvk.txd is written.
struct FaultCase {
  const char* name;
  void (*set)(kvkterm::Faults&);
  std::vector<Frame> frames;
  int exitCode;
  bool fileWritten;
};

const FaultCase FAULTS[] = {
    {"NoCard", [](kvkterm::Faults& f) { f.noCard = true; }, {RESYNCH, REQUEST, SELECT}, 0, false},
    {"ResetFails", [](kvkterm::Faults& f) { f.resetFails = true; }, {RESYNCH, REQUEST}, 0, false},
    {"WrongCard",
     [](kvkterm::Faults& f) { f.wrongCard = true; },
     {RESYNCH, REQUEST, SELECT},
     0,
     false},
    {"RBlockOnSelect",
     [](kvkterm::Faults& f) { f.rBlockStep = 3; },
     {RESYNCH, REQUEST, SELECT, SELECT, READ, EJECT, RESET},
     1,
     true},
    {"EdcErrorOnEject",
     [](kvkterm::Faults& f) { f.rBlockStep = 5; },
     {RESYNCH, REQUEST, SELECT, READ, EJECT, EJECT, RESET},
     1,
     true},
    {"OtherRBlockOnEject",
     [](kvkterm::Faults& f) {
       f.rBlockStep = 5;
       f.rBlockPcb = 0x81;
     },
     {RESYNCH, REQUEST, SELECT, READ, EJECT},
     0,
     true},
    {"RBlockOnReadBinary",
     [](kvkterm::Faults& f) { f.rBlockStep = 4; },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
    {"BadLrcOnRequestIcc", [](kvkterm::Faults& f) { f.badLrcStep = 2; }, ALL, 1, true},
    {"BadLrcOnReadBinary",
     [](kvkterm::Faults& f) { f.badLrcStep = 4; },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
    {"BadLrcOnResetCt", [](kvkterm::Faults& f) { f.badLrcStep = 6; }, ALL, 0, true},
    {"CardRemovedAtEject",
     [](kvkterm::Faults& f) { f.ejectRemoved = true; },
     {RESYNCH, REQUEST, SELECT, READ, EJECT},
     0,
     true},
    {"ResetCtFails", [](kvkterm::Faults& f) { f.resetCtFails = true; }, ALL, 0, true},
    {"SilentFromRequestIcc",
     [](kvkterm::Faults& f) { f.silentFromStep = 2; },
     {RESYNCH, REQUEST, SELECT},
     0,
     false},
    {"ShortReadBinary",
     [](kvkterm::Faults& f) {
       f.shortReply = {4, 30};
     },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
    {"LongStatusReply",
     [](kvkterm::Faults& f) {
       f.longReply = {2, 2};
     },
     ALL, 1, true},
    {"SlowButInTime",
     [](kvkterm::Faults& f) {
       f.stepDelayMs = {3, 1300};
     },
     ALL, 1, true},
    {"TooSlow",
     [](kvkterm::Faults& f) {
       f.stepDelayMs = {3, 1700};
     },
     {RESYNCH, REQUEST, SELECT},
     0,
     false},
    {"FloodOnReadBinary",
     [](kvkterm::Faults& f) {
       f.flood = {4, 1000};
     },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
};

class CardreadExeFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CardreadExeFaults, EndsAsTheTerminalMakesIt) {
  const FaultCase& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer();
  kvkterm::TerminalConfig config = SampleCard();
  c.set(config.faults);
  kvkterm::Terminal terminal(std::move(config));
  kvkterm::SimLink link(run.machine, *run.machine.UartAt(0x2F8), terminal);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();

  EXPECT_EQ(run.dos.exitCode, c.exitCode);
  std::vector<Bytes> sent;
  for (const auto& received : terminal.received()) sent.push_back(received.block.bytes);
  std::vector<Bytes> expected;
  for (Frame f : c.frames) expected.push_back(*FRAMES[f]);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(run.dos.files.count("KVK.TXD"), c.fileWritten ? 1u : 0u);
  if (c.exitCode == 1) EXPECT_EQ(run.dos.files["KVK.TXD"], ExpectedFile());
  EXPECT_EQ(run.ChangesToThePc(), "");
  EXPECT_EQ(run.dos.standardOutput + run.dos.standardError, "");
  EXPECT_TRUE(run.dos.problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Terminal, CardreadExeFaults, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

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

// Another driver's handler in front of ours on COM2's IRQ3, for a UART of
// its own (COM4's, idle): real code at 0300:0000, which the entry calls
// after serving our UART, with our level still in service.
struct ChainedHandler {
  const char* name;
  std::vector<uint8_t> code;
  bool biosMasksInService;  // an AT BIOS's default behind it
  bool biosEndsInterrupt;   // false: DOSBox's bare IRET
  bool fifoLeftOn = false;  // COM2's 16550 FIFO on, trigger level 1
};

const ChainedHandler CHAINED[] = {
    // Ends the interrupt and returns.
    {"EndsIt",
     {0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0xB0, 0x20, 0xE6, 0x20, 0x5A, 0x58, 0xCF},
     false,
     true},
    // Enables interrupts first and returns with them on (RETF 2).
    {"ReturnsWithInterruptsOn",
     {0xFB, 0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0xB0, 0x20, 0xE6, 0x20, 0x5A, 0x58, 0xCA, 0x02,
      0x00},
     false,
     true},
    // Finds nothing at its UART and goes on to the BIOS's default: an AT's,
    // which masks every level in service before it ends the interrupt.
    {"OnToAnAtDefault",
     {0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0x5A, 0x58, 0xEA, 0x2C, 0xE0, 0x00, 0xF0},
     true,
     true},
    // The same to DOSBox's default, a bare IRET: nobody ends the interrupt.
    {"OnToABareIret",
     {0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0x5A, 0x58, 0xEA, 0x2C, 0xE0, 0x00, 0xF0},
     false,
     false},
    // Behind a FIFO that an earlier program left on, takes 3 ms (30000
    // loops) while bytes come every 1 ms: they wait in the FIFO, and the
    // entry makes a new edge for them after the handler.
    {"TakesLongBehindAFifo",
     {0x50, 0x51, 0xB9, 0x30, 0x75, 0xE2, 0xFE, 0x59, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
     false,
     true,
     true},
    // Takes long (5000 loops, about 1 ms) before it ends the interrupt.
    {"TakesLong",
     {0x50, 0x51, 0xB9, 0x88, 0x13, 0xE2, 0xFE, 0x59, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
     false,
     true},
};

class CardreadExeSharedLine : public ::testing::TestWithParam<ChainedHandler> {};

TEST_P(CardreadExeSharedLine, ReadsAndEndsEachInterruptOnce) {
  const ChainedHandler& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(4);  // COM4 on IRQ3 beside COM2
  run.machine.InstallTimer();
  run.machine.biosHandlerMasksInService = c.biosMasksInService;
  run.machine.biosHandlerEndsInterrupt = c.biosEndsInterrupt;
  run.machine.pic().SetImrDirect(0xB0);  // the other driver has unmasked IRQ3
  kvkterm::Terminal terminal(SampleCard());
  kvkterm::SimLink link(run.machine, *run.machine.UartAt(0x2F8), terminal);
  if (c.fifoLeftOn) run.machine.UartAt(0x2F8)->SetFcrDirect(0x07);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;
  constexpr uint16_t DRIVER = 0x0300;
  for (size_t i = 0; i < c.code.size(); ++i)
    run.pc.SetByte(DRIVER, static_cast<uint16_t>(i), c.code[i]);
  run.pc.SetVector(0x0B, FarPointer{0x0000, DRIVER});
  run.before = run.State();

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();

  EXPECT_EQ(run.dos.exitCode, 1);
  EXPECT_EQ(run.dos.files["KVK.TXD"], ExpectedFile());
  EXPECT_EQ(run.ChangesToThePc(), "");
  EXPECT_TRUE(run.dos.problems.empty());
  // One end of interrupt per interrupt, never one with nothing in service.
  const std::vector<int>& ended = run.machine.pic().ended();
  EXPECT_EQ(std::count(ended.begin(), ended.end(), -1), 0);
  EXPECT_EQ(static_cast<int>(ended.size()), run.pc.hardwareInterrupts());
}

INSTANTIATE_TEST_SUITE_P(ChainedHandlers, CardreadExeSharedLine, ::testing::ValuesIn(CHAINED),
                         [](const auto& info) { return std::string(info.param.name); });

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

namespace x86 {
namespace {

// The wait for a reply on the shipped clock code: a terminal silent from
// REQUEST ICC on gets SELECT 1.5 s after the end of REQUEST ICC, on channel
// 0 as the BIOS sets it and as faster programs leave it.
struct TimerCase {
  const char* name;
  uint8_t mode;
  uint32_t reload;
};

class CardreadExeWait : public ::testing::TestWithParam<TimerCase> {};

TEST_P(CardreadExeWait, WaitsOneAndAHalfSecondsForAReply) {
  const TimerCase& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer(c.mode, c.reload);
  kvkterm::TerminalConfig config = SampleCard();
  config.faults.silentFromStep = 2;
  kvkterm::Terminal terminal(std::move(config));
  sim::Uart8250& uart = *run.machine.UartAt(0x2F8);
  kvkterm::SimLink link(run.machine, uart, terminal);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();

  EXPECT_EQ(run.dos.exitCode, 0);
  ASSERT_EQ(terminal.received().size(), 3u);
  // From REQUEST ICC's last stop bit to SELECT's first: the wait, less the
  // last byte's time on the line after Send, plus SELECT's first byte.
  const sim::Nanos gap = terminal.received()[2].firstByteAt - terminal.received()[1].lastByteAt;
  EXPECT_GE(gap, 1500 * sim::MILLISECOND - 2 * uart.CharacterTime()) << gap / sim::MICROSECOND;
  EXPECT_LE(gap, 1560 * sim::MILLISECOND) << gap / sim::MICROSECOND;
  EXPECT_EQ(run.ChangesToThePc(), "");
}

INSTANTIATE_TEST_SUITE_P(Channel0, CardreadExeWait,
                         ::testing::Values(TimerCase{"Mode3Bios", 3, 65536},
                                           TimerCase{"Mode2Bios", 2, 65536},
                                           TimerCase{"Mode3Fast", 3, 1193},
                                           TimerCase{"Mode2Fast", 2, 1193},
                                           TimerCase{"Mode3Odd", 3, 59659}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x86
