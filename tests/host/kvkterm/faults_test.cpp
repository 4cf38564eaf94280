// Fault knobs acting at the steps of the read sequence.
#include <gtest/gtest.h>

#include "tests/host/kvkterm/host_line.h"

namespace kvkterm {
namespace {

// Each test builds a HostLine with one or two knobs set in Faults, sends blocks of READ_SEQUENCE
// through it and compares the answers with fixed bytes or with those of a terminal without faults.
// Steps are numbered 1 to 6 while the answer vectors start at 0, so step 4 is answers[3]. The host
// side here never reacts to a broken answer: it sends the next block regardless, which shows
// whether a fault leaks into later steps. Where an answer is not enough, the tests look at the
// terminal's own record in received() and events().
std::vector<Bytes> RunSequence(HostLine& line) {
  std::vector<Bytes> answers;
  for (const char* frame : READ_SEQUENCE) answers.push_back(line.Send(frame));
  return answers;
}

std::vector<Bytes> AnswersWith(const Faults& faults) {
  HostLine line(faults);
  return RunSequence(line);
}

// The clean answers of the read sequence, step 1 to 6.
std::vector<Bytes> CleanAnswers() { return AnswersWith({}); }

// A block answered by the fault must not count as received. If it moved the expected N(S) on, the
// repeat at step 3 would be taken for a duplicate and get the answer of step 2 instead of
// clean[2].
TEST(Faults, RBlockAnswersTheFirstBlockOfItsStepAndTheRepeatIsServed) {
  const std::vector<Bytes> clean = CleanAnswers();
  // N(R) is the N(S) the terminal waits for: 1 at SELECT FILE and EJECT ICC.
  const uint8_t defaultPcb[] = {0x81, 0x81, 0x91, 0x81, 0x91, 0x81};
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    Faults faults;
    faults.rBlockStep = step;
    HostLine line(faults);
    for (int i = 1; i <= 6; ++i) {
      const Bytes answer = line.Send(READ_SEQUENCE[i - 1]);
      if (i != step) {
        EXPECT_EQ(answer, clean[i - 1]) << i;
        continue;
      }
      // The R-block starts with 0x21 even at steps 3 and 4, whose clean answers start with 0x20.
      EXPECT_EQ(answer, BuildBlock(0x21, defaultPcb[step - 1], {}));
      EXPECT_EQ(line.Send(READ_SEQUENCE[i - 1]), clean[i - 1]);
    }
  }
}

// The chosen PCB goes out as given, even where it does not fit the dialogue: at step 5 the default
// would be 0x91, yet 0x80 carries N(R) 0. The RESYNCH that opens the second run arms the fault
// again.
TEST(Faults, RBlockPcbCanBeChosenAndActsOncePerReadSequence) {
  for (const uint8_t pcb : {0x92, 0x80}) {
    Faults faults;
    faults.rBlockStep = 5;
    faults.rBlockPcb = pcb;
    HostLine line(faults);
    for (int run = 0; run < 2; ++run) {
      for (int i = 0; i < 4; ++i) line.Send(READ_SEQUENCE[i]);
      EXPECT_EQ(line.Send(EJECT_ICC), BuildBlock(0x21, pcb, {}));
      EXPECT_EQ(line.Send(EJECT_ICC), FromHex("21 40 02 90 00 F3"));
      EXPECT_EQ(line.Send(RESET_CT), FromHex("21 00 02 90 00 B3"));
    }
  }
}

// Step 1 is the special case of that arming: the retry is itself a RESYNCH, and if it armed the
// fault again the host would never get past the R-block.
TEST(Faults, RBlockAtResynchIsServedWhenTheHostRetries) {
  Faults faults;
  faults.rBlockStep = 1;
  HostLine line(faults);
  EXPECT_EQ(line.Send(RESYNCH), FromHex("21 81 00 A0"));
  EXPECT_EQ(line.Send(RESYNCH), FromHex("21 E0 00 C1"));
}

// Each byte-level fault, at each step: only that step's answer changes.
TEST(Faults, ReplyFaultsChangeOnlyTheirStep) {
  const std::vector<Bytes> clean = CleanAnswers();
  // The lambdas capture nothing, so they convert to plain function pointers. `set` arms the fault
  // for a step and `expect` derives the damaged answer from the clean one.
  struct Case {
    const char* name;
    void (*set)(Faults&, int step);
    Bytes (*expect)(const Bytes& clean);
  };
  const Case cases[] = {
      {"bad LRC", [](Faults& f, int s) { f.badLrcStep = s; },
       [](const Bytes& b) {
         Bytes x = b;
         // Flipping all bits makes the LRC wrong whatever it was: F2 at step 3 becomes 0D.
         x.back() ^= 0xFF;
         return x;
       }},
      {"short by 2",
       [](Faults& f, int s) {
         f.shortReply = {s, 2};
       },
       [](const Bytes& b) { return Bytes(b.begin(), b.end() - 2); }},
      {"long by 3",
       [](Faults& f, int s) {
         f.longReply = {s, 3};
       },
       [](const Bytes& b) {
         Bytes x = b;
         // The extra bytes follow a complete block with a good LRC: 6 bytes become 9.
         x.insert(x.end(), 3, 0xFF);
         return x;
       }},
  };
  for (const Case& c : cases) {
    for (int step = 1; step <= 6; ++step) {
      SCOPED_TRACE(std::string(c.name) + " at step " + std::to_string(step));
      Faults faults;
      c.set(faults, step);
      const std::vector<Bytes> answers = AnswersWith(faults);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(answers[i], i + 1 == step ? c.expect(clean[i]) : clean[i]) << i + 1;
      }
    }
  }
}

