/*
 * Drives ColourProfile from raw ICC bytes through to a profile assigned to a display. A valid test
 * profile is patched field by field to see what make refuses, and descriptions are varied to see
 * what name gives back. The saving tests share a fixture holding a temporary data folder, a fake
 * set of displays and a captured log, so outcomes are judged by files on disk, assignment counts
 * and log lines. Assigning saves first, and a failed save must leave the display as it was. The
 * last test repeats the assignment against an X server started for it.
 */
#include "host/capture/ColourProfile.h"

#include "os/display/XcbMonitors.h"
#include "os/screenprofile/XcbDisplayProfiles.h"
#include "tests/fakes/FakeDisplayProfiles.h"
#include "tests/support/Hex.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestProfiles.h"
#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ICC header numbers are stored most significant byte first, whatever the host's order: 4194304
// (0x00400000) becomes 00 40 00 00. Overwrites in place, so the vector must already reach at + 4.
void putBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 24);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// Taking a reference to a five-char array lets the compiler reject any literal that isn't exactly
// four characters long, which is why "RGB " carries its trailing space. The terminating zero is
// not copied.
void putText(Bytes& bytes, std::size_t at, const char (&text)[5]) {
    std::copy(text, text + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A valid profile grown to `size` bytes with zeros after its last tag, its header's size field to match.
Bytes paddedTo(std::size_t size) {
    Bytes bytes = test::displayP3ProfileBytes();
    // Would cut the profile rather than grow it if size were below the base profile's length, so
    // callers pass sizes near the 4 MiB limit.
    bytes.resize(size, 0);
    // Without this the size field would disagree with the byte count, and a refusal would say
    // nothing about the size limit.
    putBigEndian32(bytes, 0, static_cast<std::uint32_t>(size));
    return bytes;
}

// SHA-256 straight from OpenSSL, apart from the code under test.
std::string sha256Hex(const Bytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // The buffer has room for the longest digest OpenSSL supports; length trims it to SHA-256's 32
    // bytes, giving 64 hex digits.
    return test::toHex(Bytes(digest, digest + length));
}

// A file that can't be opened gives an empty vector, so it shows up as a mismatch in the caller's
// comparison. The stream buffer iterators keep whitespace bytes that formatted reading would skip.
Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so a link is reported as a link and not as what it points at; the S_ISREG check in
// FollowsNoLinks depends on this. If the call fails, the test is marked failed and a zeroed struct
// comes back.
struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Sets access and modification time alike, on the link itself if the path is one. A failed ASSERT
// leaves this helper alone; the calling test carries on.
void setModified(const std::filesystem::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ColourProfile, AcceptsAnRgbDisplayProfileAndCopiesItsBytes) {
    Bytes bytes = test::displayProfileBytesDescribed(L"Studio Display");
    const auto profile = ColourProfile::make(bytes);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->data(), bytes);
    EXPECT_EQ(profile->name(), "Studio Display");
    // Changes the caller's vector after the profile was made; if the profile merely referred to
    // these bytes, the two would still compare equal.
    bytes[200] ^= 0xFF;
    EXPECT_NE(profile->data(), bytes) << "the profile keeps its own copy";
}

TEST(ColourProfile, RefusesAnythingButAUsableRgbDisplayProfile) {
    const Bytes good = test::displayP3ProfileBytes();
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    {
        Bytes b = good;
        // Offset 12 of an ICC header holds the device class and offset 16 the colour space, each
        // as four characters.
        putText(b, 12, "prtr");
        cases.push_back({"printer class", b});
    }
    {
        Bytes b = good;
        putText(b, 16, "GRAY");
        cases.push_back({"grey colour space", b});
    }
    {
        Bytes b = good;
        putText(b, 16, "CMYK");
        cases.push_back({"CMYK colour space", b});
    }
    cases.push_back({"grey input profile", test::greyProfileBytes()});
    {
        // Right class and space in the header, but no colorants or curves behind them.
        Bytes b = test::greyProfileBytes();
        putText(b, 12, "mntr");
        putText(b, 16, "RGB ");
        cases.push_back({"grey profile labelled RGB display", b});
    }
    {
        // The header still states the full length, so it is 40 more than the bytes present.
        Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 40));
        cases.push_back({"truncated", b});
    }
    {
        // Cut short and the size field made to match: only the tags reaching past the end give it away.
        Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 40));
        putBigEndian32(b, 0, static_cast<std::uint32_t>(b.size()));
        cases.push_back({"truncated with a matching size field", b});
    }
    {
        Bytes b = good;
        putBigEndian32(b, 0, static_cast<std::uint32_t>(good.size() + 1));
        cases.push_back({"header size larger than the bytes", b});
    }
    {
        Bytes b = good;
        // Adds four zero bytes but leaves the header's size field at the old length.
        b.resize(good.size() + 4, 0);
        cases.push_back({"header size smaller than the bytes", b});
    }
    {
        Bytes b = good;
        // Offset 36 holds the ICC file signature "acsp"; one changed letter is enough to spoil it.
        putText(b, 36, "acsq");
        cases.push_back({"no acsp signature", b});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ColourProfile::make(c.bytes), std::nullopt) << c.what;
    }
    // The control for the cases patched from good: their refusals come from the patch and not from
    // the base profile.
    EXPECT_TRUE(ColourProfile::make(good)) << "the unpatched profile is accepted";
}

