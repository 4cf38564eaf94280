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

bool FaultsApply(const sim::Machine& machine, const std::string& name) {
  return machine.fileFaultsFor.empty() || machine.fileFaultsFor == name;
}

// Sets LastFileError's code; true when it is one.
bool Fails(sim::Machine& machine, uint16_t code) {
  machine.lastFileError = code;
  return code != 0;
}

// The create's failures: the knobs, a read-only file, a device (which the
// DOS back end closes again untouched, without an error code).
bool CreateFails(sim::Machine& machine, const std::string& name) {
  using sim::Machine;
  if (FaultsApply(machine, name)) {
    if (machine.failFileCreate) return Fails(machine, Machine::ACCESS_DENIED);
    if (CriticalErrorFails(machine, machine.createCriticalError))
      return Fails(machine, Machine::FAIL_ON_INT24);
  }
  auto existing = machine.files().find(name);
  if (existing != machine.files().end() && existing->second.readOnly)
    return Fails(machine, Machine::ACCESS_DENIED);
  return Fails(machine, 0) || (existing != machine.files().end() && existing->second.device);
}

int16_t OpenHandle(sim::Machine& machine, const std::string& name) {
  int16_t handle = 5;  // DOS hands out 5 first: 0-4 are the standard devices
  while (machine.openFiles().count(handle)) ++handle;
  machine.openFiles()[handle] = name;
  return handle;
}

}  // namespace

int16_t CreateTextFile(const char* name) {
  sim::Machine& machine = sim::Machine::Current();
  if (CreateFails(machine, name)) return NO_FILE;
  machine.files()[name].bytes.clear();
  return OpenHandle(machine, name);
}

int16_t OpenTextFileToAppend(const char* name) {
  sim::Machine& machine = sim::Machine::Current();
  if (CreateFails(machine, name)) return NO_FILE;
  machine.files()[name];  // created when missing, kept as it is otherwise
  return OpenHandle(machine, name);
}

bool WriteTextFile(int16_t handle, const char* data, uint16_t length) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return !Fails(machine, sim::Machine::INVALID_HANDLE);
  machine.lastFileError = 0;
  if (!FaultsApply(machine, open->second)) {
    sim::AppendTextMode(machine.files()[open->second].bytes, data, length);
    return true;
  }
  if (machine.failFileWrite || ++machine.fileWrites == machine.failOnlyFileWrite)
    return !Fails(machine, sim::Machine::WRITE_FAULT);
  if (CriticalErrorFails(machine, machine.writeCriticalError))
    return !Fails(machine, sim::Machine::FAIL_ON_INT24);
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
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return !Fails(machine, sim::Machine::INVALID_HANDLE);
  const bool fails = machine.failFileClose && FaultsApply(machine, open->second);
  machine.openFiles().erase(open);
  return !Fails(machine, fails ? sim::Machine::INVALID_HANDLE : 0);
}

uint16_t LastFileError() { return sim::Machine::Current().lastFileError; }

uint16_t FreeBytesOnCurrentDrive() {
  return static_cast<uint16_t>(std::min<size_t>(sim::Machine::Current().diskRoom, 0xFFFF));
}
