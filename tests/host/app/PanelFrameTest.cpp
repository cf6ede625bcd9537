/*
 * Checks panelFrame, which turns a panel size, an optional tray icon rectangle, the pointer and
 * the free screen area into the panel's rectangle. One table holds the inputs beside the exact
 * frame, and a single loop compares them. The panel is centred on its anchor, put 6 pixels beyond
 * it, and then pulled in to stay 8 pixels inside the free area.
 */
#include "host/app/PanelFrame.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(PanelFrame, PlacesThePanelAtTheTrayOrThePointer) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect topBar(0, 28, 1920, 1052); // a top panel takes 28 pixels
    const QRect bottomBar(0, 0, 1920, 1040);
    const QSize size(320, 400);
    struct Case {
        const char* name;
        std::optional<QRect> icon;
        QPoint pointer;
        QRect available;
        QSize size;
        QRect frame;
    };
    // In the first case the icon's centre is 1000 + 12 = 1012, so x is 1012 - 160 = 852. Below the
    // icon y would be 26 + 6 = 32, but the free area starts at 28 and its margin raises that to
    // 36. When both margins cannot hold, the far edge decides: 300 - 8 - 320 = -28.
    const Case cases[] = {
        {"top bar: centred below the icon, 8 inside the free area",
         QRect(1000, 2, 24, 24),
         {},
         topBar,
         size,
         QRect(852, 36, 320, 400)},
        {"bottom bar: above the icon, 8 inside the free area",
         QRect(1000, 1050, 24, 24),
         {},
         bottomBar,
         size,
         QRect(852, 632, 320, 400)},
        {"icon at the right edge: 8 inside",
         QRect(1900, 2, 20, 24),
         {},
         topBar,
         size,
         QRect(1592, 36, 320, 400)},
        {"icon at the left edge: 8 inside", QRect(0, 2, 20, 24), {}, topBar, size, QRect(8, 36, 320, 400)},
        {"no icon geometry: at the pointer", std::nullopt, QPoint(500, 10), topBar, size,
         QRect(340, 36, 320, 400)},
        {"a free area that starts lower: 6 below the icon",
         QRect(1000, 2, 24, 24),
         {},
         screen,
         size,
         QRect(852, 32, 320, 400)},
        {"a free area that ends lower: 6 above the icon",
         QRect(1000, 1050, 24, 24),
         {},
         screen,
         size,
         QRect(852, 644, 320, 400)},
        {"no icon, pointer low: above it", std::nullopt, QPoint(500, 1000), screen, size,
         QRect(340, 594, 320, 400)},
        {"a screen narrower than the panel: the right edge wins",
         QRect(100, 2, 20, 24),
         {},
         QRect(0, 0, 300, 500),
         size,
         QRect(-28, 32, 320, 400)},
        {"a screen shorter than the panel: the bottom edge wins",
         QRect(100, 2, 20, 24),
         {},
         QRect(0, 0, 800, 300),
         size,
         QRect(8, -108, 320, 400)},
    };
    for (const auto& entry : cases) {
        // Names the row in a failure, since the comparison line is shared.
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(panelFrame(entry.size, entry.icon, entry.pointer, entry.available), entry.frame);
    }
}

} // namespace
} // namespace kestrova
