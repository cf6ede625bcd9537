/*
 * Checks how ControllerSettings::read turns command-line switches and stored settings into checked
 * values. Each case goes through readWith(), which builds a fresh Settings in its own temporary
 * folder, so no case sees what another stored. The tables mix good values with malformed ones and
 * those out of range, and pin down which fall back to a default and which are moved to the nearest
 * limit.
 */
#include "host/controller/ControllerSettings.h"

#include "tests/support/TempFolder.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TempFolder;

// Takes the two sources separately because the tests depend on which one a value came from. The
// folder is declared before the settings, so it outlives them, and the result is returned by
// value.
ControllerSettings readWith(std::vector<std::string> arguments,
                            std::vector<std::pair<std::string, Settings::Value>> stored = {}) {
    TempFolder folder;
    Settings settings(folder / "settings.json", Arguments(arguments), [](std::string_view) {});
    for (const auto& [key, value] : stored) {
        settings.set(key, value);
    }
    return ControllerSettings::read(settings);
}

// Only a whole number from 1 to 65535 is taken: 70000 does not fit in 16 bits, and 0 is refused as
// well. An accepted port also turns advertising off, so the two fields change together. A value
// such as "-5" must be read as the value of -port and not as another switch.
TEST(ControllerSettings, ThePortSwitchListensThereUnadvertisedAndAnythingElseIsTheDefaultAdvertised) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
        bool advertise;
    };
    const std::vector<Case> cases{
        {"5000", 5000, false},   {"+5000", 5000, false}, {"-5", 47810, true},         {"70000", 47810, true},
        {"abc", 47810, true},    {"", 47810, true},      {std::nullopt, 47810, true}, {"0", 47810, true},
        {"65535", 65535, false}, {"1", 1, false},
    };
    for (const Case& c : cases) {
        // An absent value gives no arguments at all, which is a different case from a -port switch
        // with an unusable value.
        const std::vector<std::string> arguments =
            c.value ? std::vector<std::string>{"-port", *c.value} : std::vector<std::string>{};
        const ControllerSettings read = readWith(arguments);
        EXPECT_EQ(read.port, c.port) << c.value.value_or("(absent)");
        EXPECT_EQ(read.advertise, c.advertise) << c.value.value_or("(absent)");
    }
}

// The two settings treat bad numbers differently. A batch of 0 or -5 is raised to the minimum of
// 1, while a negative settle time gives the default of 0.4. A value of the wrong type gives the
// default for both, even when the text reads as a number, as "2" does.
TEST(ControllerSettings, StudioBatchAndSettleAreCheckedWhenRead) {
    struct Case {
        std::optional<Settings::Value> batch;
        int budget;
    };
    for (const Case& c : std::vector<Case>{{0, 1}, {-5, 1}, {std::nullopt, 64}, {"x", 64}, {16, 16}}) {
        std::vector<std::pair<std::string, Settings::Value>> stored;
        // Nothing is stored for an absent value, so that case tests a missing key and not a stored
        // null.
        if (c.batch) {
            stored.emplace_back("studioBatch", *c.batch);
        }
        EXPECT_EQ(readWith({}, stored).refineBudget, c.budget) << (c.batch ? c.batch->dump() : "absent");
    }
    struct Settle {
        std::optional<Settings::Value> value;
        double seconds;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // JSON has no infinity or NaN: they are stored as null, which must read as the default too.
    for (const Settle& c : std::vector<Settle>{
             {std::nullopt, 0.4}, {2, 2.0}, {-inf, 0.4}, {nan, 0.4}, {-1.5, 0.4}, {"2", 0.4}}) {
        std::vector<std::pair<std::string, Settings::Value>> stored;
        if (c.value) {
            stored.emplace_back("studioSettle", *c.value);
        }
        EXPECT_DOUBLE_EQ(readWith({}, stored).studioSettle, c.seconds)
            << (c.value ? c.value->dump() : "absent");
    }
}

// The limit is inclusive: 0.001 is kept, while 1e-9 is finite and positive but too short. A
// refused value leaves the interval absent, which is also what no switch gives. The nine values
// are tried on all four switches, since each has its own field.
TEST(ControllerSettings, TestSwitchesNeedAFiniteIntervalOfAtLeastAMillisecond) {
    struct Case {
        std::string value;
        std::optional<double> interval;
    };
    const std::vector<Case> cases{{"0", std::nullopt},   {"x", std::nullopt},   {"-1", std::nullopt},
                                  {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e-9", std::nullopt},
                                  {"30", 30.0},          {"0.001", 0.001},      {"2.5", 2.5}};
    for (const Case& c : cases) {
        for (const std::string name :
             {"failCaptureEvery", "stallCaptureEvery", "dropAcksEvery", "switchDisplayModeEvery"}) {
            const ControllerSettings read = readWith({"-" + name, c.value});
            // The last branch takes any name not matched before it, so a name added to the list
            // above needs its own branch here, or it would be compared with
            // switchDisplayModeEvery.
            const std::optional<double> got = name == "failCaptureEvery"    ? read.failCaptureEvery
                                              : name == "stallCaptureEvery" ? read.stallCaptureEvery
                                              : name == "dropAcksEvery"     ? read.dropAcksEvery
                                                                            : read.switchDisplayModeEvery;
            // An exact comparison, so "0.001" must parse to the same double as the literal.
            EXPECT_EQ(got, c.interval) << name << " " << c.value;
        }
    }
}

// The stored port and dropAcksEvery would be valid as switches, so their being ignored comes from
// where they were stored and not from their values.
TEST(ControllerSettings, FlagsComeFromStoredBooleansAndSwitchesNeverFromStoredSettings) {
    const ControllerSettings defaults = readWith({});
    EXPECT_FALSE(defaults.mirroring);
    EXPECT_TRUE(defaults.studioEnabled);
    EXPECT_TRUE(defaults.audioEnabled);
    // Mirroring and the studio picture are stored as the opposite of their defaults, so the checks
    // below cannot pass by falling back.
    const ControllerSettings stored = readWith({}, {{"mirrorMainDisplay", true},
                                                    {"studioPicture", false},
                                                    {"playSoundOnViewer", "no"},
                                                    {"port", 5000},
                                                    {"dropAcksEvery", 10}});
    EXPECT_TRUE(stored.mirroring);
    EXPECT_FALSE(stored.studioEnabled);
    EXPECT_TRUE(stored.audioEnabled); // not a Boolean: absent
    EXPECT_EQ(stored.port, 47810);
    EXPECT_TRUE(stored.advertise);
    EXPECT_EQ(stored.dropAcksEvery, std::nullopt);
}

} // namespace
} // namespace kestrova
