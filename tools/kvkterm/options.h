// Command line of the kvkterm program.
#pragma once

#include <string>
#include <vector>

#include "tools/kvkterm/faults.h"

namespace kvkterm {

struct Options {
  std::string cardFile;
  int port = 7000;
  std::string traceFile;  // empty or "-": standard output
  std::string logFile;    // JSON lines; empty: none
  std::string timeline;   // file for the SVG picture; empty: none
  int connections = 1;    // 0: keep serving
  int baud = 9600;
  bool pace = true;  // send at the line's character rate
  int gapMs = 100;   // inter-character limit
  Faults faults;
  bool help = false;
};

struct OptionsResult {
  Options options;
  std::string error;
};

OptionsResult ParseOptions(const std::vector<std::string>& args);
extern const char* const USAGE;

}  // namespace kvkterm
