/*
 * Runs real-mode code on Unicorn and joins it to the simulated machine's clock, ports and
 * interrupt controller. Run starts the CPU again and again; the hook ahead of each instruction
 * keeps the time and the counts and stops the CPU when an interrupt is due, the ROM is reached or
 * a pause is asked for. Run then acts on the reason left in stop_, by entering a handler through
 * the vector table or calling the firmware, and goes on. The class keeps its own copy of the
 * interrupt flag, which must follow whatever changes the CPU's.
 */
#include "tests/x86/real_mode_pc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace x86 {

namespace {

constexpr uint32_t FLAG_CF = 0x0001;
constexpr uint32_t FLAG_TF = 0x0100;
constexpr uint32_t FLAG_IF = 0x0200;

constexpr uint8_t CLI = 0xFA;
constexpr uint8_t STI = 0xFB;
constexpr uint8_t POPF = 0x9D;
constexpr uint8_t IRET = 0xCF;
constexpr uint8_t POP_SS = 0x17;
constexpr uint8_t MOV_SEGMENT = 0x8E;  // ModRM reg 2: SS
constexpr uint8_t TWO_BYTE = 0x0F;

// Prefixes have to be skipped to find the opcode: 66 9D is still a POPF and must be seen as one.
bool IsPrefix(uint8_t byte) {
  switch (byte) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
      return true;
    default:
      return false;
  }
}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

}  // namespace

RealModePc::RealModePc(sim::Machine& machine, sim::Nanos instructionTime)
    : machine_(machine),
      instructionTime_(instructionTime),
      memory_(static_cast<uint8_t*>(std::aligned_alloc(4096, MEMORY_SIZE))) {
  // Unicorn maps this very block, which is why it is page-aligned. Code bytes can therefore be
  // read from memory_ directly, without a call into the emulator.
  std::memset(memory_.get(), 0, MEMORY_SIZE);
  Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "uc_open");
  Check(uc_mem_map_ptr(uc_, 0, MEMORY_SIZE, UC_PROT_ALL, memory_.get()), "uc_mem_map_ptr");
  uc_hook hook;
  // A begin of 1 above an end of 0 is Unicorn's way to say that the hook holds for all addresses.
  Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this, 1, 0),
        "code hook");
  hooks_.push_back(hook);
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0),
        "interrupt hook");
  hooks_.push_back(hook);
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0,
                    UC_X86_INS_IN),
        "IN hook");
  hooks_.push_back(hook);
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0,
                    UC_X86_INS_OUT),
        "OUT hook");
  hooks_.push_back(hook);
  // The machine's own interrupt delivery runs C++ handlers: here the CPU
  // takes every interrupt itself, so the machine's flag stays clear, and
  // the log is this CPU's.
  machine_.Cli();
  machine_.keepLog = false;
  machine_.ClearLog();
  Set(UC_X86_REG_EFLAGS, 0x0002 | FLAG_IF);
}

RealModePc::~RealModePc() {
  for (uc_hook hook : hooks_) uc_hook_del(uc_, hook);
  uc_close(uc_);
}

