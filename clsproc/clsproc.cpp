// clsproc.cpp - the command-line syntax processor: parse text, keywords, subfields, prompts.
#include "clsproc/clsproc.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "strutils/blanks.h"
#include "syslib/sysctl.h"
#include "syslib/sysenv.h"
#include "syslib/sysint.h"

// Parses one line of text held in ClsText, moving ClsPos through it, and turns what it finds into
// keywords, subfields, strings, numbers and booleans. A caller first loads the line from the
// arguments or the keyboard, then tests keywords, reads subfields or positional parameters, and
// finally checks that nothing is left. Subfield readers work at the position a keyword test left
// behind and name that keyword in their diagnostics. Positional readers prompt at the terminal
// once the line is used up. Failures are reported by a false result, in many cases after a message
// has been written.
LSTRING<127> ClsText;
// Counts from 1, so character p sits at chars[p - 1], and len + 1 means the line is used up.
int16_t ClsPos = 0;
// Holds the pattern, marks included, last matched by ClsTestKeywordWithSubfield; ClsTestKeyword
// does not set it.
LSTRING<16> ClsKeyword;

namespace {

ModuleRecord g_self{nullptr, "CLSPROC", 1};
const LText kQuote("\"");
// Passed as a default, this means there is none: a blank answer is then an error for a token, but
// is taken as an empty value for a string.
const LText kEmpty("", 0);

// The longest texts that are judged: a keyword candidate, the text of a number, the text of
// a boolean subfield. A longer text is never judged by its first part: it is no keyword, no
// number and no boolean word. A diagnostic shows such a text cut to this length.
constexpr int16_t kKeywordText = 32;
constexpr int16_t kNumberText = 32;
constexpr int16_t kBooleanSubfieldText = 32;

// A text as a diagnostic shows it: at most its first n characters.
LText Shown(LText text, int16_t n) { return LText(text.chars, text.count < n ? text.count : n); }

// One diagnostic line: every piece but the last through ConWrite, the last with its line end.
void Say(std::initializer_list<LText> pieces) {
  size_t i = 0;
  for (LText piece : pieces) {
    // i is raised before the comparison, so with three pieces the first two compare as 1 and 2 and
    // the third, at 3, ends the line.
    if (++i < pieces.size()) ConWrite(piece);
    else ConWriteLine(piece);
  }
}

// Makes no bounds check; callers test p against ClsText.len first.
char At(int16_t p) { return ClsText.chars[p - 1]; }

void Skip(int16_t& p) { SkipBlanks(ClsText.len, ClsText.chars, p); }

LSTRING<16> KeywordName() {
  LSTRING<16> k;
  StripKeywordMarks(ClsKeyword, k);
  return k;
}

void SayBadSubfield() {
  LSTRING<16> k = KeywordName();
  Say({"INVALID SUBFIELD VALUE SPECIFICATION FOR KEYWORD PARAMETER ", kQuote, k, kQuote});
}

// The subfield after a keyword: blanks, "(", blanks, the value, blanks, ")" (or the end of
// the line). A string value may be quoted; otherwise it runs to the ")" with its trailing
// blanks removed. A token value runs while non-blank and not ")". On success p is past it.
bool ScanSubfield(bool isString, LSTRING<127>& value, int16_t& p) {
  // Works on a copy, so ClsPos still points behind the keyword when the scan fails.
  p = ClsPos;
  Skip(p);
  if (p > ClsText.len || At(p) != '(') return false;
  ++p;
  Skip(p);
  if (isString && p <= ClsText.len && (At(p) == '"' || At(p) == '\'')) {
    if (!ClsScanQuoted(ClsText, p, value)) return false;
  } else {
    // For "KEY( ab ) X" with ClsPos 4, start is 6, the loop stops at the ")" in 9, and trimming
    // moves last from 8 to 7, giving the two characters "ab".
    int16_t start = p;
    if (isString) {
      while (p <= ClsText.len && At(p) != ')') ++p;
      int16_t last = static_cast<int16_t>(p - 1);
      TrimBlanksRight(ClsText.len, ClsText.chars, last);
      // With nothing but blanks between the parentheses, trimming runs back past start; the test
      // turns that into length 0 instead of a negative one.
      StrSubstring(ClsText, start, static_cast<int16_t>(last >= start ? last - start + 1 : 0), value);
    } else {
      while (p <= ClsText.len && !IsBlank(At(p)) && At(p) != ')') ++p;
      StrSubstring(ClsText, start, static_cast<int16_t>(p - start), value);
    }
  }
  Skip(p);
  if (p > ClsText.len) return true;
  // Also refuses a token value of two words: "(a b)" stops at the blank, and the next character is
  // then "b", not ")".
  if (At(p) != ')') return false;
  ++p;
  return true;
}

// Writes dest and ClsPos only after the whole subfield has been scanned. A numeric or boolean
// reader that then rejects the text has therefore already moved past it.
bool GetSubfield(bool isString, LStrVar dest) {
  LSTRING<127> value;
  int16_t p = 0;
  if (!ScanSubfield(isString, value, p)) {
    SayBadSubfield();
    return false;
  }
  StrAssign(value, dest);
  ClsPos = p;
  return true;
}

bool InRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// ---- prompting ----

// The prompt goes where the answer is typed: the terminal.
void Prompt(LText name, LText def, bool quoted) {
  ConWritePrompt(name);
  if (def.count > 0) {
    ConWritePrompt(" [");
    if (quoted) ConWritePrompt(kQuote);
    ConWritePrompt(def);
    if (quoted) ConWritePrompt(kQuote);
    ConWritePrompt("]");
  }
  ConWritePrompt(" - ");
}

bool PromptToken(LText name, LText def, LStrVar dest) {
  Prompt(name, def, false);
  LSTRING<127> answer;
  ConReadLine(answer);
  // The default replaces a blank answer before the checks below, so it is judged like typed text,
  // and an empty default ends in the missing parameter message.
  if (StrIsBlankFrom(answer, 1)) StrAssign(def, answer);
  LSTRING<127> token;
  int16_t p = 1;
  StrNextWord(answer, p, token);
  // An answer must be a single word; anything but blanks after it is refused.
  if (!StrIsBlankFrom(answer, p)) {
    Say({"INVALID INPUT ", kQuote, answer, kQuote, " FOR PARAMETER ", kQuote, name, kQuote});
    return false;
  }
  if (token.len == 0) {
    Say({"MISSING PARAMETER ", kQuote, name, kQuote});
    return false;
  }
  StrAssign(token, dest);
  return true;
}

bool PromptString(LText name, LText def, LStrVar dest) {
  Prompt(name, def, true);
  LSTRING<127> answer;
  ConReadLine(answer);
  if (StrIsBlankFrom(answer, 1)) {
    StrAssign(def, dest);
    return true;
  }
  int16_t p = 1;
  SkipBlanks(answer.len, answer.chars, p);
  char first = answer.chars[p - 1];
  if (first != '"' && first != '\'') {
    StrAssign(answer, dest);  // unquoted: the whole line as typed
    return true;
  }
  LSTRING<127> value;
  // Once a quote opens the answer it must be closed, and only blanks may follow it.
  if (!ClsScanQuoted(answer, p, value) || !StrIsBlankFrom(answer, p)) {
    Say({"INVALID INPUT /", answer, "/ FOR PARAMETER ", kQuote, name, kQuote});
    return false;
  }
  StrAssign(value, dest);
  return true;
}

// exact: the default's value itself when its text is one that no number decodes to
// (-2147483648); a prompt answered with that text (or a blank answer) gives it.
bool ReadLong(LText name, LText def, int32_t& value, const int32_t* exact = nullptr) {
  LSTRING<127> text;
  int16_t p = ClsPos < 1 ? 1 : ClsPos;
  SkipBlanks(ClsText.len, ClsText.chars, p);
  // Must be worked out before ClsGetTokenDefault, which moves ClsPos. The exact value applies only
  // to a prompted answer; the same text on the command line goes to ClsDecodeNumber and is
  // refused.
  bool prompted = p > ClsText.len;
  if (!ClsGetTokenDefault(name, def, text)) return false;
  if (exact != nullptr && prompted && text.len == def.count &&
      std::equal(def.chars, def.chars + def.count, text.chars)) {
    value = *exact;
    return true;
  }
  if (text.len > kNumberText || !ClsDecodeNumber(text, value)) {
    Say({"INVALID NUMERIC VALUE ", kQuote, Shown(text, kNumberText), kQuote, " FOR PARAMETER ",
         kQuote, name, kQuote});
    return false;
  }
  return true;
}

bool ReadInteger(LText name, LText def, int16_t& value) {
  int32_t v = 0;
  if (!ReadLong(name, def, v)) return false;
  // The number is read in 32 bits and checked before narrowing, so 40000 is reported instead of
  // wrapping to a negative value, and value keeps its old content on failure.
  if (!InRange(v, -32768, 32767)) {
    Say({"INTEGER VALUE OUT OF RANGE FOR PARAMETER ", kQuote, name, kQuote});
    return false;
  }
  value = static_cast<int16_t>(v);
  return true;
}

bool ReadWord(LText name, LText def, uint16_t& value) {
  int32_t v = 0;
  if (!ReadLong(name, def, v)) return false;
  if (!InRange(v, 0, 65535)) {
    Say({"NUMERIC VALUE (WORD TYPE) OUT OF RANGE FOR PARAMETER ", kQuote, name, kQuote});
    return false;
  }
  value = static_cast<uint16_t>(v);
  return true;
}

bool ReadBoolean(LText name, LText def, bool& value) {
  LSTRING<127> text;
  if (!ClsGetTokenDefault(name, def, text)) return false;
  if (!ClsBooleanWord(text, value)) {
    Say({"INVALID BOOLEAN VALUE FOR PARAMETER ", kQuote, name, kQuote});
    return false;
  }
  return true;
}

}  // namespace

