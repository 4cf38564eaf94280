// A simulated PC for host tests: BIOS data area, 8250 UARTs, the 8259, the
// interrupt vector table and flag, a virtual clock, console, files, heap and
// environment. The platform operations of the sim back end act on the
// current Machine; every hardware access is recorded in order.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/interrupts.h"
#include "platform/sim/pic8259.h"
#include "platform/sim/uart8250.h"

namespace sim {

class Pit8254;

enum class Access : uint8_t {
  PortRead,
  PortWrite,
  BiosRead,           // address: offset in segment 0x40; value: what was read
  InterruptsOff,      // cli
  InterruptsOn,       // sti
  InterruptTaken,     // the processor clears IF and enters a handler; address: vector
  InterruptReturned,  // its IRET sets IF again
  GetVector,          // address: vector; value: segment << 16 | offset
  SetVector,
};

struct AccessRecord {
  Access kind;
  uint16_t address;
  uint32_t value;

  bool operator==(const AccessRecord& other) const {
    return kind == other.kind && address == other.address && value == other.value;
  }
};

std::string Describe(const AccessRecord& record);
std::string Describe(const std::vector<AccessRecord>& records);

// The longest stretch of the log with IF clear (from a cli or an interrupt
// taken to the next sti or IRET), in port accesses: what another device's
// UART without FIFO waits for its interrupt at most, about 1 us each on the
// ISA bus. `first` and `last` index the records that open and close it.
// OpenedByCli leaves out the stretches of interrupt handlers: the program's
// own sections, whatever the handlers of a busy PC take.
struct InterruptsOffStretch {
  size_t portAccesses = 0;
  size_t first = 0, last = 0;
};
enum class Stretches { All, OpenedByCli };
InterruptsOffStretch LongestInterruptsOff(const std::vector<AccessRecord>& records,
                                          Stretches which = Stretches::All);

// The most port accesses the programs may make with IF clear: about 8 us,
// under a tenth of a character time even at 115200 baud (87 us), so another
// device's UART without FIFO never overruns for it. It is what a few
// register updates that must not be split take (EnableIrq has 7); one
// byte of ours in the receive interrupt, entry and end of interrupt
// included, takes 5.
constexpr size_t FEW_PORT_ACCESSES = 8;

struct SimFile {
  std::string bytes;
  bool readOnly = false;
  bool device = false;  // a character device's name (CON, PRN, COM1, ...)
};

// Nanoseconds of virtual time.
using Nanos = uint64_t;
constexpr Nanos MICROSECOND = 1000;
constexpr Nanos MILLISECOND = 1000 * MICROSECOND;
constexpr Nanos SECOND = 1000 * MILLISECOND;

// Each I/O port access takes this long, as on an ISA bus; it is what lets a
// polling loop see the hardware move.
constexpr Nanos PORT_ACCESS_TIME = MICROSECOND;

// Thrown by Machine::EndProgram to the test that ran the program.
struct ProgramEnded {
  int exitCode;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that the platform operations act on: the one most recently
  // constructed and still alive.
  static Machine& Current();

  // BIOS data area.
  void SetComBase(int port, uint16_t base);  // port 1-4
  void SetSerialPortCount(int count);        // equipment word bits 9-11
  void SetBiosByte(uint16_t offset, uint8_t value);
  uint8_t BiosByte(uint16_t offset) const;

  // A PC with UARTs at the usual COM1..COMn addresses, listed in the BIOS.
  void InstallStandardPorts(int count);
  Uart8250& AddUart(uint16_t base, uint8_t irq);
  Uart8250* UartAt(uint16_t base);

  Pic8259& pic() { return pic_; }

  // The 8254's channel 0 on ports 40h and 43h, IRQ0 and the BIOS tick: absent
  // until installed (IRQ0 then runs every period), in the BIOS's mode 3 with
  // count 65536 or as another program left it.
  Pit8254& InstallTimer(uint8_t mode = 3, uint32_t reload = 65536);
  Pit8254* timer() { return timer_.get(); }

  // Access log. A run that looks at none of it (a long wait, a fuzz input
  // on a present port) may turn it off: the machine runs the same.
  bool keepLog = true;
  // What each port access takes: PORT_ACCESS_TIME, or more for a slower
  // processor, whose loops then sample the hardware further apart.
  Nanos portAccessTime = PORT_ACCESS_TIME;
  const std::vector<AccessRecord>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Accesses other than to the UART at `base`, the 8259, the BIOS and the
  // vectors are left out.
  std::vector<AccessRecord> LogFor(uint16_t base) const;

