// The line editor of the keyboard's line without a terminal: the keyboard's bytes decoded
// into keys, each key's effect on the line and the bytes it sends the screen, the redraw
// after a continue; each row held to its bytes and to a model of the screen that they make.
// The pseudo-terminal tests of SYSCTL hold the same editor to a real terminal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/lineedit.h"
#include "tests/support/harness.h"
#include "tests/support/screen.h"

namespace {

using plat::LedKey;
using plat::LedKeyKind;
using plat::LedStep;
using plat::LedWhere;

const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H", kEnd = "\x1b[F";
const std::string kDelete = "\x1b[3~";
const std::string kE = "\xC3\xA9";                 // a character of two bytes
const std::string kEuro = "\xE2\x82\xAC";          // of three
const std::string kSmile = "\xF0\x9F\x98\x80";     // of four

std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Bytes as a reader of a failure wants them: controls and bytes past ASCII escaped.
std::string Visible(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b) out += "\\e";
    else if (c == '\b') out += "\\b";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\a') out += "\\a";
    else if (c < 0x20 || c >= 0x7F) out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    else out += static_cast<char>(c);
  }
  return out;
}

std::string Name(const LedKey& k) {
  switch (k.kind) {
    case LedKeyKind::Char: return "'" + std::string(k.bytes, k.count) + "'";
    case LedKeyKind::Enter: return "Enter";
    case LedKeyKind::EndOfText: return "EndOfText";
    case LedKeyKind::Backspace: return "Backspace";
    case LedKeyKind::Delete: return "Delete";
    case LedKeyKind::Left: return "Left";
    case LedKeyKind::Right: return "Right";
    case LedKeyKind::Home: return "Home";
    case LedKeyKind::End: return "End";
    case LedKeyKind::KillBefore: return "KillBefore";
    case LedKeyKind::KillAfter: return "KillAfter";
    case LedKeyKind::KillWord: return "KillWord";
    case LedKeyKind::Clear: return "Clear";
    case LedKeyKind::Ignored: return "Ignored";
  }
  return "?";
}

// The keys of bytes that come in bursts, fed one byte at a time as the keyboard's file feeds
// them: after each burst the keyboard is silent, so a key still waiting for bytes is taken
// as it stands. A byte that ends a key without being its own begins the next one.
std::vector<LedKey> Keys(const std::vector<std::string>& bursts) {
  std::vector<LedKey> keys;
  plat::LedDecoder d;
  for (const std::string& burst : bursts) {
    bool waiting = false;
    size_t i = 0;
    while (i < burst.size()) {
      LedKey k;
      LedStep step = plat::LedDecode(&d, static_cast<unsigned char>(burst[i]), &k);
      waiting = step == LedStep::More;
      if (step != LedStep::More) keys.push_back(k);
      if (step != LedStep::KeyBefore) ++i;
    }
    if (waiting) keys.push_back(plat::LedDecodeEnd(&d));
  }
  return keys;
}

std::string Names(const std::vector<LedKey>& keys) {
  std::string out;
  for (const LedKey& k : keys) out += (out.empty() ? "" : " ") + Name(k);
  return out;
}

// ---- decoding ----

