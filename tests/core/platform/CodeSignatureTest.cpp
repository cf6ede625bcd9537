/*
 * Builds small app folders in temporary places, signs them and checks what can be read back.
 * Signing leaves a signature.json in the app folder; the facts turn it into a summary, a
 * requirement text and a short tag, while the check holds the folder against an identifier and
 * public key that the caller supplies. Both signing and the check answer with nullopt when all is
 * well and with a problem otherwise. The last test does the same through the command line tool,
 * run as a separate process.
 */
#include "core/platform/CodeSignature.h"

#include "core/platform/Hex.h"
#include "core/platform/SignatureCheck.h"
#include "core/platform/SignatureManifest.h"
#include "os/crypto/Ed25519.h"
#include "os/standard/Standard.h"
#include "tests/support/TempFolder.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

const std::string hostIdentifier = "com.tolvane.kestrova";

// Creates the parent folders, replaces the content and then sets the mode outright, since the mode
// of a newly created file would depend on the umask. The stream is a temporary, so it is flushed
// and closed before chmod runs.
void writeFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A small app folder like the ones the build assembles.
std::filesystem::path makeApp(const TempFolder& root, const std::string& program = "program bytes") {
    const auto app = root / "Kestrova.app";
    writeFile(app / "bin/kestrova", program, 0755);
    writeFile(app / "Info.json", R"({"identifier": "com.tolvane.kestrova", "version": "1.0", "build": 7})");
    // Long enough for a later case to change the byte at offset 2500, well inside the file.
    writeFile(app / "resources/Kestrova Viewer.zip", std::string(5000, 'z'));
    return app;
}

TEST(CodeSignature, SummaryAndTagFromFixtureFolders) {
    TempFolder root;
    const auto app = makeApp(root);
    Crypto& crypto = systemCrypto();
    const Ed25519::PrivateKey key = Ed25519::generate();

    EXPECT_EQ(CodeSignature::Facts::of(app, crypto).summary(), "unsigned");
    EXPECT_FALSE(CodeSignature::Facts::of(app, crypto).signerTag);
    // Having no app folder at all reads the same as having an unsigned one.
    EXPECT_EQ(CodeSignature::Facts::of(std::nullopt, crypto).summary(), "unsigned");

    // No team and no key makes an ad hoc signature. Its requirement names the manifest where a
    // keyed one names the public key, so it is bound to this one set of contents.
    ASSERT_EQ(Standard::signAppFolder(app, hostIdentifier, std::nullopt, std::nullopt, crypto), std::nullopt);
    const auto adHoc = CodeSignature::Facts::of(app, crypto);
    EXPECT_EQ(adHoc.summary(), "ad hoc");
    EXPECT_FALSE(adHoc.teamIdentifier);
    ASSERT_TRUE(adHoc.designatedRequirement);
    EXPECT_TRUE(
        adHoc.designatedRequirement->starts_with("identifier \"com.tolvane.kestrova\" and manifest "));

    // Signs over the ad hoc signature of the step before; the new manifest replaces the old one,
    // so the folder needs no cleaning between the steps.
    ASSERT_EQ(Standard::signAppFolder(app, hostIdentifier, "ABCDE12345", key, crypto), std::nullopt);
    const auto signedFacts = CodeSignature::Facts::of(app, crypto);
    EXPECT_EQ(signedFacts.summary(), "team ABCDE12345");
    EXPECT_EQ(signedFacts.designatedRequirement,
              "identifier \"com.tolvane.kestrova\" and key " + Hex::lower(Ed25519::publicKey(key)));
    ASSERT_TRUE(signedFacts.signerTag);
    EXPECT_TRUE(std::regex_match(*signedFacts.signerTag, std::regex("[0-9a-f]{16}")));
    // The tag is the first 8 bytes of the SHA-256 of the requirement text, written as 16
    // lower-case hex digits. Recomputing it here pins that derivation, so a changed requirement
    // text or a changed cut shows up as a failure.
    const auto digest = crypto.sha256(
        {ByteView(reinterpret_cast<const std::uint8_t*>(signedFacts.designatedRequirement->data()),
                  signedFacts.designatedRequirement->size())});
    EXPECT_EQ(*signedFacts.signerTag, Hex::lower(std::span(digest).first(8)));

    ASSERT_EQ(Standard::signAppFolder(app, hostIdentifier, std::nullopt, key, crypto), std::nullopt);
    EXPECT_EQ(CodeSignature::Facts::of(app, crypto).summary(), "ad hoc"); // signed, but by no team

    // A manifest that does not parse counts as no signature, not as an error.
    writeFile(app / "signature.json", "{ broken");
    EXPECT_EQ(CodeSignature::Facts::of(app, crypto).summary(), "unsigned");
}

