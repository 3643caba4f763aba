// The platform's floating-point exception dispatch, as the module raises it
// and the host answers it. A raise with no handler installed simply returns:
// execution continues, as after a continuable exception. Header-only, so the
// module and the host share the one handler pointer of the program.
#pragma once
#include <cstdint>

// Continuable exception codes raised after a bracketed BLAS call (and by the
// module's exponential on overflow).
inline constexpr uint32_t kPlatFpOverflow = 0xC0000091u;
inline constexpr uint32_t kPlatFpDivideByZero = 0xC000008Eu;
inline constexpr uint32_t kPlatFpInvalid = 0xC0000090u;

using PlatFpHandler = void (*)(uint32_t code);

inline PlatFpHandler plat_fp_handler = nullptr;

// Installs fn (nullptr: none) and returns the handler it replaces.
inline PlatFpHandler plat_fp_set_handler(PlatFpHandler fn) {
  PlatFpHandler old = plat_fp_handler;
  plat_fp_handler = fn;
  return old;
}

// Raises one continuable exception; returns when the handler does.
inline void plat_fp_raise(uint32_t code) {
  if (plat_fp_handler != nullptr) plat_fp_handler(code);
}
