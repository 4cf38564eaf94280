// The read sequence against a scripted terminal: which frames go out, in
// which order, and what Read gives.
#include "cardread/karte.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "card_replies.h"
#include "cardread/line_state.h"
#include "platform/sim/machine.h"
#include "scripted_peer.h"

namespace {

// Only the frame's length goes to the scripted peer, which uses it to know when a reply is due;
// the frame's bytes are compared once the run is over. The pointer does not own the frame, so it
// has to refer to one of the FRAME_ constants.
struct Turn {
  const Bytes* frame;
  Bytes reply;  // empty: the terminal stays silent
};

// The dialogue lists each frame the read may send, unanswered ones and resends included, because
// the whole output is compared with it. fileWritten stands apart from result: a read can fail
// after kvk.txd was written.
struct Scenario {
  const char* name;
  std::vector<Turn> dialogue;
  int32_t result;
  bool fileWritten;
};

// Returned by value, so a scenario can damage its own copy with BadLrc or FirstBytes.
Bytes GoodCard() { return ReadBinaryReply(CardData(SAMPLE_FIELDS)); }

// RESYNCH opens the dialogue, here with its proper answer; a scenario that needs it unanswered
// spells out its whole dialogue instead.
std::vector<Turn> Dialogue(std::vector<Turn> tail) {
  std::vector<Turn> turns = {{&FRAME_RESYNCH, ResynchResponse()}};
  turns.insert(turns.end(), tail.begin(), tail.end());
  return turns;
}

// READ BINARY has succeeded by the time the tail starts, so each scenario built on this expects
// kvk.txd to exist, even where EJECT or RESET CT then fails the read.
std::vector<Turn> UpToReadBinary(std::vector<Turn> tail) {
  std::vector<Turn> turns = Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
                                      {&FRAME_SELECT, Status(0x90, 0x00, 0x40, 0x20)},
                                      {&FRAME_READ_BINARY, GoodCard()}});
  turns.insert(turns.end(), tail.begin(), tail.end());
  return turns;
}

