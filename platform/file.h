// Files in text mode: each LF written reaches the file as CR LF.
#pragma once

#include <stdint.h>

constexpr int16_t NO_FILE = -1;

// Creates the file, or truncates an existing one, for writing. NO_FILE when
// that fails. While an UnattendedGuard lives a critical error fails the call
// (or ends the program through the guard's teardown) instead of prompting.
int16_t CreateTextFile(const char* name);
// Write failures are not reported.
void WriteTextFile(int16_t handle, const char* data, uint16_t length);
void CloseFile(int16_t handle);

// Owns an open file; closes it when it goes.
class TextFile {
 public:
  explicit TextFile(const char* name) : handle_(CreateTextFile(name)) {}
  ~TextFile() {
    if (handle_ != NO_FILE) CloseFile(handle_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool IsOpen() const { return handle_ != NO_FILE; }
  void Write(const char* data, uint16_t length) {
    if (handle_ != NO_FILE) WriteTextFile(handle_, data, length);
  }

 private:
  int16_t handle_;
};
