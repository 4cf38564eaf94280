// CARDREAD on the simulated PC, whole runs: how long it keeps interrupts
// off at most, in port accesses (scripts/bench irqoff).
#include <stdio.h>

#include <string>

#include "cardread/line_state.h"
#include "platform/program.h"
#include "platform/sim/machine.h"
#include "platform/sim/resident_driver.h"
#include "stretch_report.h"
#include "tools/kvkterm/card/card_file.h"
#include "tools/kvkterm/card/card_image.h"
#include "tools/kvkterm/line/sim_link.h"
#include "tools/kvkterm/t1/terminal.h"

namespace {

// Runs ProgramMain on a fresh simulated PC under four conditions and passes each machine to
// Report, whose results decide the exit code. Measure() first prepares the ports, the optional
// driver on COM1 and the state of the transmitter, then clears the log and starts the run, so the
// setup's own port accesses are not counted. The sample card needs a terminal linked to COM2 for
// the length of the run; the other cases go without one.
enum class Terminal { SampleCard, None, DeadTransmitter };

int RunCardread() {
  std::string program = "CARDREAD.EXE", key = "KVK-READER-1", port = "2";
  char* argv[] = {program.data(), key.data(), port.data(), nullptr};
  return static_cast<uint8_t>(ProgramMain(3, argv));
}

kvkterm::TerminalConfig SampleCard() {
  kvkterm::TerminalConfig config;
  const kvkterm::CardFileResult card = kvkterm::LoadCardFile(KVK_SAMPLE_CARD);
  if (!card.error.empty()) fprintf(stderr, "%s\n", card.error.c_str());
  config.cardImage = kvkterm::BuildCardImage(card.fields).image;
  return config;
}

// A read on COM2; with `device`, a resident driver on COM1 (IRQ4, 8250
// without FIFO) receives 900 bytes a second throughout.
bool Measure(const char* what, Terminal terminalKind, bool device) {
  sim::Machine machine;
  // line outlives a run, so without this reset the next run would start from the state the last
  // one left.
  line = LineState{};
  machine.InstallStandardPorts(2);
  sim::Uart8250& ours = *machine.UartAt(0x2F8);
  sim::Uart8250& com1 = *machine.UartAt(0x3F8);
  sim::ResidentDriver driver(machine, com1, FarPointer{0x0100, 0x0900});
  int sent = 0;
  if (device) {
    driver.Install();
    // One byte every 1111 microseconds for two seconds makes 1801 bytes, the last at 1.9998 s.
    for (sim::Nanos at = 0; at < 2 * sim::SECOND; at += 1111 * sim::MICROSECOND, ++sent) {
      com1.ReceiveAt(0x5A, at);
    }
  }
  if (terminalKind == Terminal::DeadTransmitter) {
    ours.SetTransmitterStuck(true);
    ours.Write(0, 0x55);  // the holding register stays full
  }
  machine.ClearLog();
  int exitCode;
  if (terminalKind == Terminal::SampleCard) {
    kvkterm::Terminal terminal(SampleCard());
    kvkterm::SimLink link(machine, ours, terminal);
    exitCode = RunCardread();
  } else {
    exitCode = RunCardread();
  }
  char run[160];
  snprintf(run, sizeof run, "%s (exit code %d)", what, exitCode);
  // Reported before the clock moves on, so the two seconds below add nothing to the measurement.
  const bool met = interrupts_off::Report("CARDREAD", run, machine);
  if (device) {
    // Lets bytes scheduled after the end of the run arrive too; otherwise they would count as
    // lost.
    machine.Advance(2 * sim::SECOND);
    printf("  the device on COM1: %d of %d bytes lost\n", sent - driver.bytes(), sent);
  }
  return met;
}

}  // namespace

int main() {
  bool met = Measure("a read of the sample card", Terminal::SampleCard, false);
  met = Measure("no terminal on the line", Terminal::None, false) && met;
  met = Measure("a dead transmitter", Terminal::DeadTransmitter, false) && met;
  met = Measure("a read beside a device sending 900 bytes/s to its driver", Terminal::SampleCard,
                true) &&
        met;
  return met ? 0 : 1;
}
