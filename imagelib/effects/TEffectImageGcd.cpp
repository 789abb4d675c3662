// Greatest common divisor.
#include "imagelib/effects/TEffectImage.h"

int32_t TEffectImage::Gcd(int32_t a, int32_t b) {
  if (b == 0) return 0;
  // A divisor of 1 or -1 leaves no remainder; taking it here also keeps INT32_MIN % -1,
  // which traps, from ever being computed.
  while (b != 1 && b != -1 && a % b != 0) {
    const int32_t r = a % b;
    a = b;
    b = r;
  }
  return b;
}
