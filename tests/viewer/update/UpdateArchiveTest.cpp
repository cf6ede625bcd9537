/*
 * Drives UpdateArchive through its two calls, verify() and then write(), and feeds malformed JSON
 * to AppInfo and SignatureManifest. The archive tests use either a fake archive, which records the
 * entries that get read, or real zips built and signed with a fresh key. A refusal arrives as a
 * thrown UpdateRefusal whose reason is compared as text, while the two parsers report bad input
 * through empty results.
 */
#include "viewer/update/UpdateArchive.h"

#include "UpdateFixture.h"
#include "ZipBuilder.h"
#include "core/platform/SignatureManifest.h"
#include "os/archive/ZipArchive.h"
#include "tests/fakes/FakeArchive.h"
#include "viewer/update/AppInfo.h"
#include "viewer/update/UpdateRefusal.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

Archive::Entry fileEntry(const std::string& name) {
    return {name, Archive::Entry::Kind::file, 0644};
}

// Captures the text by copy, so the source stays valid after the caller's string is gone. The sink
// gets all bytes in one call, and its answer is passed back unchanged.
std::function<bool(const Archive::Sink&)> bytesOf(const std::string& text) {
    return [text](const Archive::Sink& sink) {
        return sink(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
}

TEST(UpdateArchive, CountsWhatEntriesInflateToNotWhatTheyClaim) {
    // Each entry alone is under the limit; together they are over it, and the archive never said so.
    static const std::vector<std::uint8_t> megabyte(1024 * 1024);
    // Produces 150 MiB in 1 MiB pieces, stopping as soon as the sink returns false. The buffer is
    // static, so the lambda needs no capture and each piece reuses the same memory.
    const auto hundredAndFiftyMegabytes = [](const Archive::Sink& sink) {
        for (int piece = 0; piece < 150; ++piece) {
            if (!sink(megabyte)) {
                return false;
            }
        }
        return true;
    };
    FakeArchive archive;
    archive.items.push_back({fileEntry("Kestrova Viewer.app/a"), hundredAndFiftyMegabytes});
    archive.items.push_back({fileEntry("Kestrova Viewer.app/b"), hundredAndFiftyMegabytes});
    archive.items.push_back({fileEntry("Kestrova Viewer.app/c"), bytesOf("never read")});
    UpdateArchive update(archive, systemCrypto());
    try {
        update.verify(6, {{"Kestrova Viewer.app", viewerIdentifier}}, Ed25519::PublicKey{});
        // FAIL() records the failure and returns rather than throwing, so the handler below can't
        // mistake it for a refusal.
        FAIL() << "accepted";
    } catch (const UpdateRefusal& refusal) {
        EXPECT_EQ(refusal.reason, "Couldn't unpack the update");
    }
    // Entries 0 and 1 add up to 300 MiB, so the refusal has to come while entry 1 is being read;
    // an index 2 here would mean reading went on past the limit.
    EXPECT_EQ(archive.reads, (std::vector<std::size_t>{0, 1}));
}

TEST(UpdateArchive, OnlyTheFirstAcceptedFolderCountsAndEverythingMustLieInIt) {
    const AppFiles files = viewerFiles(6);
    const auto key = Ed25519::generate();
    ZipBuilder zip;
    addApp(zip, "Renamed.app", files, signatureFor(files, key));
    addApp(zip, "Kestrova Viewer.app", files, signatureFor(files, key));
    const auto bytes = zip.bytes();
    const auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive);
    UpdateArchive update(*archive, systemCrypto());
    // Both folders are accepted names with valid signatures, so the refusal can only come from
    // having two of them in one archive.
    const std::vector<AcceptedIdentity> accepting = {{"Renamed.app", viewerIdentifier},
                                                     {"Kestrova Viewer.app", viewerIdentifier}};
    try {
        update.verify(6, accepting, Ed25519::publicKey(key));
        FAIL() << "accepted";
    } catch (const UpdateRefusal& refusal) {
        EXPECT_EQ(refusal.reason, "Couldn't unpack the update");
    }
    // With one folder alone, the same files pass, and what is written is exactly what was signed.
    ZipBuilder single;
    addApp(single, "Kestrova Viewer.app", files, signatureFor(files, key));
    const auto singleBytes = single.bytes();
    const auto singleArchive = ZipArchive::open(singleBytes);
    UpdateArchive accepted(*singleArchive, systemCrypto());
    const auto verified = accepted.verify(6, accepting, Ed25519::publicKey(key));
    // The zip holds just the second accepted name, so the match must be accepting[1], not the head
    // of the list.
    EXPECT_EQ(verified.identity, accepting[1]);
    EXPECT_EQ(verified.folders, (std::vector<std::string>{"bin", "resources"}));
    std::string problem;
    UpdateTree tree;
    auto work = WorkFolder::make(tree.apps, ".work-", problem);
    ASSERT_TRUE(work) << problem;
    accepted.write(verified, *work);
    const auto written = snapshot(work->path() / "Kestrova Viewer.app");
    EXPECT_EQ(written.size(), 6u); // two folders, three files, signature.json
    EXPECT_EQ(readFile(work->path() / "Kestrova Viewer.app/Info.json"), files.at("Info.json").bytes);
    struct stat info {};
    ASSERT_EQ(::stat(work->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Copied first because the WorkFolder object is gone after reset(), which is also what deletes
    // the folder on disk.
    const std::filesystem::path folder = work->path();
    work.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(AppInfo, ReadsTheIdentifierAndBuild) {
    struct Case {
        std::string json;
        std::optional<std::string> identifier;
        std::optional<std::uint32_t> build;
    };
    // Each field is judged separately, so a bad build doesn't depend on the identifier. 4294967295
    // is the largest 32-bit value and is kept; 4294967296 is one more and gives no build instead
    // of wrapping to 0.
    const std::vector<Case> cases = {
        {R"({"identifier": "a.b", "build": "42"})", "a.b", 42},
        {R"({"identifier": "a.b", "build": "+42"})", "a.b", 42},
        {R"({"build": 4294967295})", std::nullopt, 4294967295u},
        {R"({"build": "4294967296"})", std::nullopt, std::nullopt},
        {R"({"build": "-1"})", std::nullopt, std::nullopt},
        {R"({"build": "4 2"})", std::nullopt, std::nullopt},
        {R"({"build": ""})", std::nullopt, std::nullopt},
        {R"({"build": -3})", std::nullopt, std::nullopt},
        {R"({"identifier": 7})", std::nullopt, std::nullopt},
        {"[1, 2]", std::nullopt, std::nullopt},
        {std::string(100000, '[') + std::string(100000, ']'), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters because the last case is 200000 brackets long.
        SCOPED_TRACE(c.json.substr(0, 60));
        const AppInfo info = AppInfo::parse(c.json);
        EXPECT_EQ(info.identifier, c.identifier);
        EXPECT_EQ(info.build, c.build);
    }
}

TEST(SignatureManifestLimits, DeeplyNestedOrHugeManifestsAreRefusedWithoutACrash) {
    EXPECT_FALSE(SignatureManifest::parse(std::string(300000, '[') + std::string(300000, ']')));
    EXPECT_FALSE(SignatureManifest::parse(std::string(300000, '{')));
    const std::string huge =
        R"({"format": 1, "identifier": "a", "files": [], "pad": ")" + std::string(1024 * 1024, 'x') + "\"}";
    // Well-formed JSON whose padding alone is 1 MiB. The next check parses the same three fields
    // without it, showing that they are sufficient by themselves.
    EXPECT_FALSE(SignatureManifest::parse(huge));
    EXPECT_TRUE(SignatureManifest::parse(R"({"format": 1, "identifier": "a", "files": []})"));
}

} // namespace
} // namespace kestrova::test
