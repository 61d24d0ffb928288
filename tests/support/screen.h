// What a terminal shows after the bytes written to it: a small model of the screen that
// knows what a line editor uses (characters of UTF-8, backspace, bell, CR, LF, the cursor
// moves ESC [ n A/B/C/D, the clearing to the screen's end ESC [ J), for tests that hold an
// edited line to what the screen showed.
#pragma once

#include <string>
#include <vector>

namespace kt {

struct Screen {
  int width = 0;   // columns; 0: a row never wraps
  int height = 0;  // rows; 0: the screen grows and never scrolls
  int scrolled = 0;  // the rows that have scrolled off its top
  std::vector<std::vector<std::string>> rows{1};  // each cell one character
  int row = 0, col = 0;
  bool pendingWrap = false;  // the last column was written: the next character wraps first

  void Put(const std::string& ch) {
    if (pendingWrap) {
      pendingWrap = false;
      col = 0;
      Down();
    }
    std::vector<std::string>& r = rows[row];
    if (static_cast<int>(r.size()) <= col) r.resize(col + 1, " ");
    r[col] = ch;
    if (width > 0 && col == width - 1) pendingWrap = true;
    else ++col;
  }
  // A line feed: the next row, which at the last one scrolls the screen up by a row.
  void Down() {
    ++row;
    if (static_cast<int>(rows.size()) <= row) rows.resize(row + 1);
    if (height > 0 && row >= height) {
      rows.erase(rows.begin());
      --row;
      ++scrolled;
    }
  }
  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        int n = 0;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') n = n * 10 + (bytes[j++] - '0');
        bool plain = true;  // one number or none: the moves; other sequences show nothing
        for (; j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F; ++j) plain = false;
        if (j >= bytes.size()) break;
        if (!plain) {
          i = j + 1;
          continue;
        }
        if (n == 0) n = 1;
        pendingWrap = false;
        switch (bytes[j]) {
          case 'A': row = row >= n ? row - n : 0; break;
          case 'B':  // never past the last row
            for (int k = 0; k < n && (height == 0 || row + 1 < height); ++k) Down();
            break;
          case 'C': col += n; break;
          case 'D': col = col >= n ? col - n : 0; break;
          case 'J':  // from the cursor to the screen's end
            if (static_cast<int>(rows[row].size()) > col) rows[row].resize(col);
            rows.resize(row + 1);
            break;
          default: break;  // a question to the terminal (ESC [ 6 n) shows nothing
        }
        i = j + 1;
        continue;
      }
      if (c == '\b') {
        if (pendingWrap) pendingWrap = false;
        else if (col > 0) --col;
      } else if (c == '\r') {
        pendingWrap = false;
        col = 0;
      } else if (c == '\n') {
        pendingWrap = false;
        Down();
      } else if (c == '\a') {
      } else if (c >= 0x20) {
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        Put(bytes.substr(i, len));
        i += len;
        continue;
      }
      ++i;
    }
  }
  // The text of the rows from..to (to excluded), from column startCol of the first one on,
  // joined as one line, blanks at its end left out.
  std::string Text(int from, int to, int startCol = 0) const {
    std::string out;
    for (int r = from; r < to && r < static_cast<int>(rows.size()); ++r) {
      std::vector<std::string> cells = rows[r];
      if (width > 0 && r + 1 < to) cells.resize(static_cast<size_t>(width), " ");  // a full row
      for (size_t c = r == from ? static_cast<size_t>(startCol) : 0; c < cells.size(); ++c) out += cells[c];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
};

// What the screen shows of the first row written by bytes, without blanks at its end.
inline std::string ShownLine(const std::string& bytes) {
  Screen s;
  s.Feed(bytes);
  return s.Text(0, 1);
}

}  // namespace kt
