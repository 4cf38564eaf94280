// What a relay makes of the bytes it passes: serial input with its error
// marks undone, and the trace of both directions.
#include "tools/kvkterm/record/relay_trace.h"

#include <gtest/gtest.h>

#include "tests/host/kvkterm/host_line.h"
#include "tools/kvkterm/line/parity_marks.h"

namespace kvkterm {
namespace {

// The input uses the serial driver's marking: FF FF stands for one genuine FF, and FF 00 x for a
// byte x received with a parity or framing error.
TEST(ParityMarks, GenuineFfAndFlawedBytesComeOutAsTheLineCarriedThem) {
  // The flawed positions index the decoded data, not the input: in "12 FF 00 41 13" the byte 41 is
  // fourth on input but has index 1 after decoding.
  const struct {
    const char* input;
    const char* data;
    std::vector<size_t> flawed;
  } cases[] = {
      {"12 FF FF 00", "12 FF 00", {}},  {"12 FF 00 41 13", "12 41 13", {1}},
      {"FF 00 00", "00", {0}},           // a break
      {"FF 00 FF FF FF", "FF FF", {0}},  // a flawed FF, then a genuine one
      {"FF 41", "FF 41", {}},            // no mark the driver makes: kept
  };
  for (const auto& c : cases) {
    // Each case needs a fresh decoder, since one keeps an unfinished mark from call to call.
    ParityMarkDecoder decoder;
    Bytes data;
    std::vector<size_t> flawed;
    const Bytes input = FromHex(c.input);
    decoder.Decode(input.data(), input.size(), data, flawed);
    EXPECT_EQ(Hex(data), c.data) << c.input;
    EXPECT_EQ(flawed, c.flawed) << c.input;
  }
  // A mark split across reads.
  ParityMarkDecoder decoder;
  // Both vectors live across the calls because Decode appends to them. The flawed index therefore
  // counts from the start of data: E0 is reported as 1 although it came in a call of its own.
  Bytes data;
  std::vector<size_t> flawed;
  for (const uint8_t byte : FromHex("21 FF 00 E0 FF FF")) decoder.Decode(&byte, 1, data, flawed);
  EXPECT_EQ(Hex(data), "21 E0 FF");
  EXPECT_EQ(flawed, std::vector<size_t>{1});
}

TEST(RelayTrace, BothDirectionsWithGapsStatusMeaningsAndWhatFormsNoBlock) {
  // Silence longer than this limit ends a partial block.
  RelayTrace trace(100 * MILLISECOND);
  // A start other than zero shows that the trace counts its times from the first event.
  const Nanos t0 = 7 * SECOND;
  auto add = [&trace](Direction direction, const std::string& hex, Nanos at,
                      const std::vector<size_t>& flawed = {}) {
    trace.Add(direction, FromHex(hex), flawed, at);
  };
  add(Direction::FromHost, RESYNCH, t0);
  add(Direction::ToHost, "21 E0 00 C1", t0 + 12 * MILLISECOND);
  add(Direction::FromHost, SELECT_KVK, t0 + 30 * MILLISECOND);
  add(Direction::ToHost, "20 40 02 6A 82 8A", t0 + 1250 * MILLISECOND);
  // A frame in two reads; an answer with one flawed byte and a wrong LRC.
  add(Direction::FromHost, "12 40 05 20 15", t0 + 2 * SECOND);
  // The block is stamped with its first read, +2.000 s, but the answer's delay runs from its last:
  // 2020 - 2004 = 16 ms.
  add(Direction::FromHost, "01 01 01 63", t0 + 2 * SECOND + 4 * MILLISECOND);
  // 21 xor 81 xor 00 is A0, so A1 is a wrong LRC. Index 1 marks the PCB as flawed, and the line
  // must report both faults while still decoding the block.
  add(Direction::ToHost, "21 81 00 A1", t0 + 2020 * MILLISECOND, {1});
  // Bytes that never make a block, then the end of the connection.
  add(Direction::ToHost, "E0", t0 + 2500 * MILLISECOND);
  // No byte follows to reveal the silence, so Poll has to discard the fragment, here 200 ms after
  // it came.
  trace.Poll(t0 + 2700 * MILLISECOND);
  add(Direction::FromHost, "12 00 05", t0 + 3 * SECOND);
  // Three bytes of a longer block are still pending, and Finish must report them or they would be
  // missing from the trace.
  trace.Finish();
  const std::vector<std::string> expected = {
      "+0.000 s  -> S(RESYNCH req)  | 12 C0 00 D2",
      "+0.012 s  <- S(RESYNCH resp)  (answered after 12 ms)  | 21 E0 00 C1",
      "+0.030 s  -> I(1)  SELECT FILE P1 04 D2 76 00 00 01 01 (KVK)  | " + std::string(SELECT_KVK),
      std::string("+1.250 s  <- I(1) 6A 82  SELECT FILE: application not found  (answered after ") +
          "1220 ms)  | 20 40 02 6A 82 8A",
      "+2.000 s  -> I(1)  EJECT ICC interface 1, P2 01  | 12 40 05 20 15 01 01 01 63",
      std::string("+2.020 s  <- R(0) EDC error  (answered after 16 ms)  {bad LRC, 1 byte with ") +
          "parity or framing errors}  | 21 81 00 A1",
      "+2.500 s  <- fragment of 1 bytes  {discarded after silence}  | E0",
      "+3.000 s  -> fragment of 3 bytes  {the line closed within it}  | 12 00 05",
  };
  EXPECT_EQ(trace.TraceLines(), expected);
  // The JSON time is in nanoseconds after the origin, and gap_ns is the 12 ms since the host's
  // block ended. The last argument becomes the connection number.
  EXPECT_EQ(FormatJsonLine(trace.events()[1], trace.origin(), 1),
            "{\"connection\":1,\"dir\":\"tx\",\"kind\":\"block\",\"t_ns\":12000000,\"step\":0,"
            "\"lrc_ok\":true,\"bytes\":\"21E000C1\",\"text\":\"S(RESYNCH resp)\",\"note\":\"\","
            "\"gap_ns\":12000000}");
}

// A status word is explained by the command before it, so each case sends the command first. An
// answer with a single information byte is too short for a status word, and an R-block is named by
// its own PCB.
TEST(RelayTrace, AnswersToTheReadAndItsFailuresReadAsTheirMeaning) {
  const struct {
    const char* command;
    const char* answer;
    const char* summary;
  } cases[] = {
      {REQUEST_ICC, "21 00 02 62 00 41", "I(0) 62 00  REQUEST ICC: no card"},
      {REQUEST_ICC, "21 00 02 64 00 47", "I(0) 64 00  REQUEST ICC: reset failed"},
      {READ_BINARY, "20 00 04 80 01 62 82 45", "I(0) 62 82  READ BINARY: 2 bytes, end of data"},
      {EJECT_ICC, "21 40 02 90 01 F2", "I(1) 90 01  EJECT ICC: card removed"},
      {RESET_CT, "21 00 02 6D 00 4E", "I(0) 6D 00  RESET CT: instruction not supported"},
      {RESET_CT, "21 00 02 12 34 05", "I(0) 12 34  RESET CT: unknown status"},
      {RESET_CT, "21 00 01 90 B0", "I(0)  no status word"},
      {RESET_CT, "21 92 00 B3", "R(1) other error"},
  };
  for (const auto& c : cases) {
    // A new trace per case keeps the command at index 0 and its answer at index 1.
    RelayTrace trace(100 * MILLISECOND);
    trace.Add(Direction::FromHost, FromHex(c.command), {}, SECOND);
    trace.Add(Direction::ToHost, FromHex(c.answer), {}, 2 * SECOND);
    ASSERT_EQ(trace.events().size(), 2u) << c.answer;
    EXPECT_EQ(trace.events()[1].summary, c.summary);
  }
}

}  // namespace
}  // namespace kvkterm