uint16_t RealModePc::Word(uint16_t segment, uint16_t offset) const {
  // The offset wraps within the segment: the high byte of a word at 0xFFFF comes from offset 0.
  return static_cast<uint16_t>(Byte(segment, offset) |
                               Byte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

void RealModePc::SetWord(uint16_t segment, uint16_t offset, uint16_t value) {
  SetByte(segment, offset, static_cast<uint8_t>(value));
  SetByte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

FarPointer RealModePc::Vector(uint8_t number) const {
  return FarPointer{Word(0, static_cast<uint16_t>(number * 4)),
                    Word(0, static_cast<uint16_t>(number * 4 + 2))};
}

void RealModePc::SetVector(uint8_t number, FarPointer value) {
  SetWord(0, static_cast<uint16_t>(number * 4), value.offset);
  SetWord(0, static_cast<uint16_t>(number * 4 + 2), value.segment);
}

uint32_t RealModePc::Get(uc_x86_reg reg) const {
  uint32_t value = 0;
  Check(uc_reg_read(uc_, reg, &value), "uc_reg_read");
  switch (reg) {
    case UC_X86_REG_EAX:
    case UC_X86_REG_EBX:
    case UC_X86_REG_ECX:
    case UC_X86_REG_EDX:
    case UC_X86_REG_ESI:
    case UC_X86_REG_EDI:
    case UC_X86_REG_EBP:
    case UC_X86_REG_ESP:
    case UC_X86_REG_EFLAGS:
      return value;
    case UC_X86_REG_AL:
    case UC_X86_REG_AH:
    case UC_X86_REG_BL:
    case UC_X86_REG_BH:
    case UC_X86_REG_CL:
    case UC_X86_REG_CH:
    case UC_X86_REG_DL:
    case UC_X86_REG_DH:
      return value & 0xFF;
    default:
      return value & 0xFFFF;
  }
}

void RealModePc::Set(uc_x86_reg reg, uint32_t value) {
  Check(uc_reg_write(uc_, reg, &value), "uc_reg_write");
}

// SP wraps at 16 bits, so a push at SP 0 lands at 0xFFFE.
void RealModePc::Push(uint16_t value) {
  const uint16_t sp = static_cast<uint16_t>(Get(UC_X86_REG_SP) - 2);
  Set(UC_X86_REG_SP, sp);
  SetWord(static_cast<uint16_t>(Get(UC_X86_REG_SS)), sp, value);
}

uint16_t RealModePc::Pop() {
  const uint16_t sp = static_cast<uint16_t>(Get(UC_X86_REG_SP));
  const uint16_t value = Word(static_cast<uint16_t>(Get(UC_X86_REG_SS)), sp);
  Set(UC_X86_REG_SP, static_cast<uint16_t>(sp + 2));
  return value;
}

// Does what the CPU does for an interrupt: flags, CS and IP go on the stack in that order, the
// reverse of Iret's pops. IP must already be the address to return to. The flags are pushed before
// IF is cleared, so the return restores it.
void RealModePc::EnterInterrupt(uint8_t number) {
  const uint32_t flags = Get(UC_X86_REG_EFLAGS);
  Push(static_cast<uint16_t>(flags));
  Push(static_cast<uint16_t>(Get(UC_X86_REG_CS)));
  Push(static_cast<uint16_t>(Get(UC_X86_REG_IP)));
  Set(UC_X86_REG_EFLAGS, flags & ~(FLAG_IF | FLAG_TF));
  interruptFlag_ = false;
  shadow_ = false;
  // Otherwise the handler's first instruction would be taken for the target of a conditional jump
  // just before it.
  lastConditional_ = false;
  const FarPointer target = Vector(number);
  JumpTo(target.segment, target.offset);
}

// The firmware's way back to its caller. After an INT into the ROM the flag is taken over without
// a log entry; after a hardware interrupt a change of IF is logged as a return.
void RealModePc::Iret() {
  const uint16_t ip = Pop();
  const uint16_t cs = Pop();
  const uint16_t flags = Pop();
  Set(UC_X86_REG_EFLAGS, (Get(UC_X86_REG_EFLAGS) & 0xFFFF0000u) | flags | 0x0002);
  JumpTo(cs, ip);
  if (firmwareCalls_) {
    firmwareCalls_ = false;
    interruptFlag_ = (flags & FLAG_IF) != 0;
    return;
  }
  RefreshInterruptFlag(true);
}

void RealModePc::JumpTo(uint16_t segment, uint16_t offset) {
  Set(UC_X86_REG_CS, segment);
  Set(UC_X86_REG_IP, offset);
  lastConditional_ = false;
}

void RealModePc::SetFlags(uint32_t flags) {
  // The firmware's own doing: not the program's, not in the log.
  Set(UC_X86_REG_EFLAGS, flags);
  interruptFlag_ = (flags & FLAG_IF) != 0;
  firmwareCalls_ = false;
}

void RealModePc::Fault(const std::string& why) {
  // Only the first reason is kept, with the place where it arose; later ones are mostly its
  // consequences.
  if (fault_.empty()) {
    char where[32];
    std::snprintf(where, sizeof where, " at %04X:%04X", Get(UC_X86_REG_CS), Get(UC_X86_REG_IP));
    fault_ = why + where;
  }
  stop_ = Stop::Exception;
  uc_emu_stop(uc_);
}

void RealModePc::WatchCode(uint16_t segment, uint16_t begin, uint16_t end) {
  codeSegment_ = segment;
  codeBase_ = Linear(segment, 0);
  codeBegin_ = Linear(segment, begin);
  codeEnd_ = Linear(segment, end);
  // Indexed by offset in the segment, so entries below begin exist but stay zero. Calling this
  // again drops the counts so far.
  code_.assign(end, CodeCounts{});
}

void RealModePc::Pause() {
  stop_ = Stop::Requested;
  uc_emu_stop(uc_);
}

// The limit is a point on the machine's clock, not a duration. After Paused or TimeLimit the CPU's
// state is kept, and another call with a later limit goes on from there.
RealModePc::Outcome RealModePc::Run(sim::Nanos until) {
  until_ = until;
  while (!ended_) {
    if (!fault_.empty()) return Outcome::Fault;
    if (machine_.now() >= until_) return Outcome::TimeLimit;
    const uint16_t cs = static_cast<uint16_t>(Get(UC_X86_REG_CS));
    const uint16_t ip = static_cast<uint16_t>(Get(UC_X86_REG_IP));
    const uint32_t start = Linear(cs, ip);
    if (cs == ROM_SEGMENT) {
      if (firmware_ == nullptr) {
        Fault("no firmware");
        continue;
      }
      // The firmware is C++ behind a ROM address: it gets the offset reached, and the loop goes on
      // from wherever it leaves CS:IP.
      firmware_->Enter(ip);
      continue;
    }
    stop_ = Stop::None;
    // No end address is met in real mode, and the zeros set no timeout or instruction count, so
    // the hooks decide when to stop.
    const uc_err err = uc_emu_start(uc_, start, 0xFFFFFFFF, 0, 0);
    if (err != UC_ERR_OK) {
      Fault(std::string("CPU: ") + uc_strerror(err));
      continue;
    }
    // Unicorn 2.0.1 leaves the linear address in EIP when a hook stops it:
    // IP is set from where it stopped.
    const uint16_t base = static_cast<uint16_t>(Get(UC_X86_REG_CS));
    // With CS 0x1234 and a stop at 0x12350, the segment starts at 0x12340 and IP becomes 0x0010.
    // This must come before the switch, as EnterInterrupt pushes IP.
    Set(UC_X86_REG_EIP, static_cast<uint16_t>(stopLinear_ - Linear(base, 0)));
    switch (stop_) {
      case Stop::HardwareInterrupt:
        TakeHardwareInterrupt();
        break;
      case Stop::SoftwareInterrupt:
        EnterInterrupt(stopNumber_);
        // A call of the firmware: its IRET is no interrupt's end in the log.
        if (Get(UC_X86_REG_CS) == ROM_SEGMENT) firmwareCalls_ = true;
        break;
      case Stop::Rom:
      case Stop::Exception:
        break;
      case Stop::Requested:
        if (machine_.now() >= until_) return Outcome::TimeLimit;
        return Outcome::Paused;
      case Stop::None:
        Fault("the CPU stopped by itself");
        break;
    }
  }
  return Outcome::Ended;
}

void RealModePc::TakeHardwareInterrupt() {
  sim::Pic8259& pic = machine_.pic();
  const int irq = pic.Pending();
  // Nothing has been changed yet, so the loop simply resumes at the same instruction.
  if (irq < 0) return;  // the request went away meanwhile
  if (onHardwareInterrupt) onHardwareInterrupt(irq);
  const uint8_t vector = pic.Acknowledge(irq);
  ++hardwareInterrupts_;
  // IF was set at this boundary: a stretch with interrupts off ends here,
  // even where the handler of one comes right after the IRET of another.
  offStretch_ = 0;
  ownOffStretch_ = 0;
  log_.push_back({sim::Access::InterruptTaken, vector, 0});
  EnterInterrupt(vector);
}

// Logs a change of IF only, never a repeated value. CLI and STI don't come through here; Code logs
// them itself.
void RealModePc::RefreshInterruptFlag(bool byReturn) {
  const bool now = (Get(UC_X86_REG_EFLAGS) & FLAG_IF) != 0;
  if (now != interruptFlag_) {
    if (now) {
      log_.push_back({byReturn ? sim::Access::InterruptReturned : sim::Access::InterruptsOn, 0, 0});
    } else {
      log_.push_back({sim::Access::InterruptsOff, 0, 0});
    }
  }
  interruptFlag_ = now;
}

// Gives the first byte after at most four prefixes, and their number in length. For 66 0F 84 that
// is 0F and 1, so the opcode's second byte lies at linear + 1 + 1.
uint8_t RealModePc::Opcode(uint32_t linear, uint32_t* length) const {
  uint32_t at = linear;
  while (at < linear + 4 && IsPrefix(memory_[at])) ++at;
  *length = at - linear;
  return memory_[at];
}

void RealModePc::OnCode(uc_engine*, uint64_t address, uint32_t size, void* self) {
  static_cast<RealModePc*>(self)->Code(static_cast<uint32_t>(address), size);
}

// Called before the instruction executes. First the previous instruction's effects are settled,
// then come the reasons to stop, and only then is this one counted. An instruction put off by an
// interrupt is thus counted once, when its turn comes after the handler.
void RealModePc::Code(uint32_t address, uint32_t size) {
  if (lastConditional_) {
    lastConditional_ = false;
    CodeCounts& counts = code_[lastAddress_ - codeBase_];
    // A two-byte jump at 0x100 was not taken if 0x102 comes next; any other address means it was.
    if (address == lastAddress_ + lastSize_) {
      ++counts.notTaken;
    } else {
      ++counts.taken;
    }
  }
  // What POPF or IRET loaded is known only now that it has run. It has to be read before the
  // interrupt test below, which relies on the flag.
  if (refreshFlag_) {
    refreshFlag_ = false;
    RefreshInterruptFlag(flagByReturn_);
  }
  if (stop_ != Stop::None) return;  // a stop asked for in this instruction's hook
  stopLinear_ = address;
  if (address >= Linear(ROM_SEGMENT, 0) && address < 0x100000) {
    stop_ = Stop::Rom;
    uc_emu_stop(uc_);
    return;
  }
  // Comes before the interrupt test, so a request raised in the callback can be taken ahead of
  // this very instruction. The callback sees the address again when the handler returns to it.
  if (onInstruction) {
    onInstruction(address);
    if (stop_ != Stop::None) return;
  }
  if (interruptFlag_ && !shadow_ && machine_.pic().irr() != 0 && machine_.pic().Pending() >= 0) {
    stop_ = Stop::HardwareInterrupt;
    uc_emu_stop(uc_);
    return;
  }
  // The shadow covers one instruction: the one after STI or a load of SS runs even with a request
  // pending.
  shadow_ = false;

  ++instructions_;
  const bool inCode = address >= codeBegin_ && address < codeEnd_;
  // CLI itself still runs with the flag on and isn't counted, while the STI that ends the stretch
  // is: CLI, three instructions and STI make 4.
  if (!interruptFlag_) {
    if (offStretch_++ == 0) offStart_ = address;
    if (offStretch_ > longestOff_) {
      longestOff_ = offStretch_;
      longestOffStart_ = offStart_;
    }
    // The program's own: a stretch that another program's code (a chained
    // handler) interrupts ends there.
    if (!inCode) {
      ownOffStretch_ = 0;
    } else {
      if (ownOffStretch_++ == 0) ownOffStart_ = address;
      if (ownOffStretch_ > longestOwnOff_) {
        longestOwnOff_ = ownOffStretch_;
        longestOwnOffStart_ = ownOffStart_;
      }
    }
  } else {
    offStretch_ = 0;
    ownOffStretch_ = 0;
  }
  if (inCode) ++code_[address - codeBase_].runs;

  uint32_t prefixes = 0;
  const uint8_t opcode = Opcode(address, &prefixes);
  switch (opcode) {
    case CLI:
      if (interruptFlag_) log_.push_back({sim::Access::InterruptsOff, 0, 0});
      interruptFlag_ = false;
      break;
    case STI:
      if (!interruptFlag_) log_.push_back({sim::Access::InterruptsOn, 0, 0});
      interruptFlag_ = true;
      shadow_ = true;
      break;
    case POPF:
    case IRET:
      refreshFlag_ = true;
      // POPF is treated like IRET here, so interrupts coming back on by either are logged as a
      // return.
      flagByReturn_ = true;
      break;
    case POP_SS:
      shadow_ = true;
      break;
    case MOV_SEGMENT:
      // The register field is bits 3 to 5 of ModRM: in 8E D0, MOV SS,AX, D0 shifted by 3 is 1A,
      // and its low three bits are 2. Holding interrupts off lets the program load SP before
      // anything is pushed on the new stack.
      if (((memory_[address + prefixes + 1] >> 3) & 7) == 2) shadow_ = true;
      break;
    default:
      break;
  }
  // The short conditional jumps, the LOOP family with JCXZ, and the two-byte near forms 0F 80 to
  // 0F 8F.
  const bool conditional = (opcode >= 0x70 && opcode <= 0x7F) ||
                           (opcode >= 0xE0 && opcode <= 0xE3) ||
                           (opcode == TWO_BYTE && memory_[address + prefixes + 1] >= 0x80 &&
                            memory_[address + prefixes + 1] <= 0x8F);
  if (conditional && inCode) {
    code_[address - codeBase_].conditional = true;
    lastConditional_ = true;
  }
  lastAddress_ = address;
  lastSize_ = size;

  // Time moves before the instruction executes, so a port it reads already shows the new time. A
  // request that a device raises now is seen at the next boundary.
  machine_.Advance(instructionTime_);
  if (machine_.now() >= until_) {
    stop_ = Stop::Requested;
    uc_emu_stop(uc_);
  }
}

void RealModePc::OnInterrupt(uc_engine*, uint32_t number, void* self) {
  RealModePc& pc = *static_cast<RealModePc*>(self);
  // INT n has run: the CPU goes on past it. An exception stops its instruction.
  const uint32_t next = pc.lastAddress_ + pc.lastSize_;
  pc.stopLinear_ = pc.lastAddress_;
  // Only the two-byte form CD n counts as a call. For CD 21 at 0x12350 the CPU goes on at 0x12352,
  // which EnterInterrupt pushes as the return address. Whatever else arrives here ends the run as
  // a fault.
  if (number < 256 && pc.lastSize_ == 2 && pc.memory_[pc.lastAddress_] == 0xCD &&
      pc.memory_[pc.lastAddress_ + 1] == number) {
    pc.stopLinear_ = next;
    pc.stop_ = Stop::SoftwareInterrupt;
    pc.stopNumber_ = static_cast<uint8_t>(number);
    uc_emu_stop(pc.uc_);
    return;
  }
  char text[48];
  std::snprintf(text, sizeof text, "CPU exception %u", number);
  pc.Fault(text);
}

uint32_t RealModePc::OnIn(uc_engine*, uint32_t port, int size, void* self) {
  RealModePc& pc = *static_cast<RealModePc*>(self);
  uint32_t value = 0;
  // A wide access is split into bytes at consecutive ports, lowest first: a word read from 0x2F8
  // takes AL from 0x2F8 and AH from 0x2F9.
  for (int i = 0; i < size; ++i) {
    const uint16_t at = static_cast<uint16_t>(port + i);
    const uint8_t byte = pc.machine_.PortRead(at);
    pc.log_.push_back({sim::Access::PortRead, at, byte});
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void RealModePc::OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
  RealModePc& pc = *static_cast<RealModePc*>(self);
  for (int i = 0; i < size; ++i) {
    const uint16_t at = static_cast<uint16_t>(port + i);
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    pc.log_.push_back({sim::Access::PortWrite, at, byte});
    pc.machine_.PortWrite(at, byte);
    // Called after the device has taken the byte, so the callback finds the machine as the write
    // left it.
    if (pc.onPortWrite) pc.onPortWrite(at, byte);
  }
}

}  // namespace x86
