// Between the library's length-prefixed strings and std::string, for the tests and the
// harness: T views a text as an LText, S copies a string out, L builds an LSTRING.
#pragma once

#include <cstring>
#include <string>

#include "strutils/strutils.h"

namespace kt {

inline LText T(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }
inline LText T(const char* s) { return LText(s, static_cast<int>(std::strlen(s))); }

template <int C>
std::string S(const LSTRING<C>& s) {
  return std::string(s.chars, s.len);
}
inline std::string S(LStrVar v) { return std::string(v.chars, *v.len); }

template <int C>
LSTRING<C> L(const std::string& text) {
  LSTRING<C> s;
  StrAssign(T(text), s);
  return s;
}

}  // namespace kt
