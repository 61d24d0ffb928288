// The positional readers over an arbitrary line and arbitrary keyboard answers, each call
// compared with a model of the readers written here from their definition:
// - a value comes from the next word of the line; when the line is used up, from the one
//   answer to the prompt (at most 127 characters), which must hold one word; a blank answer
//   takes the default text, and with no default is a missing parameter;
// - numbers: a text of at most 32 characters converts as ClsDecodeNumber says (a longer one
//   is invalid, never taken for its first 32), an integer must lie in
//   -32768..32767, a word in 0..65535; a blank answer with a default, or one that is the
//   default's text, gives that default, whatever it is; booleans likewise through
//   ClsBooleanWord;
// - strings on the line are quoted (a doubled delimiter stands for one); a prompted answer
//   that starts with a quote must be one closed quoted string, any other answer is taken as
//   typed, a blank one gives the default;
// - the position moves over what the line gave and never back; each prompt reads exactly
//   one line; a reader that answers false leaves its variable as it was; nothing is written
//   past a destination; the
//   readers never end the program.
#include <cstring>
#include <string>

#include "clsproc/clsproc.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_console.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

LText Text(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

bool AllBlank(const std::string& s, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i)
    if (!IsBlank(s[i])) return false;
  return true;
}

size_t SkipBlanks(const std::string& s, size_t at) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  return at;
}

struct Word {
  std::string text;
  size_t next;  // after the word and the blanks that follow it
};

Word NextWord(const std::string& s, size_t at) {
  at = SkipBlanks(s, at);
  size_t start = at;
  while (at < s.size() && !IsBlank(s[at])) ++at;
  return Word{s.substr(start, at - start), SkipBlanks(s, at)};
}

struct Quoted {
  bool ok;
  std::string value;
  size_t end;  // just after the closing delimiter
};

Quoted ScanQuoted(const std::string& s, size_t at) {
  at = SkipBlanks(s, at);
  Quoted q{false, "", at};
  if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) return q;
  char d = s[at++];
  for (;;) {
    if (at >= s.size()) return q;
    if (s[at] == d) {
      if (at + 1 >= s.size() || s[at + 1] != d) break;
      ++at;
    }
    q.value += s[at++];
  }
  q.ok = true;
  q.end = at + 1;
  return q;
}

// The simulated keyboard, read the way the hook reads it.
struct Keyboard {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  int lines = 0;
  std::string Line() {
    std::string l;
    while (at < size) {
      char c = static_cast<char>(data[at++]);
      if (c == '\r' || c == '\n') break;
      l += c;
    }
    ++lines;
    return Cut(l, 127);
  }
};

// The model's state: the parse text and position (0-based here).
struct Model {
  std::string text;
  size_t pos;
  Keyboard kbd;
};

enum Source { kLine, kAnswer, kDefault, kFailed };

// The word a token, number or boolean reader works on, and where it came from.
Source TokenFrom(Model& m, const std::string& def, std::string& word) {
  Word w = NextWord(m.text, m.pos);
  m.pos = w.next;
  if (!w.text.empty()) {
    word = Cut(w.text, 127);
    return kLine;
  }
  std::string answer = m.kbd.Line();
  bool blank = AllBlank(answer);
  if (blank) answer = def;
  Word a = NextWord(answer, 0);
  if (a.next != answer.size() || a.text.empty()) return kFailed;
  word = a.text;
  return blank ? kDefault : kAnswer;
}

struct Guarded {
  LSTRING<127> s;
  char guard[8] = {'G', 'G', 'G', 'G', 'G', 'G', 'G', 'G'};
  Guarded() { std::memset(&s, 0xA5, sizeof s); }
  bool Intact() const { return std::memcmp(guard, "GGGGGGGG", 8) == 0; }
  bool Untouched() const {
    LSTRING<127> t;
    std::memset(&t, 0xA5, sizeof t);
    return std::memcmp(&s, &t, sizeof t) == 0;
  }
};

bool Same(LStrVar v, const std::string& want) {
  return *v.len == want.size() && std::memcmp(v.chars, want.data(), want.size()) == 0;
}

// A default text of up to 16 characters from the plan.
std::string TextDefault(Pieces& plan) {
  LText t = plan.Take(16);
  return std::string(t.chars, static_cast<size_t>(t.count));
}

