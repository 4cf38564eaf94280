/*
 * Turns one connection's events into a finished SVG picture on disk, and makes the heading for it
 * from the command-line arguments.
 */
#include "tools/kvkterm/record/timeline_file.h"

#include <fstream>
#include <set>

#include "tools/kvkterm/record/timeline_svg.h"

namespace kvkterm {

std::string TimelineTitle(const std::vector<std::string>& args, int connection) {
  const std::set<std::string> whereTo = {"--card", "--port",     "--trace",
                                         "--log",  "--timeline", "--connections"};
  const std::set<std::string> serving = {"--once", "--keep-serving"};
  std::string title = "kvkterm";
  for (size_t i = 0; i < args.size(); ++i) {
    // Only the names in this set swallow the word after them, so "--port 7000 --silent-from 2"
    // leaves " --silent-from 2" in the title.
    if (whereTo.count(args[i])) {
      ++i;  // and its value
    } else if (!serving.count(args[i])) {
      title += " " + args[i];
    }
  }
  return title + ": connection " + std::to_string(connection);
}

bool WriteTimelineFile(const std::string& path, const std::vector<DialogueEvent>& events,
                       Nanos origin, Nanos characterTime, const std::string& title,
                       AnswerTimes answerTimes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << TimelineSvg(BuildTimeline(events, origin, characterTime, answerTimes), title);
  // Closing first flushes the buffered bytes, so a write that fails late still shows in the
  // returned state.
  file.close();
  return static_cast<bool>(file);
}

}  // namespace kvkterm
