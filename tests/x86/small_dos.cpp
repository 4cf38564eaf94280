/*
 * Plays BIOS and DOS for a program on the emulated PC. Load lays out ROM, environment, PSP and
 * relocated image; afterwards the CPU arrives at Enter whenever it reaches a ROM address, and the
 * offset picks the service. INT 21h goes through Dos, which counts the call, looks for ^C and an
 * injected failure, and only then lets Perform work. The program's INT 23h and 24h handlers run on
 * the emulated CPU, so state waits in the pending members until they return to a ROM address.
 * Results travel in registers and in the FLAGS word of the caller's interrupt frame.
 */
#include "tests/x86/small_dos.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace x86 {

namespace {

// Carry and zero results are written to the FLAGS word on the caller's stack, because the closing
// IRET reloads the CPU's flags from there.
constexpr uint16_t FLAG_CF = 0x0001;
constexpr uint16_t FLAG_ZF = 0x0040;
constexpr uint16_t FLAG_IF = 0x0200;

// ROM offsets past the vectors' handlers: where DOS goes on after a
// handler of the program's that it called.
constexpr uint16_t PARENT_RETURN = 0xF000;  // EXEC's return: the program has ended
// This offset and its neighbours lie outside E000h-E3FFh, the range Enter decodes as interrupt
// handlers, so a return from a program's handler is not taken for a new interrupt.
constexpr uint16_t AFTER_CRITICAL_ERROR = 0xF010;
constexpr uint16_t AFTER_BREAK = 0xF020;
constexpr uint16_t DEVICE_HEADER = 0xF100;  // BP:SI of INT 24h: a block device's header

// Terminate loads this SP, and Enter expects to find it unchanged when the CPU arrives at the
// parent's return address.
constexpr uint16_t PARENT_STACK_TOP = 0x0F00;
// Charged to the machine's clock once per INT 21h call, before the call has any effect.
constexpr sim::Nanos DOS_CALL_TIME = 20 * sim::MICROSECOND;

// DOS error codes.
constexpr uint16_t INVALID_FUNCTION = 1;
constexpr uint16_t FILE_NOT_FOUND = 2;
constexpr uint16_t PATH_NOT_FOUND = 3;
constexpr uint8_t HUNDREDTHS = 87;  // what AH=2Ch gives in DL
constexpr uint16_t TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t ACCESS_DENIED = 5;
constexpr uint16_t INVALID_HANDLE = 6;
constexpr uint16_t INVALID_ACCESS = 12;
constexpr uint16_t FILE_EXISTS = 80;
constexpr uint16_t FAIL_ON_INT24 = 83;
// Driver error codes in DI at INT 24h.
constexpr uint16_t WRITE_PROTECT = 0x00;
constexpr uint16_t DRIVE_NOT_READY = 0x02;
constexpr uint16_t WRITE_FAULT = 0x0A;
// INT 24h answers in AL, and the AH bits that offer them (DOS 3.1+).
constexpr uint8_t IGNORE = 0, RETRY = 1, ABORT = 2, FAIL = 3;
// Abort has no bit here, since it needs no offer: AfterCriticalErrorHandler accepts it under any
// mask.
constexpr uint8_t OFFERS_FAIL = 0x08, OFFERS_RETRY = 0x10, OFFERS_IGNORE = 0x20;
constexpr uint8_t DATA_AREA = 0x06;  // AH bits 1-2

// Handles 0 to 4 are the standard devices. FreeHandle gives out 5 to 19, so 15 opened files or
// devices fit at once.
constexpr int FIRST_FILE_HANDLE = 5;
constexpr int HANDLES = 20;

// Compared with the whole name as ReadName leaves it, so "c:\con" has become "CON" and matches.
const char* const DEVICES[] = {"CON",  "NUL",  "PRN",  "AUX",  "COM1", "COM2",
                               "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

// Takes AH out of AX: High(0x3C00) is 3Ch. The cast drops whatever lies above bit 15.
uint8_t High(uint32_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Low(uint32_t value) { return static_cast<uint8_t>(value); }

}  // namespace

// The meaning of f.code depends on the kind: a DOS error number, a count of bytes, or the driver
// error passed in DI.
std::string Describe(const DosFailure& f) {
  char text[96];
  switch (f.kind) {
    case DosFailure::Kind::None:
      return "no failure";
    case DosFailure::Kind::Error:
      std::snprintf(text, sizeof text, "call %d fails with error %u", f.call, f.code);
      break;
    case DosFailure::Kind::ShortWrite:
      std::snprintf(text, sizeof text, "call %d writes only %u bytes", f.call, f.code);
      break;
    case DosFailure::Kind::CriticalError:
      std::snprintf(text, sizeof text, "call %d meets critical error %02Xh, answers %02Xh offered",
                    f.call, f.code, f.offered);
      break;
  }
  return text;
}

// Lists the failures to try on one call, chosen by the function in AH; each entry carries the call
// number that Dos later compares with its own count. AX=3C00h gives three errors plus one critical
// error under three answer sets, six in all, or four entries for a version that offers no answers.
std::vector<DosFailure> FailuresFor(uint16_t ax, int call, DosVersion version) {
  using Kind = DosFailure::Kind;
  std::vector<DosFailure> out;
  auto errors = [&](std::initializer_list<uint16_t> codes) {
    for (uint16_t code : codes) out.push_back({call, Kind::Error, code, 0});
  };
  // A disk that is write-protected, not ready or faulty: every answer set
  // DOS can offer (3.0 offers none: Abort, Retry, Ignore are always there).
  auto critical = [&](uint16_t code) {
    if (version.offersAnswers()) {
      // The masks are 38h, 30h and 08h. Without Fail, a handler that answers Fail ends the
      // program; with Fail alone, its Ignore or Retry is taken as Fail.
      out.push_back({call, Kind::CriticalError, code, OFFERS_FAIL | OFFERS_RETRY | OFFERS_IGNORE});
      out.push_back({call, Kind::CriticalError, code, OFFERS_RETRY | OFFERS_IGNORE});
      out.push_back({call, Kind::CriticalError, code, OFFERS_FAIL});
    } else {
      out.push_back({call, Kind::CriticalError, code, 0});
    }
  };
  switch (High(ax)) {
    case 0x3C:  // create
      errors({PATH_NOT_FOUND, TOO_MANY_OPEN_FILES, ACCESS_DENIED});
      critical(WRITE_PROTECT);
      break;
    case 0x3D:  // open
      errors({FILE_NOT_FOUND, PATH_NOT_FOUND, TOO_MANY_OPEN_FILES, ACCESS_DENIED, INVALID_ACCESS});
      critical(DRIVE_NOT_READY);
      break;
    case 0x5B:  // create new
      errors({PATH_NOT_FOUND, TOO_MANY_OPEN_FILES, ACCESS_DENIED, FILE_EXISTS});
      critical(WRITE_PROTECT);
      break;
    case 0x40:  // write
      errors({ACCESS_DENIED, INVALID_HANDLE});
      // Short writes are successes: carry stays clear and only AX, here 0 or 1, tells the program
      // that bytes are missing.
      out.push_back({call, Kind::ShortWrite, 0, 0});
      out.push_back({call, Kind::ShortWrite, 1, 0});
      critical(WRITE_FAULT);
      break;
    case 0x3E:  // close: what DOS still buffers is written
      errors({INVALID_HANDLE});
      critical(WRITE_FAULT);
      break;
    case 0x36:  // free space: AX FFFFh for a drive DOS does not know
      errors({0xFFFF});
      critical(DRIVE_NOT_READY);
      break;
    case 0x42:  // seek
      errors({INVALID_FUNCTION, INVALID_HANDLE});
      break;
    case 0x3F:  // read
      errors({ACCESS_DENIED, INVALID_HANDLE});
      critical(DRIVE_NOT_READY);
      break;
    case 0x60:  // canonical name
      errors({PATH_NOT_FOUND});
      break;
    case 0x44:  // IOCTL
      errors({INVALID_FUNCTION, ACCESS_DENIED, INVALID_HANDLE});
      break;
    default:  // vectors, break checking, date and time, the end: they cannot fail
      break;
  }
  return out;
}

// The PC keeps the bare pointer, so this object must stay alive and at its address for as long as
// pc runs.
SmallDos::SmallDos(RealModePc& pc, DosVersion version)
    : pc_(pc), machine_(pc.machine()), version_(version) {
  pc_.SetFirmware(this);
}

// Does the work of EXEC up to the program's first instruction, without running it. The checks all
// come before the first write to the PC's memory, so a false return leaves that memory as it was,
// with the reason in loadError.
bool SmallDos::Load(const Program& program, uint16_t pspSegment) {
  const std::vector<uint8_t>& exe = program.exe;
  // Reads a little-endian word; a position beyond the end of the file gives 0.
  auto word = [&](size_t at) -> uint16_t {
    return at + 1 < exe.size() ? static_cast<uint16_t>(exe[at] | exe[at + 1] << 8) : 0;
  };
  // 28 bytes is the fixed part of an MZ header, and 5A4Dh is the letters M and Z read as a
  // little-endian word.
  if (exe.size() < 28 || word(0) != 0x5A4D) {
    loadError = "not an MZ file";
    return false;
  }
  const uint32_t lastPage = word(2), pages = word(4), relocations = word(6);
  const uint32_t headerBytes = word(8) * 16u;
  const uint16_t minAlloc = word(10), maxAlloc = word(12);
  // The page count includes a partly filled last page, and a remainder of 0 means that page is
  // full. Three pages with 100 bytes in the last give 1536 - 412 = 1124. A remainder with no pages
  // wraps to a huge number, which the next check refuses.
  uint32_t fileBytes = pages * 512 - (lastPage != 0 ? 512 - lastPage : 0);
  if (fileBytes > exe.size() || fileBytes < headerBytes) {
    loadError = "the header's size is not the file's";
    return false;
  }
  const uint32_t moduleBytes = fileBytes - headerBytes;
  // Rounded up to whole paragraphs: 17 bytes take 2.
  const uint32_t moduleParagraphs = (moduleBytes + 15) / 16;

  psp = pspSegment;
  // The PSP is 256 bytes, 10h paragraphs, and the image follows directly.
  const uint16_t loadSegment = static_cast<uint16_t>(psp + 0x10);
  const uint32_t room = MEMORY_TOP - loadSegment;
  if (moduleParagraphs + minAlloc > room) {
    loadError = "not enough memory";
    return false;
  }
  // The program gets what its header asks for at most, or all that is left; a request of FFFFh
  // therefore takes everything up to MEMORY_TOP.
  const uint32_t extra = std::min<uint32_t>(maxAlloc, room - moduleParagraphs);
  blockEnd = static_cast<uint16_t>(loadSegment + moduleParagraphs + extra);

  // The ROM: every vector's handler an IRET, each reached at its own address.
  for (uint32_t at = 0; at < 0x10000; ++at)
    pc_.SetByte(ROM_SEGMENT, static_cast<uint16_t>(at), 0xCF);
  for (int n = 0; n < 256; ++n)
    pc_.SetVector(static_cast<uint8_t>(n), BiosHandler(static_cast<uint8_t>(n)));
  // The program sees a copy of the machine's BIOS data area. Only the tick fields are refreshed
  // later, by SyncBiosArea.
  for (uint16_t at = 0; at < 256; ++at) pc_.SetByte(0x40, at, machine_.BiosByte(at));

  // Environment: NAME=value strings, an empty one, then (DOS 3+) a count
  // word and the program's path.
  uint16_t at = 0;
  for (const std::string& text : program.environment) {
    for (char c : text) pc_.SetByte(ENVIRONMENT, at++, static_cast<uint8_t>(c));
    pc_.SetByte(ENVIRONMENT, at++, 0);
  }
  // An environment without strings still begins with two zero bytes, an empty string and then the
  // end of the list.
  if (program.environment.empty()) pc_.SetByte(ENVIRONMENT, at++, 0);
  pc_.SetByte(ENVIRONMENT, at++, 0);
  if (version_.major >= 3) {
    pc_.SetWord(ENVIRONMENT, at, 1);
    at += 2;
    for (char c : program.path) pc_.SetByte(ENVIRONMENT, at++, static_cast<uint8_t>(c));
    pc_.SetByte(ENVIRONMENT, at++, 0);
  }

  // The parent: a PSP and a stack that DOS goes back to.
  pc_.SetWord(PARENT_PSP, 0, 0x20CD);
  // EXEC sets int 22h to its return and copies 22h-24h into the new PSP.
  pc_.SetVector(0x22, FarPointer{PARENT_RETURN, ROM_SEGMENT});
  // Stored low byte first, this is CD 20, an INT 20h instruction at the start of the PSP.
  pc_.SetWord(psp, 0x00, 0x20CD);
  pc_.SetWord(psp, 0x02, blockEnd);
  // The slots at 0Ah, 0Eh and 12h take INT 22h, 23h and 24h. Terminate reads them back, so INT 22h
  // must already hold the parent's return when they are filled.
  for (int i = 0; i < 3; ++i) {
    const FarPointer v = pc_.Vector(static_cast<uint8_t>(0x22 + i));
    pc_.SetWord(psp, static_cast<uint16_t>(0x0A + 4 * i), v.offset);
    pc_.SetWord(psp, static_cast<uint16_t>(0x0C + 4 * i), v.segment);
  }
  pc_.SetWord(psp, 0x16, PARENT_PSP);
  pc_.SetWord(psp, 0x2C, ENVIRONMENT);
  // CD 21 CB is INT 21h followed by RETF, the entry through which a program can far-call DOS.
  pc_.SetByte(psp, 0x50, 0xCD);
  pc_.SetByte(psp, 0x51, 0x21);
  pc_.SetByte(psp, 0x52, 0xCB);
  // The name fields of the two default FCBs, 11 characters each, are left blank whatever the
  // command tail says.
  for (uint16_t fcb : {0x5C, 0x6C}) {
    for (uint16_t i = 1; i < 12; ++i) pc_.SetByte(psp, static_cast<uint16_t>(fcb + i), ' ');
  }
  // The tail area ends with the PSP: 81h + 126 = FFh is the last byte and holds the carriage
  // return. A longer tail is cut, and the count byte does not include the return.
  const size_t tailLength = std::min<size_t>(program.tail.size(), 126);
  pc_.SetByte(psp, 0x80, static_cast<uint8_t>(tailLength));
  for (size_t i = 0; i < tailLength; ++i) {
    pc_.SetByte(psp, static_cast<uint16_t>(0x81 + i), static_cast<uint8_t>(program.tail[i]));
  }
  pc_.SetByte(psp, static_cast<uint16_t>(0x81 + tailLength), '\r');

  // The load image, relocated; what lies beyond it in the block is as the
  // last program left it (painted here, so that the stack's depth shows).
  for (uint32_t i = moduleParagraphs * 16; i < (moduleParagraphs + extra) * 16; ++i) {
    pc_.memory()[Linear(loadSegment, 0) + i] = PAINT;
  }
  for (uint32_t i = 0; i < moduleBytes; ++i) {
    pc_.memory()[Linear(loadSegment, 0) + i] = exe[headerBytes + i];
  }
  const uint32_t table = word(0x18);
  for (uint32_t r = 0; r < relocations; ++r) {
    // Each entry is an offset and a segment counted from the start of the image, naming a word
    // that holds a segment value. With a load segment of 1010h, a stored 0005h becomes 1015h. The
    // image must be in memory before this, since the words are changed in place.
    const uint16_t offset = word(table + 4 * r), segment = word(table + 4 * r + 2);
    const uint16_t fixSegment = static_cast<uint16_t>(loadSegment + segment);
    pc_.SetWord(fixSegment, offset,
                static_cast<uint16_t>(pc_.Word(fixSegment, offset) + loadSegment));
  }
  for (uint32_t i = Linear(blockEnd, 0); i < Linear(MEMORY_TOP, 0); ++i) {
    pc_.memory()[i] = FREE_PAINT;
  }
  // Counted from the PSP's segment and not from the load segment, so the image begins at 100h;
  // WatchCode below gets the same segment to match.
  imageBegin = static_cast<uint16_t>((loadSegment - psp) * 16);
  imageEnd = static_cast<uint16_t>(imageBegin + moduleBytes);

  // Registers as DOS leaves them: only segments, SP, IP and AX are defined;
  // the rest holds what DOS's code left there, 32-bit halves included.
  const uint16_t cs = static_cast<uint16_t>(word(0x16) + loadSegment);
  // The header's SS, like its CS, counts from the load segment. The sum wraps at 16 bits, so FFF0h
  // with a load segment of 1010h gives 1000h, the PSP.
  const uint16_t ss = static_cast<uint16_t>(word(0x0E) + loadSegment);
  // The upper halves are nonzero on purpose of the check: code that uses a 32-bit register after
  // setting only its low word gets a visibly wrong value.
  pc_.Set(UC_X86_REG_EAX, 0x3A7F0000);
  pc_.Set(UC_X86_REG_EBX, 0x1C5E0000);
  pc_.Set(UC_X86_REG_ECX, 0x64D200FF);
  pc_.Set(UC_X86_REG_EDX, 0x0F3B0000u | psp);
  pc_.Set(UC_X86_REG_ESI, 0x2B190000u | word(0x14));
  pc_.Set(UC_X86_REG_EDI, 0x7E440000u | word(0x10));
  pc_.Set(UC_X86_REG_EBP, 0x5D61091C);
  pc_.Set(UC_X86_REG_DS, psp);
  pc_.Set(UC_X86_REG_ES, psp);
  pc_.Set(UC_X86_REG_FS, 0);
  pc_.Set(UC_X86_REG_GS, 0);
  pc_.Set(UC_X86_REG_SS, ss);
  pc_.Set(UC_X86_REG_ESP, 0x4C2A0000u | word(0x10));
  // Bit 1 of FLAGS reads as one on every x86; the program starts with interrupts enabled.
  pc_.Set(UC_X86_REG_EFLAGS, 0x0002 | FLAG_IF);
  pc_.JumpTo(cs, word(0x14));
  pc_.WatchCode(psp, imageBegin, imageEnd);
  // Taken after the painting, as the reference for FreeMemoryUntouched.
  freeMemory_.assign(pc_.memory() + Linear(blockEnd, 0), pc_.memory() + Linear(MEMORY_TOP, 0));
  return true;
}

// False once a byte between the program's block and MEMORY_TOP differs from the copy Load took. A
// program that was given all memory has no such bytes, and the answer is then true.
bool SmallDos::FreeMemoryUntouched() const {
  return std::equal(freeMemory_.begin(), freeMemory_.end(), pc_.memory() + Linear(blockEnd, 0));
}

// Notes a breach and lets the run go on; pc_.Fault is used where the CPU has nowhere sensible to
// go.
void SmallDos::Problem(const std::string& text) { problems.push_back(text); }

void SmallDos::Enter(uint16_t offset) {
  // Handlers are four bytes apart, so F000:E084 is 84h / 4 = 21h, INT 21h. An offset between two
  // handlers falls through to the fault below.
  if (offset >= 0xE000 && offset < 0xE400 && offset % 4 == 0) {
    Interrupt(static_cast<uint8_t>((offset - 0xE000) / 4));
  } else if (offset == PARENT_RETURN) {
    // The parent goes on with its stack as DOS left it.
    if (pc_.Get(UC_X86_REG_SS) != PARENT_PSP || pc_.Get(UC_X86_REG_SP) != PARENT_STACK_TOP) {
      Problem("the parent's stack moved");
    }
    pc_.End();
  } else if (offset == AFTER_CRITICAL_ERROR) {
    AfterCriticalErrorHandler();
  } else if (offset == AFTER_BREAK) {
    AfterBreakHandler();
  } else {
    char text[48];
    std::snprintf(text, sizeof text, "jump into the ROM at F000:%04X", offset);
    pc_.Fault(text);
  }
}

// Runs with the interrupted code's IP, CS and FLAGS on the stack. Each case settles where the CPU
// goes on: by IRET, by entering a handler of the program's, by ending the program, or by a fault.
void SmallDos::Interrupt(uint8_t number) {
  switch (number) {
    case 0x21:
      Dos();
      return;
    case 0x16:
      Keyboard();
      return;
    case 0x08:
      Timer(number);
      return;
    case 0x09:
      KeyboardIrq();
      return;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
      // A device raised by PulseLine is served here: its line falls.
      if (raisedLines_ & (1u << (number - 8))) {
        // Vector 0Dh is IRQ 5, mask 20h. Clearing the bit lets NeighbourLatchesChannel0 raise the
        // line again.
        raisedLines_ = static_cast<uint8_t>(raisedLines_ & ~(1u << (number - 8)));
        machine_.pic().SetLine(static_cast<uint8_t>(number - 8), false);
      }
      if (number == 0x0D && neighbourLatches_) {
        // Its own sample: the read-back command and the three reads.
        machine_.PortWrite(0x43, 0xC2);
        // The command latches status and count of channel 0, so the reads take the status and then
        // the low and high byte of a two-byte count. Stopping earlier would leave a latched byte
        // for the interrupted program to read.
        for (int i = 0; i < 3; ++i) machine_.PortRead(0x40);
      }
      machine_.RunHandler(BiosHandler(number));
      pc_.Iret();
      return;
    case 0x1B:  // DOS's own: a Ctrl-Break for the console to report
      // Only a mark: BreakPending turns it into ^C at the next INT 21h call that checks for one.
      breakFromKeyboard_ = true;
      pc_.Iret();
      return;
    case 0x1C:  // the user timer hook
      pc_.Iret();
      return;
    case 0x23:  // the parent's: ends the program
      // Reached when the program left INT 23h alone or chained to it. The frames on its stack need
      // no unwinding, because Terminate switches to the parent's stack.
      ++breakEndings;
      Terminate(0, End::CtrlC);
      return;
    case 0x24: {  // DOS's own: "Abort, Retry, Fail?" and a key from the user
      ++criticalErrorPrompts;
      // Stands in for a user who picks Fail where AH offers it and Abort otherwise.
      pc_.Set(UC_X86_REG_AL, (pc_.Get(UC_X86_REG_AH) & OFFERS_FAIL) ? FAIL : ABORT);
      pc_.Iret();
      return;
    }
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "INT %02Xh, which this PC does not provide", number);
      pc_.Fault(text);
      return;
    }
  }
}

