// The serial line as the program sees it: a byte stream on a file
// descriptor, a TCP connection or a serial device.
#pragma once

#include <stddef.h>

#include <vector>

#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

enum class ConnectionEnd {
  LineGone,        // the peer closed the connection, or the device went away
  Quiet,           // a serial device's dialogue ended in silence
  TerminalHungUp,  // a fault dropped the line
  Stopped,         // a stop was requested
};

class Line {
 public:
  virtual ~Line() = default;

  virtual int fd() const = 0;  // to wait on
  // Appends what has arrived to `data`, and to `flawed` the positions (in
  // `data`) of bytes that came with a parity or framing error. False when
  // the line is gone: the peer hung up, or the device went away.
  virtual bool Read(Bytes& data, std::vector<size_t>& flawed) = 0;
  // Puts all of `data` on the line; false when the line is gone.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // Ends the call from this side: a TCP peer sees the connection close,
  // a serial device sees DTR drop.
  virtual void HangUp() = 0;
};

}  // namespace kvkterm
