/*
 * Stores keys as files, one folder per service and one file per account, and checks the statuses,
 * the modes on disk and the refusals. Tests add an item through the store, sometimes change the
 * files behind its back, and then ask the store again. The store must hand out a key only while
 * both file and folder are private and neither is a link. Each test works in a temporary root of
 * its own, except the one for a store without any folder.
 */
#include "os/keystore/KeyFileStore.h"

#include "tests/support/TempFolder.h"

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

const std::vector<std::uint8_t> key32(32, 0x5A);
const KeyStore::Query item{"com.tolvane.kestrova.pairing", "identity unsigned"};
const KeyStore::Attributes attributes{"Kestrova pairing key", "Kestrova pairing key"};

// Looks at the path itself, not at what a link points to. A failed call is reported with the path,
// and the returned mode is then 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(KeyFileStore, AddsAPrivateFileInAPrivateFolderAndFindsIt) {
    TempFolder root;
    KeyFileStore store(root.path() / "data");
    // The data folder has not been created yet, which must count as "no such item" and not as an
    // error.
    EXPECT_EQ(store.find(item).status, KeyStore::itemNotFound);
    ASSERT_EQ(store.add(item, key32, attributes), KeyStore::success);

    // The account is optional in a query; it can be dereferenced here because this item sets one.
    const auto file = store.pathOf(item.service, *item.account);
    EXPECT_EQ(file, root.path() / "data/com.tolvane.kestrova.pairing/identity unsigned.key");
    EXPECT_EQ(modeOf(file), 0600U);
    EXPECT_EQ(modeOf(file.parent_path()), 0700U);
    EXPECT_EQ(std::filesystem::file_size(file), 32U);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    const auto found = store.find(item);
    EXPECT_EQ(found.status, KeyStore::success);
    EXPECT_EQ(found.data, key32);
}

TEST(KeyFileStore, NeverReplacesAnExistingKey) {
    TempFolder root;
    KeyFileStore store(root.path());
    ASSERT_EQ(store.add(item, key32, attributes), KeyStore::success);
    // Different bytes of the same length, so the find below can tell whether the old key survived
    // the refused add.
    const std::vector<std::uint8_t> other(32, 1);
    EXPECT_EQ(store.add(item, other, attributes), KeyStore::duplicateItem);
    EXPECT_EQ(store.find(item).data, key32);
}

TEST(KeyFileStore, ReturnsItemsOfAnyLengthForTheCallerToJudge) {
    TempFolder root;
    KeyFileStore store(root.path());
    // Half the length of the other keys: the store does not check the size, so its caller has to.
    const std::vector<std::uint8_t> short16(16, 7);
    ASSERT_EQ(store.add(item, short16, attributes), KeyStore::success);
    EXPECT_EQ(store.find(item).data, short16);
}

TEST(KeyFileStore, RefusesFilesThatAreNotPrivate) {
    // Each case starts from a properly stored key and breaks one thing about it. The spoil
    // functions capture nothing, which lets them be plain function pointers.
    struct Case {
        const char* what;
        void (*spoil)(const std::filesystem::path& file);
    };
    const Case cases[] = {
        {"group-readable", [](const std::filesystem::path& file) { ::chmod(file.c_str(), 0640); }},
        {"readable by others", [](const std::filesystem::path& file) { ::chmod(file.c_str(), 0604); }},
        {"writable by group", [](const std::filesystem::path& file) { ::chmod(file.c_str(), 0620); }},
        {"a link to a private file",
         [](const std::filesystem::path& file) {
             // Moved out of the service folder with its mode unchanged, so the link is the only
             // thing wrong.
             const auto target = file.parent_path().parent_path() / "elsewhere.key";
             std::filesystem::rename(file, target);
             std::filesystem::create_symlink(target, file);
         }},
        {"a folder",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }},
        {"a folder open to the group",
         [](const std::filesystem::path& file) { ::chmod(file.parent_path().c_str(), 0750); }},
        {"a linked folder",
         [](const std::filesystem::path& file) {
             const auto folder = file.parent_path();
             // The real folder and the key in it keep their private modes; only the way to them
             // now leads through a link.
             const auto moved = folder.parent_path() / "moved";
             std::filesystem::rename(folder, moved);
             std::filesystem::create_directory_symlink(moved, folder);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for each case, so damage done by one does not reach the next.
        TempFolder root;
        KeyFileStore store(root.path());
        ASSERT_EQ(store.add(item, key32, attributes), KeyStore::success);
        c.spoil(store.pathOf(item.service, *item.account));
        const auto found = store.find(item);
        // A status of its own, distinct from itemNotFound, so a caller can tell a spoiled key from
        // a missing one. No key bytes may come with it.
        EXPECT_EQ(found.status, KeyStore::refused);
        EXPECT_FALSE(found.data);
    }
}

TEST(KeyFileStore, RemovesOneAccountOrAllOfAService) {
    TempFolder root;
    KeyFileStore store(root.path());
    const KeyStore::Query second{item.service, "identity 0123456789abcdef"};
    ASSERT_EQ(store.add(item, key32, attributes), KeyStore::success);
    ASSERT_EQ(store.add(second, key32, attributes), KeyStore::success);

    EXPECT_EQ(store.remove(item), KeyStore::success);
    EXPECT_EQ(store.find(item).status, KeyStore::itemNotFound);
    EXPECT_EQ(store.find(second).status, KeyStore::success);
    EXPECT_EQ(store.remove(item), KeyStore::itemNotFound);

    // Added again so that the service holds two accounts when it is removed as a whole.
    ASSERT_EQ(store.add(item, key32, attributes), KeyStore::success);
    // A query without an account means the whole service, but only for remove; find and add reject
    // it as a bad parameter, as the next test shows.
    EXPECT_EQ(store.remove({item.service, std::nullopt}), KeyStore::success);
    EXPECT_EQ(store.find(item).status, KeyStore::itemNotFound);
    EXPECT_EQ(store.find(second).status, KeyStore::itemNotFound);
}

TEST(KeyFileStore, NamesThatWouldLeaveTheFolderAreRefused) {
    TempFolder root;
    KeyFileStore store(root.path());
    // Covers a parent reference in the service and in the account, a leading dot, an empty name on
    // either side, and an account that is not given.
    for (const KeyStore::Query& bad : std::vector<KeyStore::Query>{{"../escape", "identity"},
                                                                   {"service", "../../x"},
                                                                   {".hidden", "a"},
                                                                   {"", "a"},
                                                                   {"s", ""},
                                                                   {"s", std::nullopt}}) {
        EXPECT_EQ(store.find(bad).status, KeyStore::badParameter) << bad.service;
        EXPECT_EQ(store.add(bad, key32, attributes), KeyStore::badParameter) << bad.service;
    }
}

TEST(KeyFileStore, WithoutADataFolderEverythingFails) {
    // An empty path stands for having no data folder. System errors come back as negated errno
    // values, here -ENOENT, beside the store's named statuses.
    KeyFileStore store{std::filesystem::path()};
    EXPECT_EQ(store.find(item).status, -ENOENT);
    EXPECT_EQ(store.add(item, key32, attributes), -ENOENT);
}

} // namespace
} // namespace kestrova