TEST(ColourProfile, SizeLimitsIncludeBothEnds) {
    // The length of an ICC header with no tag table behind it. The size field and signature stay
    // zero, so passing below also shows that passesHeaderChecks leaves those two to a later step.
    Bytes header(128, 0);
    putText(header, 12, "mntr");
    putText(header, 16, "RGB ");
    EXPECT_TRUE(ColourProfile::passesHeaderChecks(header)) << "128 bytes go on to the colour library";
    EXPECT_EQ(ColourProfile::make(header), std::nullopt) << "which refuses a bare header";
    // Drops the last byte but keeps class and colour space, so length is the one thing that can
    // fail it.
    const Bytes short127(header.begin(), header.end() - 1);
    EXPECT_FALSE(ColourProfile::passesHeaderChecks(short127));
    EXPECT_EQ(ColourProfile::make(short127), std::nullopt);

    const Bytes largest = paddedTo(ColourProfile::largestSize);
    // Pins the limit to a literal, 4 * 1024 * 1024, because the other checks here would simply
    // move along with a changed constant.
    ASSERT_EQ(largest.size(), 4194304u);
    EXPECT_TRUE(ColourProfile::passesHeaderChecks(largest));
    EXPECT_TRUE(ColourProfile::make(largest)) << "a real profile of exactly 4 MiB is accepted";
    const Bytes tooLarge = paddedTo(ColourProfile::largestSize + 1);
    EXPECT_FALSE(ColourProfile::passesHeaderChecks(tooLarge));
    EXPECT_EQ(ColourProfile::make(tooLarge), std::nullopt);
}

TEST(ColourProfile, NameIsTheDescriptionMadeSafeAndShort) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string name;
    };
    // Each of these characters takes two bytes in UTF-8, so the expected 128 of them fill 256
    // bytes: the name's limit counts characters, not bytes.
    const std::wstring accented(200, L'\u00E9');
    std::string first128;
    for (int i = 0; i < 128; ++i) {
        first128 += "\u00E9";
    }
    // Each control character turns into one U+FFFD, while the printable rest of an escape sequence
    // stays as text. An empty description is treated like a missing one, and both give the same
    // name.
    const Case cases[] = {
        {"plain", test::displayProfileBytesDescribed(L"iMac 27\u2033 \u00B7 Retina"),
         "iMac 27\u2033 \u00B7 Retina"},
        {"newline", test::displayProfileBytesDescribed(L"Studio\nDisplay"), "Studio\uFFFDDisplay"},
        {"escape and tab", test::displayProfileBytesDescribed(L"\x1b[31mRed\t"), "\uFFFD[31mRed\uFFFD"},
        {"C1 control", test::displayProfileBytesDescribed(L"A\u0085B"), "A\uFFFDB"},
        {"long", test::displayProfileBytesDescribed(accented), first128},
        {"empty description", test::displayProfileBytesDescribed(L""), "iMac"},
        {"no description", test::displayProfileBytesWithoutDescription(), "iMac"},
    };
    for (const Case& c : cases) {
        const auto profile = ColourProfile::make(c.bytes);
        ASSERT_TRUE(profile) << c.what;
        EXPECT_EQ(profile->name(), c.name) << c.what;
    }
}

