// The serial line as a TCP byte stream (an emulator's null modem in
// transparent mode): listening on the loopback interface and serving one
// connection with a Terminal.
#pragma once

#include <atomic>
#include <string>

#include "tools/kvkterm/terminal.h"
#include "tools/kvkterm/unique_fd.h"

namespace kvkterm {

class TcpListener {
 public:
  // Binds 127.0.0.1:port (0: a free port). error() tells why if !valid().
  explicit TcpListener(int port);

  bool valid() const { return fd_.valid(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // Waits for a connection; an invalid fd when `stop` was set or accept failed.
  UniqueFd Accept(const std::atomic<bool>& stop);

 private:
  UniqueFd fd_;
  int port_ = 0;
  std::string error_;
};

struct LineTiming {
  Nanos characterTime = CHARACTER_TIME_9600_8E1;
  bool pace = true;  // one byte per character time, as the terminal's UART sends them
};

// Serves until the peer closes, the terminal hangs up or `stop` is set.
void ServeConnection(const UniqueFd& connection, Terminal& terminal, const LineTiming& timing,
                     const std::atomic<bool>& stop);

}  // namespace kvkterm
