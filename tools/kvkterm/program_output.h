// Where the kvkterm program writes: the trace (a file or standard output),
// and at the end of each connection the JSON log and the timeline picture.
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/kvkterm/options.h"
#include "tools/kvkterm/record/timeline.h"
#include "tools/kvkterm/t1/dialogue_event.h"

namespace kvkterm {

class ProgramOutput {
 public:
  // Opens the files the options name; error() tells which could not be.
  // `args` are the program's arguments, for the timeline's title.
  ProgramOutput(const Options& options, std::vector<std::string> args);

  const std::string& error() const { return error_; }
  void TraceLine(const std::string& line) { *trace_ << line << std::endl; }
  // The log's lines of the connection and its timeline (which replaces the
  // one before); a timeline that cannot be written is reported.
  void EndConnection(const std::vector<DialogueEvent>& events, Nanos origin, int connection,
                     Nanos characterTime, AnswerTimes answerTimes = AnswerTimes::SendingStarts);

 private:
  std::vector<std::string> args_;
  std::string timeline_;
  std::unique_ptr<std::ofstream> traceFile_;
  std::ostream* trace_;
  std::unique_ptr<std::ofstream> log_;
  std::string error_;
};

}  // namespace kvkterm
