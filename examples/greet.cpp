// greet: a small client of the KESTRAVO support library.
//
//   greet [TEXT(words)] [UPPER] COUNT
//
// Writes the greeting COUNT times (1 to 20), numbered. Its command line is read by the
// command-line processor: TEXT takes its words in a subfield (./greet "TEXT(Good morning)" 2,
// or quoted inside: TEXT('Good morning')); when the line holds no COUNT, it is asked for at
// the terminal.
// The greeting is a bounded string: a text longer than 40 characters is cut.
#include <kestravo/blanks.h>
#include <kestravo/clsproc.h>
#include <kestravo/errexit.h>
#include <kestravo/strutils.h>
#include <kestravo/sysctl.h>

int main() {
  ClsProcStart(1);
  ErrExitStart(1);
  ClsReadCommandLine();

  LSTRING<40> text;
  StrAssign("Hello", text);
  bool upper = false;
  for (;;) {
    if (ClsTestKeywordWithSubfield("T|EXT")) {
      if (!ClsGetSubfieldString(text)) ErrorExitMsg("INVALID PARAMETERS");
    } else if (ClsTestKeyword("UP|PER")) {
      upper = true;
    } else {
      break;
    }
  }
  int16_t count = 0;
  if (!ClsGetInteger("COUNT", count) || !ClsCheckEnd()) ErrorExitMsg("INVALID PARAMETERS");
  if (count < 1 || count > 20) ErrorExitMsg("COUNT MUST LIE BETWEEN 1 AND 20");

  for (int16_t i = 1; i <= count; ++i) {
    LSTRING<60> line;
    StrAssign(text, line);
    StrAppend(line, ", ");
    StrAppendDecimal(line, i);
    if (upper) TranslateBytes(line.chars, line.len, UpperCaseTable);
    OutWriteLine(line);
  }
  StopProgram(0);
}