// Programs read the ticks from memory at 0040:006C, which is separate from the machine's own copy;
// without this the time of day would seem to stand still.
void SmallDos::SyncBiosArea() {
  // The tick count and midnight flag that the machine's BIOS handler keeps.
  for (uint16_t at = 0x6C; at <= 0x70; ++at) pc_.SetByte(0x40, at, machine_.BiosByte(at));
}

// The copy must follow the machine's handler, or the program would see each tick one interrupt
// late.
void SmallDos::Timer(uint8_t vector) {
  machine_.RunHandler(BiosHandler(vector));
  SyncBiosArea();
  pc_.Iret();
}

// The count goes up before the line does, so that KeyboardIrq can tell Ctrl-Break from an ordinary
// key. The scheduled function holds this object's address, so the object must outlive the event.
void SmallDos::PressCtrlBreakAt(sim::Nanos at) {
  machine_.Schedule(at, [this] {
    ++ctrlBreaksPressed_;
    machine_.pic().SetLine(1, true);
  });
}

// Puts no key into keys; the caller does that. While a Ctrl-Break is counted and not yet served,
// the interrupt is taken as that instead.
void SmallDos::PressKeyNow() { machine_.pic().SetLine(1, true); }

void SmallDos::NeighbourLatchesChannel0() {
  neighbourLatches_ = true;
  pc_.onPortWrite = [this](uint16_t port, uint8_t value) {
    // A byte to port 43h with both top bits set is a read-back command. IRQ 5 then asks for
    // service while the program's own latched values wait to be read, and its handler latches
    // channel 0 too. The bit test keeps the line from being raised again before the first request
    // is served.
    if (port == 0x43 && (value & 0xC0) == 0xC0 && !(raisedLines_ & 0x20)) RaiseLine(5);
  };
}