TEST(LineEditDecode, BytesBecomeKeys) {
  struct Row {
    std::vector<std::string> bursts;
    std::string keys;
  } rows[] = {
      {{"a~ "}, "'a' '~' ' '"},
      {{kE + kEuro + kSmile}, "'" + kE + "' '" + kEuro + "' '" + kSmile + "'"},
      {{"\r\n"}, "Enter Enter"},
      {{"\x7F\x08"}, "Backspace Backspace"},
      {{"\x01\x05\x02\x06\x04"}, "Home End Left Right EndOfText"},
      {{"\x15\x0B\x17"}, "KillBefore KillAfter KillWord"},
      {{std::string("\0\x07\x09\x0C\x1F", 5)}, "Ignored Ignored Ignored Ignored Ignored"},
      // CSI: the moves, and the keys of numbers.
      {{"\x1b[C\x1b[D\x1b[H\x1b[F"}, "Right Left Home End"},
      {{"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[3~"}, "Home Home End End Delete"},
      {{"\x1b[A\x1b[B\x1b[2~\x1b[15~\x1b[200~\x1b[Z"}, "Ignored Ignored Ignored Ignored Ignored Ignored"},
      // With a modifier (a second number), or a number where none belongs: ignored whole.
      {{"\x1b[1;5C\x1b[1;2D\x1b[3;2~\x1b[;5H\x1b[5C\x1b[2F"}, "Ignored Ignored Ignored Ignored Ignored Ignored"},
      {{"\x1b[2;3~\x1b[5;1~\x1b[1;4~"}, "Ignored Ignored Ignored"},
      {{"\x1b[99999999~a"}, "Ignored 'a'"},
      // Private and intermediate bytes belong to the sequence; a control byte or one past
      // ASCII gives it up, and goes with it.
      {{"\x1b[?25h\x1b[>0c\x1b[ q"}, "Ignored Ignored Ignored"},
      {{"\x1b[1\x07" "a"}, "Ignored 'a'"},
      {{"\x1b[\x7F" "a"}, "Ignored 'a'"},
      {{"\x1b[1\xC3\xA9"}, "Ignored Ignored"},
      // SS3.
      {{"\x1bOC\x1bOD\x1bOH\x1bOF"}, "Right Left Home End"},
      {{"\x1bOP\x1bOA\x1bO~"}, "Ignored Ignored Ignored"},
      // Alt and a key.
      {{"\x1bx\x1b\r\x1b" + kE}, "Ignored Ignored Ignored Ignored"},
      // A lone Esc clears; an Esc after it is a new key.
      {{"\x1b"}, "Clear"},
      {{"a\x1b", "b"}, "'a' Clear 'b'"},
      {{"\x1b\x1b"}, "Clear Clear"},
      {{"\x1b\x1b[D"}, "Clear Left"},
      {{"\x1b\x1b\x1b", "x"}, "Clear Clear Clear 'x'"},
      // Sequences that stop short.
      {{"\x1b[", "a"}, "Ignored 'a'"},
      {{"\x1b[1;", "a"}, "Ignored 'a'"},
      {{"\x1bO", "a"}, "Ignored 'a'"},
      // UTF-8 that is broken: the character is dropped, the byte that broke it is a key.
      {{"\xC3" "b"}, "Ignored 'b'"},
      {{"\xE2\x82" "b"}, "Ignored 'b'"},
      {{"\xF0\x9F\x98" "b"}, "Ignored 'b'"},
      {{"\xC3\x1b[D"}, "Ignored Left"},
      {{"\xC3\r"}, "Ignored Enter"},
      {{"\xC3" + kE}, "Ignored '" + kE + "'"},
      {{"\xE2\x82", "a"}, "Ignored 'a'"},
      {{"\x80\xBF"}, "Ignored Ignored"},
      {{"\xC0\xC1\xF5\xFF" "a"}, "Ignored Ignored Ignored Ignored 'a'"},
  };
  for (const Row& r : rows) {
    std::string all;
    for (const std::string& b : r.bursts) all += b + " | ";
    EXPECT_EQ(Names(Keys(r.bursts)), r.keys) << Visible(all);
  }
}

// ---- editing ----

// A line of the editor, the screen's bytes that its keys wrote, each call given exactly the
// room that LedRoom asks for.
struct Editor {
  std::vector<char> buf;
  std::vector<char> room;
  plat::LedLine l;
  std::string screen;
  bool ended = false;
  bool lost = false;

  Editor(uint16_t cap, const LedWhere& w) : buf(cap + 1u), room(plat::LedRoom(cap, 0)) {
    plat::LedBegin(&l, buf.data(), cap, w);
  }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  plat::LedOut Out() {
    plat::LedOut out;
    out.bytes = room.data();
    out.cap = room.size();
    return out;
  }
  void Took(const plat::LedOut& out) {
    screen.append(out.bytes, out.n);
    lost = lost || out.lost;
  }
  // The keys of the bursts, up to the one that ends the line.
  void Type(const std::vector<std::string>& bursts) {
    for (const LedKey& k : Keys(bursts)) {
      if (ended) break;
      plat::LedOut out = Out();
      ended = plat::LedKeyIn(&l, k, &out);
      Took(out);
    }
  }
  std::string Line() const { return std::string(l.buf, l.n); }
};

