/*
 * Answers the host's questions about the Linux desktop and carries out its requests through Qt,
 * D-Bus and the Standard services. The decisions that depend on outside text or on the environment
 * sit in static functions that take their input as arguments: webAddress(), describeSystem() and
 * soundServerPresent(). The member functions feed them the real files, variables and addresses.
 * Questions are answered afresh at each call; the bus address is the one thing the object stores.
 */
#include "host/app/StandardHostPlatform.h"

#include "core/platform/Log.h"
#include "host/app/BuildInfo.h"
#include "host/app/DisplaySettingsCommand.h"
#include "os/capture/SessionCapturePermission.h"
#include "os/standard/Standard.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrova {

namespace {

// Passed to displaySettingsCommand() as its test for whether a program is installed.
bool onPath(std::string_view program) {
    return !QStandardPaths::findExecutable(
                QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())))
                .isEmpty();
}

} // namespace

namespace {

// Once this time is up the call ends as an error, and revealInFileManager() then opens the folder.
constexpr int revealTimeoutMs = 3000;

// A file that is missing or cannot be read gives an empty string, not an error.
// systemDescription() relies on that to try its second path.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One os-release value, its quotes removed.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a newline: find() then gives npos, which is cut to the text's
        // size, and the next start lies past the end and stops the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        // The key must start the line and be followed directly by '=', so a search for NAME passes
        // over PRETTY_NAME=. The strict size comparison keeps line[key.size()] in range.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            std::string_view value = line.substr(key.size() + 1);
            // Quotes go only as a matching pair. The size test keeps a value that is one lone
            // quote from being taken for both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but white space ends here, since substr() throws when it starts at npos.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

StandardHostPlatform::StandardHostPlatform(QString busAddress) : busAddress_(std::move(busAddress)) {}

StandardHostPlatform::~StandardHostPlatform() {
    // An empty address means the shared session bus was used, which other code in the process may
    // still need, so just the named connection is closed.
    if (!busAddress_.isEmpty()) {
        QDBusConnection::disconnectFromBus(busConnectionName());
    }
}

// One connection per bus address, so a platform for another bus never reuses a stale one.
QString StandardHostPlatform::busConnectionName() const {
    return QStringLiteral("kestrova.fileManager ") + busAddress_;
}

std::optional<QUrl> StandardHostPlatform::webAddress(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty()) {
        return std::nullopt;
    }
    return parsed;
}

std::string StandardHostPlatform::describeSystem(std::string_view osRelease, std::string_view kernelRelease) {
    std::string name =
        osReleaseValue(osRelease, "PRETTY_NAME").value_or(osReleaseValue(osRelease, "NAME").value_or(""));
    if (name.empty()) {
        name = "Linux";
    }
    // The kernel's file ends in a newline, which would otherwise end up in the summary: "Debian"
    // with "6.1.0\n" gives "Debian, kernel 6.1.0". An empty release leaves the name alone.
    const std::string kernel = trimmed(kernelRelease);
    return kernel.empty() ? name : name + ", kernel " + kernel;
}

bool StandardHostPlatform::soundServerPresent(
    const std::function<const char*(const char*)>& environment,
    const std::function<bool(const std::filesystem::path&)>& exists) {
    const char* server = environment("PULSE_SERVER");
    // A variable that is set but empty counts as unset. A filled one is taken at its word: no
    // connection is tried.
    if (server != nullptr && *server != '\0') {
        return true;
    }
    const char* runtime = environment("XDG_RUNTIME_DIR");
    // The null test has to come first, because a path cannot be built from a null pointer.
    return runtime != nullptr && *runtime != '\0' &&
           exists(std::filesystem::path(runtime) / "pulse" / "native");
}

bool StandardHostPlatform::screenCaptureAllowed() const {
    // On X11 any client of the session may read the screen; elsewhere the host cannot capture. The
    // session is judged as the controller judges it, so that an X client in a Wayland session (which
    // reads black) is refused here as it is there.
    return QGuiApplication::platformName() == QLatin1String("xcb") && SessionCapturePermission().granted();
}

