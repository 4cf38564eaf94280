/*
 * Loads a DOS program into the emulated PC and afterwards tells what the run changed there and how
 * much stack it used. Load takes a snapshot through State; ChangesToThePc takes a second one and
 * compares the two, so it and StackDepth need a Load that succeeded. The two functions for the
 * build's output need no run at all.
 */
#include "tests/x86/exe_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace x86 {

std::vector<uint8_t> ShippedFile(const std::string& name) {
  const std::string path = std::string(KVK_DOS_BUILD) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + " is missing: build the DOS programs first");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint16_t SymbolAddress(const std::string& program, const std::string& symbol) {
  std::ifstream in(std::string(KVK_DOS_BUILD) + "/" + program + ".map");
  // "                0x000010e4                Serial::Send(unsigned char const*, int)"
  for (std::string text; std::getline(in, text);) {
    const size_t at = text.find("0x");
    if (at == std::string::npos || text.find_first_not_of(' ') != at) continue;
    // The address column is taken as 18 characters, 0x and sixteen digits. For the short form
    // above the same window holds 0x000010e4 and eight blanks; stoul stops at the first blank and
    // gives 0x10E4.
    const size_t name = text.find_first_not_of(' ', at + 18);
    if (name == std::string::npos || text.compare(name, std::string::npos, symbol) != 0) continue;
    return static_cast<uint16_t>(std::stoul(text.substr(at, 18), nullptr, 16));
  }
  // A label of the assembly that is no global symbol: the ELF's symbol table.
  const std::string command = "nm " + std::string(KVK_DOS_BUILD) + "/" + program + ".elf";
  std::FILE* nm = popen(command.c_str(), "r");
  if (nm == nullptr) return 0;
  uint16_t address = 0;
  char line[256];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    unsigned value = 0;
    char kind = 0;
    char name[200] = {};
    // A symbol without an address fails at %x and is passed over. %s ends at a blank, so a
    // demangled name with blanks can only be found in the map.
    if (std::sscanf(line, "%x %c %199s", &value, &kind, name) == 3 && symbol == name) {
      address = static_cast<uint16_t>(value);
    }
  }
  pclose(nm);
  return address;
}

bool ExeRun::Load(const Program& program) {
  if (!dos.Load(program)) return false;
  // C:\CARDREAD.EXE becomes CARDREAD. Without a backslash npos + 1 wraps to 0 and the whole path
  // is kept.
  name = program.path.substr(program.path.find_last_of('\\') + 1);
  name = name.substr(0, name.find('.'));
  stackTop = static_cast<uint16_t>(pc.Get(UC_X86_REG_SP));
  // Taken once the loader is through, so that what loading sets up doesn't count as the program's
  // change.
  before = State();
  return true;
}

PcState ExeRun::State() const {
  PcState state;
  state.vectors.assign(pc.memory(), pc.memory() + 0x400);
  sim::Machine& m = const_cast<sim::Machine&>(machine);
  state.imr = m.pic().imr();
  state.isr = m.pic().isr();
  // A base without a UART adds nothing, so two states compare entry by entry only while the same
  // UARTs are installed.
  for (uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8}) {
    if (sim::Uart8250* uart = m.UartAt(base)) {
      state.uartRegisters.push_back(uart->ier());
      state.uartRegisters.push_back(uart->mcr());
    }
  }
  state.breakChecking = dos.breakChecking;
  return state;
}

std::string ExeRun::ChangesToThePc() const {
  const PcState now = State();
  std::string changes;
  for (int n = 0; n < 256; ++n) {
    if (!std::equal(now.vectors.begin() + 4 * n, now.vectors.begin() + 4 * n + 4,
                    before.vectors.begin() + 4 * n)) {
      changes += "vector " + std::to_string(n) + "; ";
    }
  }
  if (now.imr != before.imr) changes += "IMR; ";
  // Held against 0, not against the earlier state: any level still in service is reported.
  if (now.isr != 0) changes += "a level left in service; ";
  if (now.uartRegisters != before.uartRegisters) changes += "UART IER or MCR; ";
  if (now.breakChecking != before.breakChecking) changes += "break checking; ";
  if (!dos.FreeMemoryUntouched()) changes += "memory beyond the program's block; ";
  return changes;
}

uint16_t ExeRun::StackDepth() const {
  // Down from the top to sixteen painted bytes in a row, which no frame
  // left so: the stack never went below them.
  uint32_t lowest = stackTop;
  // With the top at 0x1000 and bytes used down to 0x0FF0, lowest follows to 0x0FF0; at 0x0FEF
  // sixteen painted bytes lie in a row, the scan ends and the depth is 16. A few bytes inside a
  // frame that happen to equal the paint don't end it.
  for (uint32_t at = stackTop; at-- > dos.imageEnd;) {
    const uint8_t byte = pc.Byte(dos.psp, static_cast<uint16_t>(at));
    if (byte != SmallDos::PAINT) lowest = at;
    bool painted = true;
    for (uint32_t k = 0; k < 16 && at >= k + dos.imageEnd; ++k) {
      if (pc.Byte(dos.psp, static_cast<uint16_t>(at - k)) != SmallDos::PAINT) painted = false;
    }
    if (painted) break;
  }
  return static_cast<uint16_t>(stackTop - lowest);
}

}  // namespace x86

namespace x86 {

void ExeRun::WriteFigures() {
  const char* folder = std::getenv("KVK_EXE_FIGURES");
  if (folder == nullptr || figuresWritten || name.empty()) return;
  // Set before the file is opened, so a failed open isn't tried again by the destructor. A forked
  // copy has its own flag, and its process number keeps its file apart from the parent's.
  figuresWritten = true;
  static int runs = 0;
  const std::string path = std::string(folder) + "/" + name + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(++runs) + ".txt";
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return;
  std::fprintf(out, "stack %u\noff %llu %04X\nownoff %llu %04X\ninstructions %llu\n", StackDepth(),
               static_cast<unsigned long long>(pc.longestInterruptsOff()),
               static_cast<unsigned>(pc.longestInterruptsOffStart() - Linear(dos.psp, 0)),
               static_cast<unsigned long long>(pc.longestOwnInterruptsOff()),
               static_cast<unsigned>(pc.longestOwnInterruptsOffStart() - Linear(dos.psp, 0)),
               static_cast<unsigned long long>(pc.instructions()));
  const std::vector<CodeCounts>& code = pc.code();
  for (size_t at = 0; at < code.size(); ++at) {
    if (code[at].runs == 0) continue;
    std::fprintf(out, "%04zX %u %u %u\n", at, code[at].runs, code[at].taken, code[at].notTaken);
  }
  std::fclose(out);
}

}  // namespace x86