// The two folders differ in their program bytes but share key, team and identifier. A keyed
// requirement is made of identifier and public key, so both get the same tag, and a rebuild keeps
// it.
TEST(CodeSignature, TheTagFollowsTheRequirementNotTheBuild) {
    TempFolder first;
    TempFolder second;
    Crypto& crypto = systemCrypto();
    const auto appA = makeApp(first, "build 1");
    const auto appB = makeApp(second, "build 2");
    const Ed25519::PrivateKey key = Ed25519::generate();

    ASSERT_EQ(Standard::signAppFolder(appA, hostIdentifier, "T", key, crypto), std::nullopt);
    ASSERT_EQ(Standard::signAppFolder(appB, hostIdentifier, "T", key, crypto), std::nullopt);
    EXPECT_EQ(CodeSignature::Facts::of(appA, crypto).signerTag,
              CodeSignature::Facts::of(appB, crypto).signerTag);

    // Signing one of them with a fresh key changes its requirement and with it the tag, though
    // team and identifier are still the same.
    ASSERT_EQ(Standard::signAppFolder(appB, hostIdentifier, "T", Ed25519::generate(), crypto), std::nullopt);
    EXPECT_NE(CodeSignature::Facts::of(appA, crypto).signerTag,
              CodeSignature::Facts::of(appB, crypto).signerTag);

    // Ad hoc builds are told apart by their contents.
    ASSERT_EQ(Standard::signAppFolder(appA, hostIdentifier, std::nullopt, std::nullopt, crypto),
              std::nullopt);
    ASSERT_EQ(Standard::signAppFolder(appB, hostIdentifier, std::nullopt, std::nullopt, crypto),
              std::nullopt);
    EXPECT_NE(CodeSignature::Facts::of(appA, crypto).signerTag,
              CodeSignature::Facts::of(appB, crypto).signerTag);
}

