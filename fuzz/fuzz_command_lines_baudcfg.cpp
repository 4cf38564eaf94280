// BAUDCFG's command line from the fuzz input, on a PC whose BIOS counts
// 0-7 serial ports and lists any of the four UARTs in any table entry. A
// reference reading of the five arguments decides the exit code and every
// text; a failed check leaves every UART untouched.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "baudcfg/number.h"
#include "fuzz/command_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/invariant.h"
#include "fuzz/reference_numbers.h"
#include "platform/program.h"
#include "platform/sim/machine.h"

namespace {

constexpr uint16_t STANDARD_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t STANDARD_IRQS[4] = {4, 3, 4, 3};

const std::string USAGE =
    "usage : BAUDCFG COM-Port Baudrate Databits Stopbits Parity\r\n"
    "e.g.  : BAUDCFG com2 19200 8 1 o";
const std::string COMMAND_LINE_ERROR = "Fehler in der Kommandozeile\r\n";
const std::string RATE_ERROR = "\r\nUnzul\x84ssige Baudrate \r\n";

constexpr int32_t RATES[19] = {50,   75,   110,  134,  150,  300,   600,   1200,  1800,  2000,
                               2400, 3600, 4800, 7200, 9600, 19200, 38400, 57600, 115200};

// 115200 / rate, rounded; 134 stands for 134.5 baud.
uint16_t ReferenceDivisor(int32_t rate) {
  // 115200 / 134.5 is about 856.5 and rounds to 857, whereas the formula below would give 860 for
  // 134.
  if (rate == 134) return 857;
  // Adding half the rate turns truncation into rounding: 2000 baud gives 116200 / 2000 = 58, where
  // plain division would give 57.
  return static_cast<uint16_t>((115200 + rate / 2) / rate);
}

bool InTable(int32_t rate) {
  for (int32_t r : RATES) {
    if (r == rate) return true;
  }
  return false;
}

struct Expected {
  int exitCode;
  std::string out;
  std::string err;
  uint16_t base = 0;  // the UART set, for exit code 0
  uint8_t lineFormat = 0;
  uint16_t divisor = 0;
};

// The checks follow the order of the arguments and the first failure returns, so a line with
// several bad arguments gets the exit code of the leftmost one. Any count other than five
// arguments ends at 6 before a text is looked at.
Expected ReferenceRun(const CommandLine& command, int serialPorts, const uint16_t table[4]) {
  if (command.argc() != 6) return {6, USAGE, ""};
  const std::string& portText = command[1];
  // Only the fourth character counts, so com2 and com29 both mean port 2; a shorter text becomes 0
  // and fails the range check.
  const int port = portText.size() >= 4 ? static_cast<unsigned char>(portText[3]) - '0' : 0;
  // serialPorts can be 7 but the table has four entries, so port > 4 must be ruled out before the
  // table is indexed.
  if (port < 1 || port > serialPorts || port > 4 || table[port - 1] == 0) {
    return {1, "", COMMAND_LINE_ERROR};
  }
  // The rate is read at 32 bits because 38400 and above do not fit a signed 16-bit number.
  const int32_t rate = AsSigned32(ReferenceDecimal(command[2], LeadingBlanks::SPACE_AND_TAB));
  if (!InTable(rate)) return {2, RATE_ERROR, COMMAND_LINE_ERROR};
  const int16_t dataBits = AsSigned16(ReferenceDecimal(command[3], LeadingBlanks::SPACE_AND_TAB));
  if (dataBits < 5 || dataBits > 8) return {3, "", COMMAND_LINE_ERROR};
  const int16_t stopBits = AsSigned16(ReferenceDecimal(command[4], LeadingBlanks::SPACE_AND_TAB));
  if (stopBits != 1 && stopBits != 2) return {4, "", COMMAND_LINE_ERROR};
  const char parity = command[5].empty() ? 0 : command[5][0];
  uint8_t parityBits;
  std::string parityWord;
  if (parity == 'n' || parity == 'N') {
    parityBits = 0x00;
    parityWord = "None";
  } else if (parity == 'o' || parity == 'O') {
    parityBits = 0x08;
    parityWord = "Odd";
  } else if (parity == 'e' || parity == 'E') {
    parityBits = 0x18;
    parityWord = "Even";
  } else {
    return {5, "", COMMAND_LINE_ERROR};
  }
  // The same line control bit means 1.5 stop bits with 5 data bits and 2 with more, so the text
  // depends on both numbers.
  const std::string stopText = stopBits == 1 ? "1" : dataBits == 5 ? "1.5" : "2";
  Expected done{0,
                "\r\nCOM" + std::to_string(port) + ": " + std::to_string(rate) + ", " +
                    std::to_string(dataBits) + ", " + stopText + ", " + parityWord + "\r\n",
                ""};
  done.base = table[port - 1];
  // Data bits less 5 go to bits 0-1, the stop bit choice to bit 2 and parity to bits 3-4: 19200 8
  // 1 o gives 3 | 0 | 0x08 = 0x0B, with divisor 6.
  done.lineFormat = static_cast<uint8_t>((dataBits - 5) | (stopBits == 2 ? 0x04 : 0) | parityBits);
  done.divisor = ReferenceDivisor(rate);
  return done;
}

bool Untouched(const sim::Uart8250& uart) {
  return uart.lcr() == 0x03 && uart.divisor() == 12 && uart.ier() == 0 && uart.mcr() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const int serialPorts = input.Byte() & 7;
  const uint8_t entries = input.Byte();
  const int arguments = input.Byte() % 8;

  sim::Machine machine;
  for (int i = 0; i < 4; ++i) machine.AddUart(STANDARD_BASES[i], STANDARD_IRQS[i]);
  machine.SetSerialPortCount(serialPorts);
  // Each entry: its own UART, none, or the UART of the next or next but one.
  uint16_t table[4];
  for (int i = 0; i < 4; ++i) {
    // Entry i takes bits 2i and 2i+1. For i = 3 the value 2 gives (3 + 1) % 4 = 0, so COM4 lists
    // 0x3F8 and two entries can share one UART.
    const int choice = (entries >> (2 * i)) & 3;
    table[i] = choice == 1 ? 0 : STANDARD_BASES[(i + (choice == 0 ? 0 : choice - 1)) % 4];
    machine.SetComBase(i + 1, table[i]);
  }
  CommandLine command("BAUDCFG", input, arguments);
  for (int i = 1; i < command.argc(); ++i) {
    Require(ReadNumber(command[i].c_str()) ==
                AsSigned32(ReferenceDecimal(command[i], LeadingBlanks::SPACE_AND_TAB)),
            "ReadNumber differs from the reference");
  }

  const int exitCode = ProgramMain(command.argc(), command.argv()) & 0xFF;

  const Expected expected = ReferenceRun(command, serialPorts, table);
  Require(exitCode == expected.exitCode, "exit code differs from the reference");
  Require(machine.standardOutput() == expected.out, "standard output differs");
  Require(machine.standardError() == expected.err, "standard error differs");
  Require(machine.pic().imr() == 0xB8 && machine.interruptFlag(), "BAUDCFG touched interrupts");
  for (const sim::AccessRecord& r : machine.log()) {
    const bool port = r.kind == sim::Access::PortRead || r.kind == sim::Access::PortWrite;
    // A failed run may access no port at all. A successful one may use offsets 0, 1 and 3 of its
    // UART; offset 2, the FIFO and interrupt identification register, and offset 4, modem control,
    // are out of bounds.
    Require(!port || (exitCode == 0 && r.address >= expected.base &&
                      r.address < expected.base + 4 && r.address != expected.base + 2),
            "a port access beyond the divisor latch and LCR of the port set");
    Require(r.kind == sim::Access::BiosRead || port, "BAUDCFG used vectors or interrupts");
  }
  // The loop goes by the standard bases, not by the table, so UARTs that no entry lists are
  // checked too.
  for (uint16_t base : STANDARD_BASES) {
    const sim::Uart8250& uart = *machine.UartAt(base);
    if (exitCode == 0 && base == expected.base) {
      // lineFormat never has bit 7 set, so this also fails if the divisor latch is left selected.
      Require(uart.lcr() == expected.lineFormat && uart.divisor() == expected.divisor &&
                  uart.ier() == 0 && uart.mcr() == 0,
              "UART not set as the command line asks");
    } else {
      Require(Untouched(uart), "a UART changed that BAUDCFG did not set");
    }
  }
  return 0;
}
