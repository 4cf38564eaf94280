#include "platform/file.h"

#include <algorithm>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/text_mode.h"

namespace {

// True when the call fails for a critical error; may end the program.
bool CriticalErrorFails(sim::Machine& machine, sim::Machine::CriticalError error) {
  using sim::Machine;
  if (error == Machine::CriticalError::None) return false;
  if (machine.unattendedGuards == 0) {
    ++machine.criticalErrorPrompts;
  } else if (error == Machine::CriticalError::FailNotAllowed) {
    machine.EndProgram();  // the guard's Abort
  }
  return true;
}

}  // namespace

int16_t CreateTextFile(const char* name) {
  sim::Machine& machine = sim::Machine::Current();
  auto existing = machine.files().find(name);
  if (machine.failFileCreate || CriticalErrorFails(machine, machine.createCriticalError))
    return NO_FILE;
  if (existing != machine.files().end() && existing->second.readOnly) return NO_FILE;
  machine.files()[name].bytes.clear();
  int16_t handle = 5;  // DOS hands out 5 first: 0-4 are the standard devices
  while (machine.openFiles().count(handle)) ++handle;
  machine.openFiles()[handle] = name;
  return handle;
}

bool WriteTextFile(int16_t handle, const char* data, uint16_t length) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return false;
  if (machine.failFileWrite || ++machine.fileWrites == machine.failOnlyFileWrite) return false;
  if (CriticalErrorFails(machine, machine.writeCriticalError)) return false;
  std::string text;
  sim::AppendTextMode(text, data, length);
  // DOSBox's image driver: a write to a full disk reports every byte taken.
  if (machine.fullDiskReportsEveryByte && text.size() > machine.diskRoom) return true;
  // A full disk takes what fits and reports the shorter count.
  const size_t taken = std::min(text.size(), machine.diskRoom);
  machine.diskRoom -= taken;
  machine.files()[open->second].bytes.append(text, 0, taken);
  return taken == text.size();
}

bool CloseFile(int16_t handle) {
  sim::Machine& machine = sim::Machine::Current();
  const bool wasOpen = machine.openFiles().erase(handle) != 0;
  return wasOpen && !machine.failFileClose;
}

uint16_t FreeBytesOnCurrentDrive() {
  return static_cast<uint16_t>(std::min<size_t>(sim::Machine::Current().diskRoom, 0xFFFF));
}