TEST(SignatureCheck, ASignedFolderVerifiesAndFailsAfterAnyChange) {
    struct Case {
        const char* what;
        // The key is the one the folder was first signed with, so that a case can sign again
        // correctly and differ in a single respect.
        std::function<void(const std::filesystem::path& app, const Ed25519::PrivateKey& key)> change;
    };
    const Case cases[] = {
        {"one byte of a file",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             std::string bytes = readFile(app / "resources/Kestrova Viewer.zip");
             // Flips the lowest bit, turning 'z' (0x7A) into '{' (0x7B). The length stays 5000, so
             // it takes a look at the content to notice.
             bytes[2500] ^= 1;
             writeFile(app / "resources/Kestrova Viewer.zip", bytes);
         }},
        {"a file added", [](const std::filesystem::path& app,
                            const Ed25519::PrivateKey&) { writeFile(app / "bin/extra", "x"); }},
        {"a file removed", [](const std::filesystem::path& app,
                              const Ed25519::PrivateKey&) { std::filesystem::remove(app / "Info.json"); }},
        {"a file renamed",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             // Content and mode stay as they were and just the case of one letter changes, so the
             // check has to compare exact paths.
             std::filesystem::rename(app / "Info.json", app / "info.json");
         }},
        {"a mode", [](const std::filesystem::path& app,
                      const Ed25519::PrivateKey&) { ::chmod((app / "Info.json").c_str(), 0755); }},
        {"a file made a link",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             // The file is moved out of the app and linked back, so reading through the link finds
             // the same bytes and mode as before. The check must therefore look at the link itself
             // and not follow it.
             const auto target = app.parent_path() / "outside";
             std::filesystem::rename(app / "bin/kestrova", target);
             std::filesystem::create_symlink(target, app / "bin/kestrova");
         }},
        {"signed again with another key",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             // The result is a properly signed folder with the same team and identifier; what
             // gives it away is that the key differs from the one in the requirement.
             Standard::signAppFolder(app, hostIdentifier, "ABCDE12345", Ed25519::generate(), systemCrypto());
         }},
        {"signed for another identifier",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey& key) {
             // Here the key is the right one, so the identifier alone has to cause the refusal.
             Standard::signAppFolder(app, "com.tolvane.other", "ABCDE12345", key, systemCrypto());
         }},
        {"made ad hoc",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             Standard::signAppFolder(app, hostIdentifier, std::nullopt, std::nullopt, systemCrypto());
         }},
        {"the team edited in the manifest",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             std::string text = readFile(app / "signature.json");
             // The replacement is equally long and leaves the JSON well formed, so the signature
             // has to cover the team. If the team were missing from the text, find would return
             // npos and replace would throw, so the case cannot pass by changing nothing.
             text.replace(text.find("ABCDE12345"), 10, "ZZZZZ99999");
             writeFile(app / "signature.json", text);
         }},
        {"a recorded digest edited to match a changed file",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             // After this the recorded digest agrees with the new content, and comparing digests
             // alone would accept the file. The signature over the manifest is what has to catch
             // it.
             auto manifest = *SignatureManifest::read(app);
             writeFile(app / "Info.json", "{}");
             for (auto& file : manifest.files) {
                 if (file.path == "Info.json") {
                     const std::string bytes = "{}";
                     file.sha256 = systemCrypto().sha256(
                         {ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())});
                 }
             }
             writeFile(app / "signature.json", manifest.toJson());
         }},
        {"one bit of the signature",
         [](const std::filesystem::path& app, const Ed25519::PrivateKey&) {
             // The manifest is written back with its files and key unchanged and one flipped bit
             // in byte 10 of the signature.
             auto manifest = *SignatureManifest::read(app);
             (*manifest.signature)[10] ^= 0x80;
             writeFile(app / "signature.json", manifest.toJson());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        const auto app = makeApp(root);
        const Ed25519::PrivateKey key = Ed25519::generate();
        // The requirement comes from the key held here, not from the folder's own manifest;
        // otherwise a folder signed by somebody else would vouch for itself.
        const SignatureCheck::Requirement requirement{hostIdentifier, Ed25519::publicKey(key)};
        ASSERT_EQ(Standard::signAppFolder(app, hostIdentifier, "ABCDE12345", key, systemCrypto()),
                  std::nullopt);
        // The untouched folder has to pass first, so that a problem found afterwards can be put
        // down to the change.
        ASSERT_EQ(SignatureCheck::problem(app, requirement), std::nullopt);

        c.change(app, key);
        EXPECT_NE(SignatureCheck::problem(app, requirement), std::nullopt);
    }
}

