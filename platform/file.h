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
// The error code that DOS gave for the last of the calls above (CF set),
// 0 when it succeeded or failed without one (DOS took fewer bytes).
uint16_t LastFileError();

// Opens the file for reading and writing at its first byte, creating it
// (normal attribute) when it is missing, never truncating it; for the calls
// below and CloseFile. NO_FILE when that fails, and for a character device
// (CON, PRN, COM1, NUL, ...): that name is closed again, nothing written to
// it. A critical error is answered as for CreateTextFile.
int16_t OpenFileToAppend(const char* name);
// Moves the file's position `offset` bytes from its start, or from its end
// when `fromEnd`; the new position from the start, -1 when DOS refused.
int32_t MoveFilePosition(int16_t handle, int32_t offset, bool fromEnd);
// Reads at most `length` bytes from the position on: how many it read (0 at
// the end and when the read failed).
uint16_t ReadFile(int16_t handle, char* data, uint16_t length);
// Cuts the file off at its position: DOS's write of zero bytes.
bool CutFileAtPosition(int16_t handle);
// How many bytes the file, `size` bytes long, can still grow by: the rest
// of its last cluster and the drive's free clusters. UNKNOWN_ROOM when DOS
// cannot tell (a device, a drive that gives no cluster counts).
constexpr uint32_t UNKNOWN_ROOM = 0xFFFFFFFF;
uint32_t RoomToGrow(int16_t handle, uint32_t size);
// Has DOS count the current drive's free clusters now. DOS 4 and later and
// FreeDOS count them at the first ask after the boot, a scan of the whole
// FAT (0.7 s on a 516 MB FAT16 disk), and keep the count up to date after:
// asked ahead where no wait runs, RoomToGrow is quick where it is timed.
// DOS 3.x scans at every ask.
void CountFreeClustersAhead();

// DOS's own name for the file `name` stands for (int 21h AH=60h): drive,
// the path from the root and the name, in capitals, "." and ".." resolved,
// so that two spellings of one file give the same text. False when DOS
// cannot resolve it (no such drive or directory).
constexpr uint16_t CANONICAL_NAME_SIZE = 128;
bool GetCanonicalName(const char* name, char (&canonical)[CANONICAL_NAME_SIZE]);

// Owns an open file; closes it when it goes, unless Close did.
class TextFile {
 public:
  // The room is taken once the create has cut an old file to nothing.
  explicit TextFile(const char* name)
      : handle_(CreateTextFile(name)), room_(IsOpen() ? RoomToGrow(handle_, 0) : 0) {}
  ~TextFile() {
    if (handle_ != NO_FILE) CloseFile(handle_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool IsOpen() const { return handle_ != NO_FILE; }
  // Only on an open file.
  bool Write(const char* data, uint16_t length) {
    onDisk_ += length;  // and a CR before each LF
    for (uint16_t i = 0; i < length; ++i)
      if (data[i] == '\n') ++onDisk_;
    return WriteTextFile(handle_, data, length);
  }
  // Closes an open file now; true when DOS closed it and the drive had room
  // for every byte written. A disk driver that reports a write to a full disk
  // as done and keeps nothing (DOSBox's image driver) still reports its free
  // space truly, and gives the file's length and content back as written.
  bool Close() {
    const int16_t handle = handle_;
    handle_ = NO_FILE;
    return CloseFile(handle) && Fits();
  }
  // The drive had room for every byte written.
  bool Fits() const { return onDisk_ <= room_; }

 private:
  int16_t handle_;
  uint32_t room_;
  uint16_t onDisk_ = 0;  // kvk.txd stays far below 64 KB
};