// Only the bytes on the line are damaged. The terminal has accepted the block, and its repeat
// brings the answer with F2, not 0D, as LRC.
TEST(Faults, RepeatedBlockAfterABadReplyGetsTheCleanAnswer) {
  Faults faults;
  faults.badLrcStep = 3;
  HostLine line(faults);
  line.Send(RESYNCH);
  line.Send(REQUEST_ICC);
  EXPECT_EQ(line.Send(SELECT_KVK), FromHex("20 40 02 90 00 0D"));
  EXPECT_EQ(line.Send(SELECT_KVK), FromHex("20 40 02 90 00 F2"));
}

TEST(Faults, SilenceFromAStepLastsForGood) {
  Faults faults;
  faults.silentFromStep = 4;
  HostLine line(faults);
  const std::vector<Bytes> answers = RunSequence(line);
  EXPECT_FALSE(answers[2].empty());
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(answers[i].empty()) << i + 1;
  // A RESYNCH starts the steps again but does not end the silence.
  EXPECT_TRUE(line.Send(RESYNCH).empty());
  // Six blocks of the sequence and the extra RESYNCH make 7.
  EXPECT_EQ(line.terminal.received().size(), 7u);  // still recorded
}

TEST(Faults, FloodReplacesTheAnswer) {
  Faults faults;
  faults.flood = {2, 300};
  const std::vector<Bytes> answers = AnswersWith(faults);
  EXPECT_EQ(answers[1].size(), 300u);
  // The flooded block was still processed: SELECT_KVK with N(S) 1 is taken as new and answered
  // with I(1).
  EXPECT_EQ(answers[2], FromHex("20 40 02 90 00 F2"));
}

TEST(Faults, DropHangsUpHalfwayThroughTheAnswer) {
  Faults faults;
  faults.dropStep = 4;
  HostLine line(faults);
  const std::vector<Bytes> answers = RunSequence(line);
  // The full answer has 224 bytes, so half of it is 112.
  EXPECT_EQ(answers[3].size(), 112u);
  // `last` belongs to step 6 here, the final block sent, not to the step that was cut off.
  EXPECT_TRUE(line.last.empty());
  EXPECT_TRUE(line.terminal.hungUp());
  EXPECT_TRUE(answers[4].empty());
  EXPECT_EQ(line.terminal.received().size(), 4u);  // nothing is heard after the hang-up
}

TEST(Faults, JunkGoesAheadOfTheFirstAnswerOnly) {
  Faults faults;
  faults.junkBytes = 7;
  HostLine line(faults);
  const Bytes first = line.Send(RESYNCH);
  // 7 junk bytes and the 4 bytes of the RESYNCH answer.
  ASSERT_EQ(first.size(), 11u);
  EXPECT_EQ(Bytes(first.begin() + 7, first.end()), FromHex("21 E0 00 C1"));
  EXPECT_EQ(line.Send(REQUEST_ICC), FromHex("21 00 02 90 00 B3"));
  // Event 0 is the host's RESYNCH; the junk has an event of its own rather than being part of the
  // answer.
  EXPECT_EQ(line.terminal.events()[1].kind, EventKind::Raw);
}

