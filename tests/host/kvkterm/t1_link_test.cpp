// The terminal's side of T=1: blocks, LRC, sequence numbers, RESYNCH,
// retransmission, timing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/host/kvkterm/host_line.h"
#include "tools/kvkterm/record/relay_trace.h"

namespace kvkterm {
namespace {

// These tests check the terminal's T=1 behaviour by exact bytes, start times and its own log. Most
// go through HostLine::Send, which moves the clock 10 ms past each answer, so blocks never
// overlap; those about chunks, pauses and partial blocks call terminal.Receive with times of their
// own. Sequence numbers live in the terminal, so what a block gets depends on those sent before
// it, and each test starts with a new HostLine. In events() a host block and its answer take one
// entry each, which is why the second host block is events()[2].
TEST(T1Link, AnswersTheReadSequenceBlockForBlock) {
  HostLine line;
  EXPECT_EQ(line.Send(RESYNCH), FromHex("21 E0 00 C1"));
  EXPECT_EQ(line.Send(REQUEST_ICC), FromHex("21 00 02 90 00 B3"));
  // The answer's first byte is the request's with its halves swapped: 02 gives 20, 12 gives 21.
  // PCB 40 is I(1), following the I(0) sent for REQUEST_ICC.
  EXPECT_EQ(line.Send(SELECT_KVK), FromHex("20 40 02 90 00 F2"));
  const Bytes data = line.Send(READ_BINARY);
  ASSERT_EQ(data.size(), 224u);
  EXPECT_EQ(data[0], 0x20);
  EXPECT_EQ(data[1], 0x00);
  // Three bytes of prologue, 220 of INF and one of LRC make the 224. INF therefore ends at index
  // 222, with the status 90 00 in its last two bytes.
  EXPECT_EQ(data[2], 220);
  EXPECT_EQ(data[3], 0x80);  // the first field's tag
  EXPECT_EQ(data[221], 0x90);
  EXPECT_EQ(data[222], 0x00);
  EXPECT_EQ(Lrc(data.data(), 223), data[223]);
  EXPECT_EQ(line.Send(EJECT_ICC), FromHex("21 40 02 90 00 F3"));
  EXPECT_EQ(line.Send(RESET_CT), FromHex("21 00 02 90 00 B3"));
  ASSERT_EQ(line.terminal.received().size(), 6u);
  for (size_t i = 0; i < READ_SEQUENCE.size(); ++i) {
    EXPECT_EQ(line.terminal.received()[i].block.bytes, FromHex(READ_SEQUENCE[i])) << i;
  }
}

TEST(T1Link, BadLrcIsAnsweredWithEdcRBlockCarryingTheExpectedSequenceNumber) {
  HostLine line;
  line.Send(RESYNCH);
  // Expecting N(S) 0: R(0).
  EXPECT_EQ(line.Send("12 00 06 20 12 01 00 01 01 28"), FromHex("21 81 00 A0"));
  // The damaged block did not use up N(S) 0, so the good copy counts as new.
  EXPECT_EQ(line.Send(REQUEST_ICC), FromHex("21 00 02 90 00 B3"));
  // Expecting N(S) 1: R(1). Addressed to the card, but the terminal answers.
  EXPECT_EQ(line.Send("02 40 0B 00 A4 04 00 06 D2 76 00 00 01 01 00"), FromHex("21 91 00 B0"));
  EXPECT_EQ(line.Send(SELECT_KVK), FromHex("20 40 02 90 00 F2"));
  // Index 0 is the RESYNCH; a block with a bad LRC is kept in the log as well.
  EXPECT_FALSE(line.terminal.received()[1].block.LrcGood());
}

TEST(T1Link, ResynchRestartsBothSequenceNumbers) {
  HostLine line;
  line.Send(REQUEST_ICC);  // the terminal now expects N(S) 1 and sends I(1) next
  EXPECT_EQ(line.Send(RESYNCH), FromHex("21 E0 00 C1"));
  // SELECT FILE with N(S) 0 is a new block again (not a repeat of REQUEST
  // ICC) and is answered with I(0).
  EXPECT_EQ(line.Send("02 00 0B 00 A4 04 00 06 D2 76 00 00 01 01 0B"),
            FromHex("20 00 02 90 00 B2"));
}

TEST(T1Link, WithoutResynchTheSameNumberIsARepeat) {
  HostLine line;
  const Bytes answer = line.Send(REQUEST_ICC);
  // The terminal goes by N(S) alone: this is a different command from REQUEST_ICC, but it carries
  // N(S) 0 again, so the earlier answer comes back and SELECT FILE is not run.
  EXPECT_EQ(line.Send("02 00 0B 00 A4 04 00 06 D2 76 00 00 01 01 0B"), answer);
  EXPECT_EQ(line.terminal.events()[2].note, "repeated block");
}

TEST(T1Link, OwnSequenceNumberAlternatesAcrossTerminalAndCard) {
  HostLine line;
  line.Send(RESYNCH);
  std::vector<int> sequence;
  // Starts at 1 because RESYNCH is answered with an S-block, which has no sequence number. The
  // five answers come from the terminal, the card twice, then the terminal twice, and share one
  // counter.
  for (size_t i = 1; i < READ_SEQUENCE.size(); ++i) {
    sequence.push_back(SequenceOfI(line.Send(READ_SEQUENCE[i])[1]));
  }
  EXPECT_EQ(sequence, (std::vector<int>{0, 1, 0, 1, 0}));
}

// The test needs a command whose second run would answer differently, or a rerun could not be told
// from a stored answer.
TEST(T1Link, RepeatedIBlockGetsTheSameAnswerWithoutRunningTheCommandAgain) {
  Faults faults;
  faults.ejectRemoved = true;  // a second EJECT ICC would say 90 00
  HostLine line(faults);
  line.Send(RESYNCH);
  line.Send(REQUEST_ICC);
  line.Send(SELECT_KVK);
  line.Send(READ_BINARY);
  const Bytes first = line.Send(EJECT_ICC);
  EXPECT_EQ(first, FromHex("21 40 02 90 01 F2"));
  EXPECT_EQ(line.Send(EJECT_ICC), first);
  // The next new block is numbered on as if the repeat had not been.
  EXPECT_EQ(line.Send(RESET_CT), FromHex("21 00 02 90 00 B3"));
}

TEST(T1Link, RBlockFromHostGetsTheLastAnswerAgain) {
  HostLine line;
  line.Send(RESYNCH);
  const Bytes answer = line.Send(REQUEST_ICC);
  // PCB 81 is an R-block with N(R) 0, the number of the I-block the terminal has just sent.
  EXPECT_EQ(line.Send("12 81 00 93"), answer);
}

TEST(T1Link, OtherSBlockRequestsAreConfirmed) {
  HostLine line;
  // A response is the request's PCB with bit 0x20 set, so C1 becomes E1, and the INF byte FE is
  // returned unchanged.
  EXPECT_EQ(line.Send("12 C1 01 FE 2C"), FromHex("21 E1 01 FE 3F"));  // IFS 254
  EXPECT_EQ(line.Send("12 C2 00 D0"), FromHex("21 E2 00 C3"));        // ABORT
}

// LEN FE carries the largest INF, 254 bytes; LEN FF is reserved (ISO/IEC
// 7816-3): the terminal answers it with an R-block "other error", and the
// relay's trace marks it.
TEST(T1Link, LenFeIsABlockAndLenFfIsRefused) {
  struct {
    uint8_t len;
    bool accepted;
  } cases[] = {{0xFE, true}, {0xFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    // The zeros after the 11 bytes of SELECT FILE only fill INF up to the length under test; with
    // LEN FE the whole block has 258 bytes.
    Bytes inf(c.len, 0x00);
    const Bytes selectFile = FromHex("00 A4 04 00 06 D2 76 00 00 01 01");
    std::copy(selectFile.begin(), selectFile.end(), inf.begin());
    // BuildBlock adds a matching LRC, so a refusal can only come from LEN.
    const Bytes block = BuildBlock(MakeNad(NODE_CARD, NODE_HOST), MakeIPcb(0), inf);
    ASSERT_EQ(block[2], c.len);
    HostLine line;
    line.Send(RESYNCH);
    const Bytes reply = line.SendBytes(block);
    ASSERT_GE(reply.size(), 4u);
    // Events 0 and 1 are the RESYNCH and its answer. at() throws if the block was not recorded,
    // where [] would read past the end.
    const std::string note = line.terminal.events().at(2).note;
    if (c.accepted) {
      EXPECT_EQ(TypeOf(reply[1]), BlockType::I) << Hex(reply);
      EXPECT_EQ(note, "");
    } else {
      // N(R) is 0 because the RESYNCH has just reset the count and the refused block does not
      // advance it.
      EXPECT_EQ(reply, BuildBlock(0x21, MakeRPcb(0, R_ERROR_OTHER), {}));
      EXPECT_EQ(note, "LEN FF is reserved");
    }
    RelayTrace trace(100 * MILLISECOND);
    // The trace gets the block directly, without the terminal, so its note is its own finding.
    trace.Add(Direction::FromHost, block, {}, SECOND);
    ASSERT_EQ(trace.events().size(), 1u);
    EXPECT_EQ(trace.events()[0].note, c.accepted ? "" : "LEN FF is reserved");
  }
}

TEST(T1Link, BlockAssemblesFromBytesArrivingOneByOne) {
  HostLine line;
  const Bytes frame = FromHex(REQUEST_ICC);
  Nanos at = 0;
  // Stops before the last byte: until the LRC is in, the terminal must stay silent.
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_TRUE(line.terminal.Receive(&frame[i], 1, at).empty());
    at += CHARACTER_TIME_9600_8E1;
  }
  const auto replies = line.terminal.Receive(&frame.back(), 1, at);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, FromHex("21 00 02 90 00 B3"));
  EXPECT_EQ(line.terminal.received()[0].firstByteAt, 0u);
  // The frame has 10 bytes, so `at` stands nine character times after the first one.
  EXPECT_EQ(line.terminal.received()[0].lastByteAt, at);
}

TEST(T1Link, TwoBlocksInOneChunkAreAnsweredBackToBack) {
  HostLine line;
  Bytes both = FromHex(RESYNCH);
  const Bytes request = FromHex(REQUEST_ICC);
  both.insert(both.end(), request.begin(), request.end());
  // Both blocks arrive at time 0, so by the reply delay alone both answers would start at 5 ms.
  const auto replies = line.terminal.Receive(both, 0);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].start, 5 * MILLISECOND);
  // The second answer waits until the first one is off the line.
  EXPECT_EQ(replies[1].start, 5 * MILLISECOND + 4 * CHARACTER_TIME_9600_8E1);
}

