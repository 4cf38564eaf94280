// A program's arguments taken from the fuzz input: texts ended by zero
// bytes, with the program name in front.
#pragma once

#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

class CommandLine {
 public:
  CommandLine(const char* program, FuzzInput& input, int arguments) {
    texts_.push_back(program);
    for (int i = 0; i < arguments; ++i) texts_.push_back(input.Text());
    for (std::string& text : texts_) argv_.push_back(text.data());
    argv_.push_back(nullptr);
  }

  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return argv_.data(); }
  // Argument n after the program name, from 1.
  const std::string& operator[](int n) const { return texts_[n]; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> argv_;
};
