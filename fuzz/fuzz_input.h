// A fuzz input read front to back. Past its end every read gives zeros, so
// that a short input still describes a whole run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool AtEnd() const { return position_ >= size_; }

  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }

  void Fill(uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = Byte();
  }

  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> out(count);
    Fill(out.data(), count);
    return out;
  }

  // The bytes up to the next zero byte or the end; the zero is consumed.
  std::string Text() {
    std::string out;
    while (position_ < size_ && data_[position_] != 0) out += static_cast<char>(data_[position_++]);
    if (position_ < size_) ++position_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};
