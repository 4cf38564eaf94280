// The bench's report of one run on the simulated PC: the longest stretch
// with interrupts off, in port accesses, and the accesses that make it up.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace interrupts_off {

// Prints one line for the run and one with the stretch's records; false
// when the stretch is longer than FEW_PORT_ACCESSES.
inline bool Report(const char* program, const char* run, const sim::Machine& machine) {
  const std::vector<sim::AccessRecord>& log = machine.log();
  const sim::InterruptsOffStretch longest = sim::LongestInterruptsOff(log);
  const bool met = longest.portAccesses <= sim::FEW_PORT_ACCESSES;
  printf("%s, %s: %zu port accesses with interrupts off at most (goal <= %zu): %s\n", program, run,
         longest.portAccesses, sim::FEW_PORT_ACCESSES, met ? "met" : "MISSED");
  if (longest.portAccesses == 0) return met;
  std::string records;
  const size_t end = std::min(longest.last + 1, log.size());
  for (size_t i = longest.first; i < end && i < longest.first + 24; ++i) {
    if (!records.empty()) records += "; ";
    records += sim::Describe(log[i]);
  }
  if (end > longest.first + 24) records += "; ...";
  printf("  %s\n", records.c_str());
  return met;
}

}  // namespace interrupts_off
