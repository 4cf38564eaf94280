// A file opened for adding to its end: open, else create it new; never a
// device, never truncated but where the caller cuts it; and the room a file
// can still grow by. Each int 21h statement names every register that DOS
// changes for that function (AX and the flags at least) as an output, so
// that the compiler keeps nothing there across the call.
#include "platform/dos/dos.h"
#include "platform/file.h"

namespace {

constexpr uint16_t FILE_NOT_FOUND = 2;
constexpr uint16_t DEVICE_INFO_IS_DEVICE = 0x0080;  // IOCTL 4400h, DX bit 7
constexpr uint16_t DEVICE_INFO_DRIVE = 0x003F;      // for a file: its drive, 0 = A:

// int 21h with AX and BX/CX/DX as given, for the functions that change AX
// alone (and DX for AX=4202h): CF into *failed, AX back, DX into *dx.
uint16_t DosCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t* dx, bool* failed) {
  asm volatile("int $0x21" : "+a"(ax), "+d"(*dx), "=@ccc"(*failed) : "b"(bx), "c"(cx) : "memory");
  return ax;
}

// int 21h AX=4400h: the handle's device information word in DX, 0xFFFF
// when DOS refuses. AX is changed too (AL a copy of DL).
uint16_t DeviceInformation(int16_t handle) {
  uint16_t info = 0;
  bool failed;
  DosCall(0x4400, static_cast<uint16_t>(handle), 0, &info, &failed);
  return failed ? 0xFFFF : info;
}

bool IsDevice(int16_t handle) { return (DeviceInformation(handle) & DEVICE_INFO_IS_DEVICE) != 0; }

uint16_t Offset(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

int16_t OpenFileToAppend(const char* name) {
  uint16_t path = Offset(name);
  bool failed;
  // AX=3D02h: open for reading and writing; AH=5Bh: create a new file,
  // which fails rather than truncate one that came into being meanwhile.
  uint16_t result = DosCall(0x3D02, 0, 0, &path, &failed);
  if (failed && result == FILE_NOT_FOUND) result = DosCall(0x5B00, 0, 0, &path, &failed);
  if (failed) return NO_FILE;
  const int16_t handle = static_cast<int16_t>(result);
  if (!IsDevice(handle)) return handle;
  CloseFile(handle);
  return NO_FILE;
}

int32_t MoveFilePosition(int16_t handle, int32_t offset, bool fromEnd) {
  // AH=42h: the offset in CX:DX, AL the origin (0 the start, 2 the end);
  // the new position back in DX:AX.
  const uint16_t offsetHigh = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  uint16_t dx = static_cast<uint16_t>(offset);  // the offset's low word, then the position's high
  bool failed;
  const uint16_t ax = fromEnd ? 0x4202 : 0x4200;
  const uint16_t positionLow = DosCall(ax, static_cast<uint16_t>(handle), offsetHigh, &dx, &failed);
  if (failed) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(dx) << 16 | positionLow);
}

uint16_t ReadFile(int16_t handle, char* data, uint16_t length) {
  // AH=3Fh: DS:DX the buffer, CX the count; AX the bytes read.
  uint16_t buffer = Offset(data);
  bool failed;
  const uint16_t count = DosCall(0x3F00, static_cast<uint16_t>(handle), length, &buffer, &failed);
  return failed ? 0 : count;
}

bool CutFileAtPosition(int16_t handle) {
  // AH=40h with CX=0 writes nothing and sets the file's length to the position.
  uint16_t buffer = 0;
  bool failed;
  DosCall(0x4000, static_cast<uint16_t>(handle), 0, &buffer, &failed);
  return !failed;
}

uint32_t RoomToGrow(int16_t handle, uint32_t size) {
  const uint16_t info = DeviceInformation(handle);
  if (info & DEVICE_INFO_IS_DEVICE) return UNKNOWN_ROOM;
  uint16_t sectorsPerCluster = 0x3600, freeClusters, bytesPerSector = 0;
  uint16_t drive = static_cast<uint16_t>((info & DEVICE_INFO_DRIVE) + 1);
  // AH=36h, DL the drive (1 = A:): AX sectors per cluster (FFFFh: no such
  // drive), BX free clusters, CX bytes per sector, DX all clusters.
  asm volatile("int $0x21"
               : "+a"(sectorsPerCluster), "=b"(freeClusters), "+c"(bytesPerSector), "+d"(drive));
  if (sectorsPerCluster == 0xFFFF) return UNKNOWN_ROOM;
  const uint32_t clusterBytes = static_cast<uint32_t>(sectorsPerCluster) * bytesPerSector;
  // A call that a critical error failed leaves CX as given, 0: no cluster
  // size to divide by.
  if (clusterBytes == 0) return UNKNOWN_ROOM;
  const uint32_t used = size % clusterBytes;
  return (used == 0 ? 0 : clusterBytes - used) + clusterBytes * freeClusters;
}

void CountFreeClustersAhead() {
  uint16_t ax = 0x3600, dx = 0;  // AH=36h, DL=0: the current drive
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : : "bx", "cx");
}

bool GetCanonicalName(const char* name, char (&canonical)[CANONICAL_NAME_SIZE]) {
  // AH=60h: DS:SI the name, ES:DI a buffer of 128 bytes (DS = ES = ours);
  // AX changes (an error code with CF set).
  uint16_t ax = 0x6000;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "S"(name), "D"(canonical) : "memory");
  return !failed;
}
