// Files through DOS handles. A critical error (a missing or write-protected
// disk) is answered by the program's UnattendedGuard, which lives for the
// whole run: no call here installs a handler of its own.
#include "platform/file.h"

#include "platform/dos/dos.h"

int16_t CreateTextFile(const char* name) {
  uint16_t result;
  bool failed;
  // AH=3Ch: create or truncate, attribute 0 (normal file).
  asm volatile("int $0x21"
               : "=a"(result), "=@ccc"(failed)
               : "a"(static_cast<uint16_t>(0x3C00)), "c"(static_cast<uint16_t>(0)), "d"(name)
               : "memory");
  dos::lastError = failed ? result : 0;
  return failed ? NO_FILE : static_cast<int16_t>(result);
}

bool WriteTextFile(int16_t handle, const char* data, uint16_t length) {
  return dos::WriteText(handle, data, length);
}

bool CloseFile(int16_t handle) {
  uint16_t result;
  bool failed;
  // AH=3Eh: writes what DOS still buffers and the directory entry.
  asm volatile("int $0x21"
               : "=a"(result), "=@ccc"(failed)
               : "a"(static_cast<uint16_t>(0x3E00)), "b"(handle)
               : "memory");
  dos::lastError = failed ? result : 0;
  return !failed;
}

uint16_t LastFileError() { return dos::lastError; }

