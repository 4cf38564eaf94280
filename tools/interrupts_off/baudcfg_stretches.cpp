// BAUDCFG on the simulated PC: how long it keeps interrupts off at most, in
// port accesses (scripts/bench irqoff).
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/sim/machine.h"
#include "stretch_report.h"

namespace {

// Runs ProgramMain once per command line, each time on a fresh simulated PC with an empty log, and
// passes the machine to Report; the process exits with 0 only if Report returned true for every
// run.
bool Measure(std::vector<std::string> texts) {
  sim::Machine machine;
  machine.InstallStandardPorts(2);
  std::string program = "BAUDCFG";
  std::vector<char*> argv = {program.data()};
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  machine.ClearLog();
  const int exitCode = ProgramMain(static_cast<int>(argv.size() - 1), argv.data()) & 0xFF;
  std::string run = "command line";
  for (const std::string& text : texts) run += " " + text;
  run += " (exit code " + std::to_string(exitCode) + ")";
  return interrupts_off::Report("BAUDCFG", run.c_str(), machine);
}

}  // namespace

int main() {
  bool met = Measure({"com2", "19200", "8", "1", "o"});
  // Measure stands left of && so that this run happens and is reported even after an earlier one
  // has failed.
  met = Measure({"com1", "9600", "7", "2", "e"}) && met;
  met = Measure({"com2", "12345", "8", "1", "n"}) && met;
  return met ? 0 : 1;
}
