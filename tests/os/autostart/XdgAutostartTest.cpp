/*
 * Checks how a program path becomes the Exec value of a desktop entry, and how an autostart entry
 * is written, judged and removed on disk. Paths go through DesktopEntry::execValue and then back
 * through readExec, which undoes the quoting on its own, so the expected text and its meaning are
 * both held to account. The autostart tests use a temporary folder as configuration folder and
 * append lines to the entry to play the part of the desktop. Throughout, setEnabled answers
 * nullopt for success and a description for failure.
 */
#include "os/autostart/XdgAutostart.h"

#include "os/autostart/DesktopEntry.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

// How a desktop reads an Exec value back, written from the Desktop Entry rules: string escapes first,
// then "%%", then the quoting of one argument.
std::vector<std::string> readExec(const std::string& value) {
    // Two passes are needed because the layers nest. For $HOME the value holds two backslashes
    // before the dollar sign: this pass leaves one, and the quoting pass below removes that one.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is. An unlisted
        // escape yields the character itself, which is how a doubled backslash becomes one.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped.push_back(next == 's'   ? ' '
                                : next == 'n' ? '\n'
                                : next == 't' ? '\t'
                                : next == 'r' ? '\r'
                                              : next);
        } else {
            unescaped.push_back(value[i]);
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    // Tells an argument that has begun from none at all: an empty pair of quotes gives one empty
    // argument, while a run of spaces gives nothing.
    bool any = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (c == '%') {
            // Tested before the quote state, so a single percent sign is refused inside quotes as
            // well.
            if (i + 1 >= unescaped.size() || unescaped[i + 1] != '%') {
                throw std::runtime_error("a field code where a literal was meant");
            }
            current.push_back('%');
            ++i;
            any = true;
        } else if (quoted && c == '\\') {
            // Takes the next character literally, so an escaped quote does not end the argument.
            current.push_back(unescaped[++i]);
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && c == ' ') {
            if (any) {
                arguments.push_back(current);
            }
            current.clear();
            any = false;
        } else {
            // Space, percent and double quote have their own branches above and are missing from
            // this list for that reason. A backslash gets here only outside quotes.
            if (!quoted && std::string_view("\t\n'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
                throw std::runtime_error("a reserved character outside quotes");
            }
            current.push_back(c);
            any = true;
        }
    }
    if (quoted) {
        throw std::runtime_error("unterminated quote");
    }
    // No space follows the last argument, so it has to be added here.
    if (any) {
        arguments.push_back(current);
    }
    return arguments;
}

// The expected texts are raw strings, so their backslashes stand as they would in the file. One
// backslash in a path becomes four: doubled for the quoting, then doubled again as a string
// escape. A real line break becomes a backslash and an n.
TEST(DesktopEntry, ExecQuotesOneProgramPathWhateverItHolds) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/opt/Kestrova.app/bin/kestrova", R"("/opt/Kestrova.app/bin/kestrova")"},
        {"/home/a b/Kestrova Viewer.app/bin/kestrova-viewer",
         R"("/home/a b/Kestrova Viewer.app/bin/kestrova-viewer")"},
        {R"(/tmp/say "hi"/k)", R"("/tmp/say \\"hi\\"/k")"},
        {"/tmp/$HOME/k", R"("/tmp/\\$HOME/k")"},
        {"/tmp/100%/k", R"("/tmp/100%%/k")"},
        {"/tmp/%u/k", R"("/tmp/%%u/k")"},
        {"/tmp/back`tick`/k", R"("/tmp/back\\`tick\\`/k")"},
        {R"(/tmp/back\slash/k)", R"("/tmp/back\\\\slash/k")"},
        {"/tmp/line\nbreak/k", R"("/tmp/line\nbreak/k")"},
        {"/tmp/'single'/k;rm", R"("/tmp/'single'/k;rm")"},
    };
    for (const Case& c : cases) {
        const std::string exec = DesktopEntry::execValue(c.path);
        EXPECT_EQ(exec, c.expected) << c.path;
        // Comparing with a list of one also shows that a space in the path does not split it into
        // two arguments.
        EXPECT_EQ(readExec(exec), std::vector<std::string>{c.path}) << exec;
    }
}

// A file that cannot be opened reads as empty text, so a missing entry shows up as a failed
// comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XdgAutostart, EnablingWritesAnEntryThatRunsTheProgramAndDisablingRemovesIt) {
    TempFolder home;
    XdgAutostart autostart(home.path(), "com.tolvane.kestrova", "Kestrova", "/opt/Kestrova.app/bin/kestrova");
    EXPECT_TRUE(autostart.isAvailable());
    EXPECT_FALSE(autostart.isEnabled());

    EXPECT_EQ(autostart.setEnabled(true), std::nullopt);
    const auto entry = home.path() / "autostart/com.tolvane.kestrova.desktop";
    EXPECT_EQ(autostart.entryPath(), entry);
    // The whole text is compared, so an added key or a changed order fails here too.
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Kestrova\n"
                               "Exec=\"/opt/Kestrova.app/bin/kestrova\"\n"
                               "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(autostart.isEnabled());

    EXPECT_EQ(autostart.setEnabled(false), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_EQ(autostart.setEnabled(false), std::nullopt); // already off is not a failure
}

TEST(XdgAutostart, AnEntryTheDesktopSwitchedOffIsNotEnabled) {
    TempFolder home;
    XdgAutostart autostart(home.path(), "id", "Kestrova", "/k");
    ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false", "Hidden = true"}) {
        // The line lands in the [Desktop Entry] group, the only one so far. The temporary stream
        // closes at the end of the statement, so the text is on disk before isEnabled looks. In
        // the second round the key is present twice, and the appended false must win over the true
        // written earlier.
        std::ofstream(autostart.entryPath(), std::ios::app) << off << "\n";
        EXPECT_FALSE(autostart.isEnabled()) << off;
        // Enabling again has to undo the appended line, so each spelling is tried on an entry that
        // counts as enabled.
        ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
        EXPECT_TRUE(autostart.isEnabled());
    }
    // Keys of another group do not count.
    std::ofstream(autostart.entryPath(), std::ios::app) << "[Desktop Action x]\nHidden=true\n";
    EXPECT_TRUE(autostart.isEnabled());
}

TEST(XdgAutostart, FailuresAreDescribedAndNothingIsAvailableWithoutAConfigurationFolder) {
    TempFolder home;
    // A plain file under the folder's name makes it impossible to create the folder or an entry in
    // it.
    std::ofstream(home / "autostart") << "a file where the folder should be";
    XdgAutostart blocked(home.path(), "id", "Kestrova", "/k");
    const auto problem = blocked.setEnabled(true);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("autostart"), std::string::npos) << *problem;

    // An empty path stands for having no configuration folder: asking for the state gives false,
    // while enabling must return a description.
    XdgAutostart nowhere({}, "id", "Kestrova", "/k");
    EXPECT_FALSE(nowhere.isAvailable());
    EXPECT_FALSE(nowhere.isEnabled());
    EXPECT_TRUE(nowhere.setEnabled(true));
}

} // namespace
} // namespace kestrova
