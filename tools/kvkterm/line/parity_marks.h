// Undoes the marking of a serial device's input under termios PARMRK: the
// driver sends FF 00 X for a byte X received with a parity or framing error
// (FF 00 00 for a break) and FF FF for a genuine FF. The marks may be split
// across reads, so the decoder keeps what it has seen of one.
#pragma once

#include <stddef.h>

#include <vector>

#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

class ParityMarkDecoder {
 public:
  // Appends the line's bytes to `data`, and the positions in `data` of
  // flawed bytes to `flawed`.
  void Decode(const uint8_t* input, size_t size, Bytes& data, std::vector<size_t>& flawed);

 private:
  enum class State { Plain, AfterFf, AfterFf00 };
  State state_ = State::Plain;
};

}  // namespace kvkterm
