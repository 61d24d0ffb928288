// The driver's command-line parsing over an arbitrary command line, in both forms.
// The input is the monitor's arguments up to its first LF, separated by zero bytes (the
// argument text is the arguments joined by blanks, as the layer makes it), then the keyboard
// answers, one a line.
// Asserted: the parse either returns or ends the program with exit code 0 (help, version) or 127
// (invalid parameters), and which of the three it does follows from the arguments:
// - the monitor's own words count only as a whole argument that is also the next word of the
//   text: first the terminal option ("--tty", "-t", "--tty=always", "--tty=never"), which sets
//   TerminalMode and moves the rest one argument on; then a help keyword, "--version" or "-V" ends with 0; "--" makes the next
//   argument the program; the debug keyword chooses the debug form; a word of more than 32
//   characters is no keyword, whatever its first 32 are;
// - normal form: the program is the argument after those words, as given (ProgramWord names
//   it; ProgramName is it with the default extension added when it fits in 64 bytes, empty
//   otherwise), with no prompt and no length refused; without one, the single word of the
//   one prompt's answer (no word, more than one, or one longer than 64 bytes ends with 127);
//   DebugMode false, SessionType 3 (PM), ProgramParms empty;
// - debug form: a text longer than 127 bytes ends with 127; the program name is the next
//   word, or asked for as above; without any "(" each later word is a session keyword (the
//   last one decides, PM when there is none, ProgramParms empty) or the program ends with
//   127; with "(" the result is DebugMode true, a session type of the three and a parameter
//   text that fits.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_console.h"
#include "syslib/sysfned.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

