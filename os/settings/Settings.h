#pragma once

#include "os/settings/Arguments.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// A program's settings: one JSON object in one file, owned by one object in the process, with the
// command line's arguments over it. Reads come from memory; every change rewrites the file atomically
// under the lock, so writers on different threads never lose each other's values. A write that fails
// keeps the value in memory (the next write tries the whole document again) and is reported.
//
// Values are JSON: strings, booleans, numbers, arrays, objects; data is stored as base64 text and a
// date as seconds since 1970. A typed read of a value of another type gives nothing.
class Settings {
public:
    using Value = nlohmann::json;
    using Report = std::function<void(std::string_view line)>;

    // Reads the file if it is there. An unreadable or malformed file is reported and read as empty.
    Settings(std::filesystem::path file, Arguments arguments, Report report);

    // Another program's settings, read once and never written (a former settings suite).
    static Settings readOnly(std::filesystem::path file);

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Reads: an argument of the key, when given, hides the stored value.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;
    std::optional<double> date(std::string_view key) const;

    // The stored value alone, whatever the command line says.
    std::optional<Value> stored(std::string_view key) const;

    void set(std::string_view key, Value value);
    void remove(std::string_view key);

    const Arguments& arguments() const { return args_; }
    const std::filesystem::path& path() const { return file_; }

    // How data and dates are held inside values (also inside arrays and objects).
    static Value dataValue(std::span<const std::uint8_t> bytes);
    static Value dateValue(double secondsSince1970);
    static std::optional<std::string> asString(const Value& value);
    static std::optional<bool> asBoolean(const Value& value);
    static std::optional<std::int64_t> asInteger(const Value& value);
    static std::optional<double> asNumber(const Value& value);
    static std::optional<std::vector<std::uint8_t>> asData(const Value& value);
    static std::optional<double> asDate(const Value& value);

private:
    struct ReadOnly {};
    Settings(std::filesystem::path file, ReadOnly);

    void load();
    void saveLocked();

    template <typename T>
    std::optional<T> read(std::string_view key, std::optional<T> (*convert)(const Value&)) const;

    std::filesystem::path file_;
    Arguments args_;
    Report report_;
    bool writable_ = true;

    mutable std::mutex lock_;
    Value document_ = Value::object();
};

} // namespace kestrova
