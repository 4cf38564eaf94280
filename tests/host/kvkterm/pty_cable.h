// Pseudo-terminals in place of serial cables: one pair is a line whose
// slave end (a path, /dev/pts/N) a program opens while the test holds the
// master; a PtyCable joins two pairs' masters into a null-modem cable
// between two slave paths.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tools/kvkterm/line/unique_fd.h"
#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

struct PtyPair {
  UniqueFd master;
  UniqueFd slave;  // held open so that the master never sees a hang-up
  std::string path;
};

inline PtyPair OpenPty() {
  PtyPair pair;
  // Close-on-exec: a program the test starts must not hold the master too.
  pair.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master.valid() || grantpt(pair.master.get()) != 0 || unlockpt(pair.master.get()) != 0) {
    return pair;
  }
  pair.path = ptsname(pair.master.get());
  pair.slave = UniqueFd(open(pair.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios raw;
  tcgetattr(pair.slave.get(), &raw);
  cfmakeraw(&raw);
  tcsetattr(pair.slave.get(), TCSANOW, &raw);
  return pair;
}

// Reads from `fd` until `expected` bytes have come, or `quietMs` pass
// without a byte.
inline Bytes ReadFrom(int fd, size_t expected, int quietMs = 2000) {
  Bytes data;
  uint8_t buffer[512];
  while (data.size() < expected) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, quietMs) <= 0) break;
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    data.insert(data.end(), buffer, buffer + count);
  }
  return data;
}

inline void WriteAll(int fd, const Bytes& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t count = write(fd, data.data() + done, data.size() - done);
    if (count <= 0) return;
    done += static_cast<size_t>(count);
  }
}

class PtyCable {
 public:
  PtyCable() : a_(OpenPty()), b_(OpenPty()), thread_([this] { Carry(); }) {}
  ~PtyCable() {
    stop_ = true;
    thread_.join();
  }
  const std::string& endA() const { return a_.path; }
  const std::string& endB() const { return b_.path; }

 private:
  void Carry() {
    uint8_t buffer[512];
    while (!stop_) {
      pollfd entries[2] = {{a_.master.get(), POLLIN, 0}, {b_.master.get(), POLLIN, 0}};
      if (poll(entries, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(entries[i].revents & POLLIN)) continue;
        const ssize_t count = read(entries[i].fd, buffer, sizeof buffer);
        if (count > 0) WriteAll(entries[1 - i].fd, Bytes(buffer, buffer + count));
      }
    }
  }

  PtyPair a_;
  PtyPair b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kvkterm
