/*
 * Keeps a JSON object in memory, loaded at construction and written out whole after a change. A
 * typed read asks the arguments first; if the key isn't there, read() finds the value under lock_
 * and hands it to the matching as... converter. set() and remove() hold lock_ through both the
 * change and saveLocked(), so the file receives changes in the order memory did. The converters
 * are static and need no lock.
 */
#include "os/settings/Settings.h"

#include "os/files/AtomicFile.h"
#include "os/settings/Base64.h"
#include "os/settings/BoundedJson.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova {

namespace {

constexpr mode_t fileMode = 0600;
constexpr mode_t folderMode = 0700;

} // namespace

Settings::Settings(std::filesystem::path path, Arguments arguments, Report reporter)
    : file_(std::move(path)), args_(std::move(arguments)), report_(std::move(reporter)) {
    load();
}

// Has no arguments and no reporter, so nothing hides a stored value and a file that can't be read
// is silently taken as empty.
Settings::Settings(std::filesystem::path path, ReadOnly) : file_(std::move(path)), writable_(false) {
    load();
}

Settings Settings::readOnly(std::filesystem::path path) {
    // The class can be neither copied nor moved, so this must return the new object directly; a
    // named local wouldn't compile.
    return Settings(std::move(path), ReadOnly{});
}

void Settings::load() {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or folder is the normal state before the first save and isn't reported.
        if (errno != ENOENT && errno != ENOTDIR && report_) {
            report_("Settings: couldn't read " + file_.string() + ": " + AtomicFile::describe(errno));
        }
        return;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // The text can pass the limit by at most one buffer before the loop ends.
        if (text.size() > BoundedJson::maxBytes) {
            break; // refused below without reading the rest
        }
    }
    ::close(fd);
    auto parsed = BoundedJson::parse(text);
    // An empty file isn't JSON, and an array or a bare number isn't an object. Either way
    // document_ stays the empty object it started as, which set() relies on to add keys.
    if (!parsed || !parsed->is_object()) {
        if (report_) {
            report_("Settings: " + file_.string() + " is not a settings document; starting empty");
        }
        return;
    }
    document_ = std::move(*parsed);
}

// The caller holds lock_ and has already changed document_; a failed write doesn't undo that
// change.
void Settings::saveLocked() {
    if (!writable_) {
        std::fputs("Programming error: writing read-only settings\n", stderr);
        std::abort();
    }
    // Text from peers may not be valid UTF-8; it is stored repaired rather than failing the write.
    std::string text = document_.dump(1, '\t', false, Value::error_handler_t::replace);
    text.push_back('\n');
    if (auto problem = AtomicFile::write(file_, text, fileMode, folderMode)) {
        // The reporter runs while lock_ is held, so it must not read or change these settings: the
        // mutex isn't recursive.
        if (report_) {
            report_("Settings: " + *problem +
                    "; the change lasts until this app quits unless a later one saves");
        }
    }
}

template <typename T>
std::optional<T> Settings::read(std::string_view key, std::optional<T> (*convert)(const Value&)) const {
    // The lock covers the conversion too, because the found value lies inside document_ and
    // another thread's set() could replace it. The caller gets a copy.
    std::lock_guard guard(lock_);
    const auto found = document_.find(key);
    if (found == document_.end()) {
        return std::nullopt;
    }
    return convert(*found);
}

std::optional<std::string> Settings::string(std::string_view key) const {
    // args_ doesn't change after construction, so it is read without the lock. A bare switch hides
    // the stored string and gives nothing.
    if (args_.contains(key)) {
        return args_.text(key);
    }
    return read<std::string>(key, &asString);
}

std::optional<bool> Settings::boolean(std::string_view key) const {
    if (args_.contains(key)) {
        return args_.boolean(key);
    }
    return read<bool>(key, &asBoolean);
}

std::optional<std::int64_t> Settings::integer(std::string_view key) const {
    // An argument that doesn't parse still hides the stored value: with "-port abc" the result is
    // nothing, not the number in the file.
    if (args_.contains(key)) {
        return args_.integer(key);
    }
    return read<std::int64_t>(key, &asInteger);
}

std::optional<double> Settings::number(std::string_view key) const {
    if (args_.contains(key)) {
        return args_.number(key);
    }
    return read<double>(key, &asNumber);
}

std::optional<std::vector<std::uint8_t>> Settings::data(std::string_view key) const {
    if (args_.contains(key)) {
        return std::nullopt; // command-line text is never data
    }
    return read<std::vector<std::uint8_t>>(key, &asData);
}

std::optional<double> Settings::date(std::string_view key) const {
    if (args_.contains(key)) {
        // As in data(), an argument with this key hides the stored date and supplies none itself.
        return std::nullopt;
    }
    return read<double>(key, &asDate);
}

std::optional<Settings::Value> Settings::stored(std::string_view key) const {
    std::lock_guard guard(lock_);
    const auto found = document_.find(key);
    if (found == document_.end()) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid after the lock is released. A stored JSON null comes back
    // as a value, unlike a missing key.
    return *found;
}

void Settings::set(std::string_view key, Value value) {
    std::lock_guard guard(lock_);
    // Adds the key or replaces its value, whatever type it had; the file is written even if the
    // value is the same.
    document_[std::string(key)] = std::move(value);
    saveLocked();
}

void Settings::remove(std::string_view key) {
    std::lock_guard guard(lock_);
    const auto found = document_.find(key);
    // Removing a key that isn't there leaves the file untouched.
    if (found == document_.end()) {
        return;
    }
    document_.erase(found);
    saveLocked();
}

Settings::Value Settings::dataValue(std::span<const std::uint8_t> bytes) {
    return Base64::encode(bytes);
}

Settings::Value Settings::dateValue(double secondsSince1970) {
    return secondsSince1970;
}

std::optional<std::string> Settings::asString(const Value& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

std::optional<bool> Settings::asBoolean(const Value& value) {
    if (!value.is_boolean()) {
        return std::nullopt;
    }
    return value.get<bool>();
}

std::optional<std::int64_t> Settings::asInteger(const Value& value) {
    // The parser holds non-negative whole numbers as unsigned, and is_number_integer() is true for
    // those as well, so this test must come first. Otherwise 9223372036854775808 would turn
    // negative instead of being refused. A float such as 3.0 gives nothing.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> Settings::asNumber(const Value& value) {
    // Whole numbers count too: a stored 3 reads as 3.0.
    if (!value.is_number()) {
        return std::nullopt;
    }
    return value.get<double>();
}

std::optional<std::vector<std::uint8_t>> Settings::asData(const Value& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    // A string that isn't exact base64 gives nothing, so ordinary text is mostly told apart from
    // data here, though "TWFu" would pass as both.
    return Base64::decode(value.get_ref<const std::string&>());
}

std::optional<double> Settings::asDate(const Value& value) {
    const auto seconds = asNumber(value);
    // JSON text can't express infinity, but a value put in memory by set() can hold it.
    if (!seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace kestrova
