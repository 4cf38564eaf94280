// The kvkterm program on serial devices: pseudo-terminals stand in for the
// cable, the test plays the host's frames on the far end. As a terminal on
// a tty, and as a relay between a TCP client and a terminal on a tty.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "tests/host/kvkterm/host_line.h"
#include "tests/host/kvkterm/program_runner.h"
#include "tests/host/kvkterm/pty_cable.h"

namespace kvkterm {
namespace {

// A block with FF bytes in it: READ BINARY at offset 00FF with Le FF, sent
// before SELECT FILE, so the card answers 69 86.
const Bytes READ_AT_FF = BuildBlock(0x02, 0x40, {0x00, 0xB0, 0x00, 0xFF, 0xFF});

class CardFile {
 public:
  CardFile() : path_(TempPath("card.txt")) { std::ofstream(path_) << TEST_CARD; }
  ~CardFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What the terminal core answers to `frames`, one reply each, with `faults`.
std::vector<Bytes> CoreReplies(const std::vector<Bytes>& frames, const Faults& faults = {}) {
  HostLine line(faults);
  std::vector<Bytes> replies;
  replies.reserve(frames.size());
  for (const Bytes& frame : frames) replies.push_back(line.SendBytes(frame));
  return replies;
}

std::vector<Bytes> ReadSequenceFrames() {
  std::vector<Bytes> frames;
  frames.reserve(READ_SEQUENCE.size());
  for (const char* hex : READ_SEQUENCE) frames.push_back(FromHex(hex));
  return frames;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TtyTerminal, AnswersTheReadOnAPtyByteForByteAndEndsAfterTheQuietTime) {
  PtyPair line = OpenPty();
  ASSERT_FALSE(line.path.empty());
  CardFile card;
  const std::string log = TempPath("tty_log.jsonl");
  Program program({"--tty", line.path, "--card", card.path(), "--quiet-ms", "400", "--trace",
                   "/dev/null", "--log", log, "--long", "4:3"});
  ASSERT_EQ(program.firstLine(), "answering on " + line.path + " at 9600 baud 8E1\n");

  // FF from the host must not arrive doubled, nor FF to the host vanish.
  Faults faults;
  faults.longReply = {4, 3};
  std::vector<Bytes> frames = ReadSequenceFrames();
  frames.insert(frames.begin() + 1, READ_AT_FF);
  const std::vector<Bytes> expected = CoreReplies(frames, faults);
  for (size_t i = 0; i < frames.size(); ++i) {
    WriteAll(line.master.get(), frames[i]);
    EXPECT_EQ(Hex(ReadFrom(line.master.get(), expected[i].size())), Hex(expected[i])) << i;
  }
  const auto lastReply = std::chrono::steady_clock::now();
  ASSERT_EQ(program.WaitForExit(5), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - lastReply, std::chrono::milliseconds(350));

  // The log holds the block exactly as it crossed the line.
  std::string plain;
  for (const uint8_t byte : READ_AT_FF) plain += Hex(&byte, 1);
  const std::string logText = ReadFile(log);
  EXPECT_NE(logText.find("\"bytes\":\"" + plain + "\",\"text\":\"I(1)  READ BINARY"),
            std::string::npos)
      << logText;
  std::remove(log.c_str());
}

TEST(TtyTerminal, KeepServingAnswersEachDialogueWithAFreshTerminal) {
  PtyPair line = OpenPty();
  const std::string trace = TempPath("tty_trace.txt");
  Program program({"--tty", line.path, "--quiet-ms", "200", "--connections", "2", "--trace", trace,
                   "--no-pacing"});
  const Bytes request = FromHex(REQUEST_ICC);
  for (int dialogue = 0; dialogue < 2; ++dialogue) {
    WriteAll(line.master.get(), request);
    // I(0) both times: the second dialogue starts from power-on again.
    EXPECT_EQ(Hex(ReadFrom(line.master.get(), 6)), "21 00 02 90 00 B3");
    usleep(400000);
  }
  ASSERT_EQ(program.WaitForExit(5), 0);
  EXPECT_NE(ReadFile(trace).find("# connection 2 closed"), std::string::npos);
  std::remove(trace.c_str());
}

TEST(TtyTerminal, DroppedLineStaysDeadForTheQuietTime) {
  PtyPair line = OpenPty();
  Program program({"--tty", line.path, "--quiet-ms", "300", "--connections", "2", "--trace",
                   "/dev/null", "--drop", "2", "--no-pacing"});
  WriteAll(line.master.get(), FromHex(REQUEST_ICC));
  EXPECT_EQ(Hex(ReadFrom(line.master.get(), 3)), "21 00 02");
  // Lost while the line is dead; answered by the next dialogue's terminal.
  WriteAll(line.master.get(), FromHex(RESYNCH));
  EXPECT_EQ(Hex(ReadFrom(line.master.get(), 4, 200)), "");
  usleep(300000);
  WriteAll(line.master.get(), FromHex(RESYNCH));
  EXPECT_EQ(Hex(ReadFrom(line.master.get(), 4)), "21 E0 00 C1");
  EXPECT_EQ(program.WaitForExit(5), 0);
}

TEST(TtyTerminal, ADeviceThatGoesAwayEndsItWithExitCode1) {
  PtyPair line = OpenPty();
  Program program({"--tty", line.path, "--keep-serving", "--trace", "/dev/null"});
  ASSERT_EQ(program.firstLine().rfind("answering on", 0), 0u);
  WriteAll(line.master.get(), FromHex(RESYNCH));
  EXPECT_EQ(Hex(ReadFrom(line.master.get(), 4)), "21 E0 00 C1");
  line.slave.Reset();
  line.master.Reset();  // the pseudo-terminal hangs up, as a pulled USB adapter does
  EXPECT_EQ(program.WaitForExit(5), 1);
  EXPECT_EQ(program.ErrorOutput(), "kvkterm: " + line.path + ": the device went away\n");
}

TEST(TtyTerminal, UnusableDevicesAreAClearErrorWithExitCode2) {
  PtyPair taken = OpenPty();
  Program holder({"--tty", taken.path, "--keep-serving", "--trace", "/dev/null"});
  ASSERT_EQ(holder.firstLine().rfind("answering on", 0), 0u);
  const std::string directory = ::testing::TempDir();
  const struct {
    std::vector<std::string> args;
    std::string device;
    std::string says;
  } cases[] = {
      {{"--tty", "/dev/ttyKVK-missing"}, "/dev/ttyKVK-missing", "no such device"},
      {{"--tty", "/dev/null"}, "/dev/null", "not a serial device"},
      {{"--tty", directory}, directory, "Is a directory"},
      {{"--tty", taken.path}, taken.path, "busy"},
      {{"--relay", taken.path, "--port", "0"}, taken.path, "busy"},
      {{"--tty", taken.path, "--baud", "12345"}, taken.path, "12345 baud"},
      {{"--relay", "/dev/ttyKVK-missing", "--port", "0"}, "/dev/ttyKVK-missing", "no such device"},
  };
  for (const auto& c : cases) {
    Program program(c.args);
    EXPECT_EQ(program.firstLine(), "") << c.args[1];
    EXPECT_EQ(program.WaitForExit(5), 2) << c.args[1];
    const std::string error = program.ErrorOutput();
    EXPECT_EQ(error.rfind("kvkterm: " + c.device + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kvkterm

namespace kvkterm {
namespace {

// The JSON log's bytes of one direction, joined: what crossed the line.
Bytes LoggedBytes(const std::string& log, const char* direction) {
  Bytes bytes;
  const std::regex entry(std::string("\"dir\":\"") + direction + "\".*?\"bytes\":\"([0-9A-F]*)\"");
  for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it) {
    const Bytes part = FromHex((*it)[1]);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

TEST(Relay, PassesEveryByteBothWaysAndTracesTheReadWithItsTimings) {
  PtyCable cable;
  CardFile card;
  const std::string terminalLog = TempPath("relay_terminal_log.jsonl");
  const std::string trace = TempPath("relay_trace.txt");
  const std::string relayLog = TempPath("relay_log.jsonl");
  Program terminal({"--tty", cable.endB(), "--card", card.path(), "--quiet-ms", "500", "--trace",
                    "/dev/null", "--log", terminalLog, "--long", "4:3"});
  ASSERT_EQ(terminal.firstLine().rfind("answering on", 0), 0u) << terminal.firstLine();
  Program relay({"--relay", cable.endA(), "--port", "0", "--trace", trace, "--log", relayLog});
  ASSERT_EQ(relay.firstLine().rfind("listening on 127.0.0.1:", 0), 0u) << relay.firstLine();
  const int fd = Connect(relay.port());
  ASSERT_GE(fd, 0);

  // Bytes that form no block, then the read; a pause after each answer lets
  // the FF FF FF behind READ BINARY's answer go stale on its own.
  const Bytes noBlock = {0xFF, 0x00, 0xFF};
  send(fd, noBlock.data(), noBlock.size(), 0);
  usleep(200000);
  Faults faults;
  faults.longReply = {4, 3};
  const std::vector<Bytes> frames = ReadSequenceFrames();
  const std::vector<Bytes> replies = CoreReplies(frames, faults);
  Bytes sent = noBlock, received;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes reply = Exchange(fd, frames[i], replies[i].size());
    EXPECT_EQ(Hex(reply), Hex(replies[i])) << i;
    sent.insert(sent.end(), frames[i].begin(), frames[i].end());
    received.insert(received.end(), reply.begin(), reply.end());
    usleep(150000);
  }
  close(fd);
  ASSERT_EQ(relay.WaitForExit(5), 0);
  ASSERT_EQ(terminal.WaitForExit(5), 0);

  EXPECT_EQ(Hex(LoggedBytes(ReadFile(terminalLog), "rx")), Hex(sent));
  EXPECT_EQ(Hex(LoggedBytes(ReadFile(relayLog), "rx")), Hex(sent));
  EXPECT_EQ(Hex(LoggedBytes(ReadFile(relayLog), "tx")), Hex(received));

  // The trace with its times masked; each answer's gap is the terminal's
  // 5 ms reply delay and what the ptys add.
  std::vector<std::string> lines = LinesOf(ReadFile(trace));
  const std::regex time("^\\+\\d+\\.\\d{3} s"), gap("answered after (\\d+) ms");
  for (std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, gap)) {
      EXPECT_GE(std::stoi(match[1]), 4) << line;
      EXPECT_LT(std::stoi(match[1]), 250) << line;  // nothing of the relay's own
    }
    line = std::regex_replace(std::regex_replace(line, time, "+T"), gap, "answered");
  }
  const Bytes readReply(replies[3].begin(), replies[3].end() - 3);
  const std::vector<std::string> expected = {
      "# connection 1, relayed to " + cable.endA() + " at 9600 baud 8E1",
      "+T  -> fragment of 3 bytes  {discarded after silence}  | FF 00 FF",
      "+T  -> S(RESYNCH req)  | " + Hex(frames[0]),
      "+T  <- S(RESYNCH resp)  (answered)  | " + Hex(replies[0]),
      "+T  -> I(0)  REQUEST ICC interface 1, wait 1 s  | " + Hex(frames[1]),
      "+T  <- I(0) 90 00  REQUEST ICC: card present  (answered)  | " + Hex(replies[1]),
      "+T  -> I(1)  SELECT FILE P1 04 D2 76 00 00 01 01 (KVK)  | " + Hex(frames[2]),
      "+T  <- I(1) 90 00  SELECT FILE: selected  (answered)  | " + Hex(replies[2]),
      "+T  -> I(0)  READ BINARY offset 0, Le 256  | " + Hex(frames[3]),
      "+T  <- I(0) 90 00  READ BINARY: 218 bytes  (answered)  | " + Hex(readReply),
      "+T  <- fragment of 3 bytes  {discarded after silence}  | FF FF FF",
      "+T  -> I(1)  EJECT ICC interface 1, P2 01  | " + Hex(frames[4]),
      "+T  <- I(1) 90 00  EJECT ICC: done  (answered)  | " + Hex(replies[4]),
      "+T  -> I(0)  RESET CT  | " + Hex(frames[5]),
      "+T  <- I(0) 90 00  RESET CT: done  (answered)  | " + Hex(replies[5]),
      "# connection 1 closed",
  };
  EXPECT_EQ(lines, expected);
  for (const std::string& path : {terminalLog, trace, relayLog}) std::remove(path.c_str());
}

}  // namespace
}  // namespace kvkterm
