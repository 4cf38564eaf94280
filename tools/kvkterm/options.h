// Command line of the kvkterm program.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tools/kvkterm/t1/faults.h"

namespace kvkterm {

struct Options {
  std::string cardFile;
  int port = 7000;
  std::string traceFile;  // empty or "-": standard output
  std::string logFile;    // JSON lines; empty: none
  std::string timeline;   // file for the SVG picture; empty: none
  int connections = 1;    // 0: keep serving
  int baud = 9600;
  bool pace = true;         // send at the line's character rate
  int gapMs = 100;          // inter-character limit
  std::string ttyDevice;    // the terminal answers on this serial device instead of TCP
  std::string relayDevice;  // TCP bytes pass to this device and back, traced
  int quietMs = 3000;       // on a tty: the silence that ends a connection
  Faults faults;
  bool help = false;
  std::set<std::string> given;  // every option on the command line, "--card", ...
};

struct OptionsResult {
  Options options;
  std::string error;
};

// Parses the arguments and checks that the options go together: --tty and
// --relay exclude each other and --port, a relay takes no card or faults.
OptionsResult ParseOptions(const std::vector<std::string>& args);
extern const char* const USAGE;

}  // namespace kvkterm
