/*
 * Shuttles bytes between two lines in one loop until either is gone or a stop is set. Each wake-up
 * tries both directions, and bytes are forwarded before they are recorded, so the trace does not
 * delay them.
 */
#include "tools/kvkterm/line/relay_link.h"

#include "tools/kvkterm/line/wait_readable.h"

namespace kvkterm {

namespace {

// Moves what `from` has to `to`; false when either is gone.
bool Pass(Line& from, Line& to, Direction direction, RelayTrace& trace, const Line** gone) {
  Bytes data;
  std::vector<size_t> flawed;
  if (!from.Read(data, flawed)) {
    *gone = &from;
    return false;
  }
  // Both lines are read whichever one woke the loop, so finding nothing is normal.
  if (data.empty()) return true;
  // Taken before the write, which may have to wait for the other line.
  const Nanos at = SteadyNow();
  if (!to.Write(data.data(), data.size())) {
    *gone = &to;
    return false;
  }
  trace.Add(direction, data, flawed, at);
  return true;
}

}  // namespace

ConnectionEnd RelayConnection(Line& host, Line& terminal, RelayTrace& trace,
                              const std::atomic<bool>& stop, const Line** gone) {
  while (!stop) {
    if (WaitReadable({host.fd(), terminal.fd()}, trace.PartialBlockDeadline())) {
      if (!Pass(host, terminal, Direction::FromHost, trace, gone) ||
          !Pass(terminal, host, Direction::ToHost, trace, gone)) {
        trace.Finish();
        return ConnectionEnd::LineGone;
      }
    }
    // Also runs after a wait that ended at the trace's deadline without input.
    trace.Poll(SteadyNow());
  }
  trace.Finish();
  return ConnectionEnd::Stopped;
}

}  // namespace kvkterm