TEST(ColourProfile, EqualityIsByBytesAlone) {
    // Descriptions that differ only past the name's length: the same name, other bytes.
    const std::wstring stem(130, L'x');
    // The differing letter is the 131st character, beyond the 128 that a name keeps, so both names
    // are 128 times x.
    const auto a = ColourProfile::make(test::displayProfileBytesDescribed(stem + L"A"));
    const auto b = ColourProfile::make(test::displayProfileBytesDescribed(stem + L"B"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name(), b->name());
    EXPECT_NE(*a, *b);

    const auto again = ColourProfile::make(a->data());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *a);
    const ColourProfile copy = *a;
    EXPECT_EQ(copy, *a);
}

class ColourProfileSaving : public ::testing::Test {
protected:
    // Hands out pointers to the fixture's own fake displays, so the result must not outlive the
    // test. Each call builds a new value, which lets a test alter its copy without affecting later
    // calls.
    ColourProfile::Environment environment() { return {data.path(), &systemCrypto(), &displays}; }
    std::filesystem::path folder() const { return data.path() / "Kestrova" / "ColourProfiles"; }

    test::TempFolder data;
    test::FakeDisplayProfiles displays;
    test::LogCapture log;
};

TEST_F(ColourProfileSaving, NamesTheFileByTheDigest) {
    // SHA-256("abc"), FIPS 180-2 appendix B.1.
    const Bytes abc{'a', 'b', 'c'};
    // The name is the first 16 hex digits, that is the first eight bytes, of the digest.
    EXPECT_EQ(ColourProfile::fileName(abc, systemCrypto()), "ba7816bf8f01cfea.icc");

    const auto profile = ColourProfile::make(test::displayP3ProfileBytes());
    ASSERT_TRUE(profile);
    const auto saved = profile->save(environment());
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder() / (sha256Hex(profile->data()).substr(0, 16) + ".icc"));
    EXPECT_EQ(fileBytes(*saved), profile->data());
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so any stray
    // special bit would fail the comparison too. The file and both folders are open to their owner
    // alone.
    EXPECT_EQ(statOf(*saved).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(folder()).st_mode & 07777, 0700u);
    EXPECT_EQ(statOf(folder().parent_path()).st_mode & 07777, 0700u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ColourProfileSaving, KeepsAFileThatHoldsTheBytesAndRewritesOneThatDoesNot) {
    const auto profile = ColourProfile::make(test::displayP3ProfileBytes());
    ASSERT_TRUE(profile);
    const auto first = profile->save(environment());
    ASSERT_TRUE(first);
    // A time far in the past makes a rewrite visible; with the real time, a second write within
    // the same second would leave tv_sec unchanged.
    setModified(*first, 1000000000);
    const struct stat before = statOf(*first);

    EXPECT_EQ(profile->save(environment()), first);
    const struct stat after = statOf(*first);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one moved into place";
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000) << "not written again";

    // Damaged: the same length with one byte changed, then cut short.
    for (const bool cut : {false, true}) {
        Bytes damaged = profile->data();
        // In the first round the length still matches, so save has to compare contents to notice
        // the damage.
        damaged[300] ^= 0x01;
        if (cut) {
            damaged.resize(damaged.size() / 2);
        }
        // The stream is a temporary, closed at the end of this statement, so the damaged bytes are
        // on disk before save looks at the file.
        std::ofstream(*first, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()),
                   static_cast<std::streamsize>(damaged.size()));
        EXPECT_EQ(profile->save(environment()), first);
        EXPECT_EQ(fileBytes(*first), profile->data()) << (cut ? "cut short" : "one byte changed");
        EXPECT_EQ(statOf(*first).st_mode & 07777, 0600u);
    }
}