int ColumnsOf(const std::string& bytes) {
  int c = 0;
  for (unsigned char b : bytes) c += (b & 0xC0) != 0x80;
  return c;
}

std::string WithoutEndBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A screen of the size w tells, its cursor at w's place.
kt::Screen ScreenAt(const LedWhere& w) {
  kt::Screen s;
  s.width = w.width;
  s.height = w.height;
  s.rows.resize(static_cast<size_t>(w.row) + 1);
  s.row = w.row;
  s.col = w.column;
  return s;
}

// What the model of the screen shows of the line e, from where it began, and whether its
// cursor stands at the column of the line's cursor.
void ExpectShown(const Editor& e, const kt::Screen& s, const std::string& what) {
  const plat::LedLine& l = e.l;
  int pos = l.start + ColumnsOf(std::string(l.buf, l.at));
  std::string shown;
  if (l.width > 0) {
    shown = s.Text(l.top, static_cast<int>(s.rows.size()), l.start);
    EXPECT_EQ(s.row, l.top + pos / l.width) << what;
    EXPECT_EQ(s.col, pos % l.width) << what;
  } else {
    shown = s.Text(s.row, s.row + 1, l.start);
    EXPECT_EQ(s.col, pos) << what;
  }
  EXPECT_EQ(shown, WithoutEndBlanks(e.Line())) << what;
}

struct EditRow {
  std::vector<std::string> keys;  // bursts, the keyboard silent after each
  LedWhere where;                 // where the line begins
  std::string line;
  int at;                         // the cursor: a byte of the line
  std::string screen;             // what the keys sent the screen
  bool ended = false;
  uint16_t cap = 127;
};

void Check(const EditRow& r) {
  std::string keys;
  for (const std::string& b : r.keys) keys += b + " | ";
  std::string what = Visible(keys) + " width " + std::to_string(r.where.width);
  Editor e(r.cap, r.where);
  e.Type(r.keys);
  EXPECT_EQ(e.Line(), r.line) << what;
  EXPECT_EQ(e.l.at, r.at) << what;
  EXPECT_EQ(Visible(e.screen), Visible(r.screen)) << what;
  EXPECT_EQ(e.ended, r.ended) << what;
  EXPECT_FALSE(e.lost) << what;
  kt::Screen s = ScreenAt(r.where);
  s.Feed(e.screen);
  ExpectShown(e, s, what);
}

