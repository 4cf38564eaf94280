// The trace of a dialogue that kvkterm only watches: the bytes a relay
// passes between the host and a real terminal, cut into T=1 blocks by the
// same assembler the simulated terminal uses, each direction on its own.
// Bytes that form no valid block show as fragments or blocks with a bad
// LRC; an answer carries the gap after the frame it answers.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "tools/kvkterm/t1/block_assembler.h"
#include "tools/kvkterm/t1/dialogue_event.h"

namespace kvkterm {

class RelayTrace {
 public:
  explicit RelayTrace(Nanos interCharacterLimit);

  // Bytes read from one side at `at`; `flawed` holds the positions in
  // `data` of bytes received with a parity or framing error.
  void Add(Direction direction, const Bytes& data, const std::vector<size_t>& flawed, Nanos at);
  // Lets time pass: a partial block that has gone stale becomes a fragment.
  void Poll(Nanos now);
  // The connection has ended: partial blocks become fragments.
  void Finish();
  // When the next partial block goes stale, if there is one.
  std::optional<Nanos> PartialBlockDeadline() const;

  const std::vector<DialogueEvent>& events() const { return events_; }
  // Time of the first byte seen; trace times count from here.
  Nanos origin() const { return origin_.value_or(0); }
  std::vector<std::string> TraceLines() const;
  void SetTraceSink(std::function<void(const std::string&)> sink) { traceSink_ = std::move(sink); }

 private:
  struct Side {
    explicit Side(Nanos limit) : assembler(limit) {}
    BlockAssembler assembler;
    int flawedInPartial = 0;  // parity or framing errors in the partial block
  };

  Side& SideOf(Direction direction) { return direction == Direction::FromHost ? host_ : terminal_; }
  void TakeStale(Direction direction, Nanos now, const char* why);
  void Record(DialogueEvent event, int flawed);

  Nanos limit_;
  Side host_;
  Side terminal_;
  std::optional<Block> lastCommand_;    // the host's last I-block, for the meaning of answers
  std::optional<Nanos> awaitingSince_;  // last byte of a frame not answered yet
  std::optional<Nanos> origin_;
  std::vector<DialogueEvent> events_;
  std::function<void(const std::string&)> traceSink_;
};

}  // namespace kvkterm
