// One run of a shipped .EXE on the emulated PC: the simulated machine with
// its devices, the CPU, the BIOS and DOS, and what is needed to judge the
// run afterwards.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "tests/x86/real_mode_pc.h"
#include "tests/x86/small_dos.h"

namespace x86 {

// The CPU: a 386 at about 33 MHz, some ten million instructions a second.
constexpr sim::Nanos INSTRUCTION_TIME = 100;
// No run of the programs takes this long on the PC's clock.
constexpr sim::Nanos RUN_LIMIT = 20 * sim::SECOND;

// build/dos/<name> as the DOS build left it.
std::vector<uint8_t> ShippedFile(const std::string& name);
// The address of a symbol (a function as the map demangles it, "line") in
// the link map build/dos/<program>.map; 0 if it has none.
uint16_t SymbolAddress(const std::string& program, const std::string& symbol);

// What a PC's state that a program must put back holds.
struct PcState {
  std::vector<uint8_t> vectors;  // the 1 KB table at 0000:0000
  uint8_t imr = 0, isr = 0;
  std::vector<uint8_t> uartRegisters;  // IER and MCR of each UART
  bool breakChecking = true;
  bool operator==(const PcState& other) const {
    return vectors == other.vectors && imr == other.imr && isr == other.isr &&
           uartRegisters == other.uartRegisters && breakChecking == other.breakChecking;
  }
};

class ExeRun {
 public:
  explicit ExeRun(DosVersion version = {5, 0}, sim::Nanos instructionTime = INSTRUCTION_TIME)
      : pc(machine, instructionTime), dos(pc, version) {}
  ~ExeRun() { WriteFigures(); }
  ExeRun(const ExeRun&) = delete;
  ExeRun& operator=(const ExeRun&) = delete;

  // Loads the program (BIOS data area and devices as set up by then) and
  // notes the PC's state before it runs.
  bool Load(const Program& program);
  RealModePc::Outcome Run(sim::Nanos limit = RUN_LIMIT) { return outcome = pc.Run(limit); }

  PcState State() const;
  // What differs from the state before the run, "" if nothing.
  std::string ChangesToThePc() const;
  // The lowest the stack went below its top, in bytes (from the paint left
  // in it by the loader).
  uint16_t StackDepth() const;
  // With KVK_EXE_FIGURES naming a folder: this run's figures into a file of
  // its own there (per address of the program: instructions run, branches
  // taken and not; the stack's depth; the longest stretch with interrupts
  // off), for scripts/bench-exe. Once per run; a forked copy calls it
  // before it ends.
  void WriteFigures();

  sim::Machine machine;
  RealModePc pc;
  SmallDos dos;
  PcState before;
  uint16_t stackTop = 0;
  std::string name;  // the program's file name without its extension
  bool figuresWritten = false;
  RealModePc::Outcome outcome = RealModePc::Outcome::Fault;
};

}  // namespace x86
