// A simulated PC per test, and BAUDCFG run on it with a given command line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/sim/machine.h"

constexpr uint16_t COM1_BASE = 0x3F8;
constexpr uint16_t COM2_BASE = 0x2F8;

const char COMMAND_LINE_ERROR[] = "Fehler in der Kommandozeile\r\n";
const char RATE_ERROR[] = "\r\nUnzul\x84ssige Baudrate \r\n";

class BaudcfgTest : public ::testing::Test {
 protected:
  // Exit code of BAUDCFG with these arguments after the program name.
  int Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> texts = {"BAUDCFG"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    return ProgramMain(static_cast<int>(texts.size()), argv.data()) & 0xFF;
  }

  sim::Uart8250& Com(int port) {
    static constexpr uint16_t BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    sim::Uart8250* uart = machine.UartAt(BASES[port - 1]);
    EXPECT_NE(uart, nullptr);
    return *uart;
  }

  // Port reads and writes in the log, to any address.
  int PortAccesses() const {
    int count = 0;
    for (const sim::AccessRecord& r : machine.log()) {
      if (r.kind == sim::Access::PortRead || r.kind == sim::Access::PortWrite) ++count;
    }
    return count;
  }

  sim::Machine machine;
};