void SmallDos::RaiseLine(uint8_t irq) {
  raisedLines_ = static_cast<uint8_t>(raisedLines_ | 1u << irq);
  machine_.pic().SetLine(irq, true);
}

void SmallDos::KeyboardIrq() {
  // The BIOS's INT 9: an ordinary key is in the buffer already; on
  // Ctrl-Break the buffer is emptied, key 0000h, the break flag, INT 1Bh.
  machine_.pic().SetLine(1, false);
  if (ctrlBreaksPressed_ == 0) {
    // The end-of-interrupt command to the 8259; without it IRQ 1 would stay in service and hold
    // back itself and the lower priorities.
    machine_.pic().Write(0x20, 0x20);
    pc_.Iret();
    return;
  }
  --ctrlBreaksPressed_;
  keys.clear();
  keys.push_back(0x0000);
  // Bit 7 of 0040:0071 is the BIOS's break flag.
  pc_.SetByte(0x40, 0x71, static_cast<uint8_t>(pc_.Byte(0x40, 0x71) | 0x80));
  // INT 1Bh is not really called: its effect, the mark for DOS, is set directly below. That stands
  // in for the call only while the vector still leads to the ROM.
  if (!(pc_.Vector(0x1B) == BiosHandler(0x1B))) {
    Problem("INT 1Bh hooked: this PC calls only DOS's");
  }
  breakFromKeyboard_ = true;
  machine_.pic().Write(0x20, 0x20);
  pc_.Iret();
}