void Step(Pieces& plan, Model& m) {
  const LText name("NAME");
  uint8_t kind = plan.Byte() % 12;
  bool withDefault = kind % 2 == 1;
  int16_t before = ClsPos;
  switch (kind) {
    case 0: case 1: {  // token
      int16_t cap = static_cast<int16_t>(plan.Byte() % 127 + 1);
      std::string def = withDefault ? TextDefault(plan) : "";
      Guarded out;
      LStrVar dest(&out.s.len, out.s.chars, cap);
      bool ok = withDefault ? ClsGetTokenDefault(name, Text(def), dest) : ClsGetToken(name, dest);
      std::string word;
      Source from = TokenFrom(m, def, word);
      Check(ok == (from != kFailed));
      if (ok) Check(Same(dest, Cut(word, static_cast<size_t>(cap))));
      else Check(out.Untouched());
      Check(out.Intact());
      break;
    }
    case 2: case 3: {  // quoted string
      int16_t cap = static_cast<int16_t>(plan.Byte() % 127 + 1);
      std::string def = withDefault ? TextDefault(plan) : "";
      Guarded out;
      LStrVar dest(&out.s.len, out.s.chars, cap);
      bool ok = withDefault ? ClsGetStringDefault(name, Text(def), dest) : ClsGetString(name, dest);
      m.pos = SkipBlanks(m.text, m.pos);
      bool want;
      std::string value;
      bool fromLine = m.pos < m.text.size();
      if (fromLine) {
        Quoted q = ScanQuoted(m.text, m.pos);
        want = q.ok;
        value = q.value;
        if (q.ok) m.pos = q.end;
      } else {
        std::string answer = m.kbd.Line();
        size_t first = SkipBlanks(answer, 0);
        if (first == answer.size()) {
          want = true;
          value = def;
        } else if (answer[first] != '"' && answer[first] != '\'') {
          want = true;
          value = answer;
        } else {
          Quoted q = ScanQuoted(answer, first);
          want = q.ok && AllBlank(answer, q.end);
          value = Cut(q.value, 127);
        }
      }
      Check(ok == want);
      if (ok) Check(Same(dest, Cut(value, static_cast<size_t>(cap))));
      else Check(out.Untouched());
      Check(out.Intact());
      break;
    }
    case 4: case 5: case 6: case 7: case 8: case 9: {  // long integer, integer, word
      uint32_t raw = 0;
      for (int i = 0; i < 4; ++i) raw = raw << 8 | plan.Byte();
      int32_t low, high, def;
      if (kind < 6) {
        low = -2147483647 - 1, high = 2147483647, def = static_cast<int32_t>(raw);
      } else if (kind < 8) {
        low = -32768, high = 32767, def = static_cast<int16_t>(raw);
      } else {
        low = 0, high = 65535, def = static_cast<uint16_t>(raw);
      }
      LSTRING<32> defText;
      defText.len = 0;
      if (withDefault) {
        // The default as the prompt shows it: a word's as its unsigned value.
        std::string d = std::to_string(def);
        StrAssign(Text(d), defText);
      }
      bool ok;
      int32_t got = 0;
      if (kind < 6) {
        int32_t v = static_cast<int32_t>(0xA5A5A5A5);
        ok = withDefault ? ClsGetLongIntDefault(name, def, v) : ClsGetLongInt(name, v);
        Check(ok || v == static_cast<int32_t>(0xA5A5A5A5));
        got = v;
      } else if (kind < 8) {
        int16_t v = static_cast<int16_t>(0xA5A5);
        ok = withDefault ? ClsGetIntegerDefault(name, static_cast<int16_t>(def), v)
                         : ClsGetInteger(name, v);
        Check(ok || v == static_cast<int16_t>(0xA5A5));
        got = v;
      } else {
        uint16_t v = 0xA5A5;
        ok = withDefault ? ClsGetWordDefault(name, static_cast<uint16_t>(def), v) : ClsGetWord(name, v);
        Check(ok || v == 0xA5A5);
        got = v;
      }
      std::string word;
      Source from = TokenFrom(m, std::string(defText.chars, defText.len), word);
      bool want = false;
      int32_t value = 0;
      if (from == kDefault || (from == kAnswer && withDefault && word == std::string(defText.chars, defText.len))) {
        want = true;  // also the default that no text converts to, -2147483648
        value = def;
      } else if (from != kFailed) {
        want = word.size() <= 32 && ClsDecodeNumber(Text(word), value) && value >= low &&
               value <= high;
      }
      Check(ok == want);
      if (ok) Check(got == value);
      break;
    }
    default: {  // boolean
      bool def = plan.Byte() & 1;
      bool v = false;
      unsigned char mark = 0xA5;
      std::memcpy(&v, &mark, 1);
      bool ok = withDefault ? ClsGetBooleanDefault(name, def, v) : ClsGetBoolean(name, v);
      unsigned char after;
      std::memcpy(&after, &v, 1);
      std::string word;
      Source from = TokenFrom(m, withDefault ? (def ? "TRUE" : "FALSE") : "", word);
      bool want = false, value = false;
      if (from == kDefault) {
        want = true;
        value = def;
      } else if (from != kFailed) {
        want = ClsBooleanWord(Text(word), value);
      }
      Check(ok == want);
      Check(ok ? v == value : after == 0xA5);
      break;
    }
  }
  Check(ClsPos >= before && ClsPos <= ClsText.len + 1);
  Check(static_cast<size_t>(ClsPos) == m.pos + 1);
  Check(fuzzcon::g_linesRead == m.kbd.lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  LText line = in.Take(127);
  LText planText = in.Take(64);
  const uint8_t* answers = data + in.at;
  size_t answerSize = size - in.at;
  StrAssign(line, ClsText);
  ClsPos = 1;
  Model m{std::string(line.chars, static_cast<size_t>(line.count)), 0, Keyboard{answers, answerSize}};
  fuzzcon::Answer(answers, answerSize, false);
  Pieces plan{reinterpret_cast<const uint8_t*>(planText.chars), static_cast<size_t>(planText.count)};
  for (int step = 0; step < 8 && plan.at < plan.size; ++step) Step(plan, m);
  PlatFuzzKeyboardLine = nullptr;
  PlatFuzzProcessExit = nullptr;
  return 0;
}
