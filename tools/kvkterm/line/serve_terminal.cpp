/*
 * Runs a terminal's dialogue on a line in a single loop. The terminal's transmissions become a
 * queue of timed bytes; each pass writes those that are due, then waits for input or the earliest
 * deadline. What arrives goes to the terminal, whose answers join the same queue. Only the front
 * of the queue is examined, so entries have to be added in time order.
 */
#include "tools/kvkterm/line/serve_terminal.h"

#include <deque>

#include "tools/kvkterm/line/wait_readable.h"

namespace kvkterm {

namespace {

struct PendingByte {
  Nanos at;
  std::optional<uint8_t> byte;  // none: only the hang-up
  bool hangUpAfter;
};

}  // namespace

ConnectionEnd ServeConnection(Line& line, Terminal& terminal, const LineTiming& timing,
                              const std::atomic<bool>& stop) {
  terminal.SetCharacterTime(timing.characterTime);
  std::deque<PendingByte> pending;
  auto queue = [&pending, &timing](const std::vector<Transmission>& transmissions) {
    for (const Transmission& transmission : transmissions) {
      for (size_t i = 0; i < transmission.bytes.size(); ++i) {
        // With a character time of 1 ms, the byte at index 3 goes out 3 ms after the start;
        // unpaced, all are due at once.
        const Nanos offset = timing.pace ? i * timing.characterTime : 0;
        pending.push_back({transmission.start + offset, transmission.bytes[i], false});
      }
      if (transmission.hangUpAfter) {
        const Nanos end = transmission.start +
                          (timing.pace ? transmission.bytes.size() * timing.characterTime : 0);
        // Due one character time after the last byte's entry when paced, so the hang-up cannot
        // overtake the data.
        pending.push_back({end, std::nullopt, true});
      }
    }
  };
  queue(terminal.Connect(SteadyNow()));
  std::optional<Nanos> lastActivity;  // set once the host has sent something

  while (!stop) {
    // Put everything on the line that is due.
    Bytes due;
    bool hangUp = false;
    const Nanos now = SteadyNow();
    // After a late wake-up several bytes can be due; they leave in one write.
    while (!pending.empty() && pending.front().at <= now) {
      if (pending.front().byte) due.push_back(*pending.front().byte);
      hangUp = hangUp || pending.front().hangUpAfter;
      pending.pop_front();
    }
    if (!due.empty()) {
      if (!line.Write(due.data(), due.size())) return ConnectionEnd::LineGone;
      // The terminal's own bytes extend the quiet period but do not begin it, so a device may wait
      // indefinitely for its first host.
      if (lastActivity) lastActivity = now;
    }
    // Comes after the write, so bytes due in the same pass still go out.
    if (hangUp) {
      line.HangUp();
      return ConnectionEnd::TerminalHungUp;
    }
    std::optional<Nanos> quietAt;
    if (timing.quietEnd && lastActivity && pending.empty()) {
      quietAt = *lastActivity + *timing.quietEnd;
      if (now >= *quietAt) return ConnectionEnd::Quiet;
    }

    std::optional<Nanos> deadline = terminal.PartialBlockDeadline();
    for (const std::optional<Nanos> other :
         {pending.empty() ? std::nullopt : std::optional<Nanos>(pending.front().at), quietAt}) {
      // Keeps the earliest of the partial block's deadline, the next byte's time and the quiet
      // end; if none is set, the wait has no time limit.
      if (other && (!deadline || *other < *deadline)) deadline = other;
    }
    if (WaitReadable({line.fd()}, deadline)) {
      Bytes received;
      std::vector<size_t> flawed;  // the terminal meets them as they are: its LRC check decides
      if (!line.Read(received, flawed)) return ConnectionEnd::LineGone;
      const Nanos at = SteadyNow();
      if (!received.empty()) lastActivity = at;
      queue(terminal.Receive(received, at));
    }
    terminal.Poll(SteadyNow());
  }
  return ConnectionEnd::Stopped;
}

}  // namespace kvkterm