void SmallDos::Keyboard() {
  const uint8_t function = static_cast<uint8_t>(pc_.Get(UC_X86_REG_AH));
  const uint16_t sp = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SP));
  const uint16_t ss = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SS));
  // The frame is IP at SP, CS at SP+2 and FLAGS at SP+4.
  uint16_t flags = pc_.Word(ss, static_cast<uint16_t>(sp + 4));
  switch (function) {
    case 0x00:
    case 0x10:
      if (keys.empty()) {
        // No key can be handed over, so the run stops here with a fault, and the counter tells a
        // test why.
        ++keyWaits;
        pc_.Fault("INT 16h waits for a key");
        return;
      }
      pc_.Set(UC_X86_REG_AX, keys.front());
      keys.pop_front();
      break;
    case 0x01:
    case 0x11:
      // A peek: the key stays in the buffer for a later function 00h, and the zero flag set means
      // there is none.
      if (keys.empty()) {
        flags |= FLAG_ZF;
      } else {
        flags &= ~FLAG_ZF;
        pc_.Set(UC_X86_REG_AX, keys.front());
      }
      break;
    case 0x02:
      pc_.Set(UC_X86_REG_AL, 0);
      break;
    default:
      Problem("INT 16h function not provided");
      break;
  }
  pc_.SetWord(ss, static_cast<uint16_t>(sp + 4), flags);
  pc_.Iret();
}

