// The serial line as a TCP byte stream (an emulator's null modem in
// transparent mode): listening on the loopback interface, one connection
// at a time.
#pragma once

#include <atomic>
#include <string>

#include "tools/kvkterm/line/line.h"
#include "tools/kvkterm/line/unique_fd.h"

namespace kvkterm {

class TcpConnection : public Line {
 public:
  explicit TcpConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  bool valid() const { return fd_.valid(); }
  int fd() const override { return fd_.get(); }
  bool Read(Bytes& data, std::vector<size_t>& flawed) override;
  bool Write(const uint8_t* data, size_t size) override;
  void HangUp() override { fd_.Reset(); }

 private:
  UniqueFd fd_;
};

class TcpListener {
 public:
  // Binds 127.0.0.1:port (0: a free port). error() tells why if !valid().
  explicit TcpListener(int port);

  bool valid() const { return fd_.valid(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // Waits for a connection; an invalid one when `stop` was set or accept failed.
  TcpConnection Accept(const std::atomic<bool>& stop);

 private:
  UniqueFd fd_;
  int port_ = 0;
  std::string error_;
};

}  // namespace kvkterm