  // Processor.
  bool interruptFlag() const { return interruptFlag_; }
  FarPointer vector(uint8_t number) const { return vectors_[number]; }
  void SetVectorDirect(uint8_t number, FarPointer value) { vectors_[number] = value; }
  int interruptsTaken() const { return interruptsTaken_; }
  // Code at a far address that a vector can lead to: the program's own
  // interrupt entries (ReceiveInterruptEntry registers itself) and the
  // handlers of other programs' drivers. A later registration at the same
  // address replaces the earlier one.
  void RegisterEntry(FarPointer entry, std::function<void()> handler);
  // Runs what `target` leads to, as a far jump there with an interrupt
  // frame would: a registered entry, else the BIOS's default handler of a
  // hardware IRQ, which only sends the end of interrupt (the timer's counts
  // the tick first when the 8254 is installed), or, for the other IRQs,
  // does nothing at all when biosHandlerEndsInterrupt is false (a bare
  // IRET, as DOSBox's behind vectors 0Bh and 0Ch), or, when
  // biosHandlerMasksInService is set, masks every level in service before
  // it ends the interrupt (as an AT BIOS's handler of an unexpected IRQ).
  void RunHandler(FarPointer target);
  bool biosHandlerEndsInterrupt = true;
  bool biosHandlerMasksInService = false;

  // Virtual time.
  Nanos now() const { return now_; }
  // Lets time pass with the processor running: scheduled events fire in
  // order and interrupts are taken whenever the flag allows.
  void Advance(Nanos duration);
  // Runs `action` at virtual time `at` (not before now).
  void Schedule(Nanos at, std::function<void()> action);
  int waitsWithInterruptsDisabled = 0;  // a wait that no interrupt can end early

  // Ctrl-Break on the keyboard at `at`: counted when no UnattendedGuard is
  // alive, since DOS would then end the program past its teardown.
  void PressCtrlBreakAt(Nanos at);
  int breaksThatWouldEndProgram = 0;

  // Console, files, heap, environment.
  std::string& standardOutput() { return stdout_; }
  std::string& standardError() { return stderr_; }
  std::map<std::string, SimFile>& files() { return files_; }
  std::map<int16_t, std::string>& openFiles() { return openFiles_; }
  std::map<int16_t, size_t>& filePositions() { return filePositions_; }
  // Names without a drive, and those on C:, are on the current drive C:,
  // in this directory; "." and ".." and either slash resolve as DOS's
  // canonical names (GetCanonicalName) do. Files are kept by the name as
  // the program spelled it.
  std::string currentDirectory = "C:\\PRAXIS\\DATA";
  // The file knobs below act on every file, or on the file of this name
  // alone when it is set.
  std::string fileFaultsFor;
  bool failFileCreate = false;  // as on a write-protected disk
  bool failFileWrite = false;   // every write fails (CF set), as with a disk error
  int failOnlyFileWrite = 0;    // that write (1 the first) fails, as a bad sector; the rest go on
  int fileWrites = 0;           // writes to open files so far
  size_t diskRoom = SIZE_MAX;   // bytes the current drive still takes: a write past it is cut short
  std::map<char, size_t> driveRoom;  // the same for another drive, by its capital letter
  // A drive that gives no cluster counts (RoomToGrow cannot tell), so that
  // only a short write shows a full disk.
  bool roomUnknown = false;
  // As DOSBox 0.74's FAT image driver: a write of zero bytes cuts nothing.
  bool cutIgnored = false;
  // The room of the drive that `name` is on.
  size_t& RoomFor(const std::string& name);
  bool failFileClose = false;  // the close fails (CF set); the handle is gone all the same
  // What LastFileError gives after a failed call: by the knob or state that
  // failed it, as DOS reports them.
  static constexpr uint16_t ACCESS_DENIED = 5;   // a read-only file, a write-protected disk
  static constexpr uint16_t INVALID_HANDLE = 6;  // the close
  static constexpr uint16_t WRITE_FAULT = 29;    // the write
  static constexpr uint16_t FAIL_ON_INT24 = 83;  // a critical error answered Fail
  uint16_t lastFileError = 0;
  // As DOSBox's image driver: a write past diskRoom keeps none of its bytes
  // and reports all of them written; the free space stays true.
  bool fullDiskReportsEveryByte = false;
  uint32_t heapLimit = 4096;  // bytes the heap can hand out in all
  uint32_t heapUsed = 0;
  void* Allocate(uint16_t size);  // exactly `size` bytes, so that overruns show
  std::map<std::string, std::string>& environment() { return environment_; }
  DateTime dateTime = {2027, 1, 2, 3, 4, 5};  // what DOS's date and time give
  int unattendedGuards = 0;                   // UnattendedGuard objects alive
  bool guardIgnoresWithoutFail = false;       // the live guard's answer where Fail is not allowed
  int unattendedGuardsEver = 0;               // UnattendedGuard objects constructed

