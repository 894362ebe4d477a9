/*
 * Tests DesktopEntry's handling of .desktop text. schemeHandler builds an entry that registers URL
 * schemes for a program whose Exec line ends in %u. execArgument quotes and escapes a path for an
 * Exec line, and execProgram reads the first argument of such a line back. value reads keys from
 * the [Desktop Entry] group alone. The round-trip test ties execArgument and execProgram together,
 * so a change to one must keep the other in step.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/xdg/DesktopEntry.h"

using quillon::platform::DesktopEntry;

namespace {

TEST(DesktopEntry, RegistersTheSchemesAndPassesTheAddressAsOneArgument) {
    EXPECT_EQ(DesktopEntry::schemeHandler("Quillon", "/opt/quillon/bin/quillon-host",
                                          {"com.googleusercontent.apps.123-abc", "x-quillon"}),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quillon\n"
              "Exec=/opt/quillon/bin/quillon-host %u\n"
              "Terminal=false\n"
              "MimeType=x-scheme-handler/com.googleusercontent.apps.123-abc;x-scheme-handler/x-quillon;\n");
}

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped) {
    EXPECT_EQ(DesktopEntry::execArgument("/usr/bin/q"), "/usr/bin/q");
    EXPECT_EQ(DesktopEntry::execArgument("/home/a b/q"), "\"/home/a b/q\"");
    // Inside quotes \" \` \$ \\ are escaped; the file then doubles every backslash; % is doubled.
    EXPECT_EQ(DesktopEntry::execArgument("/x/$HOME/\"q\"`"), "\"/x/\\\\$HOME/\\\\\"q\\\\\"\\\\`\"");
    EXPECT_EQ(DesktopEntry::execArgument("/x/a\\b"), "\"/x/a\\\\\\\\b\"");
    // Without a space the path stays unquoted; only the % is doubled.
    EXPECT_EQ(DesktopEntry::execArgument("/x/100%"), "/x/100%%");
    // An empty path is written as an empty quoted argument, not as nothing.
    EXPECT_EQ(DesktopEntry::execArgument(""), "\"\"");
    // A newline cannot be carried in an Exec value, so it is refused rather than written.
    EXPECT_THROW(DesktopEntry::execArgument("/x/a\nb"), std::invalid_argument);
}

TEST(DesktopEntry, RefusesWhatIsNotAScheme) {
    // Each is refused for its own reason: empty, a leading digit, a space, a slash, a colon, a
    // semicolon, and non-ASCII bytes.
    for (const char* bad : {"", "1abc", "a b", "a/b", "a:b", "a;b", "\xC3\xA9"}) {
        EXPECT_THROW(DesktopEntry::schemeHandler("Q", "/q", {bad}), std::invalid_argument) << bad;
    }
    // After a leading letter, digits and + - . are accepted.
    EXPECT_TRUE(DesktopEntry::isScheme("a+b-c.d9"));
    // A name with a newline would add its own Exec line to the entry, so it is refused too.
    EXPECT_THROW(DesktopEntry::schemeHandler("Q\nExec=/bin/sh", "/q", {"a"}), std::invalid_argument);
}

TEST(DesktopEntry, ExecProgramReadsBackWhatExecArgumentWrote) {
    // The last path needs both quoting and % doubling at once.
    for (const std::string path : {"/usr/bin/q", "/home/a b/q", "/x/$HOME/\"q\"`", "/x/a\\b", "/x/100%", "/x/50% b"}) {
        const auto exec = DesktopEntry::execArgument(path);
        EXPECT_EQ(DesktopEntry::execProgram(exec + " %u"), path) << exec;
    }
    EXPECT_EQ(DesktopEntry::execProgram("/usr/bin/q --flag"), "/usr/bin/q");
    // The file's \s is a space, which separates arguments unless quoted.
    EXPECT_EQ(DesktopEntry::execProgram("\"/opt/a\\sb/q\""), "/opt/a b/q");
    EXPECT_EQ(DesktopEntry::execProgram("/opt/a\\sb/q"), "/opt/a");
    // An unterminated quote and an empty line both yield no program.
    EXPECT_EQ(DesktopEntry::execProgram("\"/unterminated"), std::nullopt);
    EXPECT_EQ(DesktopEntry::execProgram(""), std::nullopt);
}

TEST(DesktopEntry, ValuesAreReadFromTheDesktopEntryGroupOnly) {
    // The header ends in CRLF, the keys have spaces around =, a comment comes first and a second
    // group comes last.
    const std::string file =
        "# comment\n"
        "[Desktop Entry]\r\n"
        "Name = Quillon\n"
        "Hidden=true\n"
        "[Desktop Action other]\n"
        "Exec=/other\n";
    EXPECT_EQ(DesktopEntry::value(file, "Name"), "Quillon");
    EXPECT_EQ(DesktopEntry::value(file, "Hidden"), "true");
    // Exec appears only under the action group, so it is not found.
    EXPECT_EQ(DesktopEntry::value(file, "Exec"), std::nullopt);
}

}  // namespace
