// A PC in real mode around a 16-bit x86 CPU from the Unicorn engine: 1 MB
// of memory (and the 64 KB above it), every IN and OUT on the simulated
// PC's devices (sim::Machine: UARTs, 8259, 8254), one clock that advances
// by a fixed time per instruction, and hardware interrupts taken as a
// processor takes them: between instructions, with IF set and not in the
// shadow of STI or a load of SS, through the vector table at 0000:0000
// (FLAGS, CS and IP pushed, IF and TF cleared).
//
// The firmware (BIOS and DOS) is C++: every vector points into the ROM
// segment F000h, and when the CPU reaches an address there, the firmware's
// Enter runs in its place and says how the CPU goes on (an IRET, a jump).
// An INT n instruction vectors through the table like an interrupt.
//
// What the CPU did is kept: port accesses, cli and sti, interrupts taken,
// in sim::AccessRecord form; instructions run per address; conditional
// branches taken and not taken; the longest stretch with IF clear.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/interrupts.h"
#include "platform/sim/machine.h"

namespace x86 {

constexpr uint32_t MEMORY_SIZE = 0x110000;  // 1 MB and the high memory area
constexpr uint16_t ROM_SEGMENT = 0xF000;

inline uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

// What the program's code did at one address of its segment.
struct CodeCounts {
  uint32_t runs = 0;         // times the instruction at this address ran
  uint32_t taken = 0;        // a conditional branch here: times it jumped
  uint32_t notTaken = 0;     // and times it went on to the next instruction
  bool conditional = false;  // the instruction here is a conditional branch
};

class RealModePc {
 public:
  class Firmware {
   public:
    virtual ~Firmware() = default;
    // The CPU reached F000:offset (IF, registers and stack as it came there).
    // The firmware sets where it goes on, or ends the run.
    virtual void Enter(uint16_t offset) = 0;
  };

  RealModePc(sim::Machine& machine, sim::Nanos instructionTime);
  ~RealModePc();
  RealModePc(const RealModePc&) = delete;
  RealModePc& operator=(const RealModePc&) = delete;

  void SetFirmware(Firmware* firmware) { firmware_ = firmware; }
  sim::Machine& machine() { return machine_; }

  uint8_t* memory() { return memory_.get(); }
  const uint8_t* memory() const { return memory_.get(); }
  uint8_t Byte(uint16_t segment, uint16_t offset) const { return memory_[Linear(segment, offset)]; }
  uint16_t Word(uint16_t segment, uint16_t offset) const;
  void SetByte(uint16_t segment, uint16_t offset, uint8_t value) {
    memory_[Linear(segment, offset)] = value;
  }
  void SetWord(uint16_t segment, uint16_t offset, uint16_t value);
  FarPointer Vector(uint8_t number) const;
  void SetVector(uint8_t number, FarPointer value);

  uint32_t Get(uc_x86_reg reg) const;
  void Set(uc_x86_reg reg, uint32_t value);
  void Push(uint16_t value);
  uint16_t Pop();
  // As the processor enters a handler: FLAGS, CS and IP (of the next
  // instruction) pushed, IF and TF cleared, CS:IP from the vector.
  void EnterInterrupt(uint8_t number);
  // The handler's IRET: IP, CS and FLAGS popped.
  void Iret();
  void JumpTo(uint16_t segment, uint16_t offset);
  // FLAGS set by the firmware (IF as it says).
  void SetFlags(uint32_t flags);
  // The firmware's run is over (the program's parent has control again).
  void End() { ended_ = true; }

  enum class Outcome { Ended, TimeLimit, Fault, Paused };
  // Runs from CS:IP until the firmware ends the run, the machine's clock
  // passes `until`, or the CPU meets what a PC would not run on (an
  // exception, a vector into nowhere).
  Outcome Run(sim::Nanos until);
  const std::string& fault() const { return fault_; }
  // From onInstruction: Run returns Paused before that instruction runs;
  // the next Run goes on from there.
  void Pause();
  void Fault(const std::string& why);

