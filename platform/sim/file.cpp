#include "platform/file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/sim/text_mode.h"

namespace {

enum class Outcome { Goes, Fails, Ignored };

// What a critical error makes of the call; may end the program.
Outcome CriticalErrorOutcome(sim::Machine& machine, sim::Machine::CriticalError error) {
  using sim::Machine;
  if (error == Machine::CriticalError::None) return Outcome::Goes;
  if (machine.unattendedGuards == 0) {
    ++machine.criticalErrorPrompts;
  } else if (error == Machine::CriticalError::FailNotAllowed) {
    if (!machine.guardIgnoresWithoutFail) machine.EndProgram();  // the guard's Abort
    ++machine.criticalErrorsIgnored;
    return Outcome::Ignored;
  }
  return Outcome::Fails;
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
    switch (CriticalErrorOutcome(machine, machine.createCriticalError)) {
      case Outcome::Goes:
        break;
      case Outcome::Fails:
        return Fails(machine, Machine::FAIL_ON_INT24);
      case Outcome::Ignored:
        return true;  // DOS's call fails on what the ignored read left
    }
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
  machine.filePositions()[handle] = 0;
  return handle;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int16_t CreateTextFile(const char* name) {
  sim::Machine& machine = sim::Machine::Current();
  if (CreateFails(machine, name)) return NO_FILE;
  machine.files()[name].bytes.clear();
  return OpenHandle(machine, name);
}

int16_t OpenFileToAppend(const char* name) {
  sim::Machine& machine = sim::Machine::Current();
  if (CreateFails(machine, name)) return NO_FILE;
  machine.files()[name];  // created when missing, kept as it is otherwise
  return OpenHandle(machine, name);
}

// Writes at the handle's position, over what is there and on past the end;
// the drive's room bounds what the file grows by.
bool WriteTextFile(int16_t handle, const char* data, uint16_t length) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return !Fails(machine, sim::Machine::INVALID_HANDLE);
  machine.lastFileError = 0;
  std::string text;
  sim::AppendTextMode(text, data, length);
  const bool faults = FaultsApply(machine, open->second);
  if (faults) {
    if (machine.failFileWrite || ++machine.fileWrites == machine.failOnlyFileWrite)
      return !Fails(machine, sim::Machine::WRITE_FAULT);
    switch (CriticalErrorOutcome(machine, machine.writeCriticalError)) {
      case Outcome::Goes:
        break;
      case Outcome::Fails:
        return !Fails(machine, sim::Machine::FAIL_ON_INT24);
      case Outcome::Ignored:
        return true;  // DOS takes the ignored write for done
    }
  }
  std::string& bytes = machine.files()[open->second].bytes;
  size_t& position = machine.filePositions()[handle];
  size_t& room = machine.RoomFor(open->second);
  const size_t overwritten = std::min(text.size(), bytes.size() - std::min(bytes.size(), position));
  const size_t growth = text.size() - overwritten;
  // DOSBox's image driver: a write to a full disk reports every byte taken.
  if (machine.fullDiskReportsEveryByte && growth > room) return true;
  // A full disk takes what fits and reports the shorter count.
  const size_t taken = overwritten + std::min(growth, room);
  room -= taken - overwritten;
  if (bytes.size() < position) bytes.resize(position);
  bytes.replace(position, overwritten, text, 0, taken);
  position += taken;
  return taken == text.size();
}

int32_t MoveFilePosition(int16_t handle, int32_t offset, bool fromEnd) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return -1;
  const int64_t base =
      fromEnd ? static_cast<int64_t>(machine.files()[open->second].bytes.size()) : 0;
  const int64_t position = base + offset;
  if (position < 0) return -1;
  machine.filePositions()[handle] = static_cast<size_t>(position);
  return static_cast<int32_t>(position);
}

uint16_t ReadFile(int16_t handle, char* data, uint16_t length) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return 0;
  const std::string& bytes = machine.files()[open->second].bytes;
  size_t& position = machine.filePositions()[handle];
  if (position >= bytes.size()) return 0;
  const size_t count = std::min<size_t>(length, bytes.size() - position);
  bytes.copy(data, count, position);
  position += count;
  return static_cast<uint16_t>(count);
}

bool CutFileAtPosition(int16_t handle) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return !Fails(machine, sim::Machine::INVALID_HANDLE);
  std::string& bytes = machine.files()[open->second].bytes;
  const size_t position = machine.filePositions()[handle];
  if (position < bytes.size() && !machine.cutIgnored) {
    machine.RoomFor(open->second) += bytes.size() - position;
    bytes.resize(position);
  }
  return true;
}

void CountFreeClustersAhead() {}

uint32_t RoomToGrow(int16_t handle, uint32_t size) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end() || machine.roomUnknown) return UNKNOWN_ROOM;
  // The drive's room, and what the file holds past `size` already.
  const size_t length = machine.files()[open->second].bytes.size();
  const size_t room = machine.RoomFor(open->second);
  if (room == SIZE_MAX) return UNKNOWN_ROOM;
  return static_cast<uint32_t>(
      std::min<size_t>(room + length - std::min<size_t>(size, length), UNKNOWN_ROOM));
}

// As DOS resolves a name: the drive (the current one when none is given),
// the current directory for a relative path, "." and ".." taken out,
// either slash a backslash, all in capitals.
bool GetCanonicalName(const char* name, char (&canonical)[CANONICAL_NAME_SIZE]) {
  const sim::Machine& machine = sim::Machine::Current();
  std::string path = name;
  for (char& c : path) c = c == '/' ? '\\' : Upper(c);
  std::string directory = machine.currentDirectory;  // "C:\\..."
  for (char& c : directory) c = Upper(c);
  if (path.size() >= 2 && path[1] == ':') {
    if (path[0] != directory[0]) directory = std::string(1, path[0]) + ":\\";
    path.erase(0, 2);
  }
  if (path.empty()) return false;
  if (path[0] == '\\') directory = directory.substr(0, 3);
  std::vector<std::string> parts;
  std::string all = directory.substr(3) + "\\" + path;
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find('\\', start);
    if (end == std::string::npos) end = all.size();
    const std::string part = all.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result = directory.substr(0, 2);
  for (const std::string& part : parts) result += "\\" + part;
  if (result.size() >= CANONICAL_NAME_SIZE) return false;
  result.copy(canonical, result.size());
  canonical[result.size()] = 0;
  return true;
}

bool CloseFile(int16_t handle) {
  sim::Machine& machine = sim::Machine::Current();
  auto open = machine.openFiles().find(handle);
  if (open == machine.openFiles().end()) return !Fails(machine, sim::Machine::INVALID_HANDLE);
  const bool fails = machine.failFileClose && FaultsApply(machine, open->second);
  machine.openFiles().erase(open);
  machine.filePositions().erase(handle);
  return !Fails(machine, fails ? sim::Machine::INVALID_HANDLE : 0);
}

uint16_t LastFileError() { return sim::Machine::Current().lastFileError; }

namespace sim {

size_t& Machine::RoomFor(const std::string& name) {
  if (name.size() < 2 || name[1] != ':' || Upper(name[0]) == Upper(currentDirectory[0]))
    return diskRoom;
  return driveRoom.emplace(Upper(name[0]), SIZE_MAX).first->second;
}

}  // namespace sim
