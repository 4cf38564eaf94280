// The kvkterm program on a TCP port, as an emulator's null modem reaches it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kvkterm/t1_block.h"

extern char** environ;

namespace kvkterm {
namespace {

// Runs kvkterm with `args`; reads its "listening on" line.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), KVKTERM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[128];
    if (stdout_ && fgets(line, sizeof line, stdout_)) firstLine_ = line;
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_) fclose(stdout_);
  }

  const std::string& firstLine() const { return firstLine_; }
  int port() const {
    const size_t colon = firstLine_.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(firstLine_.substr(colon + 1));
  }
  // Exit status, or -1 if it did not end within `seconds`.
  int WaitForExit(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  std::string firstLine_;
  bool exited_ = false;
};

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

Bytes Exchange(int fd, const Bytes& frame, size_t expected) {
  send(fd, frame.data(), frame.size(), 0);
  Bytes reply;
  uint8_t buffer[512];
  while (reply.size() < expected) {
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    reply.insert(reply.end(), buffer, buffer + count);
  }
  return reply;
}

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "kvkterm_" + std::to_string(getpid()) + "_" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TcpProgram, ServesOneConnectionThenWritesTheLogAndExits) {
  const std::string trace = TempPath("trace.txt");
  const std::string log = TempPath("log.jsonl");
  Program program({"--port", "0", "--trace", trace, "--log", log, "--once"});
  ASSERT_EQ(program.firstLine().rfind("listening on 127.0.0.1:", 0), 0u) << program.firstLine();
  const int fd = Connect(program.port());
  ASSERT_GE(fd, 0);

  EXPECT_EQ(Exchange(fd, {0x12, 0xC0, 0x00, 0xD2}, 4), (Bytes{0x21, 0xE0, 0x00, 0xC1}));
  const auto sent = std::chrono::steady_clock::now();
  const Bytes request = {0x12, 0x00, 0x06, 0x20, 0x12, 0x01, 0x00, 0x01, 0x01, 0x27};
  EXPECT_EQ(Exchange(fd, request, 6), (Bytes{0x21, 0x00, 0x02, 0x90, 0x00, 0xB3}));
  // Paced at 9600 baud: six characters take almost 7 ms, after the 5 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(10));
  close(fd);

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
  EXPECT_EQ(program.firstLine(), "");
  EXPECT_EQ(program.WaitForExit(5), 2);
  std::remove(card.c_str());
}

}  // namespace
}  // namespace kvkterm
