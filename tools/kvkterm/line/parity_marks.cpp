/*
 * Runs the input through a three-state machine, one byte at a time.
 */
#include "tools/kvkterm/line/parity_marks.h"

namespace kvkterm {

void ParityMarkDecoder::Decode(const uint8_t* input, size_t size, Bytes& data,
                               std::vector<size_t>& flawed) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = input[i];
    switch (state_) {
      case State::Plain:
        if (byte == 0xFF) {
          // The FF is held back, since only the next byte tells whether it is data or opens a
          // mark.
          state_ = State::AfterFf;
        } else {
          data.push_back(byte);
        }
        break;
      case State::AfterFf:
        if (byte == 0xFF) {
          data.push_back(0xFF);
          state_ = State::Plain;
        } else if (byte == 0x00) {
          state_ = State::AfterFf00;
        } else {
          // Not a mark the driver makes: keep both bytes as they came.
          data.push_back(0xFF);
          data.push_back(byte);
          state_ = State::Plain;
        }
        break;
      case State::AfterFf00:
        // Taken before the push, the size is the index this byte gets: with two bytes in data, FF
        // 00 41 records position 2.
        flawed.push_back(data.size());
        data.push_back(byte);
        state_ = State::Plain;
        break;
    }
  }
}

}  // namespace kvkterm
