// Runs the kvkterm program for a test and talks to it: its first line of
// output, its exit status and error output, a TCP client for its port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kvkterm/t1/t1_block.h"

extern char** environ;

namespace kvkterm {

// Runs kvkterm with `args`; reads its first line ("listening on ...",
// "answering on ..."), or nothing when it fails before that.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), KVKTERM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    stdout_ = fdopen(out[0], "r");
    stderr_ = fdopen(err[0], "r");
    char line[256];
    if (stdout_ && fgets(line, sizeof line, stdout_)) firstLine_ = line;
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_) fclose(stdout_);
    if (stderr_) fclose(stderr_);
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
  // What it wrote to standard error, once it has exited (else nothing).
  std::string ErrorOutput() {
    std::string text;
    if (!exited_) return text;
    char buffer[256];
    while (stderr_ && fgets(buffer, sizeof buffer, stderr_)) text += buffer;
    return text;
  }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  FILE* stderr_ = nullptr;
  std::string firstLine_;
  bool exited_ = false;
};

inline int Connect(int port) {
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

// Sends `frame` on the socket, then reads until `expected` bytes are back
// or two seconds pass without any.
inline Bytes Exchange(int fd, const Bytes& frame, size_t expected) {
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

inline std::string TempPath(const char* name) {
  return ::testing::TempDir() + "kvkterm_" + std::to_string(getpid()) + "_" + name;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace kvkterm
