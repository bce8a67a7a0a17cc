#pragma once
// Named values are scoped enums over a byte, so that a field takes and
// compares only its own names: Underlying gives the number where one is
// written to a peer or into a log line.
#include <type_traits>

template <class E>
constexpr std::underlying_type_t<E> Underlying(E value) {
  return static_cast<std::underlying_type_t<E>>(value);
}

// A name's copy of another's number, as the model keeps the protocol's items:
// tied by static_assert where both are seen.
template <class A, class B>
constexpr bool SameNumber(A a, B b) {
  return Underlying(a) == Underlying(b);
}
