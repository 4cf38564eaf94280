#include "platform/file.h"

#include "platform/sim/machine.h"
#include "platform/sim/text_mode.h"

int16_t CreateTextFile(const char* name) {
  sim::Machine& machine = sim::Machine::Current();
  auto existing = machine.files().find(name);
  if (machine.failFileCreate) return NO_FILE;
  if (existing != machine.files().end() && existing->second.readOnly) return NO_FILE;
  machine.files()[name].bytes.clear();
  int16_t handle = 5;  // DOS hands out 5 first: 0-4 are the standard devices
  while (machine.openFiles().count(handle)) ++handle;
  machine.openFiles()[handle] = name;
  return handle;
}

void WriteTextFile(int16_t handle, const char* data, uint16_t length) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end() || machine.failFileWrite) return;
  sim::AppendTextMode(machine.files()[open->second].bytes, data, length);
}

void CloseFile(int16_t handle) { sim::Machine::Current().openFiles().erase(handle); }
