// The examples of the documents run as shown. Each row names an example as it stands in its
// document (README.md, the manual page's source, the usage text), which must still be there
// word for word, and the command it is, run by the shell with kestravo on PATH in a folder of
// the test's own, with what it must give. An example that changes in a document fails here
// until its row follows.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syslib/exitcode.h"
#include "tests/support/harness.h"

namespace {

struct Example {
  const char* document;  // relative to the source tree
  std::string text;      // as it stands there
  std::string command;   // the shell command it is
  std::string input;     // fed to it
  int code;              // its exit status
  std::string out;       // what its output and errors hold
};

// In the folder: prog, which writes each of its arguments on a line, and the REXX dialogue.
const std::vector<Example>& Examples() {
  static const std::vector<Example> rows = {
      {"README.md", "kestravo sh -c 'echo hi; exit 3'", "kestravo sh -c 'echo hi; exit 3'", "", 3, "hi\n"},
      {"README.md", "printf 'one\\ntwo\\n' | kestravo cat", "printf 'one\\ntwo\\n' | kestravo cat", "", 0,
       "one\ntwo\n"},
      {"README.md", "kestravo DEBUG ls PARMS\\(-l /\\)", "kestravo DEBUG ls PARMS\\(-l /\\)", "", 0,
       "SESSION TERMINATED, RC = 0\n"},
      {"README.md", "kestravo rexx dialog.rexx", "kestravo rexx dialog.rexx", "Ann\n", 4, "Hello, ANN!\n"},
      {"README.md", "`kestravo DEBUG ls \"PARMS(-d /tmp)\"`", "kestravo DEBUG ls \"PARMS(-d /tmp)\"", "", 0,
       "/tmp\n"},
      {"README.md", "`kestravo DEBUG prog 'PARMS(x \"two words\")'`", "kestravo DEBUG prog 'PARMS(x \"two words\")'", "",
       0, "[x]\n[two words]\n"},
      {"README.md", "`PARMS(\"two words\")` gives `two` and `words`", "kestravo DEBUG prog 'PARMS(\"two words\")'", "",
       0, "[two]\n[words]\n"},
      {"README.md", "`PARMS('\"two words\"')` the one argument", "kestravo DEBUG prog \"PARMS('\\\"two words\\\"')\"",
       "", 0, "[two words]\n"},
      {"README.md", "`while read l; do kestravo prog; done < list`",
       "printf 'a\\nb\\nc\\n' > list; while read l; do kestravo prog; echo \"$l\"; done < list", "", 0, "a\nb\nc\n"},
      {"README.md", "`kestravo --tty -- --help`", "kestravo --tty -- --help", "", 127, "File name = \"--help\"\n"},
      {"README.md", "`kestravo --tty bash`", "kestravo --tty bash", "echo on pipes; exit 4\n", 4, "on pipes\n"},
      {"README.md", "`(echo a; sleep 1; echo b) | kestravo --tty=always grep . | cat`",
       "(echo a; sleep 1; echo b) | kestravo --tty=always grep . | cat", "", 0, "a\nb\n"},
      {"tests/e2e/data/usage.txt", "(kestravo -- debug runs \"debug\")", "kestravo -- debug", "", 127,
       "File name = \"debug\"\n"},
      {"tests/e2e/data/usage.txt", "PARMS(c \"a b\")", "kestravo DEBUG prog 'PARMS(c \"a b\")'", "", 0, "[c]\n[a b]\n"},
      {"docs/kestravo.1.in", ".B kestravo ls\nruns\n.BR ls .", "kestravo ls /", "", 0, "bin\n"},
      {"docs/kestravo.1.in", ".B kestravo \\-\\-tty \\-\\- \\-\\-help", "kestravo --tty -- --help", "", 127,
       "File name = \"--help\"\n"},
      {"docs/kestravo.1.in", ".B kestravo \\-\\-tty \\-\\-help\nshows the usage", "kestravo --tty --help", "", 0,
       "Usage: kestravo "},
      {"docs/kestravo.1.in", ".B kestravo \\-\\-tty \\-\\-tty\nruns a program named", "kestravo --tty --tty", "", 127,
       "File name = \"--tty\"\n"},
      {"docs/kestravo.1.in", ".B kestravo \\-\\- debug\nruns a program named", "kestravo -- debug", "", 127,
       "File name = \"debug\"\n"},
      {"docs/kestravo.1.in", ".B kestravo \\-\\- \\-\\-help\none named", "kestravo -- --help", "", 127,
       "File name = \"--help\"\n"},
      {"docs/kestravo.1.in", ".B kestravo prog FS DEBUG\npasses the two arguments", "kestravo prog FS DEBUG", "", 0,
       "[FS]\n[DEBUG]\n"},
      {"docs/kestravo.1.in", ".B kestravo DEBUG prog 'PARMS(x \\(dqtwo words\\(dq)'",
       "kestravo DEBUG prog 'PARMS(x \"two words\")'", "", 0, "[x]\n[two words]\n"},
      {"docs/kestravo.1.in", ".B PARMS(\\(dqtwo words\\(dq)\ngives the two arguments",
       "kestravo DEBUG prog 'PARMS(\"two words\")'", "", 0, "[two]\n[words]\n"},
      {"docs/kestravo.1.in", ".B PARMS('\\(dqtwo words\\(dq')\nthe one argument",
       "kestravo DEBUG prog \"PARMS('\\\"two words\\\"')\"", "", 0, "[two words]\n"},
      {"docs/kestravo.1.in", ".B kestravo DEBUG ls \\(dqPARMS(-d /tmp)\\(dq", "kestravo DEBUG ls \"PARMS(-d /tmp)\"", "",
       0, "/tmp\n"},
      {"docs/kestravo.1.in", ".B kestravo sh -c 'echo hi; exit 3'\nshows \"hi\" and ends with exit code 3.",
       "kestravo sh -c 'echo hi; exit 3'", "", 3, "hi\n"},
      {"docs/kestravo.1.in", ".B kestravo rexx dialog.rexx", "kestravo rexx dialog.rexx", "Ann\n", 4, "Hello, ANN!\n"},
      {"docs/kestravo.1.in", ".B printf 'one\\entwo\\en' | kestravo cat", "printf 'one\\ntwo\\n' | kestravo cat", "", 0,
       "one\ntwo\n"},
      {"docs/kestravo.1.in", ".B kestravo DEBUG ls PARMS\\e(-l /\\e)", "kestravo DEBUG ls PARMS\\(-l /\\)", "", 0,
       "SESSION TERMINATED, RC = 0\n"},
      {"docs/kestravo.1.in", ".B kestravo \\-\\-tty bash", "kestravo --tty bash", "echo on pipes; exit 4\n", 4,
       "on pipes\n"},
      {"docs/kestravo.1.in", ".B (echo a; sleep 1; echo b) | kestravo \\-\\-tty=always grep . | cat",
       "(echo a; sleep 1; echo b) | kestravo --tty=always grep . | cat", "", 0, "a\nb\n"},
      {"docs/kestravo.1.in", ".B kestravo \\-\\- debug \\-v\nruns a program named", "kestravo -- debug -v", "", 127,
       "File name = \"debug\"\n"},
  };
  return rows;
}

TEST(Documents, EachExampleRunsAsShown) {
  kt::TempDir dir;
  // Each argument on a line of its own, in brackets: its bounds show, and no line of the
  // monitor's (which may come before or after the program's output) looks like one.
  dir.File("prog", "#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done\n");
  ASSERT_EQ(chmod((dir.path + "/prog").c_str(), 0755), 0);
  dir.File("dialog.rexx", kt::ReadFile(kt::kData + "/dialog.rexx"));
  const std::string kestravoDir = kt::kKestravo.substr(0, kt::kKestravo.rfind('/'));
  const bool rexx = access("/usr/bin/rexx", X_OK) == 0;
  for (const Example& e : Examples()) {
    const std::string text = kt::ReadFile(kt::kSourceDir + "/" + e.document);
    EXPECT_NE(text.find(e.text), std::string::npos) << e.document << " no longer shows: " << e.text;
    if (e.command.find("rexx") != std::string::npos && !rexx) continue;  // rexx is not installed
    kt::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "cd '" + dir.path + "' && " + e.command};
    o.env = {"PATH=" + kestravoDir + ":" + dir.path + ":/usr/bin:/bin"};
    o.mergeErr = true;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p)) << e.command;
    kt::Send(p, e.input);
    kt::CloseInput(p);
    ASSERT_TRUE(kt::Finish(p)) << e.command;
    EXPECT_EQ(kt::ExitCode(p), e.code) << e.command << "\n" << p.outText;
    EXPECT_NE(p.outText.find(e.out), std::string::npos) << e.command << "\n" << p.outText;
  }
}