void ClsProcStart(uint16_t version) {
  // The modules below are started only when the registration returns true.
  if (!SysRegisterModule(g_self, version)) return;
  SysCtlStart(1);
  SysEnvStart(1);
  StrUtilsStart(2);
}

// ---- parse text ----

void ClsReadCommandLine() {
  EnvGetArguments(ClsText);
  ClsPos = 1;
}

void ClsReadKeyboardLine() {
  ConReadLine(ClsText);
  ClsPos = 1;
}

// Has a side effect: ClsPos is moved over the blanks, so after a false result it stands on the
// next parameter.
bool ClsAtEnd() {
  if (ClsPos < 1) ClsPos = 1;  // a position before the text counts as its start
  Skip(ClsPos);
  return ClsPos > ClsText.len;
}

bool ClsCheckEnd() {
  if (ClsAtEnd()) return true;
  // ClsAtEnd has left ClsPos on a non-blank character; with len 10 and ClsPos 8 the rest is 3
  // characters long.
  LText rest(ClsText.chars + ClsPos - 1, ClsText.len - ClsPos + 1);
  Say({"EXTRA PARAMETERS ON COMMAND LINE: ", kQuote, rest, kQuote});
  return false;
}

// Accepts either quote character after optional blanks. On failure neither pos nor dest changes,
// so a caller can report the text or try something else from the same place.
bool ClsScanQuoted(LText source, int16_t& pos, LStrVar dest) {
  int16_t p = pos < 1 ? 1 : pos;  // a position before the text counts as its start
  SkipBlanks(source.count, source.chars, p);
  if (p > source.count) return false;
  char delimiter = source.chars[p - 1];
  if (delimiter != '"' && delimiter != '\'') return false;
  // Collected apart: dest is written only once the string is closed.
  char value[255];
  // Limits the string to what both dest and the local buffer can hold; 255 is also the largest
  // length the one-byte length field can store.
  int16_t room = std::min<int16_t>(dest.cap, static_cast<int16_t>(sizeof value));
  int16_t count = 0;
  if (!ScanQuotedString(source.count, source.chars, p, value, room, count)) return false;
  // Bounds the copy even if the scan returns a count above room.
  int16_t stored = std::min(count, room);
  std::copy(value, value + stored, dest.chars);
  *dest.len = static_cast<uint8_t>(stored);
  pos = p;
  return true;
}

