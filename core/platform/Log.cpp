/*
 * Sends each line either to an installed sink or to standard output, choosing and delivering under
 * one lock. Standard output is written with write() directly, past the stdio buffer, which is why
 * that buffer is flushed first. peerText() works apart from this: callers apply it to foreign text
 * before building a line.
 */
#include "core/platform/Log.h"

#include "core/messages/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace kestrova {

namespace {

std::mutex sinkLock;
// Built on first use, so a line logged during static initialisation still finds a constructed
// sink.
Log::Sink& sink() {
    static Log::Sink installed;
    return installed;
}

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // nowhere left to report it
        }
        // write() may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void Log::makeStdoutLineBuffered() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void Log::line(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out.push_back('\n');
    std::lock_guard guard(sinkLock);
    if (sink()) {
        // Runs with sinkLock held, so a sink must not call line() or setSink() itself: the mutex
        // is not recursive.
        sink()(text);
        return;
    }
    // Anything printf'd earlier must not end up after this line.
    std::fflush(stdout);
    writeAll(out);
}

std::string Log::peerText(std::string_view text) {
    const std::string repaired = Utf8::repair(text);
    std::string safe;
    safe.reserve(repaired.size());
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const auto byte = static_cast<unsigned char>(repaired[i]);
        const bool c0 = byte < 0x20 || byte == 0x7F;
        // C1 controls (U+0080-U+009F) are C2 80-C2 9F in UTF-8.
        const bool c1 =
            byte == 0xC2 && i + 1 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) <= 0x9F;
        if (c0 || c1) {
            safe.append("\xEF\xBF\xBD");
            // Skips the second byte of the pair, so C2 85 becomes one U+FFFD and leaves no stray
            // continuation byte.
            i += c1 ? 1 : 0;
        } else {
            safe.push_back(repaired[i]);
        }
    }
    return safe;
}

void Log::setSink(Sink newSink) {
    std::lock_guard guard(sinkLock);
    sink() = std::move(newSink);
}

} // namespace kestrova
