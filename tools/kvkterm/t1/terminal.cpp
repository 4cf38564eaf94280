/*
 * Plays the terminal's end of a T=1 dialogue. Receive feeds bytes to the assembler, HandleBlock
 * filters each finished block and passes it on by type, and answers leave through Send, which also
 * applies the faults that alter the bytes on the line. I-blocks run a command in application_;
 * expectedNs_, ownNs_ and the stored last reply decide whether a block is new or a repeat. A step
 * counter, 1 for RESYNCH and one more for each new I-block, tells the faults where to act. Time
 * comes only from the caller, and Record keeps each event in the order it was handled.
 */
#include "tools/kvkterm/t1/terminal.h"

#include <algorithm>

#include "tools/kvkterm/t1/block_description.h"

namespace kvkterm {

namespace {

// Bytes that look like line noise but are the same on every run.
Bytes Garbage(size_t count, uint32_t seed) {
  Bytes bytes(count);
  uint32_t state = seed;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the low bits of this kind of generator repeat after short
    // periods.
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

std::string StatusText(const Response& response) {
  return Hex(Bytes{response.sw1, response.sw2}) + "  " + response.text;
}

// The sender becomes the destination: a block with NAD 12 answered by the terminal node gets NAD
// 21.
uint8_t ReplyNad(const Block& block, uint8_t node) { return MakeNad(NadSource(block.nad()), node); }

}  // namespace

// The other two members are built from config_, so config_ must stay declared ahead of them.
// application_ holds a reference to config_.faults, which lets it see knobs changed later.
Terminal::Terminal(TerminalConfig config)
    : config_(std::move(config)),
      application_(config_.cardImage, config_.faults),
      assembler_(config_.interCharacterLimit) {}

std::vector<Transmission> Terminal::Connect(Nanos at) {
  std::vector<Transmission> out;
  const int count = config_.faults.connectJunkBytes;
  if (count <= 0) return out;
  origin_ = at;  // so that the trace counts from the junk, not from before it
  DialogueEvent junk;
  junk.kind = EventKind::Raw;
  junk.direction = Direction::ToHost;
  junk.at = at;
  junk.bytes = Garbage(static_cast<size_t>(count), 0xC0EC7);
  junk.lrcGood = false;
  junk.summary = "junk";
  junk.note = "fault: junk as the line opens";
  out.push_back({at, junk.bytes, false});
  // The first answer has to wait for the junk to finish: 10 bytes at the default 1145833 ns each
  // hold the line for about 11.5 ms.
  lineFreeAt_ = at + junk.bytes.size() * config_.characterTime;
  Record(std::move(junk));
  return out;
}

std::vector<Transmission> Terminal::Receive(const uint8_t* data, size_t size, Nanos at) {
  std::vector<Transmission> out;
  if (size && !origin_) origin_ = at;
  // hungUp_ can be set by Send inside this loop; the bytes behind the block that caused it are
  // then ignored.
  for (size_t i = 0; i < size && !hungUp_; ++i) {
    // Old fragments are cleared before the byte is added, so that it starts a new block instead of
    // completing a stale one.
    Poll(at);
    if (std::optional<ReceivedBlock> block = assembler_.Add(data[i], at)) {
      HandleBlock(*block, out);
    }
  }
  return out;
}

void Terminal::Poll(Nanos now) {
  std::optional<DiscardedFragment> fragment = assembler_.TakeStale(now);
  if (!fragment) return;
  Record(FragmentEvent(std::move(*fragment), Direction::FromHost, "discarded after silence"));
}

std::optional<Nanos> Terminal::PartialBlockDeadline() const {
  if (!assembler_.HasPartial()) return std::nullopt;
  // One nanosecond past the limit, so a caller that wakes at this time finds the silence longer
  // than the limit, not equal to it.
  return assembler_.lastByteAt() + config_.interCharacterLimit + 1;
}

std::vector<std::string> Terminal::TraceLines() const {
  std::vector<std::string> lines;
  for (const DialogueEvent& event : events_) lines.push_back(FormatTraceLine(event, origin()));
  return lines;
}

// The checks run in order of precedence: silence, the R-block for everything, LRC, LEN, then the
// block type. rx is handed to the type handlers unrecorded so that they can add a step or note;
// every path records it once, before the answer is sent, which keeps the trace in order.
void Terminal::HandleBlock(const ReceivedBlock& received, std::vector<Transmission>& out) {
  received_.push_back(received);
  const Block& block = received.block;
  DialogueEvent rx;
  rx.at = received.firstByteAt;
  rx.bytes = block.bytes;
  rx.lrcGood = block.LrcGood();
  rx.summary = DescribeHostBlock(block);
  // Reply delays count from the end of the block, while the trace shows the time of its first
  // byte.
  const Nanos at = received.lastByteAt;

  // The block is still kept in received_ and the trace. Nothing here clears silent_, so resetting
  // the knob does not end the silence.
  if (silent_) {
    rx.note = "silent: no answer";
    Record(std::move(rx));
    return;
  }
  const uint8_t terminalNad = ReplyNad(block, NODE_TERMINAL);
  // Tested ahead of the LRC, so damaged blocks get this answer too. Sequence numbers and step stay
  // as they were.
  if (const std::optional<uint8_t> pcb = config_.faults.rBlockAllPcb) {
    rx.note = "fault: R-block for every block";
    Record(std::move(rx));
    Send({BuildBlock(terminalNad, *pcb, {}), DescribePcb(*pcb), 0, 0, "fault: R-block"}, at, out);
    return;
  }
  // The PCB of a damaged block may be wrong, so it is not acted on. expectedNs_ is unchanged and
  // the host's second try still counts as new.
  if (!rx.lrcGood) {
    rx.note = "bad LRC";
    Record(std::move(rx));
    SendRBlock(terminalNad, R_ERROR_EDC, "asks for the block again", at, out);
    return;
  }
  if (block.len() > MAX_INF_SIZE) {
    rx.note = "LEN FF is reserved";
    Record(std::move(rx));
    SendRBlock(terminalNad, R_ERROR_OTHER, "", at, out);
    return;
  }
  switch (TypeOf(block.pcb())) {
    case BlockType::I:
      HandleIBlock(rx, block, at, out);
      break;
    case BlockType::R:
      HandleRBlock(rx, block, at, out);
      break;
    case BlockType::S:
      HandleSBlock(rx, block, at, out);
      break;
  }
}

void Terminal::HandleIBlock(DialogueEvent& rx, const Block& block, Nanos at,
                            std::vector<Transmission>& out) {
  const uint8_t destination = NadDestination(block.nad());
  const Bytes inf = block.inf();
  // After I(0) has been answered expectedNs_ is 1, so another I(0) gets the stored reply and the
  // command does not run twice.
  if (SequenceOfI(block.pcb()) != expectedNs_) {
    // The host repeats its last block: it did not get the answer.
    rx.note = "repeated block";
    Record(std::move(rx));
    if (lastIReply_) {
      Send({*lastIReply_, lastIReplySummary_, 0, 0, "sent again"}, at, out);
    } else {
      // Reached when I(1) comes first after power-on or a RESYNCH, before any reply is stored.
      SendRBlock(ReplyNad(block, NODE_TERMINAL), R_ERROR_OTHER, "nothing to repeat", at, out);
    }
    return;
  }
  if (MoreDataOfI(block.pcb())) {
    rx.note = "chaining not supported";
    Record(std::move(rx));
    SendRBlock(ReplyNad(block, NODE_TERMINAL), R_ERROR_OTHER, "", at, out);
    return;
  }
  const int step = step_ + 1;
  rx.step = step;
  // step_ is only advanced below this line. A block refused by the R-block fault leaves step_, the
  // sequence numbers and the card untouched, so its repeat is the same step again.
  if (StepFaultTakesOver(step, rx, ReplyNad(block, NODE_TERMINAL), at, out)) return;
  step_ = step;
  Record(std::move(rx));

  const Response response = application_.Execute(destination, inf);
  Outgoing reply;
  // The answering node is the source in the NAD: the card for most card commands, the terminal
  // when no card is active.
  reply.block = BuildBlock(ReplyNad(block, response.node), MakeIPcb(ownNs_), response.Inf());
  reply.summary = DescribePcb(reply.block[1]) + " " + StatusText(response);
  reply.step = step;
  reply.wait = response.waited;
  expectedNs_ ^= 1;
  ownNs_ ^= 1;
  // The copy is taken before Send applies any fault, so a bad LRC or a shortened reply is repaired
  // when the host asks for a repeat.
  lastIReply_ = reply.block;
  lastIReplySummary_ = reply.summary;
  Send(std::move(reply), at, out);
}

void Terminal::HandleRBlock(DialogueEvent& rx, const Block& block, Nanos at,
                            std::vector<Transmission>& out) {
  Record(std::move(rx));
  // The last I-block goes out again whatever N(R) or error code the host sent. Its step is 0, so
  // step faults do not act on the repeat.
  if (lastIReply_) {
    Send({*lastIReply_, lastIReplySummary_, 0, 0, "sent again on request"}, at, out);
  } else {
    SendRBlock(ReplyNad(block, NODE_TERMINAL), R_ERROR_NONE, "nothing to repeat", at, out);
  }
}

void Terminal::HandleSBlock(DialogueEvent& rx, const Block& block, Nanos at,
                            std::vector<Transmission>& out) {
  const uint8_t nad = ReplyNad(block, NODE_TERMINAL);
  const uint8_t pcb = block.pcb();
  if (pcb == PCB_RESYNCH_REQUEST) {
    // A new read sequence; the block right after an R-block fault is the
    // host's retry of the same RESYNCH, not a new run.
    if (!lastWasRBlockFault_) rBlockFired_ = false;
    // RESYNCH is step 1, which makes the first I-block after it step 2.
    step_ = 1;
    rx.step = 1;
    if (StepFaultTakesOver(1, rx, nad, at, out)) return;
    Record(std::move(rx));
    // Both directions start again at N(S) 0, and the old reply is dropped so that an R-block
    // cannot bring back an answer from the previous run. The card state in application_ is not
    // touched.
    expectedNs_ = 0;
    ownNs_ = 0;
    lastIReply_.reset();
    const Bytes reply = BuildBlock(nad, PCB_RESYNCH_RESPONSE, {});
    Send({reply, DescribePcb(PCB_RESYNCH_RESPONSE), 1, 0, ""}, at, out);
    return;
  }
  Record(std::move(rx));
  const bool request = (pcb & PCB_S_RESPONSE) == 0;
  const uint8_t kind = pcb & 0x1F;
  if (request && kind <= static_cast<uint8_t>(SKind::Wtx)) {
    // IFS, ABORT and WTX requests are confirmed with their own INF.
    const uint8_t responsePcb = pcb | PCB_S_RESPONSE;
    // An IFS request C1 with INF FE comes back as E1 with INF FE.
    const Bytes reply = BuildBlock(nad, responsePcb, block.inf());
    Send({reply, DescribePcb(responsePcb), 0, 0, ""}, at, out);
    return;
  }
  SendRBlock(nad, R_ERROR_OTHER, "unexpected S-block", at, out);
}

// Runs before the command is executed. When it returns true rx has been moved into the record and
// the caller must stop; when false the caller still has to record it.
bool Terminal::StepFaultTakesOver(int step, DialogueEvent& rx, uint8_t replyNad, Nanos at,
                                  std::vector<Transmission>& out) {
  const Faults& faults = config_.faults;
  // Zero turns the fault off. Comparing with >= lets a knob set in mid-run act even if its step
  // has already passed.
  if (faults.silentFromStep && step >= faults.silentFromStep) {
    silent_ = true;
    rx.note = "fault: silent from step " + std::to_string(faults.silentFromStep);
    Record(std::move(rx));
    return true;
  }
  // Acts once per run. With rBlockStep 2 and no rBlockPcb, the first I(0) after RESYNCH gets PCB
  // 81, and its repeat, again step 2, is executed because rBlockFired_ is set.
  if (faults.rBlockStep == step && !rBlockFired_) {
    rBlockFired_ = true;
    lastWasRBlockFault_ = true;
    Record(std::move(rx));
    const uint8_t pcb = faults.rBlockPcb.value_or(MakeRPcb(expectedNs_, R_ERROR_EDC));
    const Bytes reply = BuildBlock(replyNad, pcb, {});
    Send({reply, DescribePcb(pcb), 0, 0, "fault: R-block instead of the answer"}, at, out);
    return true;
  }
  // Once a step gets through, the next RESYNCH counts as a new run and arms the R-block fault
  // again.
  lastWasRBlockFault_ = false;
  return false;
}

void Terminal::SendRBlock(uint8_t nad, uint8_t error, std::string note, Nanos at,
                          std::vector<Transmission>& out) {
  // N(R) names the I-block the terminal expects next.
  const uint8_t pcb = MakeRPcb(expectedNs_, error);
  Send({BuildBlock(nad, pcb, {}), DescribePcb(pcb), 0, 0, std::move(note)}, at, out);
}

// The delay for one step wins over the general knob, which wins over the configured default. A
// general knob set to 0 still counts as set.
Nanos Terminal::ReplyDelay(int step) const {
  const Faults& faults = config_.faults;
  if (step && faults.stepDelayMs.step == step) {
    return static_cast<Nanos>(faults.stepDelayMs.count) * MILLISECOND;
  }
  if (faults.replyDelayMs) return static_cast<Nanos>(*faults.replyDelayMs) * MILLISECOND;
  return config_.replyDelay;
}

void Terminal::Send(Outgoing outgoing, Nanos at, std::vector<Transmission>& out) {
  const Faults& faults = config_.faults;
  const int step = outgoing.step;
  DialogueEvent tx;
  tx.direction = Direction::ToHost;
  tx.summary = std::move(outgoing.summary);
  tx.note = std::move(outgoing.note);
  auto addNote = [&tx](const std::string& note) {
    tx.note += (tx.note.empty() ? "" : ", ") + note;
  };
  Bytes wire = std::move(outgoing.block);
  bool hangUp = false;
  // A flood replaces the whole answer, so the other step faults are skipped.
  if (step && faults.flood.step == step) {
    wire = Garbage(static_cast<size_t>(std::max(faults.flood.count, 0)), 0xF100D);
    tx.kind = EventKind::Raw;
    addNote("fault: flood of " + std::to_string(wire.size()) + " bytes instead of the answer");
  } else if (step) {
    // The order matters: the LRC is inverted while it is still the last byte, and the line drop
    // halves whatever the earlier faults have left.
    if (faults.badLrcStep == step) {
      wire.back() ^= 0xFF;
      addNote("fault: LRC inverted");
    }
    if (faults.shortReply.step == step) {
      const size_t drop = std::min(wire.size(), static_cast<size_t>(faults.shortReply.count));
      wire.resize(wire.size() - drop);
      addNote("fault: last " + std::to_string(drop) + " bytes dropped");
    }
    if (faults.longReply.step == step) {
      wire.insert(wire.end(), static_cast<size_t>(std::max(faults.longReply.count, 0)),
                  faults.longFill);
      addNote("fault: " + std::to_string(faults.longReply.count) + " bytes appended");
    }
    if (faults.dropStep == step) {
      // A reply with only a status word is 6 bytes long and stops after 3.
      wire.resize(wire.size() / 2);
      hangUp = true;
      addNote("fault: line dropped after " + std::to_string(wire.size()) + " bytes");
    }
  }
  // Judged on the bytes as sent, after the faults. The size test comes first because the LRC
  // expression needs at least one byte.
  tx.lrcGood = wire.size() >= MIN_BLOCK_SIZE && Lrc(wire.data(), wire.size() - 1) == wire.back();

  // The reply delay and the command's own duration run side by side, so the longer one counts: 5
  // ms and a 1 s wait give 1 s. The answer also never starts before the line is free.
  Nanos start = std::max(at + std::max(ReplyDelay(step), outgoing.wait), lineFreeAt_);
  Transmission transmission{start, {}, hangUp};
  // Goes ahead of the first answer of any kind, once per Terminal. The transmission keeps the
  // earlier start, while start moves on to the first byte of the answer itself.
  if (!junkSent_ && faults.junkBytes > 0) {
    junkSent_ = true;
    DialogueEvent junk;
    junk.kind = EventKind::Raw;
    junk.direction = Direction::ToHost;
    junk.at = start;
    junk.bytes = Garbage(static_cast<size_t>(faults.junkBytes), 0x1A2B);
    junk.lrcGood = false;
    junk.summary = "junk";
    junk.note = "fault: junk ahead of the first answer";
    transmission.bytes = junk.bytes;
    start += junk.bytes.size() * config_.characterTime;
    Record(std::move(junk));
  }
  transmission.bytes.insert(transmission.bytes.end(), wire.begin(), wire.end());
  tx.at = start;
  tx.bytes = std::move(wire);
  lineFreeAt_ = start + tx.bytes.size() * config_.characterTime;
  Record(std::move(tx));
  if (hangUp) hungUp_ = true;
  out.push_back(std::move(transmission));
}

void Terminal::Record(DialogueEvent event) {
  events_.push_back(std::move(event));
  // event has been moved from, so the line is made from the stored copy.
  if (traceSink_) traceSink_(FormatTraceLine(events_.back(), origin()));
}

}  // namespace kvkterm
