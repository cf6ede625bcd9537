#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrova {

// Turns SIGTERM, SIGINT and SIGHUP into a quit of the event loop, through a pipe the handler writes one
// byte into (the only thing a signal handler may safely do), so that the program ends along its one quit
// path. One per process, made after the application object.
class QuitSignals final : public QObject {
public:
    QuitSignals();
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace kestrova