// The keys that change the line, on a terminal that tells no width: the screen follows with
// the line's own characters, blanks over what a shorter line left, and backspaces.
TEST(LineEditKeys, TheScreenFollowsTheLine) {
  const LedWhere none{};
  const LedWhere at7{0, 0, 3, 7};  // a prompt before the line
  EditRow rows[] = {
      {{"abc"}, none, "abc", 3, "abc"},
      {{"abc"}, at7, "abc", 3, "abc"},
      {{"a" + kE + "b"}, none, "a" + kE + "b", 4, "a" + kE + "b"},
      {{"abc" + kLeft + kLeft + "X"}, none, "aXbc", 2, "abc\b\bXbc\b\b"},
      {{"a" + kE + "b" + kLeft + kLeft + "X"}, none, "aX" + kE + "b", 2, "a" + kE + "b\b\bX" + kE + "b\b\b"},
      // Backspace (DEL, Ctrl-H): the character before the cursor; none at the first.
      {{"abc\x7F"}, none, "ab", 2, "abc\b \b"},
      {{"abc\x08"}, at7, "ab", 2, "abc\b \b"},
      {{"abc" + kLeft + "\x7F"}, none, "ac", 1, "abc\b\bc \b\b"},
      {{"abc" + kHome + "\x7F"}, none, "abc", 0, "abc\b\b\b"},
      {{"x" + kE + "y" + kLeft + "\x7F"}, none, "xy", 1, "x" + kE + "y\b\by \b\b"},
      {{"ab\x7F\x7F\x7F"}, none, "", 0, "ab\b \b\b \b"},
      // Delete (and Ctrl-D on a line): the character at the cursor; none at the end.
      {{"abcd" + kHome + kDelete}, none, "bcd", 0, "abcd\b\b\b\bbcd \b\b\b\b"},
      {{"abcd" + kLeft + kDelete + kDelete}, none, "abc", 3, "abcd\b \b"},
      {{kE + "a" + kHome + kDelete}, none, "a", 0, kE + "a\b\ba \b\b"},
      {{"abcd" + kHome + "\x04"}, none, "bcd", 0, "abcd\b\b\b\bbcd \b\b\b\b"},
      {{"ab\x04"}, none, "ab", 2, "ab"},
      // Ctrl-D on an empty line ends it, and the keys after it are not the line's.
      {{"\x04" "abc"}, none, "", 0, "", true},
      {{"a\x7F\x04" "b"}, none, "", 0, "a\b \b", true},
      // Enter ends the line as it stands.
      {{"ab" + kLeft + "\rcd"}, none, "ab", 1, "ab\b", true},
      {{"ab\ncd"}, none, "ab", 2, "ab", true},
      // Ctrl-U: what is before the cursor; Ctrl-K: what is after it.
      {{"abc def" + Times(3, kLeft) + "\x15"}, none, "def", 0, "abc def\b\b\b\b\b\b\bdef    \b\b\b\b\b\b\b"},
      {{"abc def\x15"}, none, "", 0, "abc def" + Times(7, "\b") + "       " + Times(7, "\b")},
      {{"ab" + kHome + "\x15"}, none, "ab", 0, "ab\b\b"},
      {{"abc def" + Times(3, kLeft) + "\x0B"}, none, "abc ", 4, "abc def\b\b\b   \b\b\b"},
      {{"abc\x0B"}, none, "abc", 3, "abc"},
      // Ctrl-W: the word before the cursor, with the blanks after it.
      {{"abc def\x17"}, none, "abc ", 4, "abc def\b\b\b   \b\b\b"},
      {{"abc def  \x17"}, none, "abc ", 4, "abc def  " + Times(5, "\b") + "     " + Times(5, "\b")},
      {{"abc def" + kLeft + kLeft + "\x17"}, none, "abc ef", 4, "abc def\b\b\bef \b\b\b"},
      {{"one two\x17\x17"}, none, "", 0, "one two\b\b\b   \b\b\b\b\b\b\b    \b\b\b\b"},
      {{"ab" + kHome + "\x17"}, none, "ab", 0, "ab\b\b"},
      {{"w " + kE + kE + "\x17"}, none, "w ", 2, "w " + kE + kE + "\b\b  \b\b"},
      // A lone Esc clears the line; Esc on an empty line does nothing.
      {{"abc\x1b"}, none, "", 0, "abc\b\b\b   \b\b\b"},
      {{"abc\x1b", "d"}, none, "d", 1, "abc\b\b\b   \b\b\bd"},
      {{"ab" + kLeft + "\x1b\x1b"}, none, "", 0, "ab\b\b  \b\b"},
      {{"\x1b"}, none, "", 0, ""},
  };
  for (const EditRow& r : rows) Check(r);
}

// The moves, to the edges: Left and Home reach the first character and go no further, Right
// and End the last; a character of several bytes is passed over whole.
TEST(LineEditKeys, MovesStopAtTheLinesEdges) {
  const LedWhere none{};
  EditRow rows[] = {
      {{"abc" + Times(4, kLeft)}, none, "abc", 0, "abc\b\b\b"},
      {{"abc" + Times(4, "\x02")}, none, "abc", 0, "abc\b\b\b"},
      {{"abc" + kHome + Times(4, kRight)}, none, "abc", 3, "abc\b\b\babc"},
      {{"abc" + kHome + Times(4, "\x06")}, none, "abc", 3, "abc\b\b\babc"},
      {{"abc" + kHome + kHome}, none, "abc", 0, "abc\b\b\b"},
      {{"abc" + kLeft + kEnd + kEnd}, none, "abc", 3, "abc\bc"},
      {{"abc" + kLeft + "\x01\x05"}, none, "abc", 3, "abc\b\b\babc"},
      {{"bcd\x1bOHa\x1bOFe"}, none, "abcde", 5, "bcd\b\b\babcd\b\b\bbcde"},
      {{"a" + kEuro + kSmile + kLeft + kLeft + kRight}, none, "a" + kEuro + kSmile, 4, "a" + kEuro + kSmile + "\b\b" + kEuro},
      {{kE + kE + kHome + kRight + kEnd}, none, kE + kE, 4, kE + kE + "\b\b" + kE + kE},
      {{kE + "b" + kLeft + kLeft}, none, kE + "b", 0, kE + "b\b\b"},  // onto a first one
      {{"a" + kE + kHome + kRight + kRight}, none, "a" + kE, 3, "a" + kE + "\b\ba" + kE},  // a last one
      {{"ab" + kRight}, none, "ab", 2, "ab"},
      {{"" + kLeft + kRight + kHome + kEnd}, none, "", 0, ""},
  };
  for (const EditRow& r : rows) Check(r);
}

