// The C++ side of the start-up: the argument list, static constructors, the
// entry routine and the exit code.
#include "platform/dos/command_tail.h"
#include "platform/dos/dos.h"
#include "platform/program.h"

namespace {

constexpr uint16_t COMMAND_TAIL = 0x80;         // PSP: length byte, text, CR
constexpr uint16_t PATH_SIZE = 80;              // a DOS path: 79 characters at most
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000;  // no DOS environment is larger

char tail[dos::TAIL_SIZE + 1];
char path[PATH_SIZE];
char* arguments[dos::ARGUMENT_SLOTS];

// DOS 3 and later: the environment block ends with an empty string, then a
// word count (1) and the path of the program.
void CopyProgramPath() {
  uint16_t segment = dos::EnvironmentSegment();
  if (segment == 0) return;
  dos::SetFs(segment);
  uint16_t at = 0;
  while (dos::ReadFsByte(at) != 0) {  // one "NAME=value" string
    while (dos::ReadFsByte(at) != 0)
      if (++at >= ENVIRONMENT_LIMIT) return;
    ++at;
  }
  ++at;
  if (dos::ReadFsWord(at) == 0) return;  // DOS 2: nothing follows
  at += 2;
  for (uint16_t i = 0; i < PATH_SIZE - 1; ++i) {
    char c = static_cast<char>(dos::ReadFsByte(at + i));
    if (c == 0) break;
    path[i] = c;
  }
}

}  // namespace

using Constructor = void (*)();
extern "C" Constructor __init_array_start[];
extern "C" Constructor __init_array_end[];

extern "C" [[noreturn]] void DosStart() {
  CopyProgramPath();
  arguments[0] = path;
  // .bss is cleared: tail all zeros, arguments[argc] stays nullptr.
  int argc = dos::SplitCommandTail(dos::NearPointer<const uint8_t>(COMMAND_TAIL), tail, arguments);
  for (Constructor* c = __init_array_start; c != __init_array_end; ++c) (*c)();
  uint8_t code = static_cast<uint8_t>(ProgramMain(argc, arguments));
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)));
  __builtin_unreachable();
}