// ---- value conversion ----

bool ClsDecodeNumber(LText text, int32_t& value) {
  enum { kStart, kSign, kInside, kAfter } state = kStart;
  if (text.count <= 0) return false;
  int64_t acc = 0;
  int64_t radix = 10;
  bool negative = false, marked = false;
  for (int16_t i = 0; i < text.count; ++i) {
    char c = text.chars[i];
    if (c == ' ' || c == '\t') {
      if (state == kInside) state = kAfter;
      else if (state == kSign) return false;
      continue;
    }
    if (state == kAfter) return false;
    if (state == kStart && (c == '+' || c == '-')) {
      negative = c == '-';
      state = kSign;
      continue;
    }
    state = kInside;
    int64_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    else if (c == '#' && !marked) {
      // Ten digits and 26 letters give at most 36 digit values, hence the upper bound. A "#" with
      // nothing before it fails here too, since acc is still 0.
      if (acc < 2 || acc > 36) return false;
      radix = acc;
      acc = 0;
      marked = true;
      continue;
    } else {
      return false;
    }
    // Without a radix prefix this refuses letters, as their values start at 10; "2#12" fails at
    // its second digit.
    if (digit >= radix) return false;
    acc = acc * radix + digit;
    // Checked after each digit, so acc * radix can't overflow 64 bits however long the text is.
    // The limit applies to the magnitude before the sign, which makes -2147483647 the lowest
    // result.
    if (acc > 2147483647) return false;
  }
  value = static_cast<int32_t>(negative ? -acc : acc);
  return true;
}

