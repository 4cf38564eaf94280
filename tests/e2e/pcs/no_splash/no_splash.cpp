// DOSBox 0.74 shows a splash screen before it starts the emulated PC: 600 ms
// of busy waiting on the host's clock in every session, half of a short
// session's time and most of its processor time. It draws the splash only
// when it gets a 640x400 32-bit software surface for it; preloaded
// (LD_PRELOAD), this refuses just that surface, which DOSBox takes as no
// splash, and passes every other request on to SDL. With NO_SPLASH_REPORT
// naming a file, it writes "refused" there when it refuses, so that the
// test runner can tell the preload took.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t SOFTWARE_SURFACE = 0;
constexpr int SPLASH_WIDTH = 640;
constexpr int SPLASH_HEIGHT = 400;
constexpr int SPLASH_DEPTH = 32;
constexpr uint32_t SPLASH_RED = 0x000000ff, SPLASH_GREEN = 0x0000ff00, SPLASH_BLUE = 0x00ff0000;

using CreateSurface = void* (*)(uint32_t, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t);

}  // namespace

extern "C" void* SDL_CreateRGBSurface(uint32_t flags, int width, int height, int depth,
                                      uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  if (flags == SOFTWARE_SURFACE && width == SPLASH_WIDTH && height == SPLASH_HEIGHT &&
      depth == SPLASH_DEPTH && red == SPLASH_RED && green == SPLASH_GREEN && blue == SPLASH_BLUE &&
      alpha == 0) {
    if (const char* report = std::getenv("NO_SPLASH_REPORT")) {
      if (std::FILE* file = std::fopen(report, "w")) {
        std::fputs("refused\n", file);
        std::fclose(file);
      }
    }
    return nullptr;
  }
  static const auto sdl = reinterpret_cast<CreateSurface>(dlsym(RTLD_NEXT, "SDL_CreateRGBSurface"));
  if (sdl == nullptr) return nullptr;
  return sdl(flags, width, height, depth, red, green, blue, alpha);
}
