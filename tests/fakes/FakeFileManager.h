/*
 * Puts an object and a service name on a given bus so that a request to reveal files lands in
 * `shown`. The constructor does both registrations and notes in `registered` whether they worked,
 * which a test should check first. Calls are delivered through the Qt event loop of this object's
 * thread, so that loop has to run before `shown` fills.
 */
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace kestrova::test {

// Answers org.freedesktop.FileManager1.ShowItems on a bus, as a desktop's file manager does, and keeps
// the items it was asked to show.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FakeFileManager(const QString& busAddress)
        : connection_(QDBusConnection::connectToBus(busAddress, QStringLiteral("kestrova.test.fileManager ") +
                                                                    busAddress)) {
        // The object comes first, so that a client which sees the name appear finds something to
        // call. If that fails, the name is not requested.
        registered = connection_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                                QDBusConnection::ExportAllSlots) &&
                     connection_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManager() override {
        connection_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(connection_.name());
    }

    bool registered = false;
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown << uris;
    }

private:
    QDBusConnection connection_;
};

} // namespace kestrova::test
