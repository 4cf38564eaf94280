// The line that CARDREAD appends to the file CARDREAD_LOG names: for each
// fault the step and reason that decided the run, never the caller key or
// the card's data; and a run without the variable, or with a record that
// cannot be written, exactly as without the record.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cardread/line_state.h"
#include "platform/program.h"
#include "platform/sim/machine.h"
#include "sample_terminal.h"
#include "tools/kvkterm/line/sim_link.h"

namespace {

const std::string KEY = "KVK-READER-1";
// On a drive of its own, so that its room and faults are not kvk.txd's.
const std::string LOG = "D:\\PRAXIS\\CARDREAD.LOG";
// What the simulated DOS gives as the date and time.
const std::string WHEN = "date=2027-01-02 time=03:04:05 ";

struct RunResult {
  int exitCode;
  std::string standardOutput;
  std::map<std::string, sim::SimFile> files;
  std::vector<sim::AccessRecord> log;
};

// CARDREAD with `args` (the program name in front) on `machine`, the
// sample card's terminal on COM2: the exit code.
int RunOn(sim::Machine& machine, std::vector<std::string> args,
          void (*set)(sim::Machine&, kvkterm::Faults&) = nullptr) {
  kvkterm::TerminalConfig config = SampleCard();
  if (set) set(machine, config.faults);
  kvkterm::Terminal terminal(std::move(config));
  kvkterm::SimLink link(machine, *machine.UartAt(0x2F8), terminal);
  args.insert(args.begin(), "CARDREAD.EXE");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return static_cast<uint8_t>(ProgramMain(static_cast<int>(args.size()), argv.data()));
}

// The same on a PC with COM1 and COM2, CARDREAD_LOG naming logPath unless
// that is null, after `set` has put in its faults.
RunResult RunWith(const std::vector<std::string>& args, const char* logPath,
                  void (*set)(sim::Machine&, kvkterm::Faults&) = nullptr) {
  line = LineState{};
  sim::Machine machine;
  machine.InstallStandardPorts(2);
  machine.fileFaultsFor = "kvk.txd";  // the knobs for kvk.txd; the record's file is sound
  if (logPath) machine.environment()["CARDREAD_LOG"] = logPath;
  RunResult result;
  result.exitCode = RunOn(machine, args, set);
  result.standardOutput = machine.standardOutput();
  result.files = machine.files();
  result.log = machine.log();
  EXPECT_TRUE(machine.openFiles().empty());
  EXPECT_EQ(machine.criticalErrorPrompts, 0);
  EXPECT_EQ(machine.unattendedGuards, 0);
  return result;
}

struct RecordCase {
  const char* name;
  void (*set)(sim::Machine&, kvkterm::Faults&);
  std::vector<std::string> args;
  std::string line;  // after the date and time, before CR LF
};

void NoFault(sim::Machine&, kvkterm::Faults&) {}
const std::vector<std::string> COM2 = {KEY, "2"};

const RecordCase CASES[] = {
    {"CardRead", NoFault, COM2, "port=2 exit=1 step=RESET-CT reason=read sw=- dos=- resent=0"},
    // Command line: the check that refused it.
    {"NoArguments",
     NoFault,
     {},
     "port=- exit=255 step=COMMAND-LINE reason=arguments sw=- dos=- resent=0"},
    {"OnlyAKey",
     NoFault,
     {KEY},
     "port=- exit=255 step=COMMAND-LINE reason=arguments sw=- dos=- resent=0"},
    {"WrongKey",
     NoFault,
     {"KVK-READER-2", "2"},
     "port=- exit=255 step=COMMAND-LINE reason=caller-key sw=- dos=- resent=0"},
    {"UnusableKeySetting",
     [](sim::Machine& m, kvkterm::Faults&) { m.environment()["CARDREAD_KEY"] = "0x100"; }, COM2,
     "port=- exit=255 step=COMMAND-LINE reason=key-setting sw=- dos=- resent=0"},
    {"PortFive",
     NoFault,
     {KEY, "5"},
     "port=5 exit=255 step=COMMAND-LINE reason=port sw=- dos=- resent=0"},
    {"PortMinusOne",
     NoFault,
     {KEY, "-1"},
     "port=-1 exit=255 step=COMMAND-LINE reason=port sw=- dos=- resent=0"},
    {"PortLetters",
     NoFault,
     {KEY, "two"},
     "port=0 exit=255 step=COMMAND-LINE reason=port sw=- dos=- resent=0"},
    {"PortAbsent", [](sim::Machine& m, kvkterm::Faults&) { m.SetComBase(2, 0); }, COM2,
     "port=2 exit=0 step=PORT-ABSENT reason=no-port sw=- dos=- resent=0"},
    // No reply from a step on: REQUEST ICC and EJECT ICC pass a reply that
    // is not there, and the step after them decides.
    {"SilentFromResynch", [](sim::Machine&, kvkterm::Faults& f) { f.silentFromStep = 1; }, COM2,
     "port=2 exit=0 step=SELECT-FILE reason=no-reply sw=- dos=- resent=0"},
    {"SilentFromSelectFile", [](sim::Machine&, kvkterm::Faults& f) { f.silentFromStep = 3; }, COM2,
     "port=2 exit=0 step=SELECT-FILE reason=no-reply sw=- dos=- resent=0"},
    {"SilentFromReadBinary", [](sim::Machine&, kvkterm::Faults& f) { f.silentFromStep = 4; }, COM2,
     "port=2 exit=0 step=READ-BINARY reason=no-reply sw=- dos=- resent=0"},
    {"SilentFromEjectIcc", [](sim::Machine&, kvkterm::Faults& f) { f.silentFromStep = 5; }, COM2,
     "port=2 exit=0 step=RESET-CT reason=no-reply sw=- dos=- resent=0"},
    {"SilentFromResetCt", [](sim::Machine&, kvkterm::Faults& f) { f.silentFromStep = 6; }, COM2,
     "port=2 exit=0 step=RESET-CT reason=no-reply sw=- dos=- resent=0"},
    {"SelectFileTooLate",
     [](sim::Machine&, kvkterm::Faults& f) {
       f.stepDelayMs = {3, 1700};
     },
     COM2, "port=2 exit=0 step=SELECT-FILE reason=no-reply sw=- dos=- resent=0"},
    {"DeadTransmitter",
     [](sim::Machine& m, kvkterm::Faults&) { m.UartAt(0x2F8)->SetTransmitterStuck(true); }, COM2,
     "port=2 exit=0 step=SELECT-FILE reason=transmitter sw=- dos=- resent=0"},
    // The status words that end the read.
    {"ResetFails", [](sim::Machine&, kvkterm::Faults& f) { f.resetFails = true; }, COM2,
     "port=2 exit=0 step=REQUEST-ICC reason=status sw=6400 dos=- resent=0"},
    {"NoCard", [](sim::Machine&, kvkterm::Faults& f) { f.noCard = true; }, COM2,
     "port=2 exit=0 step=SELECT-FILE reason=status sw=6F00 dos=- resent=0"},
    {"WrongCard", [](sim::Machine&, kvkterm::Faults& f) { f.wrongCard = true; }, COM2,
     "port=2 exit=0 step=SELECT-FILE reason=status sw=6A82 dos=- resent=0"},
    {"CardRemovedAtEject", [](sim::Machine&, kvkterm::Faults& f) { f.ejectRemoved = true; }, COM2,
     "port=2 exit=0 step=EJECT-ICC reason=status sw=9001 dos=- resent=0"},
    {"ResetCtFails", [](sim::Machine&, kvkterm::Faults& f) { f.resetCtFails = true; }, COM2,
     "port=2 exit=0 step=RESET-CT reason=status sw=6400 dos=- resent=0"},
    // R-blocks: answered by a resend where the step has one.
    {"RBlockOnSelectFile", [](sim::Machine&, kvkterm::Faults& f) { f.rBlockStep = 3; }, COM2,
     "port=2 exit=1 step=RESET-CT reason=read sw=- dos=- resent=1"},
    {"EdcErrorOnEject", [](sim::Machine&, kvkterm::Faults& f) { f.rBlockStep = 5; }, COM2,
     "port=2 exit=1 step=RESET-CT reason=read sw=- dos=- resent=1"},
    {"OtherRBlockOnEject",
     [](sim::Machine&, kvkterm::Faults& f) {
       f.rBlockStep = 5;
       f.rBlockPcb = 0x81;
     },
     COM2, "port=2 exit=0 step=EJECT-ICC reason=r-block sw=- dos=- resent=0"},
    {"RBlockForEveryBlock", [](sim::Machine&, kvkterm::Faults& f) { f.rBlockAllPcb = 0x81; }, COM2,
     "port=2 exit=0 step=REQUEST-ICC reason=r-block sw=- dos=- resent=0"},
    {"RBlockForEverySelectFile",
     [](sim::Machine&, kvkterm::Faults& f) {
       f.rBlockStep = 3;
       f.rBlockAllPcb = 0x80;
     },
     COM2, "port=2 exit=0 step=REQUEST-ICC reason=r-block sw=- dos=- resent=0"},
    {"RBlockOnReadBinary", [](sim::Machine&, kvkterm::Faults& f) { f.rBlockStep = 4; }, COM2,
     "port=2 exit=0 step=READ-BINARY reason=r-block sw=- dos=- resent=0"},
    // Replies that fail their check.
    {"BadLrcOnReadBinary", [](sim::Machine&, kvkterm::Faults& f) { f.badLrcStep = 4; }, COM2,
     "port=2 exit=0 step=READ-BINARY reason=check-lrc sw=- dos=- resent=0"},
    {"BadLrcOnResetCt", [](sim::Machine&, kvkterm::Faults& f) { f.badLrcStep = 6; }, COM2,
     "port=2 exit=0 step=RESET-CT reason=check-lrc sw=- dos=- resent=0"},
    {"ShortReadBinary",
     [](sim::Machine&, kvkterm::Faults& f) {
       f.shortReply = {4, 30};
     },
     COM2, "port=2 exit=0 step=READ-BINARY reason=check-length sw=- dos=- resent=0"},
    {"ShortResetCt",
     [](sim::Machine&, kvkterm::Faults& f) {
       f.shortReply = {6, 1};
     },
     COM2, "port=2 exit=0 step=RESET-CT reason=check-length sw=- dos=- resent=0"},
    {"LongResetCt",
     [](sim::Machine&, kvkterm::Faults& f) {
       f.longReply = {6, 1};
       f.longFill = 0x00;
     },
     COM2, "port=2 exit=0 step=RESET-CT reason=check-length sw=- dos=- resent=0"},
    // kvk.txd not written in full: the operation that failed, DOS's code.
    {"DataFileReadOnly",
     [](sim::Machine& m, kvkterm::Faults&) {
       m.files()["kvk.txd"] = {"old card\r\n", true};
     },
     COM2, "port=2 exit=0 step=READ-BINARY reason=file-create sw=- dos=5 resent=0"},
    {"DataFileCreateFailsOnCriticalError",
     [](sim::Machine& m, kvkterm::Faults&) {
       m.createCriticalError = sim::Machine::CriticalError::FailAllowed;
     },
     COM2, "port=2 exit=0 step=READ-BINARY reason=file-create sw=- dos=83 resent=0"},
    {"DataFileWriteFails", [](sim::Machine& m, kvkterm::Faults&) { m.failFileWrite = true; }, COM2,
     "port=2 exit=0 step=READ-BINARY reason=file-write sw=- dos=29 resent=0"},
    {"DataFileOneWriteFails", [](sim::Machine& m, kvkterm::Faults&) { m.failOnlyFileWrite = 3; },
     COM2, "port=2 exit=0 step=READ-BINARY reason=file-write sw=- dos=29 resent=0"},
    {"DataFileDiskFull", [](sim::Machine& m, kvkterm::Faults&) { m.diskRoom = 100; }, COM2,
     "port=2 exit=0 step=READ-BINARY reason=file-write sw=- dos=- resent=0"},
    {"DataFileCloseFails", [](sim::Machine& m, kvkterm::Faults&) { m.failFileClose = true; }, COM2,
     "port=2 exit=0 step=READ-BINARY reason=file-close sw=- dos=6 resent=0"},
    {"DataFileShortOnADiskReportingEveryByte",
     [](sim::Machine& m, kvkterm::Faults&) {
       m.diskRoom = 100;
       m.fullDiskReportsEveryByte = true;
     },
     COM2, "port=2 exit=0 step=READ-BINARY reason=file-length sw=- dos=- resent=0"},
    // A bad reply goes before kvk.txd: it fails the read whatever the file.
    {"BadLrcAndReadOnlyDataFile",
     [](sim::Machine& m, kvkterm::Faults& f) {
       f.badLrcStep = 4;
       m.files()["kvk.txd"] = {"old card\r\n", true};
     },
     COM2, "port=2 exit=0 step=READ-BINARY reason=check-lrc sw=- dos=- resent=0"},
    {"NoMemoryForTheReplyCopy", [](sim::Machine& m, kvkterm::Faults&) { m.heapLimit = 0; }, COM2,
     "port=2 exit=0 step=READ-BINARY reason=no-memory sw=- dos=- resent=0"},
};

class Record : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Record, TellsTheStepAndReasonThatDecided) {
  const RecordCase& c = GetParam();
  const RunResult without = RunWith(c.args, nullptr, c.set);
  const RunResult with = RunWith(c.args, LOG.c_str(), c.set);
  ASSERT_EQ(with.files.count(LOG), 1u);
  EXPECT_EQ(with.files.at(LOG).bytes, WHEN + c.line + "\r\n");
  // The run itself is the one without the record.
  EXPECT_EQ(with.exitCode, without.exitCode);
  EXPECT_EQ(with.log, without.log);
  EXPECT_EQ(with.standardOutput, without.standardOutput);
  std::map<std::string, sim::SimFile> others = with.files;
  others.erase(LOG);
  EXPECT_EQ(others.size(), without.files.size());
  for (const auto& [name, file] : without.files) EXPECT_EQ(others[name].bytes, file.bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Faults, Record, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever a run meets, its line is made of the fixed keys with values from
// the fixed tables and numbers: no room for a key's or a field's text.
TEST(RecordLine, HoldsOnlyTheFixedVocabulary) {
  const std::regex form(
      "date=\\d{4}-\\d\\d-\\d\\d time=\\d\\d:\\d\\d:\\d\\d port=(-|-?\\d+) exit=(0|1|255) "
      "step=(COMMAND-LINE|PORT-ABSENT|REQUEST-ICC|SELECT-FILE|READ-BINARY|EJECT-ICC|RESET-CT) "
      "reason=(arguments|caller-key|key-setting|port|no-port|read|transmitter|no-reply|r-block|"
      "check-length|check-lrc|status|no-memory|file-create|file-write|file-close|file-length) "
      "sw=(-|[0-9A-F]{4}) dos=(-|\\d+) resent=[0-2]\r\n");
  for (const RecordCase& c : CASES) {
    const RunResult run = RunWith(c.args, LOG.c_str(), c.set);
    const std::string& record = run.files.at(LOG).bytes;
    EXPECT_TRUE(std::regex_match(record, form)) << c.name << ": " << record;
    EXPECT_EQ(record.find("KVK-READER"), std::string::npos) << c.name;
  }
}

// The key and every field of the card, read in full, appear in kvk.txd and
// nowhere in the record.
TEST(RecordLine, NeverHoldsTheKeyOrTheCardsData) {
  const std::string key = "PRIVATE-KEY-98";
  const RunResult run = RunWith({key, "2"}, LOG.c_str(), [](sim::Machine& m, kvkterm::Faults&) {
    m.environment()["CARDREAD_KEY"] = "0x1A";  // the fold of the key's first 12 characters
  });
  ASSERT_EQ(run.exitCode, 1);
  const std::string& record = run.files.at(LOG).bytes;
  const std::string& data = run.files.at("kvk.txd").bytes;
  EXPECT_EQ(record.find(key.substr(0, 7)), std::string::npos);
  for (size_t start = 0, end; (end = data.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    const std::string value =
        data.substr(data.find('=', start) + 1, end - data.find('=', start) - 1);
    if (value.size() >= 3) {
      EXPECT_EQ(record.find(value), std::string::npos) << value;
    }
  }
}

TEST(RecordFile, GetsOneLineMoreEachRun) {
  line = LineState{};
  sim::Machine machine;
  machine.InstallStandardPorts(2);
  machine.SetComBase(2, 0);
  machine.environment()["CARDREAD_LOG"] = LOG;
  machine.files()[LOG].bytes = "an earlier line\r\n";
  std::string program = "CARDREAD.EXE", key = KEY, port = "2";
  char* argv[] = {program.data(), key.data(), port.data(), nullptr};
  EXPECT_EQ(ProgramMain(3, argv), 0);
  machine.dateTime = {2027, 12, 31, 23, 59, 58};
  EXPECT_EQ(ProgramMain(2, argv), -1);
  EXPECT_EQ(machine.files()[LOG].bytes,
            "an earlier line\r\n" + WHEN +
                "port=2 exit=0 step=PORT-ABSENT reason=no-port sw=- dos=- resent=0\r\n"
                "date=2027-12-31 time=23:59:58 port=- exit=255 step=COMMAND-LINE "
                "reason=arguments sw=- dos=- resent=0\r\n");
}

// A record that cannot be written changes nothing: the exit code, the
// frames, kvk.txd and the console are those of a run without it, and no
// prompt comes.
struct UnwritableCase {
  const char* name;
  std::string path;
  void (*set)(sim::Machine&);
};

// Only a write or close that fails leaves the record's file behind, made
// by the open before it (empty, or as it was).
bool OpenedFirst(const UnwritableCase& c) {
  const std::string name = c.name;
  return name == "WriteCriticalError" || name == "WriteFails" || name == "CloseFails";
}

const UnwritableCase UNWRITABLE[] = {
    {"ReadOnlyFile", LOG,
     [](sim::Machine& m) {
       m.files()[LOG] = {"old\r\n", true};
     }},
    {"Device", "PRN", [](sim::Machine& m) { m.files()["PRN"].device = true; }},
    {"CreateCriticalError", LOG,
     [](sim::Machine& m) { m.createCriticalError = sim::Machine::CriticalError::FailAllowed; }},
    {"WriteCriticalError", LOG,
     [](sim::Machine& m) { m.writeCriticalError = sim::Machine::CriticalError::FailAllowed; }},
    {"WriteFails", LOG, [](sim::Machine& m) { m.failFileWrite = true; }},
    {"CloseFails", LOG, [](sim::Machine& m) { m.failFileClose = true; }},
    {"PathTooLong", "C:\\" + std::string(77, 'A'), nullptr},
    {"Wildcard", "C:\\*.LOG", nullptr},
    {"QuestionMark", "C:\\CARDREAD.LO?", nullptr},
    {"Empty", "", nullptr},
    {"BlanksAlone", "  \t", nullptr},
};

class UnwritableRecord : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableRecord, ChangesNothing) {
  const UnwritableCase& c = GetParam();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{KEY, "2"}, std::vector<std::string>{KEY}}) {
    line = LineState{};
    sim::Machine machine;
    machine.InstallStandardPorts(2);
    machine.fileFaultsFor = c.path;  // the knobs act on the record alone
    machine.environment()["CARDREAD_LOG"] = c.path;
    if (c.set) c.set(machine);
    const auto before = machine.files();
    const int exitCode = RunOn(machine, args);
    RunResult without = RunWith(args, nullptr);
    EXPECT_EQ(exitCode, without.exitCode);
    EXPECT_EQ(machine.log(), without.log);
    EXPECT_EQ(machine.standardOutput(), "");
    EXPECT_EQ(machine.criticalErrorPrompts, 0);
    EXPECT_EQ(machine.files()["kvk.txd"].bytes, without.files["kvk.txd"].bytes);
    // No file came into being but the record's own (created before its write failed).
    EXPECT_EQ(machine.files().size() - machine.files().count(c.path),
              without.files.size() + before.size() - before.count(c.path));
    if (before.count(c.path)) {
      EXPECT_EQ(machine.files()[c.path].bytes, before.at(c.path).bytes);
    } else if (!OpenedFirst(c)) {
      EXPECT_EQ(machine.files().count(c.path), 0u) << "no file of that name";
    } else if (std::string(c.name) != "CloseFails") {
      EXPECT_EQ(machine.files()[c.path].bytes, "") << "no piece of the line";
    }
    EXPECT_TRUE(machine.openFiles().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Causes, UnwritableRecord, ::testing::ValuesIn(UNWRITABLE),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest path DOS takes, 79 characters, still gets its line.
TEST(RecordFile, TakesAPathOf79Characters) {
  const std::string path = "C:\\" + std::string(76, 'A');
  const RunResult run = RunWith({KEY}, path.c_str());
  ASSERT_EQ(run.files.count(path), 1u);
  EXPECT_EQ(run.files.at(path).bytes,
            WHEN + "port=- exit=255 step=COMMAND-LINE reason=arguments sw=- dos=- resent=0\r\n");
}

// Where DOS allows no Fail at a disk error on the record (every one on DOS
// 3.0), the error is ignored: the run ends as it would without the record,
// its exit code too, and DOS does not end the program.
TEST(RecordFile, ADiskErrorWithoutFailChangesNothing) {
  const RunResult without = RunWith(COM2, nullptr);
  for (auto where : {&sim::Machine::createCriticalError, &sim::Machine::writeCriticalError}) {
    line = LineState{};
    sim::Machine machine;
    machine.InstallStandardPorts(2);
    machine.fileFaultsFor = LOG;
    machine.*where = sim::Machine::CriticalError::FailNotAllowed;
    machine.environment()["CARDREAD_LOG"] = LOG;
    EXPECT_EQ(RunOn(machine, COM2), without.exitCode);
    EXPECT_EQ(machine.programEnds, 0);
    EXPECT_GE(machine.criticalErrorsIgnored, 1);
    EXPECT_EQ(machine.log(), without.log);
    EXPECT_EQ(machine.files()["kvk.txd"].bytes, without.files.at("kvk.txd").bytes);
    EXPECT_EQ(machine.criticalErrorPrompts, 0);
    EXPECT_TRUE(machine.openFiles().empty());
  }
}

// The record as one whole line behind the file's last, or nothing: on a
// drive with little room left beside a good kvk.txd, a file without a last
// CR LF, one that ends in the end-of-file mark 1Ah.
struct AppendCase {
  const char* name;
  const char* before;  // nullptr: no such file yet
  size_t room;         // on the record's drive
  const char* prefix;  // what comes between `before`, less a trailing 1Ah, and the line
  bool written;
  bool roomUnknown = false;  // the drive does not tell its room: a write comes short
};

const std::string READ_LINE =
    WHEN + "port=2 exit=1 step=RESET-CT reason=read sw=- dos=- resent=0\r\n";

const AppendCase APPENDS[] = {
    {"NewFile", nullptr, SIZE_MAX, "", true},
    {"EmptyFile", "", SIZE_MAX, "", true},
    {"AfterALine", "an earlier line\r\n", SIZE_MAX, "", true},
    {"AfterALineWithoutCrLf", "EARLIER LINE TWO", SIZE_MAX, "\r\n", true},
    {"AfterALineWithOnlyCr", "EARLIER LINE TWO\r", SIZE_MAX, "\r\n", true},
    {"OverTheEndOfFileMark", "an earlier line\r\n\x1A", SIZE_MAX, "", true},
    {"OverTheMarkBehindALineWithoutCrLf", "EARLIER\x1A", SIZE_MAX, "\r\n", true},
    {"OverAMarkAlone", "\x1A", SIZE_MAX, "", true},
    {"NoRoom", "an earlier line\r\n", 0, "", false},
    {"NoRoomForANewFile", nullptr, 0, "", false},
    {"RoomForPartOfTheLine", "an earlier line\r\n", 12, "", false},
    {"RoomForPartOfTheLineOverAMark", "an earlier line\r\n\x1A", 12, "", false},
    {"RoomForTheCrLfAlone", "EARLIER LINE TWO", 2, "\r\n", false},
    {"RoomForAllButTheLastByte", "EARLIER LINE TWO", 2 + READ_LINE.size() - 1, "\r\n", false},
    {"RoomForTheWholeLine", "an earlier line\r\n", READ_LINE.size(), "", true},
    {"RoomForTheWholeLineOverAMark", "an earlier line\r\n\x1A", READ_LINE.size() - 1, "", true},
    {"RoomForTheCrLfAndTheLine", "EARLIER LINE TWO", 2 + READ_LINE.size(), "\r\n", true},
    // A drive that does not tell its room: the write that comes short is cut back.
    {"UntoldNoRoom", "an earlier line\r\n", 0, "", false, true},
    {"UntoldRoomForPartOfTheLine", "an earlier line\r\n", 12, "", false, true},
    {"UntoldRoomForPartOfTheLineOverAMark", "an earlier line\r\n\x1A", 12, "", false, true},
    {"UntoldRoomForTheCrLfAlone", "EARLIER LINE TWO", 2, "\r\n", false, true},
    {"UntoldRoomForAllButTheLastByte", "EARLIER LINE TWO", 2 + READ_LINE.size() - 1, "\r\n", false,
     true},
    {"UntoldRoomForTheWholeLine", "EARLIER LINE TWO", 2 + READ_LINE.size(), "\r\n", true, true},
};

class AppendedRecord : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendedRecord, IsAWholeLineOrNothing) {
  const AppendCase& c = GetParam();
  const RunResult without = RunWith(COM2, nullptr);
  line = LineState{};
  sim::Machine machine;
  machine.InstallStandardPorts(2);
  machine.driveRoom['D'] = c.room;
  machine.roomUnknown = c.roomUnknown;
  // A drive that tells its room may cut nothing (DOSBox's image driver):
  // the line must not be begun where it does not fit.
  machine.cutIgnored = !c.roomUnknown;
  machine.environment()["CARDREAD_LOG"] = LOG;
  if (c.before) machine.files()[LOG].bytes = c.before;
  EXPECT_EQ(RunOn(machine, COM2), 1);
  EXPECT_EQ(machine.files()["kvk.txd"].bytes, without.files.at("kvk.txd").bytes);
  std::string text = c.before ? c.before : "";
  // A line cut back takes the end-of-file mark with it.
  if ((c.written || c.roomUnknown) && !text.empty() && text.back() == '\x1A') text.pop_back();
  if (c.written) text += c.prefix + READ_LINE;
  if (c.before || c.written) {
    ASSERT_EQ(machine.files().count(LOG), 1u);
    EXPECT_EQ(machine.files()[LOG].bytes, text);
  } else if (machine.files().count(LOG)) {
    EXPECT_EQ(machine.files()[LOG].bytes, "") << "a file made but left empty";
  }
  EXPECT_TRUE(machine.openFiles().empty());
  EXPECT_EQ(machine.criticalErrorPrompts, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, AppendedRecord, ::testing::ValuesIn(APPENDS),
                         [](const auto& info) { return std::string(info.param.name); });

// A record path that DOS resolves to kvk.txd, however it is spelled, is
// refused like a device: the read keeps its exit code and kvk.txd its 16
// lines. A file of that name elsewhere gets the line.
TEST(RecordFile, NamingKvkTxdInAnySpellingIsRefused) {
  const RunResult without = RunWith(COM2, nullptr);
  ASSERT_EQ(without.exitCode, 1);
  for (const char* path :
       {"kvk.txd", "KVK.TXD", "C:\\PRAXIS\\DATA\\KVK.TXD", "c:kvk.txd", "..\\DATA\\.\\Kvk.Txd",
        "C:/praxis/data/kvk.txd", "\\PRAXIS\\DATA\\kvk.txd"}) {
    const RunResult run = RunWith(COM2, path);
    EXPECT_EQ(run.exitCode, 1) << path;
    EXPECT_EQ(run.files.size(), 1u) << path;
    EXPECT_EQ(run.files.at("kvk.txd").bytes, without.files.at("kvk.txd").bytes) << path;
  }
  const std::string elsewhere = "C:\\PRAXIS\\KVK.TXD";
  const RunResult run = RunWith(COM2, elsewhere.c_str());
  ASSERT_EQ(run.files.count(elsewhere), 1u);
  EXPECT_EQ(run.files.at(elsewhere).bytes, READ_LINE);
}

// Blanks and tabs behind the path, which SET keeps unseen, are no part of it.
TEST(RecordFile, TrailingBlanksOfThePathAreIgnored) {
  for (const std::string& setting :
       {LOG + " ", LOG + " \t  ", "C:\\" + std::string(76, 'A') + "  "}) {
    const RunResult run = RunWith(COM2, setting.c_str());
    const std::string path = setting.substr(0, setting.find_last_not_of(" \t") + 1);
    ASSERT_EQ(run.files.count(path), 1u) << '"' << setting << '"';
    EXPECT_EQ(run.files.at(path).bytes, READ_LINE);
    EXPECT_EQ(run.files.size(), 2u);
  }
}

// Without CARDREAD_LOG no file but kvk.txd appears, and the run makes the
// same accesses as with the record: nothing of the record reaches the
// hardware or the vectors.
TEST(WithoutTheVariable, NoFileAppears) {
  const RunResult read = RunWith(COM2, nullptr);
  EXPECT_EQ(read.exitCode, 1);
  ASSERT_EQ(read.files.size(), 1u);
  EXPECT_EQ(read.files.begin()->first, "kvk.txd");
  EXPECT_TRUE(RunWith({KEY}, nullptr).files.empty());
}

}  // namespace
