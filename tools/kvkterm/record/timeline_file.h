// The --timeline picture of one connection, written to a file.
#pragma once

#include <string>
#include <vector>

#include "tools/kvkterm/record/timeline.h"
#include "tools/kvkterm/t1/dialogue_event.h"

namespace kvkterm {

// "kvkterm --silent-from 2: connection 1": the arguments that shape the
// dialogue, without ports and file names.
std::string TimelineTitle(const std::vector<std::string>& args, int connection);

// False when the file cannot be written.
bool WriteTimelineFile(const std::string& path, const std::vector<DialogueEvent>& events,
                       Nanos origin, Nanos characterTime, const std::string& title,
                       AnswerTimes answerTimes = AnswerTimes::SendingStarts);

}  // namespace kvkterm
