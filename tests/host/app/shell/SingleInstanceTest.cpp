/*
 * Tests the local socket by which one host stays the only one: the first to claim it listens, and
 * a later claim asks that one to reopen and learns that it came second. Both ends live in this one
 * process, so the waits have to run Qt's event loop for the first instance to hear anything. The
 * last test covers the choice of the folder that holds the socket.
 */
#include "host/app/shell/SingleInstance.h"

#include "tests/support/TempFolder.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SingleInstance, ASecondLaunchAsksTheFirstToReopen) {
    test::TempFolder folder;
    SingleInstance first(folder.path(), "host.instance");
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    int reopened = 0;
    first.onReopen = [&reopened] { ++reopened; };

    SingleInstance second(folder.path(), "host.instance");
    EXPECT_EQ(second.claim(), SingleInstance::Role::second);
    // qWaitFor keeps handling events; a plain sleep would leave the request unread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 10000));

    // Only its user may open the socket.
    struct stat facts {};
    ASSERT_EQ(::stat((folder / "host.instance").c_str(), &facts), 0);
    // The mask 077 covers every permission of the group and of others, so all of them must be off.
    EXPECT_EQ(facts.st_mode & 077, 0U);
}

TEST(SingleInstance, ASocketLeftByAHostThatCrashedIsTakenOver) {
    test::TempFolder folder;
    const auto path = folder / "host.instance";
    // What a crash leaves: the socket's file, with nobody listening.
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(leftover);
    // Closing a Unix socket does not remove its file. This makes sure the leftover is really there
    // before the claim is tried.
    ASSERT_TRUE(std::filesystem::exists(path));

    SingleInstance next(folder.path(), "host.instance");
    EXPECT_EQ(next.claim(), SingleInstance::Role::first);
}

TEST(SingleInstance, AnythingButTheReopenLineIsIgnored) {
    test::TempFolder folder;
    SingleInstance first(folder.path(), "host.instance");
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    int reopened = 0;
    first.onReopen = [&reopened] { ++reopened; };
    // Each one narrowly misses the expected line: another word, the right word with more after it,
    // an overlong line, and the right word without its newline.
    const QByteArray sends[] = {"quit\n", "reopen now\n", QByteArray(200, 'r') + "\n", "reopen"};
    for (const QByteArray& bytes : sends) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString((folder / "host.instance").string()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        // Gives the first instance time to accept the connection and read from it before the
        // sender hangs up.
        QTest::qWait(100);
        socket.disconnectFromServer();
    }
    // That nothing happens can only be shown by waiting, so a late reaction gets its chance to be
    // counted.
    QTest::qWait(200);
    EXPECT_EQ(reopened, 0);
}

TEST(SingleInstance, WithoutARuntimeFolderAnOwnerOnlyFolderOfOursServes) {
    test::TempFolder temporary;
    EXPECT_EQ(SingleInstance::runtimeFolder("/run/user/1000", temporary.path()),
              std::filesystem::path("/run/user/1000"));
    // A null folder and, further down, an empty one both count as not set, and both lead to the
    // same fallback under the temporary folder.
    const auto made = SingleInstance::runtimeFolder(nullptr, temporary.path());
    ASSERT_TRUE(made.has_value());
    struct stat facts {};
    // lstat does not follow links, so a link to a folder would fail the check below.
    ASSERT_EQ(::lstat(made->c_str(), &facts), 0);
    EXPECT_TRUE(S_ISDIR(facts.st_mode));
    EXPECT_EQ(facts.st_mode & 0777, 0700U);
    // Found again as it is.
    EXPECT_EQ(SingleInstance::runtimeFolder("", temporary.path()), made);

    // Opened to others (or a link planted in its place): refused.
    ::chmod(made->c_str(), 0755);
    std::string why;
    // The folder is refused, not quietly narrowed again: others may already have put something
    // into it.
    EXPECT_EQ(SingleInstance::runtimeFolder(nullptr, temporary.path(), &why), std::nullopt);
    EXPECT_NE(why.find("not a folder of this user's alone"), std::string::npos);
    ::rmdir(made->c_str());
    // The link leads to a folder that exists, so the path would still open as one; it has to be
    // refused all the same.
    std::filesystem::create_directory_symlink(temporary.path(), *made);
    EXPECT_EQ(SingleInstance::runtimeFolder(nullptr, temporary.path()), std::nullopt);
}

} // namespace
} // namespace kestrova
