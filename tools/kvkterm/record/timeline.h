// The dialogue on a time axis: each frame from the host with the answers it
// drew, and the host's side of each exchange as CARDREAD runs it. CARDREAD
// sends a frame, then looks every 100 ms, at most 15 times, whether exactly
// the step's reply length has arrived; what it cannot see by the 15th look
// it never takes. The terminal cannot watch those looks, so they are placed
// from the end of the frame on the line, as CARDREAD's timing gives them.
#pragma once

#include <string>
#include <vector>

#include "tools/kvkterm/t1/dialogue_event.h"

namespace kvkterm {

constexpr Nanos POLL_INTERVAL = 100 * MILLISECOND;
constexpr int POLLS_PER_EXCHANGE = 15;
constexpr Nanos EXCHANGE_WINDOW = POLLS_PER_EXCHANGE * POLL_INTERVAL;

// The read sequence step a frame from the host starts, from its command:
// 1 RESYNCH, 2 REQUEST ICC, 3 SELECT FILE, 4 READ BINARY, 5 EJECT ICC,
// 6 RESET CT; 0 for anything else.
int ReadStepOfFrame(const Bytes& frame);
// "REQUEST ICC"; "" for step 0.
const char* ReadStepName(int step);
// The reply length CARDREAD waits for at the step; 0 for step 0.
size_t ExpectedReplyLength(int step);

// Bytes on the line, times from the first bit of the dialogue.
struct TimelineBar {
  Nanos start = 0;
  Nanos end = 0;  // last stop bit
  size_t size = 0;
  std::string label;    // "I(0) 90 00", "S(RESYNCH req)", "junk"
  std::string detail;   // the trace line
  bool isBlock = true;  // false for junk, floods and discarded fragments
  bool late = false;    // an answer that ends after its exchange's window
};

struct TimelineExchange {
  int step = 0;        // 0: a frame that starts no step
  bool again = false;  // the previous exchange's step once more
  TimelineBar frame;
  std::vector<TimelineBar> answers;  // what the frame drew, in order
  Nanos windowStart = 0;             // the frame is out: CARDREAD starts waiting
  Nanos windowEnd = 0;               // its 15th look
  size_t expected = 0;               // reply length CARDREAD waits for; 0: unknown
  int takenAtPoll = 0;       // 1..15: the look that finds the whole reply; 0: the window runs out
  size_t bytesInWindow = 0;  // answer bytes in by the look that ends the wait

  Nanos PollAt(int poll) const { return windowStart + static_cast<Nanos>(poll) * POLL_INTERVAL; }
  // When CARDREAD stops waiting.
  Nanos WaitEnd() const { return PollAt(takenAtPoll ? takenAtPoll : POLLS_PER_EXCHANGE); }
};

struct Timeline {
  Nanos characterTime = CHARACTER_TIME_9600_8E1;
  std::vector<TimelineBar> unasked;  // sent before the host's first frame
  std::vector<TimelineExchange> exchanges;
  Nanos end = 0;  // the last bar, or the last look CARDREAD makes
};

// What the time of a block to the host is: the simulated terminal records
// when it starts sending; a relay sees the terminal's bytes arrive, the
// first one a character time after it started.
enum class AnswerTimes { SendingStarts, FirstByteIn };

// Events in the order they were recorded (each answer after the frame it
// answers), times on the clock of `origin`.
Timeline BuildTimeline(const std::vector<DialogueEvent>& events, Nanos origin, Nanos characterTime,
                       AnswerTimes answerTimes = AnswerTimes::SendingStarts);

}  // namespace kvkterm