TEST(T1Link, PartialBlockIsDiscardedAfterSilence) {
  HostLine line;
  line.terminal.Receive(FromHex("12 00 06 20"), 0);
  // The stale bytes are dropped when new ones arrive, with no Poll in between. Had they been kept,
  // LEN 06 would have asked for 6 more bytes and swallowed the start of REQUEST_ICC.
  const auto replies = line.terminal.Receive(FromHex(REQUEST_ICC), 101 * MILLISECOND);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, FromHex("21 00 02 90 00 B3"));
  const DialogueEvent& fragment = line.terminal.events()[0];
  EXPECT_EQ(fragment.kind, EventKind::Fragment);
  EXPECT_EQ(fragment.bytes, FromHex("12 00 06 20"));
}

TEST(T1Link, PauseWithinTheLimitKeepsThePartialBlock) {
  HostLine line;
  const Bytes frame = FromHex(REQUEST_ICC);
  line.terminal.Receive(frame.data(), 4, 0);
  // A pause of exactly 100 ms still belongs to the block; the test above uses 101 ms to be past
  // the limit.
  const auto replies = line.terminal.Receive(frame.data() + 4, frame.size() - 4, 100 * MILLISECOND);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, FromHex("21 00 02 90 00 B3"));
}

TEST(T1Link, PollDiscardsAStalePartialBlockWithoutFurtherBytes) {
  HostLine line;
  line.terminal.Receive(FromHex("12 00"), 0);
  // The deadline is an optional, set while a partial block is held, so it is checked before it is
  // dereferenced.
  ASSERT_TRUE(line.terminal.PartialBlockDeadline());
  // One nanosecond early nothing may happen; at the deadline itself the fragment is recorded and
  // the deadline is gone.
  line.terminal.Poll(*line.terminal.PartialBlockDeadline() - 1);
  EXPECT_TRUE(line.terminal.events().empty());
  line.terminal.Poll(*line.terminal.PartialBlockDeadline());
  ASSERT_EQ(line.terminal.events().size(), 1u);
  EXPECT_EQ(line.terminal.events()[0].kind, EventKind::Fragment);
  EXPECT_FALSE(line.terminal.PartialBlockDeadline());
}

TEST(T1Link, ReplyStartsAfterTheReplyDelay) {
  Faults faults;
  HostLine line(faults);
  line.Send(RESYNCH);
  const Nanos sent = line.now;
  line.Send(REQUEST_ICC);
  EXPECT_EQ(line.last[0].start, sent + 5 * MILLISECOND);

  // faults() gives access to the terminal's live settings, so a change acts from the next block
  // on.
  line.terminal.faults().replyDelayMs = 40;
  const Nanos sent2 = line.now;
  line.Send(SELECT_KVK);
  EXPECT_EQ(line.last[0].start, sent2 + 40 * MILLISECOND);
}

TEST(T1Link, RequestIccWithoutCardAnswersAfterItsWaitingTime) {
  Faults faults;
  faults.noCard = true;
  HostLine line(faults);
  const Nanos sent = line.now;
  EXPECT_EQ(line.Send(REQUEST_ICC), FromHex("21 00 02 62 00 41"));
  // The waiting time stands in place of the reply delay: the answer starts at 1000 ms, not 1005.
  EXPECT_EQ(line.last[0].start, sent + SECOND);
}

}  // namespace
}  // namespace kvkterm
