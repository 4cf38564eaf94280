// The C++ side of the start-up: the argument list, static constructors, the
// entry routine and the exit code.
#include "platform/dos/dos.h"
#include "platform/program.h"

namespace {

constexpr uint16_t COMMAND_TAIL = 0x80;  // PSP: length byte, text, CR
constexpr uint16_t TAIL_SIZE = 127;      // longest text the length byte allows
constexpr uint16_t MAX_ARGUMENTS = TAIL_SIZE / 2 + 1;  // one-letter words and argv[0]
constexpr uint16_t PATH_SIZE = 80;                     // a DOS path: 79 characters at most
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000;         // no DOS environment is larger

char tail[TAIL_SIZE + 1];
char path[PATH_SIZE];
char* arguments[MAX_ARGUMENTS + 1];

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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the command tail at blanks and tabs, as DOS C run-times do.
int SplitCommandTail() {
  const uint8_t* psp = dos::NearPointer<const uint8_t>(COMMAND_TAIL);
  uint16_t length = psp[0];
  const char* text = reinterpret_cast<const char*>(psp + 1);
  if (length > TAIL_SIZE) length = TAIL_SIZE;
  int count = 1;
  bool inWord = false;
  for (uint16_t i = 0; i < length && text[i] != '\r'; ++i) {
    char c = text[i];
    if (IsBlank(c)) {
      inWord = false;  // tail[i] stays 0 and ends the word before it
      continue;
    }
    tail[i] = c;
    if (!inWord) arguments[count++] = &tail[i];
    inWord = true;
  }
  return count;
}

}  // namespace

using Constructor = void (*)();
extern "C" Constructor __init_array_start[];
extern "C" Constructor __init_array_end[];

extern "C" [[noreturn]] void DosStart() {
  CopyProgramPath();
  arguments[0] = path;
  int argc = SplitCommandTail();  // arguments[argc] stays nullptr
  for (Constructor* c = __init_array_start; c != __init_array_end; ++c) (*c)();
  uint8_t code = static_cast<uint8_t>(ProgramMain(argc, arguments));
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)));
  __builtin_unreachable();
}