bool ClsBooleanWord(LText text, bool& value) {
  static const LText kTrue[] = {"T|RUE", "Y|ES", "J|A", "O|UI", "1"};
  static const LText kFalse[] = {"F|ALSE", "N|ON", "N|EIN", "0"};
  // The true words are tried first and the first match decides; value stays untouched when neither
  // list matches.
  for (LText p : kTrue) {
    if (MatchKeyword(p, text)) {
      value = true;
      return true;
    }
  }
  for (LText p : kFalse) {
    if (MatchKeyword(p, text)) {
      value = false;
      return true;
    }
  }
  return false;
}

void ClsFormatDecimal(int32_t value, LStrVar text) {
  *text.len = 0;
  StrAppendDecimal(text, value);
}

// ---- keywords and subfields ----

bool ClsTestKeyword(LText pattern) {
  int16_t p = ClsPos;
  LSTRING<127> token;
  StrNextWord(ClsText, p, token);
  // ClsPos moves only on a match, so a caller can test one pattern after another against the same
  // word.
  if (token.len > kKeywordText || !MatchKeyword(pattern, token)) return false;
  ClsPos = p;
  return true;
}

// Ends the candidate at a blank or "(", so for "WIDTH(80)" from position 1 it compares WIDTH and
// leaves ClsPos at 6, on the "(" where the subfield readers begin. A match does not require the
// "(" to be there; a missing one is found when the subfield is read.
bool ClsTestKeywordWithSubfield(LText pattern) {
  int16_t p = ClsPos;
  Skip(p);
  int16_t start = p;
  while (p <= ClsText.len && !IsBlank(At(p)) && At(p) != '(') ++p;
  // Has to come before the copy, because candidate holds no more than kKeywordText characters and
  // a longer word could otherwise be judged by its first part.
  if (p - start > kKeywordText) return false;
  LSTRING<kKeywordText> candidate;
  StrSubstring(ClsText, start, static_cast<int16_t>(p - start), candidate);
  if (!MatchKeyword(pattern, candidate)) return false;
  ClsPos = p;
  StrAssign(pattern, ClsKeyword);
  return true;
}

bool ClsGetSubfieldToken(LStrVar dest) { return GetSubfield(false, dest); }

bool ClsGetSubfieldString(LStrVar dest) { return GetSubfield(true, dest); }

bool ClsGetSubfieldLongInt(int32_t& value) {
  LSTRING<127> text;
  if (!ClsGetSubfieldToken(text)) return false;
  int32_t v = 0;
  if (text.len > kNumberText || !ClsDecodeNumber(text, v)) {
    LSTRING<16> k = KeywordName();
    Say({"INVALID NUMERIC SUBFIELD VALUE ", kQuote, Shown(text, kNumberText), kQuote,
         " FOR KEYWORD PARAMETER ", kQuote, k, kQuote});
    return false;
  }
  value = v;
  return true;
}

namespace {
bool SubfieldInRange(int32_t& v, int32_t low, int32_t high) {
  // v is already written when the range test fails; both callers pass a local, so their own result
  // stays unchanged.
  if (!ClsGetSubfieldLongInt(v)) return false;
  if (InRange(v, low, high)) return true;
  LSTRING<16> k = KeywordName();
  Say({"VALUE OUT OF RANGE FOR KEYWORD PARAMETER ", kQuote, k, kQuote});
  return false;
}
}  // namespace

