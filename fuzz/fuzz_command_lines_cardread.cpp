// CARDREAD's command line from the fuzz input, CARDREAD_KEY included.
// Reference readings of the key setting, the caller key and the port
// number decide the exit code; a rejected line touches nothing at all.
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "cardread/caller_key.h"
#include "cardread/line_state.h"
#include "cardread/port_number.h"
#include "fuzz/command_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/invariant.h"
#include "fuzz/reference_numbers.h"
#include "platform/program.h"
#include "platform/sim/machine.h"

namespace {

// Bits of the first input byte.
constexpr uint8_t PORT_COUNT_BITS = 0x07;  // 0-4 UARTs in the BIOS table (modulo 5)
constexpr uint8_t KEY_SETTING = 0x08;      // CARDREAD_KEY set, to the first text
constexpr uint8_t ARGUMENTS_SHIFT = 5;     // 0-7 arguments after the program name

constexpr uint8_t BUILT_IN_KEY = 0x62;
constexpr size_t KEY_LENGTH = 12;
// Settings this long are the program's own business; shorter ones must be
// read exactly.
constexpr size_t LONGEST_SETTLED_SETTING = 23;
// A SET command's value fits a command line of 127 characters.
constexpr size_t LONGEST_SET_COMMAND = 127;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The whole text a decimal or 0x-prefixed hexadecimal number of 0-255.
std::optional<uint8_t> ReferenceKeySetting(const std::string& text) {
  int radix = 10;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    i = 2;
  }
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

bool ReferenceKeyMatches(const std::string& key, uint8_t expected) {
  if (key.size() < KEY_LENGTH) return false;
  uint8_t fold = 0;
  for (size_t i = 0; i < KEY_LENGTH; ++i) fold ^= static_cast<uint8_t>(key[i]);
  return fold == expected;
}

int16_t ReferencePort(const std::string& text) {
  return AsSigned16(ReferenceDecimal(text, LeadingBlanks::WHITE_SPACE));
}

void CheckReaders(const CommandLine& command, uint8_t expected) {
  for (int i = 1; i < command.argc(); ++i) {
    const std::string& text = command[i];
    Require(ReadPortNumber(text.c_str()) == ReferencePort(text), "ReadPortNumber differs");
    Require(CallerKeyMatches(text.c_str(), expected) == ReferenceKeyMatches(text, expected),
            "CallerKeyMatches differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t setup = input.Byte();
  const int portCount = (setup & PORT_COUNT_BITS) % 5;

  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(portCount);
  const uint8_t mask = machine.pic().imr();
  std::optional<uint8_t> expected = BUILT_IN_KEY;
  bool settled = true;
  if (setup & KEY_SETTING) {
    const std::string setting = input.Text();
    machine.environment()["CARDREAD_KEY"] = setting;
    // Trailing blanks and tabs are no part of the value (SET keeps them),
    // in a setting that any command line of DOS can give.
    const std::string value = setting.substr(0, setting.find_last_not_of(" \t") + 1);
    expected = ReferenceKeySetting(value);
    settled = value.size() <= LONGEST_SETTLED_SETTING && setting.size() < LONGEST_SET_COMMAND;
  }
  CommandLine command("CARDREAD", input, setup >> ARGUMENTS_SHIFT);

  uint8_t programKey = 0;
  const bool programHasKey = ExpectedCallerKey(&programKey);
  if (settled) {
    Require(programHasKey == expected.has_value() && (!programHasKey || programKey == *expected),
            "CARDREAD_KEY read differently");
  }
  if (programHasKey) CheckReaders(command, programKey);
  machine.ClearLog();

  const int exitCode = ProgramMain(command.argc(), command.argv()) & 0xFF;

  const bool accepted = command.argc() >= 3 && programHasKey &&
                        ReferenceKeyMatches(command[1], programKey) &&
                        ReferencePort(command[2]) >= 1 && ReferencePort(command[2]) <= 4;
  // No terminal answers, so an accepted line fails its read.
  Require(exitCode == (accepted ? 0 : 255), "exit code differs from the reference");
  Require(machine.files().empty() && machine.standardOutput().empty() &&
              machine.standardError().empty(),
          "output without a terminal");
  if (!accepted) {
    Require(machine.log().empty() && machine.unattendedGuardsEver == 0,
            "a rejected command line touched something");
    return 0;
  }
  Require(machine.unattendedGuardsEver == 1 && machine.unattendedGuards == 0,
          "the unattended guard did not live exactly for the run");
  const int16_t port = ReferencePort(command[2]);
  if (port <= portCount) {
    const uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    const sim::Uart8250* uart = machine.UartAt(bases[port - 1]);
    Require(uart->ier() == 0 && uart->mcr() == 0, "UART interrupts or modem lines left on");
    Require(machine.pic().imr() == mask, "8259 mask not restored");
  }
  return 0;
}