TEST(SignatureCheck, ParsingRefusesManifestsThatCouldMeanTwoThings) {
    TempFolder root;
    const auto app = makeApp(root);
    ASSERT_EQ(Standard::signAppFolder(app, hostIdentifier, "T", Ed25519::generate(), systemCrypto()),
              std::nullopt);
    const std::string good = readFile(app / "signature.json");
    // Shows that the unedited manifest is accepted, as the starting point for the edits below.
    ASSERT_TRUE(SignatureManifest::parse(good));

    // Parses a fresh copy of the good manifest for each edit, so the edits do not add up.
    auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json document = nlohmann::json::parse(good);
        edit(document);
        return SignatureManifest::parse(document.dump());
    };
    // Paths must stay inside the app folder, so parent steps and absolute paths are refused.
    EXPECT_FALSE(edited([](auto& d) { d["files"][0]["path"] = "../escape"; }));
    EXPECT_FALSE(edited([](auto& d) { d["files"][0]["path"] = "/absolute"; }));
    EXPECT_FALSE(edited([](auto& d) { d["files"][0]["path"] = "line\nbreak"; }));
    // The order of the files is fixed, so one set of files cannot be listed in two ways.
    EXPECT_FALSE(edited([](auto& d) { std::swap(d["files"][0], d["files"][1]); }));
    // The copy lands at the end of the list, which makes it a duplicate and puts it out of order
    // as well.
    EXPECT_FALSE(edited([](auto& d) { d["files"].push_back(d["files"][0]); }));
    // The identifier stands between double quotes in the requirement text, where a quote of its
    // own would end it early.
    EXPECT_FALSE(edited([](auto& d) { d["identifier"] = "a\"b"; }));
    // This leaves a public key with no signature to go with it.
    EXPECT_FALSE(edited([](auto& d) { d.erase("signature"); }));
    EXPECT_FALSE(edited([](auto& d) { d["format"] = 2; }));
    // With both fields gone the manifest would look ad hoc, but it still names a team, and an ad
    // hoc signature has none.
    EXPECT_FALSE(edited([](auto& d) {
        d.erase("signature");
        d.erase("publicKey");
    })) << "a team without a signature";
}

// Runs the signing tool through the shell and returns its exit code, or -1 if the pipe could not
// be opened or the process did not exit normally. Arguments are put in single quotes so that
// spaces survive, which means they must not contain a single quote themselves. Standard output is
// collected; error output is not.
int run(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::string command = KESTROVA_SIGN_TOOL;
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 256> buffer{};
    std::string text;
    // A read takes at most 255 characters and keeps the newline, so joining the pieces restores
    // lines of whatever length. Reading to the end before closing also lets the tool finish
    // writing.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        text += buffer.data();
    }
    // The value is a wait status, not the exit code, which has to be unpacked from it.
    const int status = ::pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignTool, SignsWithAThrowawayKeyThatTheCheckThenTrusts) {
    TempFolder root;
    const auto app = makeApp(root);
    const std::string keyFile = (root / "throwaway.key").string();
    std::string publicHex;
    ASSERT_EQ(run({"generate-key", keyFile}, &publicHex), 0);
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone, as the
    // file holds a private key.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // An Ed25519 public key has 32 bytes, hence 64 hex digits; the cut drops what follows them,
    // such as a newline, before parsing.
    const auto publicBytes = Hex::parseLower(publicHex.substr(0, 64));
    ASSERT_TRUE(publicBytes);
    SignatureCheck::Requirement requirement{hostIdentifier, {}};
    std::copy(publicBytes->begin(), publicBytes->end(), requirement.key.begin());

    ASSERT_EQ(
        run({"sign", "--identifier", hostIdentifier, "--team", "ABCDE12345", "--key", keyFile, app.string()}),
        0);
    EXPECT_EQ(SignatureCheck::problem(app, requirement), std::nullopt);
    EXPECT_EQ(CodeSignature::Facts::of(app, systemCrypto()).summary(), "team ABCDE12345");

    ::chmod(keyFile.c_str(), 0644);
    EXPECT_EQ(run({"sign", "--identifier", hostIdentifier, "--key", keyFile, app.string()}), 1)
        << "a key others can read is refused";
    // Ad hoc signing takes no key, so it works although the key file was just refused, and it
    // replaces the team's signature.
    EXPECT_EQ(run({"sign", "--identifier", hostIdentifier, "--ad-hoc", app.string()}), 0);
    EXPECT_EQ(CodeSignature::Facts::of(app, systemCrypto()).summary(), "ad hoc");
    // Without an identifier the command line is incomplete, which gives 2, as opposed to the 1 of
    // the refused key.
    EXPECT_EQ(run({"sign", "--ad-hoc", app.string()}), 2);
}

} // namespace
} // namespace kestrova
