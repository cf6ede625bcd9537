#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kestrova {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop's thread, through a pipe the handler
// writes one byte into (the only thing a signal handler may safely do), so that the program ends along its
// one quit path. One per process, made after the application object. onQuit runs for every batch of
// signals read; without one the event loop is asked to end.
class QuitSignals final : public QObject {
public:
    explicit QuitSignals(std::function<void()> onQuit = {});
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace kestrova
