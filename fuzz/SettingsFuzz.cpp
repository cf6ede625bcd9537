// Settings: the input as a program's settings.json, read, queried, then changed (which writes the whole
// document back), and read again from what was written.
#include "fuzz/FuzzCheck.h"
#include "fuzz/ScratchFile.h"
#include "os/settings/Settings.h"

// Two Settings objects take turns on one scratch file: the first loads the raw input and sets a
// key, the second must find both the old value and the new one there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::filesystem::path file = fuzz::scratchFile(std::span(data, size), "settings.json");
    std::optional<Settings::Value> before;
    {
        Settings settings(file, Arguments{}, [](std::string_view) {});
        // The results are dropped; asking for each key as every type runs the conversions on
        // whatever type the input gave it.
        for (const char* key : {"a", "showStats", "port", "trueColour", "key", "date", ""}) {
            settings.string(key);
            settings.boolean(key);
            settings.integer(key);
            settings.number(key);
            settings.data(key);
            settings.date(key);
        }
        // Read before the set below, which must leave this other key as it was.
        before = settings.stored("a");
        // A 100-byte input stores its first 64 bytes, the same cut the last check compares with.
        settings.set("written", Settings::dataValue(std::span(data, std::min<std::size_t>(size, 64))));
    }
    Settings again(file, Arguments{}, [](std::string_view) {});
    fuzz::require(again.stored("a") == before, "a value changed when the document was written back");
    fuzz::require(again.data("written") ==
                      std::vector<std::uint8_t>(data, data + std::min<std::size_t>(size, 64)),
                  "a written value did not read back");
    return 0;
}
