#include "os/screenprofile/ScreenProfileWatch.h"

#include "os/dispatch/SerialQueue.h"
#include "tests/support/RootProperty.h"
#include "tests/support/XvfbServer.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(ScreenProfileWatch, AProfileSetOrRemovedOnAnyHeadIsNewsAndOtherPropertiesAreNot) {
    const auto server = test::XvfbServer::start(640, 480);
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    SerialQueue main("test.main");
    std::atomic<int> news{0};
    auto watch = std::make_unique<ScreenProfileWatch>(server->display(), main);
    main.sync([&] { watch->onChange = [&] { news.fetch_add(1); }; });

    // The watch listens once its thread has its connection; until then a change goes unseen, so the
    // first one is made again until it is heard.
    bool heard = false;
    for (std::uint8_t turn = 0; turn < 60 && !heard; ++turn) {
        test::setRootProperty(server->display(), "_ICC_PROFILE", {1, 2, turn});
        heard = waitUntil([&] { return news.load() > 0; }, std::chrono::seconds(1));
    }
    ASSERT_TRUE(heard);
    // News of the earlier tries may still be on its way. The server hands events over in order, so once
    // the news of one more change is in, all of it is.
    const int settled = news.load();
    test::setRootProperty(server->display(), "_ICC_PROFILE_9", {1});
    ASSERT_TRUE(waitUntil([&] { return news.load() > settled; }, std::chrono::seconds(60)));
    main.sync([] {});

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"another head's profile",
         [&] {
             test::setRootProperty(server->display(), "_ICC_PROFILE_2", {4, 5});
         }},
        {"a profile removed", [&] { test::setRootProperty(server->display(), "_ICC_PROFILE", {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = news.load();
        // Heard in order: a property of no concern first would come as news of its own before this.
        test::setRootProperty(server->display(), "_KESTROVA_UNRELATED", {9});
        c.change();
        ASSERT_TRUE(waitUntil([&] { return news.load() > before; }, std::chrono::seconds(60)));
        main.sync([] {});
        EXPECT_EQ(news.load(), before + 1);
    }

    // Gone: nothing more arrives, even for news already on its way.
    test::setRootProperty(server->display(), "_ICC_PROFILE", {7});
    main.sync([&] { watch.reset(); });
    const int last = news.load();
    test::setRootProperty(server->display(), "_ICC_PROFILE", {8});
    main.sync([] {});
    EXPECT_EQ(news.load(), last);
}

TEST(ScreenProfileWatch, WithoutAServerItStaysSilentAndEnds) {
    SerialQueue main("test.main");
    ScreenProfileWatch watch(":65000", main);
    main.sync([] {});
}

} // namespace
} // namespace kestrova
