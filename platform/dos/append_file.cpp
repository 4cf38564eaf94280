// A file opened for adding to its end: open, else create it new; never a
// device, never truncated.
#include "platform/file.h"

namespace {

constexpr uint16_t FILE_NOT_FOUND = 2;
constexpr uint16_t DEVICE_INFO_IS_DEVICE = 0x0080;  // IOCTL 4400h, DX bit 7

// int 21h with AX and BX/CX/DX as given; CF into *failed, AX back.
uint16_t DosCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, bool* failed) {
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(*failed) : "b"(bx), "c"(cx) : "memory");
  return ax;
}

// int 21h AX=4400h: the handle's device information word in DX.
bool IsDevice(int16_t handle) {
  uint16_t info;
  bool failed;
  asm volatile("int $0x21"
               : "=d"(info), "=@ccc"(failed)
               : "a"(static_cast<uint16_t>(0x4400)), "b"(handle)
               : "memory");
  return failed || (info & DEVICE_INFO_IS_DEVICE) != 0;
}

}  // namespace

int16_t OpenTextFileToAppend(const char* name) {
  const uint16_t path = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  bool failed;
  // AX=3D01h: open for writing; AH=5Bh: create a new file, which fails
  // rather than truncate one that came into being meanwhile.
  uint16_t result = DosCall(0x3D01, 0, 0, path, &failed);
  if (failed && result == FILE_NOT_FOUND) result = DosCall(0x5B00, 0, 0, path, &failed);
  if (failed) return NO_FILE;
  const int16_t handle = static_cast<int16_t>(result);
  if (!IsDevice(handle)) {
    // AX=4202h: the position to the end, offset 0 in CX:DX.
    DosCall(0x4202, static_cast<uint16_t>(handle), 0, 0, &failed);
    if (!failed) return handle;
  }
  CloseFile(handle);
  return NO_FILE;
}
