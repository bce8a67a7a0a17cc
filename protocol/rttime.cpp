// Time and duration values: seconds and nanoseconds.
#include <cmath>

#include "protocol/asn1runtime.h"

namespace {

constexpr int32_t kNanosPerSecond = 1000000000;

// 32-bit sums and negations wrap instead of overflowing.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Truncating both parts toward zero gives them the same sign: -1.5 becomes -1 s and -500000000 ns.
Time FromReal(double r) {
  // Out of the 32-bit range (or not a number): the zero time.
  if (!(r < 2147483647.0) || !(r > -2147483648.0)) return Time{0, 0};
  int32_t seconds = static_cast<int32_t>(std::trunc(r));
  int32_t nanoseconds = static_cast<int32_t>(std::trunc((r - seconds) * 1e9));
  return Time{seconds, nanoseconds};
}

double ToReal(Time t) { return t.seconds + t.nanoseconds * 1e-9; }

}  // namespace

// One carry or borrow brings the parts back to a common sign, given normalized inputs. 2 s plus
// -500000000 ns becomes 1 s and 500000000 ns; -2 s plus 500000000 ns becomes -1 s and -500000000
// ns.
Time Time_Add(Time a, Time b) {
  Time r{WrapAdd(a.seconds, b.seconds), WrapAdd(a.nanoseconds, b.nanoseconds)};
  if ((r.seconds >= 0 && r.nanoseconds >= kNanosPerSecond) || (r.seconds < 0 && r.nanoseconds > 0)) {
    r.seconds = WrapAdd(r.seconds, 1);
    r.nanoseconds -= kNanosPerSecond;
  } else if ((r.seconds > 0 && r.nanoseconds < 0) || (r.seconds <= 0 && r.nanoseconds <= -kNanosPerSecond)) {
    r.seconds = WrapAdd(r.seconds, -1);
    r.nanoseconds += kNanosPerSecond;
  }
  return r;
}

Time Time_Negate(Time t) {
  return Time{static_cast<int32_t>(0u - static_cast<uint32_t>(t.seconds)),
              static_cast<int32_t>(0u - static_cast<uint32_t>(t.nanoseconds))};
}

// Goes through a double, so large times lose their lowest nanoseconds; a product outside the
// 32-bit range gives the zero time.
Time Time_Multiply(Time t, double factor) { return FromReal(ToReal(t) * factor); }

// A zero divisor yields an infinity or NaN, which FromReal turns into the zero time.
Time Time_Divide(Time t, double divisor) { return FromReal(ToReal(t) / divisor); }

// Comparing field by field is right only for normalized times, whose parts share a sign.
int Time_Less(Time a, Time b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

int Time_LessEqual(Time a, Time b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds <= b.nanoseconds);
}

int Time_Equal(Time a, Time b) { return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds; }

// Stores the parts as given, without carrying excess nanoseconds into seconds.
Time Time_Make(int32_t seconds, int32_t nanoseconds) { return Time{seconds, nanoseconds}; }
