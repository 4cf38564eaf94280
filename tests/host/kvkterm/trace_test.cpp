// The readable trace and the machine-readable log.
#include <gtest/gtest.h>

#include "tests/host/kvkterm/host_line.h"

namespace kvkterm {
namespace {

TEST(Trace, OneLinePerBlockWithTimeDirectionMeaningAndHex) {
  HostLine line;
  line.now = 3 * SECOND;  // times count from the first byte received
  line.Send(RESYNCH);
  line.now = 3 * SECOND + 99 * MILLISECOND;
  line.Send(REQUEST_ICC);
  // A matching check byte would be 63, the XOR of the bytes before it. With 00 the terminal asks
  // for a repeat, and the trace line names the command but gives it no step.
  line.Send("12 40 05 20 15 01 01 01 00");
  const std::vector<std::string> expected = {
      "+0.000 s  -> S(RESYNCH req)  (step 1)  | 12 C0 00 D2",
      "+0.005 s  <- S(RESYNCH resp)  | 21 E0 00 C1",
      "+0.099 s  -> I(0)  REQUEST ICC interface 1, wait 1 s  (step 2)  | 12 00 06 20 12 01 00 01 "
      "01 "
      "27",
      "+0.104 s  <- I(0) 90 00  REQUEST ICC: card present  | 21 00 02 90 00 B3",
      "+0.120 s  -> I(1)  EJECT ICC interface 1, P2 01  {bad LRC}  | 12 40 05 20 15 01 01 01 00",
      "+0.125 s  <- R(1) EDC error  {asks for the block again}  | 21 91 00 B0",
  };
  EXPECT_EQ(line.terminal.TraceLines(), expected);
}

TEST(Trace, SinkGetsEachLineAsItIsMade) {
  Faults faults;
  // Step 2 loses 1 byte: the trace shows the reply as sent, without its check byte B3.
  faults.shortReply = {2, 1};
  HostLine line(faults);
  std::vector<std::string> seen;
  // Set before the first frame, as the sink gets lines while they are made. One frame gives two:
  // its own and its reply's.
  line.terminal.SetTraceSink([&seen](const std::string& text) { seen.push_back(text); });
  line.Send(REQUEST_ICC);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1],
            "+0.005 s  <- I(0) 90 00  REQUEST ICC: card present  {fault: last 1 bytes dropped}  | "
            "21 00 02 90 00");
}

TEST(Trace, JsonLineCarriesTheBytesAndTheirCheck) {
  HostLine line;
  // The XOR of the first three bytes is D2, so 00 fails the check; the block is still described,
  // but as step 0.
  line.Send("12 C0 00 00");
  const std::string json = FormatJsonLine(line.terminal.events()[0], line.terminal.origin(), 3);
  EXPECT_EQ(json,
            "{\"connection\":3,\"dir\":\"rx\",\"kind\":\"block\",\"t_ns\":0,\"step\":0,"
            "\"lrc_ok\":false,\"bytes\":\"12C00000\",\"text\":\"S(RESYNCH req)\",\"note\":\"bad "
            "LRC\"}");
}

TEST(Trace, PcbNames) {
  // In an I-block, bit 40 is the sequence number and 20 the M flag. In an R-block the number is
  // bit 10 and the low bits tell the error. In an S-block, 20 turns a request into a response.
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "I(0)"},
      {0x60, "I(1) M"},
      {0x80, "R(0) ok"},
      {0x91, "R(1) EDC error"},
      {0x92, "R(1) other error"},
      {0xC0, "S(RESYNCH req)"},
      {0xE0, "S(RESYNCH resp)"},
      {0xC1, "S(IFS req)"},
      {0xE3, "S(WTX resp)"},
  };
  for (const auto& [pcb, name] : cases) EXPECT_EQ(DescribePcb(pcb), name);
}

}  // namespace
}  // namespace kvkterm
