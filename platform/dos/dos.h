// Internal helpers of the DOS back end: segment access and DOS calls.
//
// Segment rules: compiled code assumes CS = DS = ES = SS = the PSP (tiny
// model) and never touches FS or GS. Memory in another segment is reached
// only through the accessors below, which load FS and read through it. Every
// DOS call that changes DS or ES puts it back before the compiler sees it.
#pragma once

#include <stdint.h>

#include "platform/interrupts.h"

namespace dos {

inline void SetFs(uint16_t segment) { asm volatile("movw %0, %%fs" : : "rm"(segment)); }

// Reads at FS:offset; FS is set by SetFs.
inline uint8_t ReadFsByte(uint16_t offset) {
  uint8_t value;
  asm volatile("movb %%fs:(%w1), %0" : "=q"(value) : "b"(offset));
  return value;
}
inline void WriteFsByte(uint16_t offset, uint8_t value) {
  asm volatile("movb %0, %%fs:(%w1)" : : "q"(value), "b"(offset) : "memory");
}
inline uint16_t ReadFsWord(uint16_t offset) {
  uint16_t value;
  asm volatile("movw %%fs:(%w1), %0" : "=r"(value) : "b"(offset));
  return value;
}

// A near pointer to a fixed offset in our segment (the PSP's fields), hidden
// from the optimiser, which would take a small constant for a null pointer.
template <typename T>
inline T* NearPointer(uint16_t offset) {
  T* pointer = reinterpret_cast<T*>(static_cast<uintptr_t>(offset));
  asm("" : "+r"(pointer));
  return pointer;
}

inline uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=rm"(segment));
  return segment;
}

// The segment of the environment block (word at PSP:2Ch), 0 if none.
inline uint16_t EnvironmentSegment() {
  uint16_t segment;
  asm volatile("movw %%ds:0x2C, %0" : "=r"(segment));
  return segment;
}

// The error code of the last file call that DOS failed (CF set); 0 after one
// that succeeded or took fewer bytes.
extern uint16_t lastError;

// int 21h, AH=40h: writes length bytes to handle (length > 0; 0 would truncate
// a file). 0 when DOS took all of them.
uint16_t Write(int16_t handle, const char* data, uint16_t length);

// Writes in text mode: each LF goes out as CR LF, in chunks of a small buffer.
// True when every chunk was taken in full.
bool WriteText(int16_t handle, const char* text, uint16_t length);

}  // namespace dos
