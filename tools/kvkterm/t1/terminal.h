// The card terminal as the host sees it over the serial line: the
// terminal's side of T=1 (block assembly, LRC check, sequence numbers,
// RESYNCH, retransmission), the commands behind it, the fault knobs and the
// dialogue record. It knows no transport: the caller hands in received
// bytes with their time and sends the returned bytes from the given time on.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "tools/kvkterm/t1/block_assembler.h"
#include "tools/kvkterm/t1/dialogue_event.h"
#include "tools/kvkterm/t1/faults.h"
#include "tools/kvkterm/t1/terminal_application.h"

namespace kvkterm {

struct TerminalConfig {
  Bytes cardImage;  // the KVK application's data (BuildCardImage)
  Faults faults;
  Nanos replyDelay = 5 * MILLISECOND;  // when faults.replyDelayMs is not set
  Nanos interCharacterLimit = 100 * MILLISECOND;
  Nanos characterTime = CHARACTER_TIME_9600_8E1;
};

// Bytes to put on the line, the first of them starting at `start`, the rest
// back to back.
struct Transmission {
  Nanos start = 0;
  Bytes bytes;
  bool hangUpAfter = false;  // the line goes dead once these are out
};

class Terminal {
 public:
  explicit Terminal(TerminalConfig config);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Knobs may be changed between calls.
  Faults& faults() { return config_.faults; }
  void SetCharacterTime(Nanos characterTime) { config_.characterTime = characterTime; }

  // The line has just opened at `at`: what the terminal sends unasked.
  std::vector<Transmission> Connect(Nanos at);
  // Bytes that arrived together at `at` (their last stop bit).
  std::vector<Transmission> Receive(const uint8_t* data, size_t size, Nanos at);
  std::vector<Transmission> Receive(const Bytes& bytes, Nanos at) {
    return Receive(bytes.data(), bytes.size(), at);
  }
  // Lets time pass without bytes: a partial block that has gone stale is discarded.
  void Poll(Nanos now);
  // When a partial block goes stale, if there is one.
  std::optional<Nanos> PartialBlockDeadline() const;

  bool hungUp() const { return hungUp_; }
  bool silent() const { return silent_; }
  const TerminalApplication& application() const { return application_; }

  // Every complete block received from the host, byte for byte.
  const std::vector<ReceivedBlock>& received() const { return received_; }
  const std::vector<DialogueEvent>& events() const { return events_; }
  // Time of the first byte received (of the junk sent on connecting, if any);
  // trace times count from here.
  Nanos origin() const { return origin_.value_or(0); }
  std::vector<std::string> TraceLines() const;
  // Called with each trace line as it is made.
  void SetTraceSink(std::function<void(const std::string&)> sink) { traceSink_ = std::move(sink); }

 private:
  struct Outgoing {
    Bytes block;
    std::string summary;
    int step = 0;    // faults of this step act on it; 0 for none
    Nanos wait = 0;  // the command's own duration
    std::string note;
  };

  void HandleBlock(const ReceivedBlock& received, std::vector<Transmission>& out);
  void HandleIBlock(DialogueEvent& rx, const Block& block, Nanos at,
                    std::vector<Transmission>& out);
  void HandleRBlock(DialogueEvent& rx, const Block& block, Nanos at,
                    std::vector<Transmission>& out);
  void HandleSBlock(DialogueEvent& rx, const Block& block, Nanos at,
                    std::vector<Transmission>& out);
  // Silence or an R-block in place of the answer to `step`; true if so.
  bool StepFaultTakesOver(int step, DialogueEvent& rx, uint8_t replyNad, Nanos at,
                          std::vector<Transmission>& out);
  void SendRBlock(uint8_t nad, uint8_t error, std::string note, Nanos at,
                  std::vector<Transmission>& out);
  void Send(Outgoing outgoing, Nanos at, std::vector<Transmission>& out);
  void Record(DialogueEvent event);
  Nanos ReplyDelay(int step) const;

  TerminalConfig config_;
  TerminalApplication application_;
  BlockAssembler assembler_;

  int expectedNs_ = 0;  // N(S) of the next new I-block from the host
  int ownNs_ = 0;       // N(S) of the terminal's next I-block
  int step_ = 1;        // step of the last new block; power-on counts as a resync
  std::optional<Bytes> lastIReply_;
  std::string lastIReplySummary_;
  bool rBlockFired_ = false;  // the R-block fault has acted in this run
  bool lastWasRBlockFault_ = false;
  bool silent_ = false;
  bool hungUp_ = false;
  bool junkSent_ = false;
  Nanos lineFreeAt_ = 0;

  std::optional<Nanos> origin_;
  std::vector<ReceivedBlock> received_;
  std::vector<DialogueEvent> events_;
  std::function<void(const std::string&)> traceSink_;
};

}  // namespace kvkterm
