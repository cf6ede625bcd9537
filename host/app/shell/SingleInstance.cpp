/*
 * Keeps a second host from running by means of a local socket. claim() first tries to reach a
 * listener through tellRunning(); if none answers it clears the path and listens itself. In the
 * first instance accept() then reads one short line from each later start and calls onReopen when
 * it matches. The socket's folder comes from runtimeFolder(), which the caller asks before it
 * makes the object.
 */
#include "host/app/shell/SingleInstance.h"

#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

constexpr int connectTimeoutMs = 2000;
constexpr int writeTimeoutMs = 2000;

QString qtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

} // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, std::string name) : path_(folder / name) {
    // Must be set before listen(), which applies the access rights when it makes the socket.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

SingleInstance::~SingleInstance() {
    server_.close();
}

std::optional<std::filesystem::path> SingleInstance::runtimeFolder(const char* xdgRuntimeDir,
                                                                   const std::filesystem::path& temporary,
                                                                   std::string* why) {
    // Only an absolute path is taken; an unset, empty or relative value falls through to the
    // temporary folder.
    if (xdgRuntimeDir != nullptr && *xdgRuntimeDir == '/') {
        return std::filesystem::path(xdgRuntimeDir);
    }
    const auto folder = temporary / ("kestrova-" + std::to_string(::getuid()));
    // An existing folder is not an error yet; the checks below decide whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why != nullptr) {
            *why = folder.string() + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    // lstat does not follow a symbolic link, so a link lying at this name is refused as not being
    // a folder. Mode 0700 passes, since 0700 & 077 is 0; mode 0755 leaves 055 and is refused.
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != ::getuid() ||
        (facts.st_mode & 077) != 0) {
        if (why != nullptr) {
            *why = folder.string() + " is not a folder of this user's alone";
        }
        return std::nullopt;
    }
    return folder;
}

SingleInstance::Role SingleInstance::claim() {
    if (tellRunning()) {
        return Role::second;
    }
    // Nobody answers: whatever lies there is left from a host that ended without closing it.
    QLocalServer::removeServer(qtPath(path_));
    if (server_.listen(qtPath(path_))) {
        return Role::first;
    }
    // Another start may have taken the place in the meantime.
    if (tellRunning()) {
        return Role::second;
    }
    failure_ = path_.string() + ": " + server_.errorString().toStdString();
    return Role::failed;
}

bool SingleInstance::tellRunning() {
    QLocalSocket socket;
    socket.connectToServer(qtPath(path_));
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return false;
    }
    // The newline matters: the listener acts only once it can read a whole line.
    socket.write(QByteArray(reopenLine) + '\n');
    const bool sent = socket.waitForBytesWritten(writeTimeoutMs);
    socket.disconnectFromServer();
    // The socket may already be unconnected here, and then there is nothing to wait for.
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(writeTimeoutMs);
    }
    return sent;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                // No newline yet: up to 64 bytes it waits for more, beyond that the connection is
                // dropped, so a sender cannot make the buffer grow without end.
                if (socket->bytesAvailable() > maxLine) {
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(maxLine + 1).trimmed();
            // Closing before the callback keeps it to one request per connection.
            socket->disconnectFromServer();
            if (line == reopenLine && onReopen) {
                onReopen();
            }
        });
    }
}

} // namespace kestrova
