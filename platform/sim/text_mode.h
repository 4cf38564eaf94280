// LF to CR LF, as DOS text-mode streams write it.
#pragma once

#include <stdint.h>

#include <string>

namespace sim {

inline void AppendTextMode(std::string& out, const char* text, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) {
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
}

}  // namespace sim
