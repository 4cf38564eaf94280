/*
 * Feeds each direction's bytes to its own block assembler and turns finished blocks and stale
 * fragments into dialogue events. Both kinds end in Record, which adds the flaw count and the
 * answer's gap, stores the event and passes its trace line to the sink. The directions share the
 * host's last I-block and the time of its last unanswered frame, so bytes must be added in the
 * order they arrived across both sides.
 */
#include "tools/kvkterm/record/relay_trace.h"

#include "tools/kvkterm/t1/block_description.h"

namespace kvkterm {

RelayTrace::RelayTrace(Nanos interCharacterLimit)
    : limit_(interCharacterLimit), host_(interCharacterLimit), terminal_(interCharacterLimit) {}

void RelayTrace::Add(Direction direction, const Bytes& data, const std::vector<size_t>& flawed,
                     Nanos at) {
  if (!data.empty() && !origin_) origin_ = at;
  Side& side = SideOf(direction);
  // Walks `flawed` in step with the data, so its positions must be in ascending order.
  size_t nextFlaw = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // Done before the byte is added, so that a byte after a long silence starts a new block
    // instead of extending the old one.
    TakeStale(direction, at, "discarded after silence");
    const bool flaw = nextFlaw < flawed.size() && flawed[nextFlaw] == i;
    if (flaw) ++nextFlaw;
    side.flawedInPartial += flaw;
    std::optional<ReceivedBlock> received = side.assembler.Add(data[i], at);
    if (!received) continue;
    const Block& block = received->block;
    DialogueEvent event;
    event.direction = direction;
    event.at = received->firstByteAt;
    event.bytes = block.bytes;
    event.lrcGood = block.LrcGood();
    if (direction == Direction::FromHost) {
      event.summary = DescribeHostBlock(block);
      // R- and S-blocks from the host leave the last command in place, so an answer that follows
      // them is still described by that command.
      if (TypeOf(block.pcb()) == BlockType::I) lastCommand_ = block;
      awaitingSince_ = received->lastByteAt;
    } else {
      event.summary = DescribeTerminalBlock(block, lastCommand_ ? &*lastCommand_ : nullptr);
    }
    if (!event.lrcGood) event.note = "bad LRC";
    // Replaces a "bad LRC" note, while lrcGood stays false on the event.
    if (block.len() > MAX_INF_SIZE) event.note = "LEN FF is reserved";
    const int blockFlaws = side.flawedInPartial;
    side.flawedInPartial = 0;
    Record(std::move(event), blockFlaws);
  }
}

void RelayTrace::Poll(Nanos now) {
  TakeStale(Direction::FromHost, now, "discarded after silence");
  TakeStale(Direction::ToHost, now, "discarded after silence");
}

void RelayTrace::Finish() {
  const Nanos never = ~Nanos{0};
  TakeStale(Direction::FromHost, never, "the line closed within it");
  TakeStale(Direction::ToHost, never, "the line closed within it");
}

std::optional<Nanos> RelayTrace::PartialBlockDeadline() const {
  std::optional<Nanos> deadline;
  for (const Side* side : {&host_, &terminal_}) {
    if (!side->assembler.HasPartial()) continue;
    // The extra nanosecond puts the deadline just past the limit: a last byte at 500 ms and a
    // limit of 100 ms give 600 ms and 1 ns.
    const Nanos at = side->assembler.lastByteAt() + limit_ + 1;
    if (!deadline || at < *deadline) deadline = at;
  }
  return deadline;
}

std::vector<std::string> RelayTrace::TraceLines() const {
  std::vector<std::string> lines;
  for (const DialogueEvent& event : events_) lines.push_back(FormatTraceLine(event, origin()));
  return lines;
}

void RelayTrace::TakeStale(Direction direction, Nanos now, const char* why) {
  Side& side = SideOf(direction);
  std::optional<DiscardedFragment> fragment = side.assembler.TakeStale(now);
  if (!fragment) return;
  const int flaws = side.flawedInPartial;
  side.flawedInPartial = 0;
  Record(FragmentEvent(std::move(*fragment), direction, why), flaws);
}

void RelayTrace::Record(DialogueEvent event, int flawed) {
  if (flawed) {
    event.note += (event.note.empty() ? "" : ", ") + std::to_string(flawed) +
                  (flawed == 1 ? " byte" : " bytes") + " with parity or framing errors";
  }
  if (event.direction == Direction::ToHost && awaitingSince_) {
    // Only the first event to the host after a frame carries the gap; the reset leaves later ones
    // without it.
    event.answerAfter = event.at > *awaitingSince_ ? event.at - *awaitingSince_ : 0;
    awaitingSince_.reset();
  }
  events_.push_back(std::move(event));
  if (traceSink_) traceSink_(FormatTraceLine(events_.back(), origin()));
}

}  // namespace kvkterm
