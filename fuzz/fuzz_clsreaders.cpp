// The keyword and subfield readers over an arbitrary parse text; nothing here prompts.
#include <cstdlib>

#include "clsproc/clsproc.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  uint8_t ops = in.Byte();
  StrAssign(in.Rest(127), ClsText);
  ClsPos = 1;
  static const LText kPatterns[] = {"PA|RMS", "FS", "FULL|_SCREEN", "WI|NDOW", "TEXT_W|INDOW", "PM",
                                    "DEB|UG", "/H|ELP", "?", "|X", "CO|UNT"};
  for (int step = 0; step < 24; ++step) {
    int16_t before = ClsPos;
    LText pattern = kPatterns[(ops + step * 7) % (sizeof kPatterns / sizeof kPatterns[0])];
    switch ((ops >> (step % 5)) % 11) {
      case 0: ClsTestKeyword(pattern); break;
      case 1: ClsTestKeywordWithSubfield(pattern); break;
      case 2: {
        LSTRING<20> s;
        ClsGetSubfieldString(s);
        break;
      }
      case 3: {
        LSTRING<5> t;
        ClsGetSubfieldToken(t);
        break;
      }
      case 4: {
        int32_t v;
        ClsGetSubfieldLongInt(v);
        break;
      }
      case 5: {
        int16_t v;
        ClsGetSubfieldInteger(v);
        break;
      }
      case 6: {
        uint16_t v;
        ClsGetSubfieldWord(v);
        break;
      }
      case 7: {
        bool v;
        ClsGetSubfieldBoolean(v);
        break;
      }
      case 8: ClsUnidentifiedKeyword(); break;
      case 9: ClsAtEnd(); break;
      default: ClsCheckEnd(); break;
    }
    // The position only moves forward and never past the end.
    if (ClsPos < before || ClsPos > ClsText.len + 1) std::abort();
  }
  return 0;
}
