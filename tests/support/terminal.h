// Playing a terminal's part for a program at a pseudo-terminal: a model of the screen takes
// what the program writes, and each question on where the cursor is (ESC [ 6 n) is answered
// where the model's cursor stood when it was asked, as a terminal answers it.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "tests/support/proc.h"
#include "tests/support/screen.h"

namespace kt {

struct Terminal {
  // Where the cursor stood at a question: its row on the screen and counted from the first
  // row ever (past the rows that scrolled off), and its column; all from 0.
  struct Place {
    int row = 0, everRow = 0, column = 0;
  };

  Proc& p;
  Screen screen;
  std::string written;       // every byte that the screen has taken, in order
  std::deque<Place> asked;   // the questions not yet answered
  Place answered;            // where the last answer said the cursor was

  Terminal(Proc& proc, int width, int height) : p(proc) {
    screen.width = width;
    screen.height = height;
  }

  // The screen takes what the program wrote; an escape sequence cut short by a read waits
  // for its rest.
  void Take() {
    static const std::string kQuestion = "\x1b[6n";
    std::string& t = p.ttyText;
    size_t complete = t.size();
    size_t esc = t.rfind('\x1b');
    if (esc != std::string::npos) {
      bool whole = esc + 1 < t.size() && t[esc + 1] != '[';
      for (size_t i = esc + 2; i < t.size() && !whole; ++i) whole = t[i] >= 0x40 && t[i] <= 0x7E;
      if (!whole) complete = esc;
    }
    size_t from = 0;
    for (size_t q; (q = t.find(kQuestion, from)) != std::string::npos && q < complete;) {
      Feed(t.substr(from, q + kQuestion.size() - from));
      asked.push_back(Place{screen.row, screen.row + screen.scrolled, screen.col});
      from = q + kQuestion.size();
    }
    Feed(t.substr(from, complete - from));
    t.erase(0, complete);
  }

  // Reads what the program writes until ready holds.
  bool WaitFor(const std::function<bool()>& ready, int timeoutMs = 10000) {
    return kt::WaitFor(p, [&] {
      Take();
      return ready();
    }, timeoutMs);
  }

  // Waits for the next question, types keys (typed ahead of the answer), then answers it.
  bool Answer(const std::string& keys = "") {
    if (!WaitFor([&] { return !asked.empty(); })) return false;
    answered = asked.front();
    asked.pop_front();
    Type(p, keys + "\x1b[" + std::to_string(answered.row + 1) + ";" +
                std::to_string(answered.column + 1) + "R");
    return true;
  }

  // Whether the screen shows text (of one column a byte) from the start of the row everRow
  // on, with the cursor back characters before its end.
  bool Shows(int everRow, const std::string& text, int back = 0) const {
    int first = everRow - screen.scrolled;
    int width = screen.width;
    int rows = (static_cast<int>(text.size()) + width - 1) / width;
    if (first < 0 || screen.Text(first, first + rows) != text) return false;
    return (screen.row - first) * width + screen.col == static_cast<int>(text.size()) - back;
  }

  // The screen's rows, one a line, from the first that shows anything to the last.
  std::string Text() const {
    std::string all;
    for (int r = 0; r < static_cast<int>(screen.rows.size()); ++r) all += screen.Text(r, r + 1) + "\n";
    size_t begin = all.find_first_not_of('\n');
    if (begin == std::string::npos) return "";
    size_t end = all.find_last_not_of('\n');
    return all.substr(begin, end + 1 - begin);
  }

  void Feed(const std::string& bytes) {
    screen.Feed(bytes);
    written += bytes;
  }
};

// How often needle occurs in text.
inline size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace kt