  // The program's code segment, for the figures kept per address: set by
  // the loader.
  void WatchCode(uint16_t segment, uint16_t begin, uint16_t end);
  const std::vector<CodeCounts>& code() const { return code_; }
  uint16_t codeSegment() const { return codeSegment_; }

  // What the CPU did, in the host tests' terms.
  std::vector<sim::AccessRecord>& log() { return log_; }
  uint64_t instructions() const { return instructions_; }
  // The longest run of instructions with IF clear, and where it began.
  uint64_t longestInterruptsOff() const { return longestOff_; }
  uint32_t longestInterruptsOffStart() const { return longestOffStart_; }
  // The same in the program's own code alone (WatchCode's range).
  uint64_t longestOwnInterruptsOff() const { return longestOwnOff_; }
  uint32_t longestOwnInterruptsOffStart() const { return longestOwnOffStart_; }
  bool interruptFlag() const { return interruptFlag_; }
  int hardwareInterrupts() const { return hardwareInterrupts_; }

  // Called before each hardware interrupt is taken, with its IRQ: a test
  // that counts or checks them.
  std::function<void(int irq)> onHardwareInterrupt;
  // Called after each byte the CPU writes to a port, with the device's
  // answer done: a device model that reacts to the write.
  std::function<void(uint16_t port, uint8_t value)> onPortWrite;
  // Called before each instruction at `linear` while set: a sweep that
  // stops a run at one instruction boundary.
  std::function<void(uint32_t linear)> onInstruction;

 private:
  enum class Stop { None, HardwareInterrupt, SoftwareInterrupt, Rom, Exception, Requested };

  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnInterrupt(uc_engine* uc, uint32_t number, void* self);
  static uint32_t OnIn(uc_engine* uc, uint32_t port, int size, void* self);
  static void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* self);
  void Code(uint32_t address, uint32_t size);
  void TakeHardwareInterrupt();
  void RefreshInterruptFlag(bool byReturn);
  uint8_t Opcode(uint32_t linear, uint32_t* length) const;

  sim::Machine& machine_;
  sim::Nanos instructionTime_;
  Firmware* firmware_ = nullptr;
  uc_engine* uc_ = nullptr;
  struct FreeMemory {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], FreeMemory> memory_;
  std::vector<uc_hook> hooks_;

  Stop stop_ = Stop::None;
  uint8_t stopNumber_ = 0;
  uint32_t stopLinear_ = 0;  // where the CPU goes on after a stop
  bool ended_ = false;
  sim::Nanos until_ = 0;
  std::string fault_;

  bool interruptFlag_ = true;
  bool firmwareCalls_ = false;  // the frame on the stack is a software INT into the ROM
  bool refreshFlag_ = false;    // the last instruction may have changed IF
  bool flagByReturn_ = false;   // by IRET or POPF, not STI
  bool shadow_ = false;         // the last instruction was STI, POP SS or MOV SS
  uint32_t lastAddress_ = 0;
  uint32_t lastSize_ = 0;
  bool lastConditional_ = false;
  uint64_t instructions_ = 0;
  uint64_t offStretch_ = 0;
  uint32_t offStart_ = 0;
  uint64_t longestOff_ = 0;
  uint32_t longestOffStart_ = 0;
  uint64_t ownOffStretch_ = 0;
  uint32_t ownOffStart_ = 0;
  uint64_t longestOwnOff_ = 0;
  uint32_t longestOwnOffStart_ = 0;
  int hardwareInterrupts_ = 0;

  uint16_t codeSegment_ = 0;
  uint32_t codeBase_ = 0, codeBegin_ = 0, codeEnd_ = 0;  // linear
  std::vector<CodeCounts> code_;                         // per offset in the code segment
  std::vector<sim::AccessRecord> log_;
};

}  // namespace x86