// The exit codes that the usage text and the manual page list are the program's own, from the
// one header that every module ending the program reads.
TEST(Documents, TheListedExitCodesAreThoseOfTheProgram) {
  const std::string usage = kt::ReadFile(kt::kData + "/usage.txt");
  const std::string manual = kt::ReadFile(kt::kSourceDir + "/docs/kestravo.1.in");
  auto n = [](uint16_t code) { return std::to_string(code); };
  for (const std::string& listed :
       {"(" + n(EXIT_SIGNALLED) + " + N after signal N)", n(EXIT_PROGRAM_ERROR) + " a program error",
        n(EXIT_ERROR) + " an error exit", n(EXIT_READER_GONE) + " the reader of the",
        n(EXIT_RELAY_FAILED) + " relaying the streams failed"})
    EXPECT_NE(usage.find(listed), std::string::npos) << "the usage text lacks: " << listed;
  for (uint16_t code : {EXIT_PROGRAM_ERROR, EXIT_ERROR, EXIT_READER_GONE, EXIT_RELAY_FAILED})
    EXPECT_NE(manual.find(".B " + n(code) + "\n"), std::string::npos) << "EXIT STATUS lacks " << code;
  EXPECT_NE(manual.find("gives " + n(EXIT_SIGNALLED) + " + N"), std::string::npos);
}

}  // namespace