// Takes the full 32-bit registers, since a program may use the upper halves. SP is kept apart in
// pendingSp_, and the return address and flags are in the frame on the stack.
SmallDos::Registers SmallDos::Save() const {
  return Registers{pc_.Get(UC_X86_REG_EAX),
                   pc_.Get(UC_X86_REG_EBX),
                   pc_.Get(UC_X86_REG_ECX),
                   pc_.Get(UC_X86_REG_EDX),
                   pc_.Get(UC_X86_REG_ESI),
                   pc_.Get(UC_X86_REG_EDI),
                   pc_.Get(UC_X86_REG_EBP),
                   static_cast<uint16_t>(pc_.Get(UC_X86_REG_DS)),
                   static_cast<uint16_t>(pc_.Get(UC_X86_REG_ES))};
}

void SmallDos::Restore(const Registers& r) {
  pc_.Set(UC_X86_REG_EAX, r.eax);
  pc_.Set(UC_X86_REG_EBX, r.ebx);
  pc_.Set(UC_X86_REG_ECX, r.ecx);
  pc_.Set(UC_X86_REG_EDX, r.edx);
  pc_.Set(UC_X86_REG_ESI, r.esi);
  pc_.Set(UC_X86_REG_EDI, r.edi);
  pc_.Set(UC_X86_REG_EBP, r.ebp);
  pc_.Set(UC_X86_REG_DS, r.ds);
  pc_.Set(UC_X86_REG_ES, r.es);
}

// Closes an INT 21h call. Only carry changes in the stacked FLAGS, so 0202h becomes 0203h on
// failure, and the caller's other flags come back as they were.
void SmallDos::Return(bool carry) {
  const uint16_t sp = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SP));
  const uint16_t ss = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SS));
  uint16_t flags = pc_.Word(ss, static_cast<uint16_t>(sp + 4));
  flags = static_cast<uint16_t>(carry ? flags | FLAG_CF : flags & ~FLAG_CF);
  pc_.SetWord(ss, static_cast<uint16_t>(sp + 4), flags);
  pc_.Iret();
}

// Uses up the break it reports, so one key press gives one ^C. When this call does not look for
// breaks, the mark or key stays for a later one.
bool SmallDos::BreakPending(uint8_t function) {
  // DOS looks for ^C in the console calls, and in every call with BREAK ON.
  if (!breakChecking && !(function >= 0x01 && function <= 0x0C)) return false;
  if (breakFromKeyboard_) {
    breakFromKeyboard_ = false;
    return true;
  }
  // Only the key at the front counts; a ^C behind other keys waits until they are read. The scan
  // code in the high byte is ignored.
  if (!keys.empty() && Low(keys.front()) == 0x03) {
    keys.pop_front();
    return true;
  }
  return false;
}

// The call is numbered before anything else, so that beforeCall, the calls list and an injected
// failure agree on it. The break check precedes any effect of the call, which is what allows it to
// be made again afterwards.
void SmallDos::Dos() {
  const uint16_t ax = static_cast<uint16_t>(pc_.Get(UC_X86_REG_AX));
  ++callNumber_;
  calls.push_back(ax);
  if (beforeCall) beforeCall(callNumber_, ax);
  machine_.Advance(DOS_CALL_TIME);
  if (BreakPending(High(ax))) {
    CallBreakHandler();
    return;
  }
  if (failure.call == callNumber_) {
    switch (failure.kind) {
      case DosFailure::Kind::Error:
        ReleaseOnFailedClose();
        pc_.Set(UC_X86_REG_AX, failure.code);
        Return(High(ax) != 0x36);  // 36h tells by AX alone
        return;
      case DosFailure::Kind::CriticalError:
        // The last argument marks a write. Close counts as one, because it writes out what is
        // buffered.
        CallCriticalErrorHandler(failure.code, failure.offered,
                                 High(ax) == 0x40 || High(ax) == 0x3E);
        return;
      default:
        break;  // a short write: Perform
    }
  }
  terminatedNow_ = false;
  const bool ok = Perform();
  // After Terminate the CPU is already on the parent's stack at the terminate address. Return
  // would change a word there and pop a frame that does not exist.
  if (!terminatedNow_) Return(!ok);
}

// Needs the caller's AH and BX, so it must run before an error code goes into AX.
void SmallDos::ReleaseOnFailedClose() {
  // A close that fails frees the handle all the same: nothing is left to
  // try again with.
  if (static_cast<uint8_t>(pc_.Get(UC_X86_REG_AH)) == 0x3E) {
    handles_.erase(static_cast<int>(pc_.Get(UC_X86_REG_BX)));
  }
}

void SmallDos::CallBreakHandler() {
  screen += "^C\r\n";
  // Taken before the handler's frame is pushed, so an IRET from the handler brings SP back to
  // exactly this value.
  pendingSp_ = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SP));
  pendingRegisters_ = Save();
  // EnterInterrupt pushes CS:IP as the return address. Set to the ROM first, they bring the CPU
  // back to Enter, and from there to AfterBreakHandler, once the handler returns.
  pc_.Set(UC_X86_REG_CS, ROM_SEGMENT);
  pc_.Set(UC_X86_REG_IP, AFTER_BREAK);
  pc_.EnterInterrupt(0x23);
}