  // A critical error on every file create or open (a write-protected or
  // missing disk) or on every write (a disk taken out after the create).
  // With a guard alive the call fails where Fail is allowed; where it is
  // not (DOS 3.0) the guard answers Abort, and DOS ends the program
  // (EndProgram), or Ignore: the create or open then fails without an
  // error code, the write reports every byte taken and keeps none, and the
  // program goes on (counted). With no guard, DOS would prompt "Abort,
  // Retry, Fail" and wait for a key: counted, and the call fails.
  enum class CriticalError { None, FailAllowed, FailNotAllowed };
  CriticalError createCriticalError = CriticalError::None;
  CriticalError writeCriticalError = CriticalError::None;
  int criticalErrorPrompts = 0;
  int criticalErrorsIgnored = 0;
  void (*terminateHook)() = nullptr;  // a live guard's teardown
  // DOS ends the program through its terminate address: the guard's hook
  // runs, then control goes to the parent, which ProgramEnded stands for.
  // Nothing of the program runs after that on a real PC: the access log's
  // size at that moment shows whether anything did here (destructors that
  // unwinding runs).
  [[noreturn]] void EndProgram();
  int programEnds = 0;
  size_t logSizeAtEnd = 0;

  // --- used by the sim back end's platform operations ---
  uint8_t PortRead(uint16_t port);
  void PortWrite(uint16_t port, uint8_t value);
  // Reads `port` until it shows one of `bits`, each read without them
  // costing one of `budget`; returns what is left, 0 when it ran out. The
  // same accesses at the same times as PortRead in a loop, but the reads
  // that can only repeat the last one are taken in one step.
  uint16_t PollPort(uint16_t port, uint8_t bits, uint16_t budget);
  uint8_t BiosReadByte(uint16_t offset);
  uint16_t BiosReadWord(uint16_t offset);
  void Cli();
  void Sti();
  FarPointer GetVector(uint8_t number);
  void SetVector(uint8_t number, FarPointer value);
  void Wait(uint16_t milliseconds);
  void WaitFor(Nanos duration);  // a stopwatch's wait, to its due time
  // Every wait that has time to wait ends this much after it is due, as
  // behind a slow timer hook that holds the processor when it is.
  Nanos waitOverrun = 0;
  // Called by devices when an interrupt line may have changed.
  void UpdateInterruptLines();
  // Takes the interrupts that the flag and the 8259 let through.
  void DeliverInterrupts();
  // Runs `handler` as interrupt `number` as soon as the flag allows, before
  // the 8259's requests (a device's request raised at this very access).
  void RequestInterrupt(uint8_t number, std::function<void()> handler);

 private:
  struct ScheduledEvent {
    Nanos at;
    uint64_t order;  // events at one time fire in the order of scheduling
    std::function<void()> action;
  };
  // Orders the heap: the earliest event, and of those the first scheduled, on top.
  struct LaterEvent {
    bool operator()(const ScheduledEvent& a, const ScheduledEvent& b) const {
      return a.at != b.at ? a.at > b.at : a.order > b.order;
    }
  };

  void Record(Access kind, uint16_t address, uint32_t value) {
    if (keepLog) log_.push_back(AccessRecord{kind, address, value});
  }
  void Tick(Nanos duration);  // advance time, run events
  Nanos NextEventAt() const { return events_.empty() ? ~Nanos{0} : events_.front().at; }
  Uart8250* UartFor(uint16_t port) const;
  // How many of the next reads of `port` (at most `most`) must give `*value`
  // and change nothing, because no event falls due before they end.
  uint16_t UnchangingReads(uint16_t port, uint16_t most, uint8_t* value) const;

  Machine* previous_;
  uint8_t bios_[256] = {};
  std::vector<std::unique_ptr<Uart8250>> uarts_;
  Pic8259 pic_;
  std::unique_ptr<Pit8254> timer_;
  std::vector<AccessRecord> log_;
  bool interruptFlag_ = true;
  int interruptsTaken_ = 0;
  FarPointer vectors_[256] = {};
  std::vector<std::pair<FarPointer, std::function<void()>>> entries_;
  Nanos now_ = 0;
  uint64_t eventOrder_ = 0;
  std::vector<ScheduledEvent> events_;  // a heap, the next event on top
  uint8_t lineLevels_ = 0;              // the IRQ lines as the 8259 last saw them
  std::vector<std::pair<uint8_t, std::function<void()>>> requested_;
  std::string stdout_;
  std::string stderr_;
  std::map<std::string, SimFile> files_;
  std::map<int16_t, std::string> openFiles_;
  std::map<int16_t, size_t> filePositions_;
  std::vector<std::unique_ptr<uint8_t[]>> heapBlocks_;
  std::map<std::string, std::string> environment_;
};

}  // namespace sim
