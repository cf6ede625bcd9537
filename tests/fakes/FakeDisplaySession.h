/*
 * Records what display management asks of the streaming side and answers an arrival from two
 * fields the test can set. Each kind of call has its own list or counter, so order is kept within
 * a kind but not between kinds.
 */
#pragma once

#include "host/controller/DisplaySession.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// The streaming side as display management sees it, writing down every call.
class FakeDisplaySession final : public DisplaySession {
public:
    struct Begin {
        std::uint32_t token = 0;
        int width = 0;
        int height = 0;
        bool newDisplay = false;
        StreamColour colour = StreamColour::displayP3;
    };

    // What the next arrival reports.
    std::uint32_t token = 7;
    std::optional<std::vector<std::uint8_t>> viewerKey = std::vector<std::uint8_t>{1, 2, 3};

    std::vector<Hello> arrivals;
    int departures = 0;
    std::vector<Begin> begins;
    std::vector<std::string> reports;
    std::vector<std::string> cleared;
    std::vector<std::uint32_t> closes;
    int releases = 0;
    // An absent name is stored as an entry of its own, so a call without a name can be told from
    // no call at all.
    std::vector<std::optional<std::string>> mirroredNames;
    std::vector<std::optional<std::string>> nativeNames;

    Arrival viewerArrived(const Hello& hello) override {
        arrivals.push_back(hello);
        // The token stays the same from one arrival to the next unless the test changes it; two
        // arrivals with the default both get 7.
        return {token, viewerKey};
    }
    void viewerLeft() override { ++departures; }
    void beginStreaming(std::uint32_t streamToken, int width, int height, bool newDisplay,
                        StreamColour colour) override {
        // Filled by position, so the order must follow the fields of Begin; width and height are
        // both int and would swap unnoticed.
        begins.push_back({streamToken, width, height, newDisplay, colour});
    }
    void report(const std::string& text) override { reports.push_back(text); }
    void clearError(const std::string& text) override { cleared.push_back(text); }
    void closeStream(std::uint32_t streamToken) override { closes.push_back(streamToken); }
    void releaseLatest() override { ++releases; }
    void setMirroredDisplay(std::optional<std::string> name) override {
        mirroredNames.push_back(std::move(name));
    }
    void setNativeProfileName(std::optional<std::string> name) override {
        nativeNames.push_back(std::move(name));
    }
};

} // namespace kestrova::test
