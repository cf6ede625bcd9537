#pragma once

#include "tests/support/XClient.h"
#include "tests/support/XorgDummyServer.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace kestrova::test {

// A test on an Xorg server of its own with the dummy driver, and a client of that server.
class XorgDummyTest : public ::testing::Test {
protected:
    // Starts the server and connects `client`, or skips the test where such a server cannot run. A
    // SetUp that calls it returns at once when the test is skipped or has failed.
    void startServer() {
        if (const auto why = XorgDummyServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        server = XorgDummyServer::start();
        ASSERT_NE(server, nullptr) << "Xorg with the dummy driver did not start";
        auto connected = XClient::connect(server->display());
        ASSERT_TRUE(connected);
        client.emplace(std::move(*connected));
    }

    bool serverMissing() const { return IsSkipped() || HasFatalFailure(); }

    std::unique_ptr<XorgDummyServer> server;
    std::optional<XClient> client;
};

} // namespace kestrova::test
