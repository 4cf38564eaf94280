// A serial device (/dev/ttyS0, a USB adapter, a pseudo-terminal) set up as
// the card terminal's line: raw, 8 data bits, even parity, 1 stop bit, no
// flow control, DTR raised. Taken for exclusive use while open; the
// device's settings are put back when the port closes.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "tools/kvkterm/line/line.h"
#include "tools/kvkterm/line/parity_marks.h"
#include "tools/kvkterm/line/unique_fd.h"

namespace kvkterm {

class TtyPort : public Line {
 public:
  struct OpenResult {
    std::unique_ptr<TtyPort> port;
    std::string error;  // "/dev/ttyUSB0: no such device", when there is no port
  };
  // Never blocks: a device that is missing, busy or not a tty is an error.
  static OpenResult Open(const std::string& path, int baud);

  ~TtyPort() override;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  const std::string& path() const { return path_; }

  int fd() const override { return fd_.get(); }
  bool Read(Bytes& data, std::vector<size_t>& flawed) override;
  bool Write(const uint8_t* data, size_t size) override;
  // Drops DTR, as a terminal's cable does when it is pulled.
  void HangUp() override;
  // Raises DTR again after a hang-up.
  void Answer() { SetDtr(true); }
  // Throws away what arrived while nobody listened.
  void DiscardInput();

 private:
  TtyPort(std::string path, UniqueFd fd, const termios& saved);
  void SetDtr(bool raised);

  std::string path_;
  UniqueFd fd_;
  termios saved_;
  ParityMarkDecoder marks_;
};

}  // namespace kvkterm
