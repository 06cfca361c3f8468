// complemented_string.h: strings kept in the program's data with every byte
// complemented, made at compile time.
//
// Two forms: a plain complemented string (each character NOT-ed, then 0xFF
// for the NUL), and a marked string, which has one state byte in front (0xFF
// while encoded, 0x00 once decoded in place).  The encoders run only in
// constant evaluation, so the readable text never reaches the binary.
#ifndef ORBIVANE_APP_COMPLEMENTED_STRING_H_
#define ORBIVANE_APP_COMPLEMENTED_STRING_H_

#include <stddef.h>

// N counts the text's terminating NUL.
template <size_t N>
struct MarkedString {
  unsigned char bytes[N + 1];
};

template <size_t N>
struct ComplementedString {
  unsigned char bytes[N];
};

template <size_t N>
consteval MarkedString<N> MarkString(const char (&text)[N]) {
  MarkedString<N> out{};
  out.bytes[0] = 0xFF;
  for (size_t i = 0; i < N; ++i) {
    out.bytes[i + 1] = static_cast<unsigned char>(~static_cast<unsigned char>(text[i]));
  }
  return out;
}

template <size_t N>
consteval ComplementedString<N> ComplementString(const char (&text)[N]) {
  ComplementedString<N> out{};
  for (size_t i = 0; i < N; ++i) {
    out.bytes[i] = static_cast<unsigned char>(~static_cast<unsigned char>(text[i]));
  }
  return out;
}

#endif  // ORBIVANE_APP_COMPLEMENTED_STRING_H_
