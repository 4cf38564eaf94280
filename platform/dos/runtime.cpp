// What g++ may call behind the source's back. The memory functions use the
// string instructions with 16-bit SI, DI and CX: every block is in the one
// segment, so sizes stay below 64 KB.
#include <stddef.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t size) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(size) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t size) {
  if (destination <= source || static_cast<const char*>(source) + size <= destination)
    return memcpy(destination, source, size);
  // Overlapping, destination above source: copy from the last byte down.
  void* d = static_cast<char*>(destination) + size - 1;
  const void* s = static_cast<const char*>(source) + size - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(size) : : "memory");
  return destination;
}

void* memset(void* destination, int value, size_t size) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(size) : "a"(value) : "memory");
  return destination;
}

int memcmp(const void* a, const void* b, size_t size) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; size != 0; --size, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Pure virtual call: cannot happen in a program that compiles; end it.
void __cxa_pure_virtual() { asm volatile("int $0x21" : : "a"(0x4CFF)); }

}  // extern "C"

// Referenced by the deleting destructor of a class with a virtual destructor.
// Nothing is ever deleted: the heap never frees.
void operator delete(void*, size_t) noexcept {}
void operator delete(void*) noexcept {}
