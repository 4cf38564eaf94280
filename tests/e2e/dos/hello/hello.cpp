// Smoke test of the DOS start-up and run-time: runs a static constructor,
// prints its arguments and the variable HELLO, writes and closes HELLO.TXT
// (each call's result printed), takes a heap block and ends with exit code
// 40 + argc.
#include <stdint.h>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/heap.h"
#include "platform/interrupts.h"
#include "platform/program.h"
#include "platform/unattended.h"
#include "tests/e2e/dos/common/print.h"

namespace {

// A static constructor: the start-up runs it before ProgramMain.
struct Constructed {
  Constructed() : value(GetEnvironmentVariable("HELLO", nullptr, 0)) {}
  int16_t value;
} constructed;

}  // namespace

int16_t ProgramMain(int argc, char** argv) {
  FarPointer break0 = GetInterruptVector(0x23), critical0 = GetInterruptVector(0x24);
  bool hooked;
  {
    UnattendedGuard guard;
    hooked = !(GetInterruptVector(0x23) == break0) && !(GetInterruptVector(0x24) == critical0);
  }
  bool restored = GetInterruptVector(0x23) == break0 && GetInterruptVector(0x24) == critical0;
  UnattendedGuard guard;
  Print(hooked && restored ? "guard ok\n" : "guard wrong\n");
  Print(constructed.value != 0 ? "constructor ran\n" : "constructor did not run\n");
  Print("argc=");
  PrintNumber(argc);
  Print("\n");
  for (int i = 0; i < argc; ++i) {
    Print("argv[");
    PrintNumber(i);
    Print("]=[");
    Print(argv[i]);
    Print("]\n");
  }
  Print(argv[argc] == nullptr ? "argv[argc]=null\n" : "argv[argc] is not null\n");

  char value[16];
  int16_t length = GetEnvironmentVariable("HELLO", value, sizeof value);
  Print("HELLO length=");
  PrintNumber(length);
  if (length >= 0) {
    Print(" value=[");
    Print(value);
    Print("]");
  }
  Print("\n");
  Print(GetEnvironmentVariable("NOSUCHVA", value, sizeof value) == -1 ? "unset ok\n"
                                                                      : "unset wrong\n");

  void* a = AllocateMemory(255);
  void* b = AllocateMemory(2000);
  Print(a != nullptr && b == nullptr ? "heap ok\n" : "heap wrong\n");

  WriteStandardError("to stderr\n", 10);

  const int16_t handle = CreateTextFile("HELLO.TXT");
  Print(handle != NO_FILE ? "file open\n" : "file not open\n");
  Print(WriteTextFile(handle, "line one\nline two\n", 18) ? "written\n" : "write short\n");
  // The close gives the handle back to DOS: after it, a write and a second
  // close on the handle fail, and say so.
  const bool closed = CloseFile(handle);
  Print(closed ? "closed\n" : "close failed\n");
  Print(WriteTextFile(handle, "late\n", 5) ? "write after close: written?\n"
                                           : "write after close: failed\n");
  Print(CloseFile(handle) ? "closed twice?\n" : "second close: failed\n");
  TextFile missing("Q:\\NODIR\\NO.TXT");  // no drive Q: the create fails quietly
  Print(missing.IsOpen() ? "missing drive: open?\n" : "missing drive: not open\n");
  return static_cast<int16_t>(40 + argc);
}