void SmallDos::AfterBreakHandler() {
  const uint16_t sp = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SP));
  bool endProgram = false;
  // IRET pops three words, RETF two, leaving FLAGS behind. With SP at 0FF0h before the handler,
  // IRET returns with 0FF0h and RETF with 0FEEh; the Pop then removes the leftover word.
  if (sp == static_cast<uint16_t>(pendingSp_ - 2)) {
    endProgram = (pc_.Pop() & FLAG_CF) != 0;  // RETF: carry set asks for the end
  } else if (sp != pendingSp_) {
    Problem("INT 23h came back with SP moved");
  }
  if (endProgram) {
    Terminate(0, End::CtrlC);
    return;
  }
  // IRET: DOS makes the call again, with the registers as the handler left them.
  --callNumber_;
  // Dos will count and record the call again. Taking both back keeps its number, so a failure
  // planned for this call still strikes on the repeat.
  calls.pop_back();
  const std::function<void(int, uint16_t)> hook = std::move(beforeCall);
  // The hook has already been told of this call, so it is set aside for the repeat. If another
  // break is pending, Dos only prepares the handler and returns, and the hook is put back in that
  // case too.
  beforeCall = nullptr;
  Dos();
  if (!beforeCall) beforeCall = hook;
}

void SmallDos::CallCriticalErrorHandler(uint16_t errorCode, uint8_t offered, bool write) {
  pendingRegisters_ = Save();
  pendingOffered_ = version_.offersAnswers() ? offered : 0;
  // As DOS calls it: the caller's registers under the handler's frame.
  const Registers& r = pendingRegisters_;
  for (uint32_t value : {static_cast<uint32_t>(r.es), static_cast<uint32_t>(r.ds), r.ebp, r.edi,
                         r.esi, r.edx, r.ecx, r.ebx, r.eax}) {
    // Nine words, ES first and AX last, so that the handler finds AX directly above its own IRET
    // frame and the caller's frame above ES. The stack gets only the low halves; the full
    // registers stay in pendingRegisters_.
    pc_.Push(static_cast<uint16_t>(value));
  }
  pendingSp_ = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SP));
  // For a write with every answer offered this is 38h + 06h + 1 = 3Fh.
  pc_.Set(UC_X86_REG_AH, pendingOffered_ | DATA_AREA | (write ? 1 : 0));
  pc_.Set(UC_X86_REG_AL, 2);  // drive C:
  pc_.Set(UC_X86_REG_DI, errorCode);
  pc_.Set(UC_X86_REG_BP, ROM_SEGMENT);
  pc_.Set(UC_X86_REG_SI, DEVICE_HEADER);
  // The return address for the handler's IRET, as in CallBreakHandler; it leads to
  // AfterCriticalErrorHandler.
  pc_.Set(UC_X86_REG_CS, ROM_SEGMENT);
  pc_.Set(UC_X86_REG_IP, AFTER_CRITICAL_ERROR);
  pc_.EnterInterrupt(0x24);
}

void SmallDos::AfterCriticalErrorHandler() {
  // Read first, because Restore below overwrites AL with the caller's.
  uint8_t answer = static_cast<uint8_t>(pc_.Get(UC_X86_REG_AL));
  if (static_cast<uint16_t>(pc_.Get(UC_X86_REG_SP)) != pendingSp_) {
    Problem("INT 24h came back with SP moved");
  }
  // Drops the nine pushed words, which leaves the caller's INT 21h frame on top for Return.
  // Working from pendingSp_ sets SP right even when the handler came back with another value.
  pc_.Set(UC_X86_REG_SP, static_cast<uint16_t>(pendingSp_ + 18));
  Restore(pendingRegisters_);
  // What DOS does with an answer it did not offer: 3.0 knows no Fail; 3.1
  // and later take Ignore or Retry not offered as Fail, Fail not offered as
  // Abort.
  const uint8_t offered = version_.offersAnswers()
                              ? pendingOffered_
                              : static_cast<uint8_t>(OFFERS_RETRY | OFFERS_IGNORE);
  // This comes before the test of Fail, so that an answer turned into Fail is itself checked
  // against the offer. With mask 08h, Retry becomes Fail and stays so; under 3.0, where Fail is
  // never on offer, a handler's Fail becomes Abort.
  if ((answer == IGNORE && !(offered & OFFERS_IGNORE)) ||
      (answer == RETRY && !(offered & OFFERS_RETRY))) {
    ++answersNotAllowed;
    answer = FAIL;
  }
  if (answer == FAIL && !(offered & OFFERS_FAIL)) {
    ++answersNotAllowed;
    answer = ABORT;
  }
  if (answer > FAIL) {
    ++answersNotAllowed;
    answer = ABORT;
  }
  switch (answer) {
    case ABORT:
      Terminate(0, End::CriticalError);
      return;
    case FAIL:
      ReleaseOnFailedClose();
      pc_.Set(UC_X86_REG_AX, FAIL_ON_INT24);
      Return(true);
      return;
    case IGNORE:
      // AH is the caller's function again, since Restore has run.
      if (static_cast<uint8_t>(pc_.Get(UC_X86_REG_AH)) == 0x40) {
        // DOS goes on as if the write were done: nothing of it is on the disk.
        pc_.Set(UC_X86_REG_AX, pc_.Get(UC_X86_REG_CX) & 0xFFFF);
        Return(false);
        return;
      }
      [[fallthrough]];
    default: {  // Retry, and Ignore of the others: the call goes on (the disk is back)
      terminatedNow_ = false;
      // Perform is called directly and not through Dos, so the call is neither counted twice nor
      // struck by the same critical error again.
      const bool ok = Perform();
      if (!terminatedNow_) Return(!ok);
      return;
    }
  }
}

