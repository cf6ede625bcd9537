/*
 * Checks what the pointer source reports against a private Xvfb server of 800 by 600. The fixture
 * starts the server and a second X client, which moves the pointer; the tests open their own
 * source on the same display and compare its answers with what that client did.
 */
#include "os/pointer/XcbPointerSource.h"

#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class XcbPointerSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::XvfbServer::start(800, 600);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        auto connected = test::XClient::connect(server->display());
        ASSERT_TRUE(connected);
        client.emplace(std::move(*connected));
    }

    // Declared before the client, so the client disconnects while the server is still there.
    std::unique_ptr<test::XvfbServer> server;
    std::optional<test::XClient> client;
};

TEST_F(XcbPointerSourceTest, FollowsThePointerAndKnowsTheDisplays) {
    XcbPointerSource source(server->display());
    client->warp(123, 456);
    EXPECT_EQ(source.location(), (Point{123, 456}));
    // x = 799 is the last column of a screen 800 wide.
    client->warp(799, 0);
    EXPECT_EQ(source.location(), (Point{799, 0}));

    // A display is named by the atom of its monitor's name, and Xvfb calls its monitor "screen".
    EXPECT_EQ(source.displayBounds(client->connection().atom("screen")), (Rect{0, 0, 800, 600}));
    EXPECT_EQ(source.displayBounds(client->connection().atom("Nothing Here")), std::nullopt);
}

TEST_F(XcbPointerSourceTest, TheRootCursorHasAnImage) {
    XcbPointerSource source(server->display());
    const auto image = source.currentImage();
    ASSERT_TRUE(image);
    EXPECT_GT(image->width, 0);
    EXPECT_GT(image->height, 0);
    EXPECT_EQ(image->argb.size(), static_cast<std::size_t>(image->width * image->height));
    EXPECT_GE(image->hotX, 0);
    EXPECT_LT(image->hotX, image->width);
    // The top byte is alpha; a fully clear image would pass the size checks above.
    const bool anyVisible =
        std::any_of(image->argb.begin(), image->argb.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
    EXPECT_TRUE(anyVisible);
}

TEST_F(XcbPointerSourceTest, AGoneServerGivesNothing) {
    XcbPointerSource source(server->display());
    // Shows that the source worked before the kill, so the empty answers below come from the loss
    // of the server.
    ASSERT_TRUE(source.location());
    server->kill();
    EXPECT_EQ(source.location(), std::nullopt);
    EXPECT_EQ(source.currentImage(), std::nullopt);
    EXPECT_EQ(source.displayBounds(1), std::nullopt);
}

} // namespace
} // namespace kestrova
