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

uint16_t FreeBytesOnCurrentDrive() {
  uint16_t sectorsPerCluster, freeClusters, bytesPerSector, totalClusters;
  // AH=36h, DL=0: the current drive. AX=FFFFh: no such drive.
  asm volatile("int $0x21"
               : "=a"(sectorsPerCluster), "=b"(freeClusters), "=c"(bytesPerSector),
                 "=d"(totalClusters)
               : "a"(static_cast<uint16_t>(0x3600)), "d"(static_cast<uint16_t>(0)));
  if (sectorsPerCluster == 0xFFFF) return 0xFFFF;
  const uint32_t clusterBytes = static_cast<uint32_t>(sectorsPerCluster) * bytesPerSector;
  if (freeClusters == 0) return 0;
  if (clusterBytes > 0xFFFF) return 0xFFFF;
  const uint32_t room = clusterBytes * freeClusters;  // both below 65536
  return room > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(room);
}
