#pragma once

#include <optional>
#include <string>

namespace kestrova::test {

// A display number kept for one test's X server from before the server starts until the test lets it go,
// the server's life and any time after it was killed included, so that a client reconnecting to a gone
// server finds no server rather than the next test's.
//
// Three things keep the number: a lock on a file of the number's own in /tmp, which every test server
// takes first, in any network namespace; the number's abstract socket, bound here and never listening,
// which keeps X servers that pick their own number off it (they take the lowest whose abstract socket
// they can bind) and refuses clients, who then try the path socket; and the path socket itself, which
// only the test's server listens on (it is started with `-nolisten local`). A number whose path socket
// some other server answers on is never taken.
class DisplayNumberHold {
public:
    // The lowest number nobody holds or serves; nothing when none of the first thousand is free.
    static std::optional<DisplayNumberHold> takeFree();

    // Holds nothing.
    DisplayNumberHold() = default;
    ~DisplayNumberHold();
    DisplayNumberHold(const DisplayNumberHold&) = delete;
    DisplayNumberHold& operator=(const DisplayNumberHold&) = delete;
    DisplayNumberHold(DisplayNumberHold&& other) noexcept;
    DisplayNumberHold& operator=(DisplayNumberHold&& other) noexcept;

    // ":N", for starting the server and connecting.
    const std::string& display() const { return display_; }

private:
    DisplayNumberHold(int number, int lockFile, int socket);
    void release();

    std::string display_;
    int lockFile_ = -1;
    int socket_ = -1;
};

} // namespace kestrova::test
