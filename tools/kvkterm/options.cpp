/*
 * Turns the argument list into Options in one pass over two lookup tables, one for flags and one
 * for options that take the next argument. The table entries are closures that write straight into
 * the result, most numbers going through the small range-checking parsers. Option names are also
 * collected in `given`, because a value alone does not tell whether it was typed or is the
 * default; the combination check relies on that. The first error ends the parse, so combinations
 * are checked only once each argument has parsed.
 */
#include "tools/kvkterm/options.h"

#include <stdlib.h>

#include <functional>
#include <map>

namespace kvkterm {

const char* const USAGE =
    "usage: kvkterm [options]\n"
    "  --card FILE         card fields, Key=Value lines (default: the sample card)\n"
    "  --port P            TCP port on 127.0.0.1 (0: any free port)\n"
    "  --tty DEVICE        answer on a serial device instead (8E1, DTR raised)\n"
    "  --quiet-ms MS       on a tty, silence that ends a connection (default 3000)\n"
    "  --relay DEVICE      pass TCP bytes to the terminal on DEVICE and back, traced;\n"
    "                      takes no card and no faults\n"
    "  --trace FILE        dialogue trace (default: standard output)\n"
    "  --log FILE          JSON lines of every block, written at the end\n"
    "  --timeline FILE     SVG picture of the dialogue on a time axis, written at the end\n"
    "  --once              serve one connection, then exit (default)\n"
    "  --connections N     serve N connections one after the other, then exit\n"
    "  --keep-serving      serve connections until killed\n"
    "  --baud B            line speed (default 9600, 8E1); on a device a standard rate\n"
    "  --no-pacing         send each reply at once instead of at the line's rate\n"
    "  --gap-ms MS         silence that discards a partial block (default 100)\n"
    "faults (STEP: 1 RESYNCH, 2 REQUEST ICC, 3 SELECT, 4 READ BINARY, 5 EJECT, 6 RESET CT):\n"
    "  --no-card           REQUEST ICC answers 62 00 after its waiting time\n"
    "  --reset-fails       REQUEST ICC answers 64 00\n"
    "  --wrong-card        SELECT FILE answers 6A 82\n"
    "  --eject-removed     EJECT ICC answers 90 01\n"
    "  --reset-ct-fails    RESET CT answers 64 00\n"
    "  --r-block STEP[:PCB]   R-block (default PCB 80|N(R)<<4|01) for the step's first block\n"
    "  --r-block-all PCB   every block answered with an R-block of this PCB (hex)\n"
    "  --bad-lrc STEP      the step's reply with a wrong LRC\n"
    "  --silent-from STEP  no answers from the step on\n"
    "  --short STEP:K      the step's reply without its last K bytes\n"
    "  --long STEP:K       the step's reply followed by K bytes FF\n"
    "  --flood STEP:N      N garbage bytes instead of the step's reply\n"
    "  --drop STEP         hang up halfway through the step's reply\n"
    "  --junk N            N garbage bytes ahead of the first reply\n"
    "  --junk-on-connect N   N garbage bytes as soon as the line opens\n"
    "  --delay-ms MS       every reply after MS ms (default 5)\n"
    "  --step-delay STEP:MS  the step's reply after MS ms\n";

namespace {

// The whole text must be a number: "12x" fails because strtol stops at the x. On overflow strtol
// returns the largest or smallest long, which the ranges used here reject. `value` is written even
// on failure, so callers parse into a local and copy it only on success.
bool ParseNumber(const std::string& text, int base, long min, long max, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = strtol(text.c_str(), &end, base);
  return *end == '\0' && value >= min && value <= max;
}

bool ParseStep(const std::string& text, int& step) {
  long value;
  if (!ParseNumber(text, 10, 1, 1000, value)) return false;
  step = static_cast<int>(value);
  return true;
}

// Splits "3:20" into step 3 and count 20; the colon is required and a count of 0 is allowed. A bad
// count leaves the step already set, but the parse then ends with an error.
bool ParseStepCount(const std::string& text, StepCount& result) {
  const size_t colon = text.find(':');
  long count;
  if (colon == std::string::npos) return false;
  if (!ParseStep(text.substr(0, colon), result.step)) return false;
  if (!ParseNumber(text.substr(colon + 1), 10, 0, 1000000, count)) return false;
  result.count = static_cast<int>(count);
  return true;
}

// "4:92" sets step 4 and PCB 0x92; a plain "4" sets the step and leaves the PCB at its default.
bool ParseRBlock(const std::string& text, Faults& faults) {
  const size_t colon = text.find(':');
  // Without a colon, find gives npos and substr takes the whole text, so this call covers both
  // forms.
  if (!ParseStep(text.substr(0, colon), faults.rBlockStep)) return false;
  if (colon == std::string::npos) return true;
  long pcb;
  if (!ParseNumber(text.substr(colon + 1), 16, 0, 0xFF, pcb)) return false;
  faults.rBlockPcb = static_cast<uint8_t>(pcb);
  return true;
}

// The closure keeps a reference to `target`, which must outlive it; here the targets are fields of
// the result that ParseOptions is filling. `max` must fit in an int, since the cast does not
// check.
std::function<bool(const std::string&)> IntOption(int& target, long min, long max) {
  return [&target, min, max](const std::string& text) {
    long value;
    if (!ParseNumber(text, 10, min, max, value)) return false;
    target = static_cast<int>(value);
    return true;
  };
}

// Options that make sense only where the terminal itself answers.
const char* const TERMINAL_ONLY[] = {
    "--card",          "--no-pacing",       "--no-card",  "--reset-fails", "--wrong-card",
    "--eject-removed", "--reset-ct-fails",  "--r-block",  "--r-block-all", "--bad-lrc",
    "--silent-from",   "--short",           "--long",     "--flood",       "--drop",
    "--junk",          "--junk-on-connect", "--delay-ms", "--step-delay",
};

// Goes by what was typed, not by values: --port 7000 next to --tty is refused although 7000 is the
// default. Returns the first conflict found, or an empty string when the options fit together.
std::string CombinationError(const Options& o) {
  const bool tty = o.given.count("--tty") > 0;
  const bool relay = o.given.count("--relay") > 0;
  if (tty && relay) return "--tty and --relay exclude each other";
  if (tty && o.given.count("--port")) return "--port has no meaning with --tty";
  if (!tty && o.given.count("--quiet-ms")) return "--quiet-ms needs --tty";
  if (relay) {
    // The entries must be spelled as in the tables of ParseOptions. A new fault option has to be
    // added to the list too, or a relay would accept it without a word.
    for (const char* option : TERMINAL_ONLY) {
      if (o.given.count(option)) {
        return std::string(option) + " has no meaning with --relay: the real terminal answers";
      }
    }
  }
  return "";
}

}  // namespace

// The tables hold references into `result` and are used only before it is returned. When options
// write the same field the last one wins: --connections 5 --once serves one connection.
OptionsResult ParseOptions(const std::vector<std::string>& args) {
  OptionsResult result;
  Options& o = result.options;
  Faults& f = o.faults;

  // --keep-serving is the one way to get 0 connections, as --connections starts at 1.
  const std::map<std::string, std::function<void()>> flags = {
      {"--once", [&] { o.connections = 1; }},
      {"--keep-serving", [&] { o.connections = 0; }},
      {"--no-pacing", [&] { o.pace = false; }},
      {"--no-card", [&] { f.noCard = true; }},
      {"--reset-fails", [&] { f.resetFails = true; }},
      {"--wrong-card", [&] { f.wrongCard = true; }},
      {"--eject-removed", [&] { f.ejectRemoved = true; }},
      {"--reset-ct-fails", [&] { f.resetCtFails = true; }},
      {"--help", [&] { o.help = true; }},
      {"-h", [&] { o.help = true; }},
  };
  // Each takes the next argument; false when it does not parse.
  const std::map<std::string, std::function<bool(const std::string&)>> valued = {
      {"--card",
       [&](const std::string& v) {
         o.cardFile = v;
         return true;
       }},
      {"--trace",
       [&](const std::string& v) {
         o.traceFile = v;
         return true;
       }},
      {"--log",
       [&](const std::string& v) {
         o.logFile = v;
         return true;
       }},
      {"--timeline",
       [&](const std::string& v) {
         o.timeline = v;
         return true;
       }},
      {"--port", IntOption(o.port, 0, 65535)},
      {"--connections", IntOption(o.connections, 1, 1000000)},
      {"--baud", IntOption(o.baud, 50, 115200)},
      {"--gap-ms", IntOption(o.gapMs, 1, 60000)},
      {"--tty",
       [&](const std::string& v) {
         o.ttyDevice = v;
         return !v.empty();
       }},
      {"--relay",
       [&](const std::string& v) {
         o.relayDevice = v;
         // An empty name is refused because main takes an empty relayDevice to mean that no relay
         // was asked for, and would run the terminal instead.
         return !v.empty();
       }},
      {"--quiet-ms", IntOption(o.quietMs, 1, 3600000)},
      {"--junk", IntOption(f.junkBytes, 0, 1000000)},
      {"--junk-on-connect", IntOption(f.connectJunkBytes, 0, 1000000)},
      {"--delay-ms",
       [&](const std::string& v) {
         long ms;
         if (!ParseNumber(v, 10, 0, 600000, ms)) return false;
         f.replyDelayMs = static_cast<uint32_t>(ms);
         return true;
       }},
      {"--r-block", [&](const std::string& v) { return ParseRBlock(v, f); }},
      {"--r-block-all",
       [&](const std::string& v) {
         long pcb;
         // 0x80 to 0xBF are the bytes whose top two bits are 10, which marks an R-block in T=1.
         if (!ParseNumber(v, 16, 0x80, 0xBF, pcb)) return false;
         f.rBlockAllPcb = static_cast<uint8_t>(pcb);
         return true;
       }},
      {"--bad-lrc", [&](const std::string& v) { return ParseStep(v, f.badLrcStep); }},
      {"--silent-from", [&](const std::string& v) { return ParseStep(v, f.silentFromStep); }},
      {"--drop", [&](const std::string& v) { return ParseStep(v, f.dropStep); }},
      {"--short", [&](const std::string& v) { return ParseStepCount(v, f.shortReply); }},
      {"--long", [&](const std::string& v) { return ParseStepCount(v, f.longReply); }},
      {"--flood", [&](const std::string& v) { return ParseStepCount(v, f.flood); }},
      {"--step-delay", [&](const std::string& v) { return ParseStepCount(v, f.stepDelayMs); }},
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Values do not land here, since the ++i below steps over them.
    o.given.insert(arg);
    if (auto flag = flags.find(arg); flag != flags.end()) {
      flag->second();
      continue;
    }
    auto option = valued.find(arg);
    if (option == valued.end()) {
      result.error = "unknown option " + arg;
      return result;
    }
    if (i + 1 >= args.size()) {
      result.error = arg + " needs a value";
      return result;
    }
    // The value is taken as it stands, even with leading dashes: --trace --once names a trace file
    // "--once" and does not set the flag.
    const std::string& value = args[++i];
    if (!option->second(value)) {
      result.error = "bad value for ";
      result.error += arg + ": ";
      result.error += value;
      return result;
    }
  }
  // Checked with --help as well, and main reports an error before it looks at help.
  result.error = CombinationError(o);
  return result;
}

}  // namespace kvkterm