// At the capacity a key is refused with a bell and not shown; a key of no use here is
// ignored with a bell.
TEST(LineEditKeys, TheCapacityAndKeysOfNoUseRingTheBell) {
  const LedWhere none{};
  EditRow rows[] = {
      {{"abcd"}, none, "abc", 3, "abc\a", false, 3},
      {{"ab" + kE + "c"}, none, "abc", 3, "ab\ac", false, 3},
      {{"abc" + kHome + "X"}, none, "abc", 0, "abc\b\b\b\a", false, 3},
      {{"a" + kE}, none, "a" + kE, 3, "a" + kE, false, 3},
      {{"a"}, none, "", 0, "\a", false, 0},
      {{"ab\x1b[A\x1b[1;5C\tc"}, none, "abc", 3, "ab\a\a\ac"},
      {{std::string("a\0\x07\x0C" "b", 5)}, none, "ab", 2, "a\a\a\ab"},
      {{"a\xC3" "b"}, none, "ab", 2, "a\ab"},
      {{"a\xFF\x80" "b"}, none, "ab", 2, "a\a\ab"},
      {{"a\x1bx"}, none, "a", 1, "a\a"},
  };
  for (const EditRow& r : rows) Check(r);
}

// Where the terminal tells its width and where the line begins, a long line is followed
// across its rows: the moves go up and down, a row filled to its last column puts the
// cursor on the next row, where the terminal writes next.
TEST(LineEditKeys, ALongLineIsFollowedAcrossItsRows) {
  const LedWhere w{10, 0, 0, 5};     // 10 columns, the line from column 5 of the first row
  const LedWhere low{10, 3, 2, 5};   // the same on the last of 3 rows: the screen scrolls
  const std::string typed = "abcde\r\nfgh";  // 8 characters: 5 on the first row, 3 on the next
  EditRow rows[] = {
      {{"abcdefgh"}, w, "abcdefgh", 8, typed},
      {{"abcdefgh"}, low, "abcdefgh", 8, typed},
      {{"abcdefgh" + kHome}, w, "abcdefgh", 0, typed + "\x1b[1A\x1b[2C"},
      {{"abcdefgh" + kHome}, low, "abcdefgh", 0, typed + "\x1b[1A\x1b[2C"},
      {{"abcdefgh" + kHome + kEnd}, w, "abcdefgh", 8, typed + "\x1b[1A\x1b[2C\x1b[1B\x1b[2D"},
      {{"abcdefgh" + Times(3, kLeft)}, w, "abcdefgh", 5, typed + "\x1b[1D\x1b[1D\x1b[1D"},
      {{"abcdefgh" + Times(4, kLeft)}, w, "abcdefgh", 4, typed + "\x1b[1D\x1b[1D\x1b[1D\x1b[1A\x1b[9C"},
      {{"abcdefgh" + Times(4, kLeft) + kRight}, w, "abcdefgh", 5,
       typed + "\x1b[1D\x1b[1D\x1b[1D\x1b[1A\x1b[9C\x1b[1B\x1b[9D"},
      {{"abcdefgh" + Times(9, kLeft)}, w, "abcdefgh", 0,
       typed + "\x1b[1D\x1b[1D\x1b[1D\x1b[1A\x1b[9C\x1b[1D\x1b[1D\x1b[1D\x1b[1D"},
      {{"abcdefgh" + kHome + "X"}, w, "Xabcdefgh", 1, typed + "\x1b[1A\x1b[2CXabcdefgh\x1b[1A\x1b[2C"},
      {{"abcdefgh" + Times(3, kLeft) + "\x7F"}, w, "abcdfgh", 4,
       typed + "\x1b[1D\x1b[1D\x1b[1D\x1b[1A\x1b[9Cfgh \x1b[1A\x1b[6C"},
      {{"abcdefgh" + kHome + "\x0B"}, w, "", 0, typed + "\x1b[1A\x1b[2C        \x1b[1A\x1b[2C"},
      {{"abcdefgh\x1b"}, w, "", 0, typed + "\x1b[1A\x1b[2C        \x1b[1A\x1b[2C"},
      // A row filled to its last column: the cursor is on the next row, counted there.
      {{"abcde"}, w, "abcde", 5, "abcde\r\n"},
      {{"abcde" + kHome}, w, "abcde", 0, "abcde\r\n\x1b[1A\x1b[5C"},
      {{"abcde" + kLeft + kRight}, w, "abcde", 5, "abcde\r\n\x1b[1A\x1b[9C\x1b[1B\x1b[9D"},
      {{"abcd" + kHome + "X"}, w, "Xabcd", 1, "abcd\x1b[4DXabcd\r\n\x1b[1A\x1b[6C"},
      {{"abcdef\x7F"}, w, "abcde", 5, "abcde\r\nf\x1b[1D \x1b[1D"},
      // Characters of several bytes take one column each.
      {{kE + kEuro + kSmile + "ab" + kHome}, w, kE + kEuro + kSmile + "ab", 0,
       kE + kEuro + kSmile + "ab\r\n\x1b[1A\x1b[5C"},
  };
  for (const EditRow& r : rows) Check(r);
}

