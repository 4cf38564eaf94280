// The kvkterm program on a TCP port, as an emulator's null modem reaches it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>

#include "tests/host/kvkterm/program_runner.h"

namespace kvkterm {
namespace {

TEST(TcpProgram, ServesOneConnectionThenWritesTheLogAndExits) {
  const std::string trace = TempPath("trace.txt");
  const std::string log = TempPath("log.jsonl");
  // Port 0 lets the system pick a free port, so test runs don't collide; program.port() supplies
  // the number that was picked.
  Program program({"--port", "0", "--trace", trace, "--log", log, "--once"});
  ASSERT_EQ(program.firstLine().rfind("listening on 127.0.0.1:", 0), 0u) << program.firstLine();
  const int fd = Connect(program.port());
  ASSERT_GE(fd, 0);

  EXPECT_EQ(Exchange(fd, {0x12, 0xC0, 0x00, 0xD2}, 4), (Bytes{0x21, 0xE0, 0x00, 0xC1}));
  // Taken before the request goes out, so a slow machine can only lengthen the measured time and
  // never break the lower bound below. Delay and pacing add up to about 11.9 ms, and neither alone
  // reaches 10 ms.
  const auto sent = std::chrono::steady_clock::now();
  const Bytes request = {0x12, 0x00, 0x06, 0x20, 0x12, 0x01, 0x00, 0x01, 0x01, 0x27};
  EXPECT_EQ(Exchange(fd, request, 6), (Bytes{0x21, 0x00, 0x02, 0x90, 0x00, 0xB3}));
  // Paced at 9600 baud: six characters take almost 7 ms, after the 5 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(10));
  close(fd);

  // The files are read only after the exit, when the program has finished writing them.
  ASSERT_EQ(program.WaitForExit(5), 0);
  const std::string traceText = ReadFile(trace);
  EXPECT_NE(traceText.find("-> I(0)  REQUEST ICC interface 1, wait 1 s"), std::string::npos)
      << traceText;
  const std::string logText = ReadFile(log);
  EXPECT_NE(logText.find("\"dir\":\"rx\",\"kind\":\"block\",\"t_ns\":0,\"step\":1,\"lrc_ok\":true,"
                         "\"bytes\":\"12C000D2\""),
            std::string::npos)
      << logText;
  EXPECT_NE(logText.find("\"bytes\":\"12000620120100010127\""), std::string::npos);
  std::remove(trace.c_str());
  std::remove(log.c_str());
}

// The number after --drop is a step of the read sequence. REQUEST ICC is step 2, so RESYNCH is
// answered whole and the next reply stops after 3 of its 6 bytes.
TEST(TcpProgram, DropFaultClosesTheConnectionMidReply) {
  Program program({"--port", "0", "--trace", "/dev/null", "--drop", "2", "--no-pacing"});
  const int fd = Connect(program.port());
  ASSERT_GE(fd, 0);
  Exchange(fd, {0x12, 0xC0, 0x00, 0xD2}, 4);
  const Bytes request = {0x12, 0x00, 0x06, 0x20, 0x12, 0x01, 0x00, 0x01, 0x01, 0x27};
  EXPECT_EQ(Exchange(fd, request, 6), (Bytes{0x21, 0x00, 0x02}));
  close(fd);
  EXPECT_EQ(program.WaitForExit(5), 0);
}

TEST(TcpProgram, RefusesABadCardFile) {
  const std::string card = TempPath("card.txt");
  std::ofstream(card) << "Vorname=René\n";
  Program program({"--port", "0", "--card", card});
  // An empty first line means that the program gave up before it announced a port.
  EXPECT_EQ(program.firstLine(), "");
  EXPECT_EQ(program.WaitForExit(5), 2);
  std::remove(card.c_str());
}

}  // namespace
}  // namespace kvkterm