TEST_F(ColourProfileSaving, FollowsNoLinks) {
    const auto profile = ColourProfile::make(test::displayP3ProfileBytes());
    ASSERT_TRUE(profile);
    const std::filesystem::path elsewhere = data / "elsewhere";
    std::filesystem::create_directory(elsewhere);

    // A link where the file goes is replaced by a file of our own; what it pointed at is untouched.
    std::filesystem::create_directories(folder());
    const std::filesystem::path target = elsewhere / "target";
    std::ofstream(target) << "someone else's";
    const std::filesystem::path file = folder() / ColourProfile::fileName(profile->data(), systemCrypto());
    // The link sits under exactly the name that save will choose, so a write that followed it
    // would land in target.
    std::filesystem::create_symlink(target, file);
    ASSERT_EQ(profile->save(environment()), file);
    EXPECT_TRUE(S_ISREG(statOf(file).st_mode));
    EXPECT_EQ(fileBytes(file), profile->data());
    EXPECT_EQ(fileBytes(target),
              (Bytes{'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e', '\'', 's'}));

    // A link in place of the folder is refused.
    std::filesystem::remove_all(folder());
    std::filesystem::create_directory_symlink(elsewhere, folder());
    EXPECT_EQ(profile->save(environment()), std::nullopt);
    // Nothing was written through the folder link into the place it points at.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / file.filename()));
    const auto lines = log.lines();
    // Has to be fatal, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Colour: couldn't save the profile: couldn't create " + folder().string() + ": it is a link");
}

TEST_F(ColourProfileSaving, AFailureIsLoggedAndGivesNothing) {
    const auto profile = ColourProfile::make(test::displayP3ProfileBytes());
    ASSERT_TRUE(profile);
    // A file where the brand's folder should be.
    std::ofstream(data / "Kestrova") << "in the way";
    EXPECT_EQ(profile->save(environment()), std::nullopt);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Colour: couldn't save the profile: couldn't create " + (data / "Kestrova").string() +
                            ": Not a directory");

    // No data folder at all: nothing to save to, and nothing to say (the caller reports the assignment).
    ColourProfile::Environment none = environment();
    // Clears the folder in this copy alone; the fixture's data folder stays set.
    none.dataHome.reset();
    EXPECT_EQ(profile->save(none), std::nullopt);
    // The log still holds the line from the first failure, so a count of one means that this
    // attempt added nothing.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ColourProfileSaving, KeepsTheNewestFilesAndAlwaysTheOneJustSaved) {
    const auto profile = ColourProfile::make(test::displayP3ProfileBytes());
    ASSERT_TRUE(profile);
    std::filesystem::create_directories(folder());
    // 40 older profiles, the newest last; the one about to be saved is already there and oldest of all.
    std::vector<std::filesystem::path> others;
    for (int i = 0; i < 40; ++i) {
        char name[32];
        // Sixteen hex digits plus .icc, the same shape as the names save gives, so these files
        // count as saved profiles even though their contents are just a number.
        std::snprintf(name, sizeof name, "%016x.icc", i);
        others.push_back(folder() / name);
        std::ofstream(others.back()) << i;
        setModified(others.back(), 2000000000 + i);
    }
    // Holds the right bytes under the right name, so save finds it and has nothing to write. Its
    // old time is kept, and by age alone it would be the first to go.
    const std::filesystem::path own = folder() / ColourProfile::fileName(profile->data(), systemCrypto());
    std::ofstream(own, std::ios::binary)
        .write(reinterpret_cast<const char*>(profile->data().data()),
               static_cast<std::streamsize>(profile->data().size()));
    setModified(own, 1000000000);
    // Not saved profiles: left alone.
    std::ofstream(folder() / "notes.txt") << "mine";
    std::ofstream(folder() / ".0000000000000099.icc.Ab12Cd") << "a write in progress";

    ASSERT_EQ(profile->save(environment()), own);
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_EQ(statOf(own).st_mtim.tv_sec, 1000000000);
    for (int i = 0; i < 40; ++i) {
        // There are 41 saved profiles and room for 32. The one just saved takes a place whatever
        // its age, leaving 31 for the newest others: numbers 9 to 39.
        EXPECT_EQ(std::filesystem::exists(others[static_cast<std::size_t>(i)]), i >= 9) << i;
    }
    EXPECT_TRUE(std::filesystem::exists(folder() / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder() / ".0000000000000099.icc.Ab12Cd"));

    // A new profile arriving takes the place of the oldest.
    const auto next = ColourProfile::make(test::displayProfileBytesDescribed(L"Next"));
    ASSERT_TRUE(next);
    const auto saved = next->save(environment());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::filesystem::exists(*saved));
    EXPECT_FALSE(std::filesystem::exists(own)) << "the oldest of the others goes";
    // Dropping own makes the room needed, so the 31 others stay and the new file brings the count
    // back to 32.
    EXPECT_TRUE(std::filesystem::exists(others[9]));
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        // Adds one for each saved profile. The text file and the unfinished write are passed over,
        // as neither has .icc as its last extension.
        kept += entry.path().extension() == ".icc" && entry.path().filename().string()[0] != '.';
    }
    EXPECT_EQ(kept, ColourProfile::keptFiles);
}

