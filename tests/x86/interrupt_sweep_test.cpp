// An interrupt at every instruction boundary of CARDREAD.EXE's code where
// timing matters, on the shipped file: a received byte in Send's loop and
// in TakeReply's hand-over, another level's interrupt inside the receive
// entry, a received byte and a Ctrl-Break in the teardown. Each sweep runs
// the read once; at each instruction of the code under test (the first time
// that address runs in the call swept) the process forks and the copy takes
// the interrupt right there and runs on: every eighth copy to the end of
// the program, judged by no fault, no hang, the PC as found, one end of
// interrupt per interrupt, exit 1 only with the card's lines; the others to
// 100 ms after the call returns, judged by no fault and the ends of
// interrupt so far. Every copy checks what the sweep checks where the call
// returns.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "tests/host/cardread/sample_terminal.h"
#include "tests/x86/exe_run.h"
#include "tools/kvkterm/line/sim_link.h"

namespace x86 {
namespace {

constexpr uint8_t STRAY = 0x5A;
// LineState's fields (cardread/line_state.h): base, the 512-byte buffer,
// the limit, the count.
constexpr uint16_t RECEIVE_BUFFER = 2;
constexpr uint16_t RECEIVE_COUNT = 2 + 512 + 2;

struct Sweep {
  const char* name;
  const char* function;  // as the link map names it
  int call;              // which call of it (1 the first)
  // What the copy does at the boundary.
  enum class Inject { ReceivedByte, OtherLevel, OtherDevice, CtrlBreak } inject;
  // What must hold where the call returns; "" when it does.
  enum class Check { None, StrayStoredOnce, StrayHandedOverOnce, RegistersKept } check;
  // IRQ3 shared with another driver, whose handler returns with interrupts
  // on, and a device on IRQ4 (the other line) that the BIOS serves.
  bool sharedLine = false;
};

// What the call's return takes off the stack: a far return address (calll),
// an interrupt frame, or end_our_level's word and the frame.
uint16_t ReturnPops(const Sweep& sweep) {
  const std::string name = sweep.function;
  if (name == "end_our_level") return 8;
  if (name.rfind("DosReceiveEntry", 0) == 0) return 6;
  return 4;
}

const Sweep SWEEPS[] = {
    {"ByteInSend", "Serial::Send(unsigned char const*, int)", 6, Sweep::Inject::ReceivedByte,
     Sweep::Check::StrayStoredOnce},
    {"ByteInTakeReply", "Serial::TakeReply(unsigned char*, int)", 6, Sweep::Inject::ReceivedByte,
     Sweep::Check::StrayHandedOverOnce},
    {"OtherLevelInReceiveEntry", "DosReceiveEntry0B", 100, Sweep::Inject::OtherLevel,
     Sweep::Check::None},
    {"ByteInTeardown", "TearDownOpenLine()", 1, Sweep::Inject::ReceivedByte, Sweep::Check::None},
    {"CtrlBreakInTeardown", "UnattendedGuard::~UnattendedGuard()", 1, Sweep::Inject::CtrlBreak,
     Sweep::Check::None},
    // After the other driver's handler came back with interrupts on: the
    // other line's interrupt, whose entry keeps AX and DX where this tail
    // does, must wait for the IRET.
    {"OtherDeviceAfterTheChainedHandler", "end_our_level", 1, Sweep::Inject::OtherDevice,
     Sweep::Check::RegistersKept, true},
    {"OtherDeviceInReceiveEntry", "DosReceiveEntry0B", 100, Sweep::Inject::OtherDevice,
     Sweep::Check::RegistersKept, true},
};

// The other driver's handler for COM4 on IRQ3: STI, the end of interrupt,
// RETF 2 (back with interrupts on).
const uint8_t RETURNS_WITH_INTERRUPTS_ON[] = {0xFB, 0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0xB0,
                                              0x20, 0xE6, 0x20, 0x5A, 0x58, 0xCA, 0x02, 0x00};
constexpr uint16_t DRIVER = 0x0300;

const uc_x86_reg KEPT[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                           UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                           UC_X86_REG_EBP, UC_X86_REG_DS,  UC_X86_REG_ES};

class InterruptAtEveryBoundary : public ::testing::TestWithParam<Sweep> {};

TEST_P(InterruptAtEveryBoundary, IsTakenSafely) {
  const Sweep& sweep = GetParam();
  const uint16_t begin = SymbolAddress("CARDREAD", sweep.function);
  const uint16_t lineAt = SymbolAddress("CARDREAD", "line");
  ASSERT_NE(begin, 0) << sweep.function;
  ASSERT_NE(lineAt, 0);

  ExeRun run;
  run.machine.InstallStandardPorts(sweep.sharedLine ? 4 : 2);
  run.machine.InstallTimer();
  if (sweep.sharedLine) run.machine.pic().SetImrDirect(0xA0);  // IRQ3 and IRQ4 in use
  kvkterm::Terminal terminal(SampleCard());
  sim::Uart8250& uart = *run.machine.UartAt(0x2F8);
  kvkterm::SimLink link(run.machine, uart, terminal);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;
  if (sweep.sharedLine) {
    for (size_t i = 0; i < sizeof RETURNS_WITH_INTERRUPTS_ON; ++i) {
      run.pc.SetByte(DRIVER, static_cast<uint16_t>(i), RETURNS_WITH_INTERRUPTS_ON[i]);
    }
    run.pc.SetVector(0x0B, FarPointer{0x0000, DRIVER});
    run.before = run.State();
  }
  const uint32_t entry = Linear(run.dos.psp, begin);
  auto word = [&](uint16_t offset) {
    return run.pc.Word(run.dos.psp, static_cast<uint16_t>(lineAt + offset));
  };

  // Where the swept call is: entered `calls` times so far, inside it until
  // the CPU is outside with SS:SP back above the entry's.
  int calls = 0;
  bool inside = false, done = false;
  uint16_t entrySs = 0, entrySp = 0, countAtEntry = 0;
  std::vector<uint32_t> registersAtEntry;
  std::set<uint32_t> tried;
  // In a copy: whether the check at the return has run, and what it found.
  bool inCopy = false, checked = false, toTheEnd = false;
  sim::Nanos pauseAt = ~sim::Nanos{0};
  uint16_t countAtInjection = 0;
  std::string copyTrouble;
  int resultFd = -1;
  std::vector<std::pair<uint32_t, std::string>> results;  // boundary, trouble

  auto returned = [&](uint32_t address) {
    const uint16_t ss = static_cast<uint16_t>(run.pc.Get(UC_X86_REG_SS));
    const uint16_t sp = static_cast<uint16_t>(run.pc.Get(UC_X86_REG_SP));
    return address != entry && ss == entrySs && sp >= entrySp + ReturnPops(sweep);
  };
  auto checkAtReturn = [&]() {
    checked = true;
    const uint16_t count = word(RECEIVE_COUNT);
    switch (sweep.check) {
      case Sweep::Check::StrayStoredOnce:
        if (count != countAtInjection + 1) {
          copyTrouble += "count " + std::to_string(count) + " after " +
                         std::to_string(countAtInjection) + " and one byte; ";
        }
        break;
      case Sweep::Check::StrayHandedOverOnce: {
        // TakeReply returns the bytes it handed over; what came after
        // them is at the buffer's front.
        const uint16_t handedOver = static_cast<uint16_t>(run.pc.Get(UC_X86_REG_AX));
        if (handedOver + count != countAtEntry + 1) {
          copyTrouble += "handed over " + std::to_string(handedOver) + ", kept " +
                         std::to_string(count) + ", of " + std::to_string(countAtEntry) +
                         " and one byte; ";
        }
        if (count == 1 &&
            run.pc.Byte(run.dos.psp, static_cast<uint16_t>(lineAt + RECEIVE_BUFFER)) != STRAY) {
          copyTrouble += "the byte kept is not the one received; ";
        }
        break;
      }
      case Sweep::Check::RegistersKept:
        // What the interrupted code had in its registers, it has again.
        for (size_t i = 0; i < std::size(KEPT); ++i) {
          if (run.pc.Get(KEPT[i]) != registersAtEntry[i]) {
            copyTrouble += "register " + std::to_string(i) + " changed; ";
          }
        }
        break;
      case Sweep::Check::None:
        break;
    }
  };

  run.pc.onInstruction = [&](uint32_t address) {
    if (inCopy) {
      if (!checked && returned(address)) {
        checkAtReturn();
        if (!toTheEnd) pauseAt = run.machine.now() + 100 * sim::MILLISECOND;
      }
      if (run.machine.now() >= pauseAt) run.pc.Pause();
      return;
    }
    if (done) return;
    if (!inside) {
      if (address != entry || ++calls != sweep.call) return;
      inside = true;
      entrySs = static_cast<uint16_t>(run.pc.Get(UC_X86_REG_SS));
      entrySp = static_cast<uint16_t>(run.pc.Get(UC_X86_REG_SP));
      countAtEntry = word(RECEIVE_COUNT);
      for (uc_x86_reg reg : KEPT) registersAtEntry.push_back(run.pc.Get(reg));
    } else if (returned(address)) {
      inside = false;
      done = true;
      return;
    }
    if (!tried.insert(address).second) return;
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      inCopy = true;
      toTheEnd = tried.size() % 8 == 1;
      resultFd = fds[1];
      alarm(60);
      countAtInjection = word(RECEIVE_COUNT);
      switch (sweep.inject) {
        case Sweep::Inject::ReceivedByte:
          uart.ReceiveNow(STRAY);
          break;
        case Sweep::Inject::OtherLevel:
          run.dos.keys.push_back(0x1E61);  // a key: IRQ1, served by the BIOS
          run.dos.PressKeyNow();
          break;
        case Sweep::Inject::OtherDevice:
          run.dos.RaiseLine(4);
          break;
        case Sweep::Inject::CtrlBreak:
          run.dos.PressCtrlBreakAt(run.machine.now());
          run.machine.Advance(0);
          break;
      }
      return;
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "the copy died; ";
    results.emplace_back(address - Linear(run.dos.psp, 0), text);
  };

  run.Run();
  std::string trouble;
  const bool paused = run.outcome == RealModePc::Outcome::Paused;
  if (run.outcome != RealModePc::Outcome::Ended && !paused) {
    trouble += "did not end: " + run.pc.fault() + "; ";
  }
  for (const std::string& p : run.dos.problems) trouble += p + "; ";
  if (run.dos.criticalErrorPrompts) trouble += "DOS prompted; ";
  const std::vector<int>& ended = run.machine.pic().ended();
  if (std::count(ended.begin(), ended.end(), -1) != 0) {
    trouble += "an end of interrupt with none in service; ";
  }
  // Each interrupt taken is ended, or still in service where a copy stopped.
  const int inService = __builtin_popcount(run.machine.pic().isr());
  if (static_cast<int>(ended.size()) + inService != run.pc.hardwareInterrupts()) {
    trouble += std::to_string(ended.size()) + " ends of interrupt for " +
               std::to_string(run.pc.hardwareInterrupts()) + " interrupts; ";
  }
  if (!paused) {
    trouble += run.ChangesToThePc();
    if (run.dos.exitCode != 0 && run.dos.exitCode != 1) {
      trouble += "exit " + std::to_string(run.dos.exitCode) + "; ";
    }
    if (run.dos.exitCode == 1 && run.dos.files["KVK.TXD"].size() < 16 * 10) {
      trouble += "exit 1 without the card; ";
    }
  }
  if (inCopy) {
    if (sweep.check != Sweep::Check::None && !checked) copyTrouble += "the call never returned; ";
    trouble += copyTrouble;
    run.WriteFigures();
    if (write(resultFd, trouble.data(), trouble.size()) != static_cast<ssize_t>(trouble.size()))
      _exit(2);
    _exit(0);
  }

  ASSERT_EQ(trouble, "");
  EXPECT_EQ(run.dos.exitCode, 1);
  EXPECT_TRUE(done) << "the call swept never returned";
  EXPECT_GT(results.size(), 8u);
  for (const auto& [boundary, copy] : results) {
    char where[16];
    std::snprintf(where, sizeof where, "%04X", boundary);
    EXPECT_EQ(copy, "") << "the interrupt before the instruction at " << where;
  }
  std::printf("%zu boundaries tried\n", results.size());
}

INSTANTIATE_TEST_SUITE_P(Cardread, InterruptAtEveryBoundary, ::testing::ValuesIn(SWEEPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x86
