#pragma once

#include <string>

namespace kestrova::test {

// Keeps a gone X server's display number from the next server. X servers take the lowest display number
// whose abstract socket they can bind, and clients try that socket first: bound here but never listening,
// it keeps other servers off the number and refuses clients, as the gone server's address should. Without
// it a test that reconnects after killing its server may reach another test's server on the same number.
class DisplayNumberHold {
public:
    DisplayNumberHold() = default;
    // `display` is ":N". Holds nothing when the address is taken already.
    explicit DisplayNumberHold(const std::string& display);
    ~DisplayNumberHold();
    DisplayNumberHold(const DisplayNumberHold&) = delete;
    DisplayNumberHold& operator=(const DisplayNumberHold&) = delete;
    DisplayNumberHold(DisplayNumberHold&& other) noexcept;
    DisplayNumberHold& operator=(DisplayNumberHold&& other) noexcept;

    bool holds() const { return socket_ >= 0; }

private:
    int socket_ = -1;
};

} // namespace kestrova::test