TEST(Faults, JunkOnConnectGoesOutBeforeTheHostSendsAndDelaysTheFirstAnswer) {
  Faults faults;
  faults.connectJunkBytes = 5;
  HostLine line(faults);
  // HostLine does not call Connect itself, so a test of this knob has to.
  const std::vector<Transmission> opening = line.terminal.Connect(line.now);
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(opening[0].start, line.now);
  EXPECT_EQ(opening[0].bytes.size(), 5u);
  EXPECT_EQ(line.terminal.origin(), line.now);
  // A RESYNCH that arrives while the junk is still on the line is answered after it.
  const Nanos sent = line.now + CHARACTER_TIME_9600_8E1;
  line.now = sent;
  EXPECT_EQ(line.Send(RESYNCH), FromHex("21 E0 00 C1"));
  // Five characters of 11 bits at 9600 baud take about 5.73 ms.
  EXPECT_GE(line.last[0].start, opening[0].start + 5 * CHARACTER_TIME_9600_8E1);
  EXPECT_EQ(line.Send(REQUEST_ICC), FromHex("21 00 02 90 00 B3"));
  // Without the knob, connecting sends nothing.
  EXPECT_TRUE(HostLine().terminal.Connect(0).empty());
}

TEST(Faults, RBlockAllAnswersEveryBlockAndRunsNoCommand) {
  for (const uint8_t pcb : {0x81, 0xB1}) {
    Faults faults;
    faults.rBlockAllPcb = pcb;
    HostLine line(faults);
    for (const char* frame : READ_SEQUENCE) {
      EXPECT_EQ(line.Send(frame), BuildBlock(0x21, pcb, {})) << frame;
    }
    // A RESYNCH with a wrong LRC (00 for D2) gets the same PCB, so the knob comes before the LRC
    // check's own answer.
    EXPECT_EQ(line.Send("12 C0 00 00"), BuildBlock(0x21, pcb, {}));
    // REQUEST_ICC was among the blocks sent, yet the card has not become active.
    EXPECT_FALSE(line.terminal.application().cardActive());
  }
}

TEST(Faults, StepDelayOverridesTheReplyDelayForItsStepOnly) {
  Faults faults;
  faults.replyDelayMs = 20;
  faults.stepDelayMs = {4, 1600};
  HostLine line(faults);
  for (int i = 0; i < 6; ++i) {
    const Nanos sent = line.now;
    line.Send(READ_SEQUENCE[i]);
    // The step's delay replaces the general one: step 4 starts after 1600 ms, not 1620.
    EXPECT_EQ(line.last[0].start - sent, (i == 3 ? 1600 : 20) * MILLISECOND) << i + 1;
  }
}

// The block a step fault answers (an R-block in place of the answer, or
// silence) is recorded with its step: the timeline and the run record's
// cases read the step of the last frame from there.
TEST(Faults, BlockAStepFaultAnswersIsRecordedWithItsStep) {
  for (int step = 1; step <= 6; ++step) {
    // One loop covers both knobs, as each is an int holding a step. Sending stops at the faulted
    // step, so its block is the last one recorded.
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(std::to_string(step) + (silent ? " silent" : " R-block"));
      Faults faults;
      (silent ? faults.silentFromStep : faults.rBlockStep) = step;
      HostLine line(faults);
      for (int i = 0; i < step; ++i) line.Send(READ_SEQUENCE[i]);
      std::vector<int> steps;
      for (const DialogueEvent& event : line.terminal.events()) {
        // The terminal's answers are events too; only blocks from the host are counted.
        if (event.kind == EventKind::Block && event.direction == Direction::FromHost)
          steps.push_back(event.step);
      }
      ASSERT_EQ(steps.size(), static_cast<size_t>(step));
      EXPECT_EQ(steps.back(), step);
    }
  }
}

TEST(Faults, StepsCountAgainAfterResynch) {
  Faults faults;
  faults.badLrcStep = 2;
  HostLine line(faults);
  // Before any resynch the first I-block is step 2 too.
  EXPECT_NE(line.Send(REQUEST_ICC), FromHex("21 00 02 90 00 B3"));
  line.Send(SELECT_KVK);
  line.Send(RESYNCH);
  EXPECT_NE(line.Send(REQUEST_ICC), FromHex("21 00 02 90 00 B3"));
  // Three blocks with their answers fill events 0 to 5, so event 6 is the second REQUEST_ICC.
  EXPECT_EQ(line.terminal.events()[6].step, 2);
}

}  // namespace
}  // namespace kvkterm