bool StandardHostPlatform::soundAvailable() const {
    return soundServerPresent([](const char* name) { return std::getenv(name); },
                              [](const std::filesystem::path& path) {
                                  std::error_code error;
                                  // The overload with an error code returns false on failure, so a
                                  // folder that cannot be read means no sound and throws nothing.
                                  return std::filesystem::exists(path, error);
                              });
}

bool StandardHostPlatform::loginItemEnabled() const {
    return Standard::loginItem().isEnabled();
}

bool StandardHostPlatform::setLoginItemEnabled(bool enabled) {
    return Standard::loginItem().setEnabled(enabled);
}

std::string StandardHostPlatform::signatureSummary() const {
    return Standard::codeSignature().summary();
}

std::string StandardHostPlatform::systemDescription() const {
    std::string osRelease = readFile("/etc/os-release");
    // The file in /etc takes precedence; the one in /usr/lib is the standard fallback.
    if (osRelease.empty()) {
        osRelease = readFile("/usr/lib/os-release");
    }
    return describeSystem(osRelease, readFile("/proc/sys/kernel/osrelease"));
}

std::optional<std::string> StandardHostPlatform::appVersion() const {
    return BuildInfo::version();
}

std::optional<std::string> StandardHostPlatform::appBuild() const {
    return BuildInfo::build();
}

std::optional<std::filesystem::path> StandardHostPlatform::viewerArchive() const {
    const auto folder = Standard::selfStaticCode();
    if (!folder) {
        return std::nullopt;
    }
    const auto archive = *folder / "resources" / "Kestrova Viewer.zip";
    std::error_code error;
    // An archive that is missing, is a folder or cannot be examined gives nothing, again without
    // an exception.
    return std::filesystem::is_regular_file(archive, error) ? std::optional(archive) : std::nullopt;
}

bool StandardHostPlatform::shareFile(const std::filesystem::path&) {
    return false;
}

void StandardHostPlatform::revealInFileManager(const std::filesystem::path& file) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    // Worked out now and captured by value, because the reply arrives after this method has
    // returned and file may be gone.
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which stays empty here. Full encoding
    // turns the space in a file name into %20.
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // Asked without waiting, so a slow or missing file manager never holds up the interface.
    const QDBusConnection bus = busAddress_.isEmpty()
                                    ? QDBusConnection::sessionBus()
                                    : QDBusConnection::connectToBus(busAddress_, busConnectionName());
    // The watcher has no parent and outlives this call; its own handler disposes of it, after a
    // reply, an error or the timeout.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, revealTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* done) {
                         if (done->isError()) {
                             // No file manager offers the interface: the folder at least.
                             QDesktopServices::openUrl(folder);
                         }
                         // Deleted later, since the watcher is still emitting the signal being
                         // handled.
                         done->deleteLater();
                     });
}

void StandardHostPlatform::openWebsite(std::string_view url) {
    if (const auto address = webAddress(url)) {
        QDesktopServices::openUrl(*address);
    } else {
        Log::line("Refused to open a web address that is not http or https");
    }
}

void StandardHostPlatform::setClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

bool StandardHostPlatform::hasDisplaySettings() const {
    return displaySettingsCommand(onPath).has_value();
}

void StandardHostPlatform::openDisplaySettings() {
    // Looked up again at the request, because programs may have come or gone since
    // hasDisplaySettings() was asked.
    const auto command = displaySettingsCommand(onPath);
    if (!command) {
        return;
    }
    QStringList arguments;
    // The first entry is the program and the rest are its arguments, so counting starts at 1.
    for (std::size_t index = 1; index < command->size(); ++index) {
        arguments << QString::fromStdString((*command)[index]);
    }
    // A detached process keeps running when the host quits. Success means that it started, not
    // that it showed a window.
    if (!QProcess::startDetached(QString::fromStdString(command->front()), arguments)) {
        Log::line("Could not start the display settings");
    }
}

} // namespace kestrova