// A dialogue that stops early also states that nothing more is sent: after CardResetFailed not
// even EJECT goes out. SelectResentOnlyOnce lists four frames, RESYNCH, REQUEST ICC and SELECT
// twice, so a third SELECT would fail the frame comparison. In SilentTerminal the read goes on
// past the unanswered RESYNCH and REQUEST ICC and gives up only at SELECT.
const Scenario SCENARIOS[] = {
    {"AllGood",
     UpToReadBinary(
         {{&FRAME_EJECT, Status(0x90, 0x00, 0x40)}, {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"NoCardWithinTheWaitStillPasses",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x62, 0x00)},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, GoodCard()},
               {&FRAME_EJECT, Status(0x90, 0x00)},
               {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"CardResetFailed", Dialogue({{&FRAME_REQUEST_ICC, Status(0x64, 0x00)}}), 0, false},
    {"RequestIccOtherStatus", Dialogue({{&FRAME_REQUEST_ICC, Status(0x6F, 0x00)}}), 0, false},
    {"RequestIccBadBlockPassesUnread",
     Dialogue({{&FRAME_REQUEST_ICC, BadLrc(Status(0x64, 0x00))},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, GoodCard()},
               {&FRAME_EJECT, Status(0x90, 0x00)},
               {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"SilentTerminal",
     {{&FRAME_RESYNCH, {}}, {&FRAME_REQUEST_ICC, {}}, {&FRAME_SELECT, {}}},
     0,
     false},
    {"SelectResentAfterRBlock",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, RBlock(0x81)},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, GoodCard()},
               {&FRAME_EJECT, Status(0x90, 0x00)},
               {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"SelectResentOnlyOnce",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, RBlock(0xBF)},
               {&FRAME_SELECT, RBlock(0x80)}}),
     0, false},
    {"WrongCard",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)}, {&FRAME_SELECT, Status(0x6A, 0x82)}}), 0,
     false},
    {"SelectStatusCountsEvenInABadBlock",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, BadLrc(Status(0x90, 0x00))},
               {&FRAME_READ_BINARY, GoodCard()},
               {&FRAME_EJECT, Status(0x90, 0x00)},
               {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"ReadBinaryBadBlockAfterTheFile",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, BadLrc(GoodCard())}}),
     0, true},
    {"ReadBinaryShortReply",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, FirstBytes(GoodCard(), 100)}}),
     0, true},
    // Without any card data the cleared area would pass the check over
    // LEN + 4 = 4 zero bytes: no reply must not count as a good one.
    {"ReadBinaryUnanswered",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, {}}}),
     0, true},
    {"ReadBinaryBlockLongerThanWhatArrived",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, WithLrc({0x20, 0x00, 0x03, 0x00, 0x00})}}),
     0, true},
    {"ReadBinaryShortButWhole",
     Dialogue({{&FRAME_REQUEST_ICC, Status(0x90, 0x00)},
               {&FRAME_SELECT, Status(0x90, 0x00)},
               {&FRAME_READ_BINARY, ReadBinaryReply({0x80, 0x01, 'K'})},
               {&FRAME_EJECT, Status(0x90, 0x00)},
               {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"EjectResentAfterEdcError",
     UpToReadBinary({{&FRAME_EJECT, RBlock(0x91)},
                     {&FRAME_EJECT, Status(0x90, 0x00)},
                     {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"EjectResentAfterOtherError",
     UpToReadBinary({{&FRAME_EJECT, RBlock(0x92)},
                     {&FRAME_EJECT, Status(0x90, 0x00)},
                     {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"EjectNotResentForOtherRBlocks", UpToReadBinary({{&FRAME_EJECT, RBlock(0x81)}}), 0, true},
    {"CardRemoved", UpToReadBinary({{&FRAME_EJECT, Status(0x90, 0x01)}}), 0, true},
    {"EjectBadBlockPasses",
     UpToReadBinary(
         {{&FRAME_EJECT, BadLrc(Status(0x90, 0x01))}, {&FRAME_RESET_CT, Status(0x90, 0x00)}}),
     1, true},
    {"ResetCtBadBlock",
     UpToReadBinary(
         {{&FRAME_EJECT, Status(0x90, 0x00)}, {&FRAME_RESET_CT, BadLrc(Status(0x90, 0x00))}}),
     0, true},
    {"ResetCtFailed",
     UpToReadBinary({{&FRAME_EJECT, Status(0x90, 0x00)}, {&FRAME_RESET_CT, Status(0x64, 0x00)}}), 0,
     true},
    {"ResetCtSilent", UpToReadBinary({{&FRAME_EJECT, Status(0x90, 0x00)}, {&FRAME_RESET_CT, {}}}),
     0, true},
};

class ReadSequence : public ::testing::TestWithParam<Scenario> {
 protected:
  ReadSequence() {
    // The line state is a global that outlives each test, so counts and buffered bytes of an
    // earlier case would otherwise leak into this one. It has to be cleared before a Karte opens
    // the port.
    line = LineState{};
    machine_.InstallStandardPorts(2);
  }
  sim::Machine machine_;
};

TEST_P(ReadSequence, SendsTheFramesInOrderAndJudgesTheReplies) {
  const Scenario& s = GetParam();
  sim::Uart8250& uart = *machine_.UartAt(0x2F8);
  ScriptedPeer peer(uart);
  Bytes expectedFrames;
  // Joining the frames into one run of bytes checks order, content and number together: a missing,
  // additional or swapped frame makes the comparison with the peer's record fail.
  for (const Turn& turn : s.dialogue) {
    peer.Expect({turn.frame->size(), turn.reply});
    expectedFrames.insert(expectedFrames.end(), turn.frame->begin(), turn.frame->end());
  }
  int32_t result;
  {
    // The inner block ends the Karte's life before the checks, since the vector and the modem
    // lines are expected back in their first state only after its destruction.
    Karte karte(2);
    result = karte.Read();
  }
  EXPECT_EQ(result, s.result);
  EXPECT_EQ(peer.received(), expectedFrames);
  EXPECT_EQ(machine_.files().count("kvk.txd"), s.fileWritten ? 1u : 0u);
  // COM2 uses IRQ3, whose vector is 0x0B. The simulated BIOS entry for it is at offset 0xE000 +
  // 0x0B * 4 = 0xE02C in segment 0xF000.
  EXPECT_EQ(machine_.vector(0x0B), (FarPointer{0xE000 + 0x0B * 4, 0xF000})) << "restored";
  EXPECT_EQ(uart.mcr(), 0x00);
  // Reply bytes come in by interrupt, so a wait with interrupts disabled could not see its reply
  // arrive.
  EXPECT_EQ(machine_.waitsWithInterruptsDisabled, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReadSequence, ::testing::ValuesIn(SCENARIOS),
                         [](const auto& info) { return std::string(info.param.name); });

// The same setup as ReadSequence but without a parameter, so that plain tests can use it and a
// parameterized fixture can add its own parameter type.
class ReadSequenceEdges : public ::testing::Test {
 protected:
  ReadSequenceEdges() {
    line = LineState{};
    machine_.InstallStandardPorts(2);
  }
  sim::Machine machine_;
};

TEST_F(ReadSequenceEdges, AbsentPortSendsNothing) {
  // Only the BIOS table entry is cleared. The UART itself stays at 0x2F8, which lets the test look
  // there and see that nothing was transmitted.
  machine_.SetComBase(2, 0);
  Karte karte(2);
  EXPECT_EQ(karte.serial.status, -1);
  EXPECT_EQ(karte.Read(), 0);
  EXPECT_TRUE(machine_.UartAt(0x2F8)->transmitted().empty());
  EXPECT_TRUE(machine_.files().empty());
}

TEST_F(ReadSequenceEdges, NoMemoryForTheReplyCopyFailsTheStepAndStillTearsDown) {
  // Under this limit REQUEST ICC and SELECT still pass; the copy made for READ BINARY is what
  // fails. No EJECT is scripted, as the read ends there.
  machine_.heapLimit = 254;
  ScriptedPeer peer(*machine_.UartAt(0x2F8));
  peer.Expect({FRAME_RESYNCH.size(), ResynchResponse()});
  peer.Expect({FRAME_REQUEST_ICC.size(), Status(0x90, 0x00)});
  peer.Expect({FRAME_SELECT.size(), Status(0x90, 0x00)});
  peer.Expect({FRAME_READ_BINARY.size(), GoodCard()});
  {
    Karte karte(2);
    EXPECT_EQ(karte.Read(), 0);
    EXPECT_EQ(karte.replyCopy, nullptr);
  }
  // Unlike a bad block, which leaves kvk.txd behind, a failed copy ends the step before the file
  // is created.
  EXPECT_TRUE(machine_.files().empty());
  // Bit 3 of the interrupt mask register is IRQ3: set means masked again, so the closed port can
  // no longer interrupt.
  EXPECT_EQ(machine_.pic().imr() & 0x08, 0x08);
  EXPECT_EQ(machine_.UartAt(0x2F8)->ier(), 0x00);
}

// A good reply, but a write or the close fails: the step gives what a reply
// that fails its check gives, and every line that could be written was.
struct FileFault {
  const char* name;
  void (*set)(sim::Machine&);
  long lines;
};

class KvkTxdNotWrittenInFull : public ReadSequenceEdges,
                               public ::testing::WithParamInterface<FileFault> {};

// ReadBinary is called directly, without the steps before it, so the peer needs just this one
// reply.
TEST_P(KvkTxdNotWrittenInFull, FailsReadBinaryAsABadBlock) {
  GetParam().set(machine_);
  ScriptedPeer peer(*machine_.UartAt(0x2F8));
  peer.Expect({FRAME_READ_BINARY.size(), GoodCard()});
  Karte karte(2);
  EXPECT_EQ(karte.ReadBinary(), STEP_BAD_BLOCK);
  // Indexing creates an empty entry if the file is missing, so that case shows as 0 lines in the
  // count below.
  const std::string& file = machine_.files()["kvk.txd"].bytes;
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), GetParam().lines);
}

// The whole file has 16 lines. With only the third write failing 15 remain, which shows that
// writing goes on after the failure and loses just that line.
const FileFault FILE_FAULTS[] = {
    {"CloseFails", [](sim::Machine& m) { m.failFileClose = true; }, 16},
    {"OnlyTheThirdWriteFails", [](sim::Machine& m) { m.failOnlyFileWrite = 3; }, 15},
};

INSTANTIATE_TEST_SUITE_P(Faults, KvkTxdNotWrittenInFull, ::testing::ValuesIn(FILE_FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadSequenceEdges, StepsKeepTheirLengthsAndCounts) {
  ScriptedPeer peer(*machine_.UartAt(0x2F8));
  peer.Expect({FRAME_RESYNCH.size(), ResynchResponse()});
  peer.Expect({FRAME_REQUEST_ICC.size(), Status(0x90, 0x00, 0x00, 0x21)});
  Karte karte(2);
  // A marker no reply here could produce: had Resynch stored its count, this would read 4.
  karte.receivedCount = 77;
  EXPECT_EQ(karte.Resynch(), 1);
  EXPECT_EQ(karte.receivedCount, 77) << "RESYNCH does not keep its count";
  EXPECT_EQ(karte.frameLength, 4);
  EXPECT_EQ(karte.expectedReplyLength, 4);
  EXPECT_EQ(Bytes(karte.receiveArea, karte.receiveArea + 4), ResynchResponse());
  EXPECT_EQ(karte.RequestIcc(), 1);
  EXPECT_EQ(karte.frameLength, 10);
  // Six bytes are three of header, two of status and the check byte, the XOR of the five before
  // it. For 21 00 02 90 00 that gives B3.
  EXPECT_EQ(karte.expectedReplyLength, 6);
  EXPECT_EQ(karte.receivedCount, 6);
}

}  // namespace
