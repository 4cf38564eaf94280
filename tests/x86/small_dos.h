// A BIOS and a DOS of our own for RealModePc, small: what CARDREAD.EXE and
// BAUDCFG.EXE call, as DOS does it. The MZ loader (header, relocations,
// PSP with the command tail, environment block with the program's path,
// the memory block from MINALLOC and MAXALLOC); INT 21h's vectors, break
// checking, version, date and time, free space, files by handle (create,
// open, create new, write, seek, close, device information) and the end of
// the program through the PSP's terminate address; INT 23h called when DOS
// finds a ^C and INT 24h at a critical error, the way DOS calls them, with
// the answers the version allows (3.0 has no Fail); INT 16h and the BIOS
// keyboard buffer, Ctrl-Break through IRQ1 and INT 1Bh; the BIOS's timer
// handler and the default handlers of the other IRQs (sim::Machine's).
//
// Any INT 21h call can be made to fail: call number N with an error code,
// a short write, or a critical error first.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/x86/real_mode_pc.h"

namespace x86 {

struct DosVersion {
  uint8_t major, minor;
  // DOS 3.1 and later say in AH bits 3-5 which answers INT 24h may give.
  bool offersAnswers() const { return major > 3 || (major == 3 && minor >= 10); }
};

struct Program {
  std::vector<uint8_t> exe;              // the file, byte for byte
  std::string tail;                      // the command tail after the name, with its leading blank
  std::vector<std::string> environment;  // NAME=value
  std::string path = "C:\\PROGRAM.EXE";
};

// A failure of one INT 21h call.
struct DosFailure {
  enum class Kind { None, Error, ShortWrite, CriticalError };
  int call = 0;  // 1 the first call
  Kind kind = Kind::None;
  uint16_t code = 0;    // Error: the code in AX; ShortWrite: the bytes taken;
                        // CriticalError: the driver's error code in DI
  uint8_t offered = 0;  // CriticalError, DOS 3.1+: the answers offered (AH bits 3-5)
};
std::string Describe(const DosFailure& failure);

// The ways each call (by AX) can fail under this version.
std::vector<DosFailure> FailuresFor(uint16_t ax, int call, DosVersion version);

class SmallDos : public RealModePc::Firmware {
 public:
  static constexpr uint16_t PARENT_PSP = 0x0100;
  static constexpr uint16_t ENVIRONMENT = 0x0200;
  static constexpr uint16_t MEMORY_TOP = 0xA000;
  // Where the ROM's default handler of vector n sits, as sim::Machine has it.
  static FarPointer BiosHandler(uint8_t n) {
    return FarPointer{static_cast<uint16_t>(0xE000 + n * 4), ROM_SEGMENT};
  }

  SmallDos(RealModePc& pc, DosVersion version);

  // Loads `program` as DOS's EXEC would and sets the CPU at its entry.
  // False, with `loadError` set, if DOS would refuse it.
  bool Load(const Program& program, uint16_t psp = 0x0912);
  std::string loadError;

  void Enter(uint16_t offset) override;

  // How the run ended.
  enum class End { Running, Exit, CtrlC, CriticalError };
  End end = End::Running;
  int exitCode = -1;
  int openHandlesAtEnd = 0;

  // Files on drive C:, by upper-case name.
  std::map<std::string, std::string> files;
  std::map<std::string, bool> readOnly;
  uint32_t diskRoom = 1 << 20;  // bytes the disk still takes
  std::string standardOutput, standardError;
  std::string screen;  // what DOS itself echoes (^C)

  // Every INT 21h call's AX, in order.
  std::vector<uint16_t> calls;
  // Called at the start of every INT 21h call (1 the first), before DOS
  // looks at it.
  std::function<void(int call, uint16_t ax)> beforeCall;
  DosFailure failure;

  // What should never happen.
  int criticalErrorPrompts = 0;  // INT 24h reached DOS's own handler, which asks the user
  int breakEndings = 0;          // ^C reached the parent's INT 23h handler
  int answersNotAllowed = 0;     // INT 24h answered what DOS had not offered
  int keyWaits = 0;              // INT 16h asked to wait for a key that never comes
  std::vector<std::string> problems;

  // Break checking (BREAK ON/OFF) as the PC has it.
  bool breakChecking = true;
  // A Ctrl-Break on the keyboard: IRQ1 at `at`, which the BIOS turns into
  // key 0000h, the break flag and INT 1Bh, which tells DOS.
  void PressCtrlBreakAt(sim::Nanos at);
  // A key already in `keys`: its IRQ1 now.
  void PressKeyNow();
  // A device on `irq` (3-7) whose driver is the BIOS's default: its line
  // rises now and falls when that handler serves it.
  void RaiseLine(uint8_t irq);
  // Another program's timer code on IRQ5 (unmask it) that a read-back
  // command of channel 0 sets off at once: its handler latches channel 0
  // itself and reads status and count, as the BIOS serves it.
  void NeighbourLatchesChannel0();
  std::deque<uint16_t> keys;  // the BIOS keyboard buffer

  // Program's memory block, as loaded.
  uint16_t psp = 0, blockEnd = 0;
  uint16_t imageBegin = 0, imageEnd = 0;       // offsets of the load image in the PSP's segment
  static constexpr uint8_t PAINT = 0xA5;       // memory beyond the image, before the run
  static constexpr uint8_t FREE_PAINT = 0x6B;  // memory beyond the block
  // Memory above the block to MEMORY_TOP as loaded: whether it still is.
  bool FreeMemoryUntouched() const;

 private:
  struct OpenFile {
    std::string name;  // empty for a device
    uint32_t position = 0;
    uint16_t deviceInfo = 0;
    int stream = 0;  // a device: 1 standard output, 2 standard error, 0 elsewhere
  };

  void Interrupt(uint8_t number);
  void Dos();
  void Keyboard();
  void KeyboardIrq();
  void Timer(uint8_t vector);
  void Return(bool carry);  // INT 21h back to the caller, CF as given
  void Terminate(uint8_t code, End how);
  bool BreakPending(uint8_t function);
  void ReleaseOnFailedClose();
  void CallBreakHandler();
  void AfterBreakHandler();
  void CallCriticalErrorHandler(uint16_t errorCode, uint8_t offered, bool write);
  void AfterCriticalErrorHandler();
  bool Perform();  // the call in the registers; false: it failed (CF set)
  std::string ReadName(uint16_t segment, uint16_t offset) const;
  int FreeHandle() const;
  void Problem(const std::string& text);
  void SyncBiosArea();

  RealModePc& pc_;
  sim::Machine& machine_;
  DosVersion version_;
  std::map<int, OpenFile> handles_;
  bool breakFromKeyboard_ = false;  // INT 1Bh told DOS of a Ctrl-Break
  int ctrlBreaksPressed_ = 0;       // Ctrl-Breaks whose IRQ1 is still to come
  uint8_t raisedLines_ = 0;         // RaiseLine's devices not served yet
  bool neighbourLatches_ = false;   // NeighbourLatchesChannel0
  std::vector<uint8_t> freeMemory_;

  // A call that is waiting for INT 23h or INT 24h to come back.
  struct Registers {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint16_t ds, es;
  };
  Registers Save() const;
  void Restore(const Registers& r);
  Registers pendingRegisters_{};
  uint16_t pendingSp_ = 0;
  bool criticalErrorAnswered_ = false;  // the pending call has had its critical error
  uint8_t criticalErrorAnswer_ = 0;
  uint8_t pendingOffered_ = 0;
  int callNumber_ = 0;
  bool terminatedNow_ = false;  // the call in progress ended the program
};

}  // namespace x86
