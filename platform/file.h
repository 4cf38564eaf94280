// Files in text mode: each LF written reaches the file as CR LF.
#pragma once

#include <stdint.h>

constexpr int16_t NO_FILE = -1;

// Creates the file, or truncates an existing one, for writing. NO_FILE when
// that fails. While an UnattendedGuard lives a critical error fails the call
// (or ends the program through the guard's teardown) instead of prompting.
int16_t CreateTextFile(const char* name);
// True when every byte reached the file; false when the write failed or DOS
// took fewer bytes (a full disk).
bool WriteTextFile(int16_t handle, const char* data, uint16_t length);
// True when DOS closed the file: only then are its directory entry and last
// sectors on the disk.
bool CloseFile(int16_t handle);

// Owns an open file; closes it when it goes, unless Close did.
class TextFile {
 public:
  explicit TextFile(const char* name) : handle_(CreateTextFile(name)) {}
  ~TextFile() {
    if (handle_ != NO_FILE) CloseFile(handle_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool IsOpen() const { return handle_ != NO_FILE; }
  // Only on an open file.
  bool Write(const char* data, uint16_t length) { return WriteTextFile(handle_, data, length); }
  // Closes an open file now; true when that succeeded.
  bool Close() {
    const int16_t handle = handle_;
    handle_ = NO_FILE;
    return CloseFile(handle);
  }

 private:
  int16_t handle_;
};