// Each call writes no more than LedRoom says, at its worst: a full line of the capacity
// written, blanked and stepped over, with and without rows; and a record too small keeps
// what fits and says that some was lost.
TEST(LineEditKeys, TheRoomHoldsTheLongestWrite) {
  const LedKeyKind kinds[] = {LedKeyKind::Backspace, LedKeyKind::Delete, LedKeyKind::Left,
                              LedKeyKind::Right, LedKeyKind::Home, LedKeyKind::End,
                              LedKeyKind::KillBefore, LedKeyKind::KillAfter, LedKeyKind::KillWord,
                              LedKeyKind::Clear, LedKeyKind::EndOfText, LedKeyKind::Ignored};
  for (uint16_t cap : {uint16_t{1}, uint16_t{40}, uint16_t{300}}) {
    for (int width : {0, 7}) {
      for (int place : {0, 1, 2}) {  // the cursor at the line's start, middle, end
        for (LedKeyKind kind : kinds) {
          Editor e(cap, LedWhere{width, 0, 0, width > 0 ? 3 : 0});
          e.Type({std::string(cap, 'x')});
          e.Type({place == 0 ? kHome : place == 1 ? Times(cap / 2, kLeft) : ""});
          LedKey k;
          k.kind = kind;
          plat::LedOut out = e.Out();
          plat::LedKeyIn(&e.l, k, &out);
          e.Took(out);
          out = e.Out();
          plat::LedEnd(&e.l, &out);
          e.Took(out);
          EXPECT_FALSE(e.lost) << cap << " " << width << " " << place << " " << static_cast<int>(kind);
        }
        // A character put in at the cursor of a line one short of full.
        Editor e(cap, LedWhere{width, 0, 0, width > 0 ? 3 : 0});
        e.Type({std::string(cap - 1u, 'x'), place == 0 ? kHome : place == 1 ? Times(cap / 2, kLeft) : "",
                "y"});
        EXPECT_EQ(e.l.n, cap);
        EXPECT_FALSE(e.lost) << cap << " " << width << " " << place;
      }
    }
  }
  Editor e(8, LedWhere{});
  e.Type({"abc" + kHome});
  char small[2];
  plat::LedOut out;
  out.bytes = small;
  out.cap = sizeof small;
  plat::LedEnd(&e.l, &out);
  EXPECT_EQ(std::string(out.bytes, out.n), "ab");
  EXPECT_TRUE(out.lost);
}

