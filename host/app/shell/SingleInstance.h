#pragma once

#include <QLocalServer>
#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

// One host per user: the first one listens on a local socket that only its user may open; a later start
// finds it there, sends it the one line "reopen" and ends. The listener takes a line of at most
// maxLine bytes per connection and ignores anything else. Main thread only; needs the application
// object.
class SingleInstance final : public QObject {
public:
    enum class Role { first, second, failed };

    static constexpr const char* reopenLine = "reopen";
    static constexpr int maxLine = 64;

    // The socket lies in `folder` under `name`.
    SingleInstance(std::filesystem::path folder, std::string name);
    ~SingleInstance() override;

    // Listens as the first instance, or tells the running one to reopen. failed: neither could be done
    // (the folder is unusable); the reason is in failure().
    Role claim();
    const std::string& failure() const { return failure_; }

    // The first instance: a later start asked it to show itself.
    std::function<void()> onReopen;

    // $XDG_RUNTIME_DIR when set, else a folder of ours under the temporary folder, made owner-only
    // (refused when it is another user's or open to others). Nothing with the reason when unusable.
    static std::optional<std::filesystem::path> runtimeFolder(const char* xdgRuntimeDir,
                                                              const std::filesystem::path& temporary,
                                                              std::string* why = nullptr);

private:
    bool tellRunning();
    void accept();

    const std::filesystem::path path_;
    QLocalServer server_;
    std::string failure_;
};

} // namespace kestrova