TEST_F(ColourProfileSaving, AssignSavesThenHandsTheBytesToTheDisplay) {
    const auto profile = ColourProfile::make(test::displayP3ProfileBytes());
    const auto other = ColourProfile::make(test::displayProfileBytesDescribed(L"Other"));
    ASSERT_TRUE(profile && other);
    // Display 7 is lit in the fake and 8 is not, so 8 stands for one that has gone away.
    displays.light(7);

    EXPECT_FALSE(profile->assign(8, environment())) << "a display that is not lit";
    EXPECT_EQ(displays.assignments, 0);
    // Shows the order inside assign: the display is checked before anything is written.
    EXPECT_FALSE(std::filesystem::exists(folder())) << "nothing saved for it";

    EXPECT_FALSE(profile->isCurrent(7, displays));
    EXPECT_TRUE(profile->assign(7, environment()));
    EXPECT_TRUE(std::filesystem::exists(folder() / ColourProfile::fileName(profile->data(), systemCrypto())));
    EXPECT_TRUE(profile->isCurrent(7, displays));
    EXPECT_FALSE(other->isCurrent(7, displays));

    // The save can still succeed here; it is the display that turns the profile down, and the one
    // assigned earlier must stay current.
    displays.refusing.insert(7);
    EXPECT_FALSE(other->assign(7, environment())) << "the display did not take it";
    EXPECT_TRUE(profile->isCurrent(7, displays));

    // A save that fails: no assignment.
    displays.refusing.clear();
    // With the display willing again, a plain file in the folder's place makes the save the step
    // that fails.
    std::filesystem::remove_all(data / "Kestrova");
    std::ofstream(data / "Kestrova") << "in the way";
    // Taken afresh because earlier calls have already moved the counter; what matters is that it
    // doesn't change from here.
    const int before = displays.assignments;
    EXPECT_FALSE(other->assign(7, environment()));
    EXPECT_EQ(displays.assignments, before);
    EXPECT_TRUE(profile->isCurrent(7, displays));
}

TEST_F(ColourProfileSaving, AssignedProfileIsCurrentOnARealXServer) {
    const auto server = test::XvfbServer::start(1280, 800);
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    auto real = XcbDisplayProfiles::open(server->display());
    ASSERT_NE(real, nullptr);
    // A separate connection, used to look up the monitor's id and to make the atom below.
    const auto connection = XcbConnection::open(server->display());
    ASSERT_TRUE(connection);
    const auto list = XcbMonitors::query(*connection);
    ASSERT_TRUE(list && !list->empty());
    const std::uint32_t id = list->front().id;

    const auto profile = ColourProfile::make(test::displayP3ProfileBytes());
    const auto other = ColourProfile::make(test::displayProfileBytesDescribed(L"Other"));
    ASSERT_TRUE(profile && other);
    ColourProfile::Environment onServer = environment();
    // A borrowed pointer: onServer must not be used once real has been reset.
    onServer.displays = real.get();

    EXPECT_FALSE(profile->isCurrent(id, *real));
    EXPECT_TRUE(profile->assign(id, onServer));
    EXPECT_TRUE(profile->isCurrent(id, *real));
    EXPECT_FALSE(other->isCurrent(id, *real));
    // An atom made from an invented name serves as an id that matches no monitor.
    EXPECT_FALSE(profile->assign(connection->atom("No Such Display"), onServer));

    real.reset(); // puts the screen back as it was
    // A newly opened object has to ask the server, so the answer can't come from anything the
    // first one remembered.
    auto fresh = XcbDisplayProfiles::open(server->display());
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(profile->isCurrent(id, *fresh));
}

} // namespace
} // namespace kestrova