// Turns a name in the program's memory into a key for files: upper case, without drive, leading
// ".\" or "\". "c:\kvk.txd" and ".\kvk.txd" both give KVK.TXD. The drive goes first, so that what
// follows it is stripped as well. Reading stops after 128 characters if no zero byte comes.
std::string SmallDos::ReadName(uint16_t segment, uint16_t offset) const {
  std::string name;
  for (uint16_t i = 0; i < 128; ++i) {
    const char c = static_cast<char>(pc_.Byte(segment, static_cast<uint16_t>(offset + i)));
    if (c == 0) break;
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  if (name.size() >= 2 && name[0] == '.' && name[1] == '\\') name.erase(0, 2);
  if (!name.empty() && name[0] == '\\') name.erase(0, 1);
  return name;
}

// Gives the lowest free handle, or -1 when the table is full.
int SmallDos::FreeHandle() const {
  for (int h = FIRST_FILE_HANDLE; h < HANDLES; ++h) {
    if (handles_.count(h) == 0) return h;
  }
  return -1;
}

void SmallDos::Terminate(uint8_t code, End how) {
  end = how;
  exitCode = how == End::Exit ? code : 0;
  // Counted before the table is cleared, so that a test can see what the program failed to close.
  for (const auto& entry : handles_) {
    if (entry.first >= FIRST_FILE_HANDLE) ++openHandlesAtEnd;
  }
  handles_.clear();
  // DOS puts int 22h-24h back from the PSP, frees the block, and goes to
  // the terminate address on the parent's stack with interrupts on.
  for (int i = 0; i < 3; ++i) {
    pc_.SetVector(static_cast<uint8_t>(0x22 + i),
                  FarPointer{pc_.Word(psp, static_cast<uint16_t>(0x0A + 4 * i)),
                             pc_.Word(psp, static_cast<uint16_t>(0x0C + 4 * i))});
  }
  // Read after the PSP's copies are back, so an INT 22h vector that the program changed has no say
  // in where DOS goes.
  const FarPointer terminate = pc_.Vector(0x22);
  pc_.Set(UC_X86_REG_SS, PARENT_PSP);
  pc_.Set(UC_X86_REG_SP, PARENT_STACK_TOP);
  pc_.Set(UC_X86_REG_DS, PARENT_PSP);
  pc_.Set(UC_X86_REG_ES, PARENT_PSP);
  pc_.JumpTo(terminate.segment, terminate.offset);
  pc_.SetFlags(0x0002 | FLAG_IF);
  terminatedNow_ = true;
}

// Carries out the function in AH on the CPU's registers and the file tables. True means carry
// clear; false means carry set with the error code in AX. The IRET is left to the caller, which
// must skip it if terminatedNow_ was set.
bool SmallDos::Perform() {
  const uint8_t function = static_cast<uint8_t>(pc_.Get(UC_X86_REG_AH));
  const uint8_t al = static_cast<uint8_t>(pc_.Get(UC_X86_REG_AL));
  const uint16_t bx = static_cast<uint16_t>(pc_.Get(UC_X86_REG_BX));
  const uint16_t cx = static_cast<uint16_t>(pc_.Get(UC_X86_REG_CX));
  const uint16_t dx = static_cast<uint16_t>(pc_.Get(UC_X86_REG_DX));
  const uint16_t ds = static_cast<uint16_t>(pc_.Get(UC_X86_REG_DS));
  auto fail = [&](uint16_t code) {
    pc_.Set(UC_X86_REG_AX, code);
    return false;
  };
  auto openHandle = [&](int handle, OpenFile file) {
    handles_[handle] = std::move(file);
    pc_.Set(UC_X86_REG_AX, static_cast<uint32_t>(handle));
    return true;
  };
  switch (function) {
    case 0x25: {
      const FarPointer value{dx, ds};
      // The pointer is recorded with its segment in the upper half: F000:E084 becomes F000E084h.
      pc_.log().push_back(
          {sim::Access::SetVector, al, static_cast<uint32_t>(value.segment) << 16 | value.offset});
      pc_.SetVector(al, value);
      return true;
    }
    case 0x35: {
      const FarPointer value = pc_.Vector(al);
      pc_.log().push_back(
          {sim::Access::GetVector, al, static_cast<uint32_t>(value.segment) << 16 | value.offset});
      pc_.Set(UC_X86_REG_BX, value.offset);
      pc_.Set(UC_X86_REG_ES, value.segment);
      return true;
    }
    case 0x30:
      // Major version in AL, minor in AH: major 3 and minor 30 give 1E03h.
      pc_.Set(UC_X86_REG_AX, static_cast<uint32_t>(version_.minor << 8 | version_.major));
      pc_.Set(UC_X86_REG_BX, 0);
      pc_.Set(UC_X86_REG_CX, 0);
      return true;
    case 0x33:
      if (al == 0) {
        pc_.Set(UC_X86_REG_DL, breakChecking ? 1 : 0);
      } else if (al == 1) {
        breakChecking = (dx & 1) != 0;
      } else {
        pc_.Set(UC_X86_REG_AL, 0xFF);
      }
      return true;
    case 0x2A: {
      const DateTime& t = machine_.dateTime;
      pc_.Set(UC_X86_REG_CX, t.year);
      pc_.Set(UC_X86_REG_DX, static_cast<uint32_t>(t.month << 8 | t.day));
      // The weekday is a fixed value and does not follow the date.
      pc_.Set(UC_X86_REG_AL, 6);
      return true;
    }
    case 0x2C: {
      const DateTime& t = machine_.dateTime;
      pc_.Set(UC_X86_REG_CX, static_cast<uint32_t>(t.hour << 8 | t.minute));
      // Hundredths that no second has, so that one taken for the other shows.
      pc_.Set(UC_X86_REG_DX, static_cast<uint32_t>(t.second << 8 | HUNDREDTHS));
      return true;
    }
    case 0x36:
      // DL 0 is the current drive and 3 is C:, which are the same here.
      if (Low(dx) != 0 && Low(dx) != 3) {
        pc_.Set(UC_X86_REG_AX, 0xFFFF);
      } else {
        pc_.Set(UC_X86_REG_AX, 4);
        // A cluster is 4 sectors of 512 bytes, 2048 in all, and only whole ones count: room for
        // 5000 bytes is reported as 2.
        pc_.Set(UC_X86_REG_BX, std::min<uint32_t>(diskRoom / 2048, 0xFFFE));
        pc_.Set(UC_X86_REG_CX, 512);
        pc_.Set(UC_X86_REG_DX, 0x7FF0);
      }
      return true;  // 36h sets no carry
    case 0x3C:
    case 0x5B:
    case 0x3D: {
      const std::string name = ReadName(ds, dx);
      for (const char* device : DEVICES) {
        if (name == device) {
          const int handle = FreeHandle();
          if (handle < 0) return fail(TOO_MANY_OPEN_FILES);
          // The empty name marks a device for the write call. Both information words have bit 7
          // set, which tells a device from a file; a file gets 0002h, drive C:.
          return openHandle(
              handle, OpenFile{"", 0, static_cast<uint16_t>(name == "CON" ? 0x80D3 : 0x8084), 0});
        }
      }
      const bool exists = files.count(name) != 0;
      if (function == 0x3D && !exists) return fail(FILE_NOT_FOUND);
      if (function == 0x5B && exists) return fail(FILE_EXISTS);
      // Modes 0 to 2 are read, write and both. A missing file has been reported before this,
      // whatever the mode.
      if (function == 0x3D && (al & 7) > 2) return fail(INVALID_ACCESS);
      // A read-only file may be opened for reading alone; creating over it is refused.
      if (exists && readOnly[name] && (function != 0x3D || (al & 3) != 0))
        return fail(ACCESS_DENIED);
      const int handle = FreeHandle();
      if (handle < 0) return fail(TOO_MANY_OPEN_FILES);
      // Emptied or made only once a handle is certain, so a create that fails for lack of handles
      // leaves the old contents.
      if (function != 0x3D) files[name].clear();
      return openHandle(handle, OpenFile{name, 0, 0x0002, 0});
    }
    case 0x3E: {
      if (bx < FIRST_FILE_HANDLE || handles_.count(bx) == 0) {
        if (bx < FIRST_FILE_HANDLE) return true;  // a standard device handle
        return fail(INVALID_HANDLE);
      }
      handles_.erase(bx);
      return true;
    }
    case 0x40: {
      std::string bytes;
      for (uint16_t i = 0; i < cx; ++i) {
        bytes += static_cast<char>(pc_.Byte(ds, static_cast<uint16_t>(dx + i)));
      }
      if (failure.call == callNumber_ && failure.kind == DosFailure::Kind::ShortWrite) {
        // Cut before the target is chosen, so a short write works on standard output as well as on
        // files.
        bytes.resize(std::min<size_t>(bytes.size(), failure.code));
      }
      if (bx == 1 || bx == 2) {
        (bx == 1 ? standardOutput : standardError) += bytes;
        pc_.Set(UC_X86_REG_AX, static_cast<uint32_t>(bytes.size()));
        return true;
      }
      // Handles 0, 3 and 4 accept everything, and nothing of it is kept.
      if (bx < FIRST_FILE_HANDLE) {
        pc_.Set(UC_X86_REG_AX, static_cast<uint32_t>(bytes.size()));
        return true;
      }
      const auto open = handles_.find(bx);
      if (open == handles_.end()) return fail(INVALID_HANDLE);
      OpenFile& file = open->second;
      if (file.name.empty()) {
        pc_.Set(UC_X86_REG_AX, static_cast<uint32_t>(bytes.size()));
        return true;
      }
      std::string& contents = files[file.name];
      // A write of no bytes sets the file's length to the current position. The test is on CX and
      // not on the bytes left, so an injected short write of 0 bytes does not cut the file.
      if (cx == 0) {
        contents.resize(file.position);
        pc_.Set(UC_X86_REG_AX, 0);
        return true;
      }
      // Only bytes beyond the present end use up the disk. With 100 bytes in the file, position 90
      // and 30 to write, growth is 20; if just 5 bytes of room remain, 30 - 15 = 15 are written
      // and the file ends at 105.
      const uint32_t growth = file.position + bytes.size() > contents.size()
                                  ? file.position + bytes.size() - contents.size()
                                  : 0;
      if (growth > diskRoom) bytes.resize(bytes.size() - (growth - diskRoom));
      // Must come before replace, which throws when the position lies beyond the string's end. A
      // gap left by a seek is filled with zeros.
      if (contents.size() < file.position + bytes.size())
        contents.resize(file.position + bytes.size());
      contents.replace(file.position, bytes.size(), bytes);
      // growth is still the amount asked for, so the min keeps the unsigned room from wrapping
      // below zero on a full disk.
      diskRoom -= std::min<uint32_t>(diskRoom, growth);
      file.position += static_cast<uint32_t>(bytes.size());
      pc_.Set(UC_X86_REG_AX, static_cast<uint32_t>(bytes.size()));
      return true;
    }
    case 0x3F: {
      const auto open = handles_.find(bx);
      if (open == handles_.end()) return fail(INVALID_HANDLE);
      OpenFile& file = open->second;
      const std::string& contents = files[file.name];
      uint16_t count = 0;
      // Stops at the end of the file without an error; a count of 0 in AX is how the program
      // learns of the end.
      for (; count < cx && file.position < contents.size(); ++count, ++file.position) {
        pc_.SetByte(ds, static_cast<uint16_t>(dx + count),
                    static_cast<uint8_t>(contents[file.position]));
      }
      pc_.Set(UC_X86_REG_AX, count);
      return true;
    }
    case 0x60: {  // the current directory is the root of C:
      const uint16_t si = static_cast<uint16_t>(pc_.Get(UC_X86_REG_SI));
      const uint16_t di = static_cast<uint16_t>(pc_.Get(UC_X86_REG_DI));
      const uint16_t es = static_cast<uint16_t>(pc_.Get(UC_X86_REG_ES));
      const std::string canonical = "C:\\" + ReadName(ds, si);
      // The loop runs one step past the text to write the closing zero.
      for (size_t i = 0; i <= canonical.size(); ++i) {
        pc_.SetByte(es, static_cast<uint16_t>(di + i),
                    static_cast<uint8_t>(i < canonical.size() ? canonical[i] : 0));
      }
      return true;
    }
    case 0x42: {
      const auto open = handles_.find(bx);
      if (open == handles_.end()) return fail(INVALID_HANDLE);
      if (al > 2) return fail(INVALID_FUNCTION);
      OpenFile& file = open->second;
      // CX:DX is a signed distance: FFFF:FFF6 is -10, which from the end of a 100-byte file leads
      // to 90. The new position goes back in DX:AX.
      const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(cx) << 16 | dx);
      const int64_t base = al == 0   ? 0
                           : al == 1 ? file.position
                                     : static_cast<int64_t>(files[file.name].size());
      file.position = static_cast<uint32_t>(base + offset);
      pc_.Set(UC_X86_REG_AX, file.position & 0xFFFF);
      pc_.Set(UC_X86_REG_DX, file.position >> 16);
      return true;
    }
    case 0x44: {
      if (al != 0) return fail(INVALID_FUNCTION);
      if (bx < FIRST_FILE_HANDLE) {
        // The standard handles answer with the same word as an opened CON.
        pc_.Set(UC_X86_REG_DX, 0x80D3);
        return true;
      }
      const auto open = handles_.find(bx);
      if (open == handles_.end()) return fail(INVALID_HANDLE);
      pc_.Set(UC_X86_REG_DX, open->second.deviceInfo);
      return true;
    }
    case 0x4C:
      Terminate(al, End::Exit);
      return true;
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "INT 21h AH=%02Xh, which this DOS does not provide",
                    function);
      // Noted for the test while the program gets an ordinary DOS error, so the run goes on.
      Problem(text);
      return fail(INVALID_FUNCTION);
    }
  }
}

}  // namespace x86
