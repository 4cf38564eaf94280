// Every DOS call of CARDREAD.EXE failed in turn: for a good read, a failed
// read and a refused command line, call number i fails, for each i, with
// each error DOS can give there, and each disk call also meets a critical
// error with each set of answers the version offers. The program may then
// report no card read, but exit 1 only with this card's 16 lines in
// kvk.txd, leave the PC as found, end on its own (no hang, no prompt, no
// ^C), and the run record never changes the outcome, nor ends the program.
//
// The run is not replayed for each failure: at call i the process forks,
// the copy (CPU, memory, devices, terminal, DOS) runs on with the failure
// and reports its outcome through a pipe, and the original goes on without
// it to call i + 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/host/cardread/sample_terminal.h"
#include "tests/x86/exe_run.h"
#include "tests/x86/sample_card.h"
#include "tools/kvkterm/line/sim_link.h"

namespace x86 {
namespace {

// What a run came to, as far as the verdict needs it.
struct Result {
  int outcome = -1;  // RealModePc::Outcome
  int end = 0;       // SmallDos::End
  int exitCode = -1;
  bool cardFile = false;  // kvk.txd holds this card's 16 lines
  int openHandles = 0;
  std::string trouble;  // what should not have happened, "" if nothing

  std::string Serialize() const {
    std::ostringstream out;
    out << outcome << ' ' << end << ' ' << exitCode << ' ' << cardFile << ' ' << openHandles << '\n'
        << trouble;
    return out.str();
  }
  static Result Parse(const std::string& text) {
    Result r;
    std::istringstream in(text);
    in >> r.outcome >> r.end >> r.exitCode >> r.cardFile >> r.openHandles;
    in.get();
    std::getline(in, r.trouble, '\0');
    return r;
  }
};

enum class Scenario { GoodRead, FailedRead, RefusedCommandLine };

struct SweepCase {
  const char* name;
  Scenario scenario;
  DosVersion version;
  int referenceExit;
};

Result Judge(ExeRun& run, const std::string& expectedFile) {
  Result r;
  r.outcome = static_cast<int>(run.outcome);
  r.end = static_cast<int>(run.dos.end);
  r.exitCode = run.dos.exitCode;
  r.cardFile = run.dos.files.count("KVK.TXD") && run.dos.files["KVK.TXD"] == expectedFile;
  r.openHandles = run.dos.openHandlesAtEnd;
  std::string& t = r.trouble;
  if (run.outcome != RealModePc::Outcome::Ended) t += "did not end: " + run.pc.fault() + "; ";
  const std::string changes = run.ChangesToThePc();
  if (!changes.empty()) t += "PC changed: " + changes;
  if (run.dos.criticalErrorPrompts) t += "DOS prompted the user; ";
  if (run.dos.breakEndings) t += "^C ended the program; ";
  if (run.dos.answersNotAllowed) t += "INT 24h gave an answer not offered; ";
  for (const std::string& p : run.dos.problems) t += p + "; ";
  if (!run.dos.standardOutput.empty() || !run.dos.standardError.empty()) {
    t += "printed: " + run.dos.standardOutput + run.dos.standardError + "; ";
  }
  if (!run.dos.screen.empty()) t += "DOS echoed " + run.dos.screen + "; ";
  return r;
}

class EveryDosCallFailed : public ::testing::TestWithParam<SweepCase> {};

TEST_P(EveryDosCallFailed, EndsSafelyAndTellsTheTruth) {
  const SweepCase& c = GetParam();
  ExeRun run(c.version);
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer();
  kvkterm::TerminalConfig config = SampleCard();
  if (c.scenario == Scenario::FailedRead) config.faults.noCard = true;
  kvkterm::Terminal terminal(std::move(config));
  kvkterm::SimLink link(run.machine, *run.machine.UartAt(0x2F8), terminal);
  const char* tail =
      c.scenario == Scenario::RefusedCommandLine ? " KVK-READER-2 2" : " KVK-READER-1 2";
  Program program{ShippedFile("CARDREAD.EXE"),
                  tail,
                  {"PATH=C:\\DOS", "CARDREAD_LOG=C:\\CARDREAD.LOG"},
                  "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;
  const std::string expectedFile = ExpectedFile();

  bool inCopy = false;
  int resultFd = -1;
  std::vector<std::pair<DosFailure, Result>> results;
  run.dos.beforeCall = [&](int call, uint16_t ax) {
    if (inCopy) return;
    for (const DosFailure& failure : FailuresFor(ax, call, c.version)) {
      int fds[2];
      if (pipe(fds) != 0) std::abort();
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        inCopy = true;
        resultFd = fds[1];
        run.dos.failure = failure;
        alarm(60);
        return;  // this copy runs on with the failure
      }
      close(fds[1]);
      std::string text;
      char buffer[4096];
      for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      close(fds[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      Result result = Result::Parse(text);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
        result.trouble += "the copy died; ";
      }
      results.emplace_back(failure, result);
    }
  };
  run.Run();
  const Result reference = Judge(run, expectedFile);
  if (inCopy) {
    run.WriteFigures();
    const std::string text = reference.Serialize();
    if (write(resultFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(2);
    _exit(0);
  }

  ASSERT_EQ(reference.trouble, "");
  ASSERT_EQ(reference.exitCode, c.referenceExit);
  ASSERT_EQ(reference.cardFile, c.referenceExit == 1);
  // The record's calls that can fail begin with DOS's canonical name of its
  // path (the first AH=60h call).
  int firstRecordCall = 0;
  for (size_t i = 0; i < run.dos.calls.size() && firstRecordCall == 0; ++i) {
    if (run.dos.calls[i] >> 8 == 0x60) firstRecordCall = static_cast<int>(i + 1);
  }
  ASSERT_GT(firstRecordCall, 0);
  EXPECT_GT(results.size(), c.scenario == Scenario::GoodRead ? 100u : 10u);

  int failedReads = 0;
  for (const auto& [failure, r] : results) {
    const std::string what =
        Describe(failure) + " (AX " + std::to_string(run.dos.calls[failure.call - 1]) + "): ";
    EXPECT_EQ(r.trouble, "") << what;
    const bool aborted = r.end == static_cast<int>(SmallDos::End::CriticalError);
    if (r.exitCode == 1) {
      EXPECT_TRUE(r.cardFile) << what << "exit 1 without the card's lines";
    }
    if (!aborted) {
      EXPECT_EQ(r.openHandles, 0) << what << "files left open";
    }
    if (failure.call >= firstRecordCall) {
      // The outcome is settled before the record: a failure there changes
      // nothing, and no critical error ends the program (Ignore where DOS
      // allows no Fail, on DOS 3.0 every time).
      EXPECT_FALSE(aborted) << what << "the record's disk error ended the program";
      EXPECT_EQ(r.exitCode, c.referenceExit) << what << "the record changed the outcome";
    } else if (c.scenario == Scenario::GoodRead) {
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << what << "exit " << r.exitCode;
    } else {
      EXPECT_EQ(r.exitCode, aborted ? 0 : c.referenceExit) << what;
    }
    if (r.exitCode != c.referenceExit) ++failedReads;
  }
  std::printf("%zu DOS calls, %zu failures tried, %d changed the exit code\n", run.dos.calls.size(),
              results.size(), failedReads);
}

INSTANTIATE_TEST_SUITE_P(
    Cardread, EveryDosCallFailed,
    ::testing::Values(SweepCase{"GoodReadDos30", Scenario::GoodRead, {3, 0}, 1},
                      SweepCase{"GoodReadDos50", Scenario::GoodRead, {5, 0}, 1},
                      SweepCase{"FailedReadDos30", Scenario::FailedRead, {3, 0}, 0},
                      SweepCase{"FailedReadDos50", Scenario::FailedRead, {5, 0}, 0},
                      SweepCase{"RefusedDos30", Scenario::RefusedCommandLine, {3, 0}, 255},
                      SweepCase{"RefusedDos50", Scenario::RefusedCommandLine, {5, 0}, 255}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x86
