#pragma once

#include "os/x11/XcbConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// An ordinary X client for tests: draws on the root window and moves the pointer. Every call returns
// once the server has carried it out.
class XClient {
public:
    // Nothing when the server cannot be reached.
    static std::optional<XClient> connect(const std::string& display);

    // Fills a rectangle of the root window with an 0xRRGGBB colour.
    void fill(int x, int y, int width, int height, std::uint32_t rgb);
    // Puts width × height pixels of 0x00RRGGBB at (x, y) of the root window.
    void put(int x, int y, int width, int height, const std::vector<std::uint32_t>& pixels);
    // What the screen shows in width × height pixels at (x, y) of the root window, as 0x00RRGGBB; nothing
    // when the server does not answer.
    std::optional<std::vector<std::uint32_t>> get(int x, int y, int width, int height);
    // Moves the pointer as a real device would (XTest), to root coordinates.
    void warp(int x, int y);
    // Presses and releases a pointer button (1 left, 3 right) where the pointer is, as a real device would.
    void click(int button);
    // Gives the root window (and so every window that does not set one) a cursor without a visible pixel.
    void blankCursor();
    // Sets a property of the root window to bytes (format 8, type CARDINAL).
    void setRootProperty(const char* name, const std::vector<std::uint8_t>& bytes);

    XcbConnection& connection() { return connection_; }

private:
    explicit XClient(XcbConnection connection) : connection_(std::move(connection)) {}
    void sync();

    XcbConnection connection_;
    std::uint32_t gc_ = 0;
};

} // namespace kestrova::test
