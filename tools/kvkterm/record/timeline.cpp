/*
 * Lays recorded events on a time axis and works out at which look the host would have found each
 * reply complete. BuildTimeline first makes a bar of each event, timed from the earliest first
 * bit, and hangs every answer on the latest host frame before it. A second pass then runs
 * FollowCardread on each exchange, which needs the full list of answers. The step comes from the
 * frame's bytes and selects the expected length in STEPS.
 */
#include "tools/kvkterm/record/timeline.h"

#include <algorithm>

#include "tools/kvkterm/t1/terminal_application.h"

namespace kvkterm {

namespace {

struct StepInfo {
  const char* name;
  size_t replyLength;
};

// CARDREAD's reply lengths: a status block, the READ BINARY block of
// 218 data bytes and the status word.
constexpr StepInfo STEPS[] = {
    {"", 0},          {"RESYNCH", 4},  {"REQUEST ICC", 6}, {"SELECT FILE", 6}, {"READ BINARY", 224},
    {"EJECT ICC", 6}, {"RESET CT", 6},
};
// Must stay the last index of STEPS: ValidStep guards the lookups with it and sends other numbers
// to the empty entry 0.
constexpr int LAST_STEP = 6;

int ValidStep(int step) { return step >= 1 && step <= LAST_STEP ? step : 0; }

// "I(0) 90 00  REQUEST ICC: card present": the block and its status word.
std::string ShortLabel(const DialogueEvent& event) {
  std::string label = event.summary.substr(0, event.summary.find("  "));
  if (event.kind == EventKind::Block && !event.lrcGood) label += ", bad LRC";
  return label;
}

// Received bytes are timed by their first byte's stop bit; sent ones by
// their first start bit.
Nanos FirstBitAt(const DialogueEvent& event, Nanos characterTime, AnswerTimes answerTimes) {
  if (event.direction == Direction::ToHost && answerTimes == AnswerTimes::SendingStarts) {
    return event.at;
  }
  // At 9600 baud 8E1 a character is 11 bits, about 1.15 ms, so a stop bit at 20 ms means a start
  // near 18.85 ms.
  return event.at > characterTime ? event.at - characterTime : 0;
}

// Answer bytes that CARDREAD's receive interrupt has stored by `at`.
size_t BytesInBy(const std::vector<TimelineBar>& answers, Nanos at, Nanos characterTime) {
  size_t count = 0;
  for (const TimelineBar& answer : answers) {
    if (at < answer.start) continue;
    // Counts whole characters only, up to the answer's size: 6 bytes starting at 95 ms, at 1 ms
    // each, count as 5 by 100 ms. `characterTime` must not be zero.
    count += std::min(answer.size, static_cast<size_t>((at - answer.start) / characterTime));
  }
  return count;
}

// The window start has to be set first, as PollAt counts from it. With 1 ms characters, a 6-byte
// reply starting 97 ms after the frame shows 3 bytes at look 1 and all 6 at look 2, so takenAtPoll
// is 2.
void FollowCardread(TimelineExchange& exchange, Nanos characterTime) {
  exchange.windowStart = exchange.frame.end;
  exchange.windowEnd = exchange.PollAt(POLLS_PER_EXCHANGE);
  exchange.expected = STEPS[exchange.step].replyLength;
  for (int poll = 1; poll <= POLLS_PER_EXCHANGE; ++poll) {
    exchange.bytesInWindow = BytesInBy(exchange.answers, exchange.PollAt(poll), characterTime);
    // The match is exact: 10 bytes where 6 are expected do not end the wait. Nor does an expected
    // length of 0, so such exchanges run through all looks.
    if (exchange.expected && exchange.bytesInWindow == exchange.expected) {
      exchange.takenAtPoll = poll;
      break;
    }
  }
  for (TimelineBar& answer : exchange.answers) answer.late = answer.end > exchange.windowEnd;
}

}  // namespace

// Neither the LRC nor LEN is looked at, so a damaged frame still gets a step if its PCB and
// command bytes fit.
int ReadStepOfFrame(const Bytes& frame) {
  if (frame.size() < MIN_BLOCK_SIZE) return 0;
  const uint8_t pcb = frame[1];
  if (pcb == PCB_RESYNCH_REQUEST) return 1;
  // The size check makes sure that the class and instruction bytes can be read.
  if (TypeOf(pcb) != BlockType::I || frame.size() < PROLOGUE_SIZE + 2u) return 0;
  const uint8_t cla = frame[PROLOGUE_SIZE];
  const uint8_t ins = frame[PROLOGUE_SIZE + 1];
  if (cla == CLA_CT_BCS) {
    if (ins == INS_REQUEST_ICC) return 2;
    if (ins == INS_EJECT_ICC) return 5;
    if (ins == INS_RESET_CT) return 6;
  } else if (cla == CLA_ISO) {
    if (ins == INS_SELECT_FILE) return 3;
    if (ins == INS_READ_BINARY) return 4;
  }
  return 0;
}

const char* ReadStepName(int step) { return STEPS[ValidStep(step)].name; }

size_t ExpectedReplyLength(int step) { return STEPS[ValidStep(step)].replyLength; }

Timeline BuildTimeline(const std::vector<DialogueEvent>& events, Nanos origin, Nanos characterTime,
                       AnswerTimes answerTimes) {
  Timeline timeline;
  timeline.characterTime = characterTime;
  if (events.empty()) return timeline;
  auto firstBitAt = [characterTime, answerTimes](const DialogueEvent& event) {
    return FirstBitAt(event, characterTime, answerTimes);
  };
  Nanos zero = firstBitAt(events.front());
  // The first event need not start earliest, since received bytes are moved back by a character
  // time and sent ones may not be. Taking the minimum keeps bar starts from falling before zero.
  for (const DialogueEvent& event : events) zero = std::min(zero, firstBitAt(event));

  for (const DialogueEvent& event : events) {
    TimelineBar bar;
    bar.start = firstBitAt(event) - zero;
    bar.size = event.bytes.size();
    bar.end = bar.start + bar.size * characterTime;
    bar.label = ShortLabel(event);
    bar.detail = FormatTraceLine(event, origin);
    bar.isBlock = event.kind == EventKind::Block;
    timeline.end = std::max(timeline.end, bar.end);
    if (event.direction == Direction::ToHost) {
      if (timeline.exchanges.empty()) {
        timeline.unasked.push_back(std::move(bar));
      } else {
        timeline.exchanges.back().answers.push_back(std::move(bar));
      }
      continue;
    }
    TimelineExchange exchange;
    // By its command, as CARDREAD numbers it: a repeated block has the step
    // of the first one, whatever the terminal made of it.
    exchange.step = event.kind == EventKind::Block ? ReadStepOfFrame(event.bytes) : 0;
    // Read before the new exchange is pushed, so back() is still the previous one. Two frames of
    // step 0 do not count as a repeat.
    exchange.again = !timeline.exchanges.empty() && exchange.step &&
                     timeline.exchanges.back().step == exchange.step;
    exchange.frame = std::move(bar);
    timeline.exchanges.push_back(std::move(exchange));
  }
  for (TimelineExchange& exchange : timeline.exchanges) {
    FollowCardread(exchange, characterTime);
    // An unanswered frame extends the axis to its 15th look, 1.5 s after the frame's end.
    timeline.end = std::max(timeline.end, exchange.WaitEnd());
    for (const TimelineBar& answer : exchange.answers) {
      timeline.end = std::max(timeline.end, answer.end);
    }
  }
  return timeline;
}

}  // namespace kvkterm
