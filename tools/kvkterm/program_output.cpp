/*
 * Opens the output files at the start, so that a bad path shows before any dialogue, then adds to
 * the log and redraws the timeline as each connection ends.
 */
#include "tools/kvkterm/program_output.h"

#include <iostream>

#include "tools/kvkterm/record/timeline_file.h"

namespace kvkterm {

ProgramOutput::ProgramOutput(const Options& options, std::vector<std::string> args)
    : args_(std::move(args)), timeline_(options.timeline), trace_(&std::cout) {
  if (!options.traceFile.empty() && options.traceFile != "-") {
    traceFile_ = std::make_unique<std::ofstream>(options.traceFile);
    if (!*traceFile_) {
      error_ = "cannot write " + options.traceFile;
      return;
    }
    trace_ = traceFile_.get();
  }
  if (!options.logFile.empty()) {
    log_ = std::make_unique<std::ofstream>(options.logFile);
    if (!*log_) {
      error_ = "cannot write " + options.logFile;
      return;
    }
  }
  // The temporary stream creates or empties the file and closes it at once; EndConnection writes
  // the picture later.
  if (!timeline_.empty() && !std::ofstream(timeline_)) error_ = "cannot write " + timeline_;
}

void ProgramOutput::EndConnection(const std::vector<DialogueEvent>& events, Nanos origin,
                                  int connection, Nanos characterTime, AnswerTimes answerTimes) {
  if (log_) {
    for (const DialogueEvent& event : events) {
      *log_ << FormatJsonLine(event, origin, connection) << "\n";
    }
    // Flushed per connection, so that finished dialogues are in the file even if the program is
    // killed while serving the next one.
    log_->flush();
  }
  if (!timeline_.empty() && !WriteTimelineFile(timeline_, events, origin, characterTime,
                                               TimelineTitle(args_, connection), answerTimes)) {
    std::cerr << "kvkterm: cannot write " << timeline_ << "\n";
  }
}

}  // namespace kvkterm