bool ClsGetSubfieldInteger(int16_t& value) {
  int32_t v = 0;
  if (!SubfieldInRange(v, -32768, 32767)) return false;
  value = static_cast<int16_t>(v);
  return true;
}

bool ClsGetSubfieldWord(uint16_t& value) {
  int32_t v = 0;
  if (!SubfieldInRange(v, 0, 65535)) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

bool ClsGetSubfieldBoolean(bool& value) {
  LSTRING<127> text;
  if (!ClsGetSubfieldToken(text)) return false;
  bool b = false;
  if (text.len > kBooleanSubfieldText || !ClsBooleanWord(text, b)) {
    LSTRING<16> k = KeywordName();
    Say({"INVALID BOOLEAN SUBFIELD VALUE ", kQuote, Shown(text, kBooleanSubfieldText), kQuote,
         " FOR KEYWORD PARAMETER ", kQuote, k, kQuote});
    return false;
  }
  value = b;
  return true;
}

void ClsUnidentifiedKeyword() {
  // Reads from a copy, leaving the unknown word in place.
  int16_t p = ClsPos;
  LSTRING<kKeywordText> token;  // shown cut to the length of a keyword
  StrNextWord(ClsText, p, token);
  Say({"UNIDENTIFIED KEYWORD PARAMETER ", kQuote, token, kQuote});
}

void ClsWriteKeyword() {
  LSTRING<16> k = KeywordName();
  ConWrite(k);
}

// ---- positional parameters ----

bool ClsGetTokenDefault(LText name, LText def, LStrVar dest) {
  LSTRING<127> token;
  // Advances ClsPos itself, and a prompt follows only when no word is left on the line.
  StrNextWord(ClsText, ClsPos, token);
  if (token.len > 0) {
    StrAssign(token, dest);
    return true;
  }
  return PromptToken(name, def, dest);
}

bool ClsGetToken(LText name, LStrVar dest) { return ClsGetTokenDefault(name, kEmpty, dest); }

bool ClsGetStringDefault(LText name, LText def, LStrVar dest) {
  Skip(ClsPos);
  if (ClsPos > ClsText.len) return PromptString(name, def, dest);
  int16_t p = ClsPos;
  // A string on the command line must be quoted, whereas an answer at the prompt may be unquoted.
  if (!ClsScanQuoted(ClsText, p, dest)) {
    Say({"INVALID VALUE FOR STRING PARAMETER ", kQuote, name, kQuote});
    return false;
  }
  ClsPos = p;
  return true;
}

bool ClsGetString(LText name, LStrVar dest) { return ClsGetStringDefault(name, kEmpty, dest); }

bool ClsGetLongIntDefault(LText name, int32_t def, int32_t& value) {
  // The default travels as text, so the prompt can show it and a blank answer passes through the
  // same decoding as a typed number.
  LSTRING<32> text;
  ClsFormatDecimal(def, text);
  // -2147483648 has no text that converts back; a default of it is taken as it is.
  return ReadLong(name, text, value, def == INT32_MIN ? &def : nullptr);
}

bool ClsGetLongInt(LText name, int32_t& value) { return ReadLong(name, kEmpty, value); }

bool ClsGetIntegerDefault(LText name, int16_t def, int16_t& value) {
  LSTRING<32> text;
  ClsFormatDecimal(def, text);
  return ReadInteger(name, text, value);
}

bool ClsGetInteger(LText name, int16_t& value) { return ReadInteger(name, kEmpty, value); }

bool ClsGetWordDefault(LText name, uint16_t def, uint16_t& value) {
  LSTRING<32> text;
  ClsFormatDecimal(def, text);
  return ReadWord(name, text, value);
}

bool ClsGetWord(LText name, uint16_t& value) { return ReadWord(name, kEmpty, value); }

bool ClsGetBooleanDefault(LText name, bool def, bool& value) {
  // The default becomes a word that ClsBooleanWord reads back after a blank answer.
  return ReadBoolean(name, def ? LText("TRUE") : LText("FALSE"), value);
}

bool ClsGetBoolean(LText name, bool& value) { return ReadBoolean(name, kEmpty, value); }