LText Text(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

struct Word {
  std::string text;
  size_t next;  // after the word and the blanks that follow it
};

Word NextWord(const std::string& s, size_t at) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  size_t start = at;
  while (at < s.size() && !IsBlank(s[at])) ++at;
  Word w{s.substr(start, at - start), 0};
  while (at < s.size() && IsBlank(s[at])) ++at;
  w.next = at;
  return w;
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// The word as a keyword test sees it: whole, or nothing (no keyword) beyond 32 characters.
std::string AsKeyword(const std::string& s) { return s.size() > 32 ? std::string() : s; }

bool Matches(LText pattern, const std::string& word) { return MatchKeyword(pattern, Text(word)); }

// The program's argument text, where the program finds it: after its name in the
// environment segment (our own argv for the parse is PlatFuzzArgv).
void SetArgumentText(const std::string& text) {
  uint16_t sel = 0, off = 0;
  Check(DosGetEnv(&sel, &off) == 0);
  char* seg = static_cast<char*>(PlatResolve(FarPtr{sel, 0}));
  Check(seg != nullptr);
  char* args = seg + off + std::strlen(seg + off) + 1;
  size_t room = 65536 - static_cast<size_t>(args - seg);
  size_t n = text.size() < room - 1 ? text.size() : room - 1;
  std::memcpy(args, text.data(), n);
  args[n] = '\0';
}

enum Outcome { kReturns, kHelp, kInvalid, kUnknown };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t lf = 0;
  while (lf < size && data[lf] != '\n') ++lf;
  std::string given(reinterpret_cast<const char*>(data), lf < 200 ? lf : 200);
  const uint8_t* answers = lf < size ? data + lf + 1 : data + size;
  size_t answerSize = static_cast<size_t>(data + size - answers);
  std::vector<std::string> words;  // our argv after the program's own name
  if (!given.empty()) {
    size_t at = 0;
    for (;;) {
      size_t z = given.find('\0', at);
      words.push_back(given.substr(at, z == std::string::npos ? std::string::npos : z - at));
      if (z == std::string::npos) break;
      at = z + 1;
    }
  }
  std::string whole;
  for (size_t i = 0; i < words.size(); ++i) whole += (i > 0 ? " " : "") + words[i];
  SetArgumentText(whole);
  std::vector<const char*> argv = {"kestravo"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  PlatFuzzArgc = static_cast<int>(argv.size());
  PlatFuzzArgv = argv.data();

  // What the parse is to do, from the arguments.
  std::string text = Cut(whole, 127);
  // A word of the text is one of the monitor's own when it is the whole argument i.
  auto isOwn = [&](const Word& word, size_t i) {
    return words.size() > i && !word.text.empty() && word.text == words[i];
  };
  Word first = NextWord(text, 0);
  size_t firstArg = 0;  // which argument the first word after the terminal option is
  uint16_t mode = TERMINAL_NEVER;
  if (isOwn(first, 0) && (first.text == "--tty" || first.text == "-t" || first.text == "--tty=always" ||
                          first.text == "--tty=never")) {
    mode = first.text == "--tty=always" ? TERMINAL_ALWAYS
           : first.text == "--tty=never" ? TERMINAL_NEVER
                                         : TERMINAL_WHEN_ONE;
    first = NextWord(text, first.next);
    firstArg = 1;
  }
  std::string w = AsKeyword(first.text);
  bool own = isOwn(first, firstArg);
  Outcome want = kReturns;
  bool debug = false, prompted = false;
  std::string name;
  size_t programWord = firstArg + 1, restAt = text.size();
  uint16_t session = SESSION_TYPE_PM;
  if (own && first.text == "--") {
    programWord = firstArg + 2;
  } else if (own && (Matches("?", w) || Matches("/?", w) || Matches("/H|ELP", w) || first.text == "--help" ||
                     first.text == "-h" || first.text == "--version" || first.text == "-V")) {
    want = kHelp;
  } else {
    debug = own && Matches("DEB|UG", w);
  }
  auto prompt = [&] {
    prompted = true;
    size_t e = 0;
    while (e < answerSize && answers[e] != '\r' && answers[e] != '\n') ++e;
    std::string answer = Cut(std::string(reinterpret_cast<const char*>(answers), e), 127);
    Word a = NextWord(answer, 0);
    if (a.text.empty() || a.next != answer.size()) want = kInvalid;
    name = a.text;
    if (name.size() > 64) want = kInvalid;
  };
  bool fromArgv = false;
  if (want == kReturns && !debug) {
    if (words.size() >= programWord) {
      fromArgv = true;
      name = words[programWord - 1];
    } else {
      prompt();
    }
  } else if (want == kReturns) {
    if (whole.size() > 127) {
      want = kInvalid;
    } else {
      Word n = NextWord(text, first.next);
      if (!n.text.empty()) {
        name = n.text;
        restAt = n.next;
        if (name.size() > 64) want = kInvalid;
      } else {
        prompt();
      }
    }
    if (want == kReturns) {
      std::string rest = text.substr(restAt);
      if (rest.find('(') != std::string::npos) {
        want = kUnknown;
      } else {
        for (size_t at = 0; want == kReturns;) {
          Word k = NextWord(rest, at);
          if (k.text.empty()) break;
          std::string c = AsKeyword(k.text);
          if (Matches("PA|RMS", c)) want = kInvalid;  // no subfield follows
          else if (Matches("FS", c) || Matches("FULL|_SCREEN", c)) session = SESSION_TYPE_FULL_SCREEN;
          else if (Matches("WI|NDOW", c) || Matches("TEXT_W|INDOW", c)) session = SESSION_TYPE_WINDOW;
          else if (Matches("PM", c)) session = SESSION_TYPE_PM;
          else want = kInvalid;
          at = k.next;
        }
      }
    }
  }

  fuzzcon::Answer(answers, answerSize, true);
  if (setjmp(fuzzcon::g_end) == 0) {
    ParseCommandLine();
    // Returned.
    Check(want == kReturns || want == kUnknown);
    Check(DebugMode == debug);
    Check(TerminalMode == mode);
    Check(fuzzcon::g_linesRead == (prompted ? 1 : 0));
    Check(ProgramWord == (fromArgv ? programWord : 0));
    LSTRING<64> expected;
    if (name.size() <= 64) {
      StrAssign(Text(name), expected);
      AddDefaultExtension(expected, "EXE");
    }
    Check(ProgramName.len == expected.len &&
          std::memcmp(ProgramName.chars, expected.chars, expected.len) == 0);
    Check(ProgramParms.len <= 127);
    Check(SessionType == SESSION_TYPE_FULL_SCREEN || SessionType == SESSION_TYPE_WINDOW ||
          SessionType == SESSION_TYPE_PM);
    if (!debug) {
      Check(SessionType == SESSION_TYPE_PM && ProgramParms.len == 0);
    } else if (want == kReturns) {
      Check(SessionType == session && ProgramParms.len == 0);
    }
  } else {
    // Ended the program.
    uint16_t code = fuzzcon::g_exitCode;
    if (want == kHelp) Check(code == 0);
    else Check(code == 127 && (want == kInvalid || want == kUnknown));
    Check(fuzzcon::g_linesRead <= 1);
  }
  PlatFuzzKeyboardLine = nullptr;
  PlatFuzzProcessExit = nullptr;
  PlatFuzzArgv = nullptr;
  PlatFuzzArgc = 0;
  return 0;
}