// The line's end: the cursor goes after the whole line, for the caller's line end.
TEST(LineEditKeys, TheEndPutsTheCursorAfterTheLine) {
  struct Row {
    std::string keys;
    LedWhere where;
    std::string end;
  } rows[] = {
      {"abc", LedWhere{}, ""},
      {"abc" + kHome, LedWhere{}, "abc"},
      {"a" + kE + "c" + kLeft + kLeft, LedWhere{}, kE + "c"},
      {"abcdefgh" + kHome, LedWhere{10, 0, 0, 5}, "\x1b[1B\x1b[2D"},
      {"abcde" + kHome, LedWhere{10, 0, 0, 5}, "\x1b[1B\x1b[5D"},
  };
  for (const Row& r : rows) {
    Editor e(127, r.where);
    e.Type({r.keys});
    plat::LedOut out = e.Out();
    plat::LedEnd(&e.l, &out);
    EXPECT_EQ(Visible(std::string(out.bytes, out.n)), Visible(r.end)) << Visible(r.keys);
    EXPECT_EQ(e.l.at, e.l.n);
  }
}

// ---- the redraw after a continue ----

const std::string kPrompt = "NAME - ";

// A prompt and its line on a screen of 20 columns, stopped and continued: the terminal is
// asked where the cursor is (the model of the screen answers, where the row says it does),
// the editor writes the prompt, the terminal is asked again, the editor writes the line. The
// screen then shows the prompt and the line once, with the cursor at its character.
TEST(LineEditRedraw, ThePromptAndTheLineAreShownOnce) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzabcd";  // 30: wraps after the prompt
  struct Row {
    const char* what;
    int height;
    std::string lead;        // on the screen before the prompt
    std::string prompt;      // what was written since the last line end
    bool cut;                // more came before that
    std::string keys;        // typed before the stop
    std::string others;      // written by others while the prompt was stopped
    bool answers;            // the terminal tells where the cursor is, before and after
    std::string first, then; // the two writes of the redraw
    std::string screen;      // the screen's rows afterwards, from its first that is not empty
  } rows[] = {
      {"in place", 24, "", kPrompt, false, "abc", "", true,
       "\r\x1b[JNAME - ", "abc", "NAME - abc"},
      {"in place, the cursor inside", 24, "", kPrompt, false, "abc" + kLeft + kLeft, "", true,
       "\r\x1b[JNAME - ", "abc\x1b[2D", "NAME - abc"},
      {"in place, a prompt inside a row", 24, "left: ", kPrompt, false, "abc", "", true,
       "\r\x1b[6C\x1b[JNAME - ", "abc", "left: NAME - abc"},
      {"in place, a wrapped line", 24, "", kPrompt, false, letters, "", true,
       "\x1b[1A\r\x1b[JNAME - ", letters, "NAME - abcdefghijklm\nnopqrstuvwxyzabcd"},
      {"in place, a wrapped line, the cursor on its first row", 24, "", kPrompt, false, letters + kHome, "",
       true, "\r\x1b[JNAME - ", letters + "\x1b[1A\x1b[10D", "NAME - abcdefghijklm\nnopqrstuvwxyzabcd"},
      {"in place, a line that filled its row", 24, "", kPrompt, false, "abcdefghijklm", "", true,
       "\x1b[1A\x1b[JNAME - ", "abcdefghijklm\r\n", "NAME - abcdefghijklm"},
      {"in place, a line that scrolled the screen", 24, std::string(23, '\n'), kPrompt, false, letters, "",
       true, "\x1b[1A\r\x1b[JNAME - ", letters, "NAME - abcdefghijklm\nnopqrstuvwxyzabcd"},
      {"in place, a prompt that wrapped", 24, "sixteen columns:", kPrompt, false, "abc", "", true,
       "\x1b[1A\r\x1b[16C\x1b[JNAME - ", "abc", "sixteen columns:NAME\n - abc"},
      {"in place, a prompt whose start scrolled off", 2, "\nsixteen columns:", kPrompt, false,
       "abcdefghijklmnopqxy", "", true, "\x1b[1A\r\x1b[JNAME - ", "abcdefghijklmnopqxy",
       "NAME - abcdefghijklm\nnopqxy"},
      {"in place, a prompt of unknown columns", 24, "", "\tNAME - ", false, "abc", "", true,
       "\r\x1b[J\tNAME - ", "abc", "NAME - abc"},
      {"in place, a prompt that was cut", 24, "", "\x82\xACNAME - ", true, "abc", "", true,
       "\r\x1b[JNAME - ", "abc", "NAME - abc"},
      {"elsewhere, at a row's start", 24, "", kPrompt, false, "abc", "\r\n$ fg\r\n", true,
       "\x1b[JNAME - ", "abc", "NAME - abc\n$ fg\nNAME - abc"},
      {"elsewhere, inside a row", 24, "", kPrompt, false, "abc", "\r\n$ fg", true,
       "\r\n\x1b[JNAME - ", "abc", "NAME - abc\n$ fg\nNAME - abc"},
      {"elsewhere, a wrapped line, the cursor inside", 24, "", kPrompt, false, letters + Times(5, kLeft),
       "\r\n$ fg\r\n", true, "\x1b[JNAME - ", letters + "\x1b[5D",
       "NAME - abcdefghijklm\nnopqrstuvwxyzabcd\n$ fg\nNAME - abcdefghijklm\nnopqrstuvwxyzabcd"},
      {"no answer", 24, "", kPrompt, false, "abc" + kLeft, "", false,
       "\rNAME - ", "abc\b", "NAME - abc"},
  };
  for (const Row& r : rows) {
    kt::Screen s;
    s.width = 20;
    s.height = r.height;
    s.Feed(r.lead);
    s.Feed(r.cut ? r.prompt.substr(2) : r.prompt);
    auto where = [&] { return r.answers ? LedWhere{20, r.height, s.row, s.col} : LedWhere{}; };
    Editor e(127, where());
    e.Type({r.keys});
    s.Feed(e.screen);
    s.Feed(r.others);
    uint16_t at = e.l.at;
    std::string line = e.Line();

    std::vector<char> room(plat::LedRoom(127, r.prompt.size()));
    plat::LedOut out;
    out.bytes = room.data();
    out.cap = room.size();
    LedWhere told = where();
    plat::LedRedrawPrompt(&e.l, r.prompt.data(), r.prompt.size(), r.cut, r.answers ? &told : nullptr, &out);
    std::string first(out.bytes, out.n);
    EXPECT_FALSE(out.lost) << r.what;
    EXPECT_EQ(Visible(first), Visible(r.first)) << r.what;
    s.Feed(first);
    out.n = 0;
    plat::LedRedrawLine(&e.l, where(), &out);
    std::string then(out.bytes, out.n);
    EXPECT_FALSE(out.lost) << r.what;
    EXPECT_EQ(Visible(then), Visible(r.then)) << r.what;
    s.Feed(then);

    EXPECT_EQ(e.l.at, at) << r.what;
    EXPECT_EQ(e.Line(), line) << r.what;
    std::string shown;  // the rows, less the empty ones before and after them
    for (size_t i = 0; i < s.rows.size(); ++i) {
      std::string row = s.Text(static_cast<int>(i), static_cast<int>(i) + 1);
      if (shown.empty() && row.empty()) continue;
      shown += (shown.empty() ? "" : "\n") + row;
    }
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    EXPECT_EQ(shown, r.screen) << r.what;
    if (r.answers) ExpectShown(e, s, r.what);
  }
}

// ---- on a terminal ----

// A byte that ends a key without being its own (the second of two Escs) begins the next key
// at once, also among keys held while the terminal answered where the cursor is: it keeps
// its place before the keys held behind it.
TEST(LineEditTerminal, AKeyBegunByTheByteThatEndedOneKeepsItsPlace) {
  kt::TempDir dir;
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "readline", "127"};
  o.terminal = true;
  o.columns = 20;
  o.env = {"TERM=xterm"};
  o.in = kt::Io::File;
  o.inFile = dir.File("stdin.txt", "from standard input\n");
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "\x1b[6n"));
  kt::Type(p, "ab\x1b\x1b[DX" "\x1b[1;1R" "\r");  // Esc Esc Left X typed before the answer
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "[X]\n") << Visible(p.ttyText);
}

}  // namespace
