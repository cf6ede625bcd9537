/*
 * Chooses the screen a window opens on. find() gathers the areas of Qt's screens and the primary
 * one's index, pick() decides by geometry alone, and find() turns the chosen index back into a
 * QScreen.
 */
#include "host/app/OpeningScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace kestrova::OpeningScreen {

std::optional<std::size_t> pick(const std::vector<QRect>& screens, std::optional<QRect> mainDisplay,
                                QPoint pointer, std::size_t primary) {
    if (screens.empty()) {
        return std::nullopt;
    }
    const auto holding = [&](QPoint point) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < screens.size(); ++i) {
            if (screens[i].contains(point)) {
                return i;
            }
        }
        return std::nullopt;
    };
    if (mainDisplay) {
        // A main display whose corner lies on no screen falls through to the pointer.
        if (const auto found = holding(mainDisplay->topLeft())) {
            return found;
        }
    }
    if (const auto found = holding(pointer)) {
        return found;
    }
    // Index 0 exists, since an empty list has already returned.
    return primary < screens.size() ? primary : 0;
}

QScreen* find(std::optional<QRect> mainDisplay, QPoint pointer) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> areas;
    std::size_t primary = 0;
    for (QScreen* screen : screens) {
        // The size before the push is the index this screen is about to get.
        if (screen == QGuiApplication::primaryScreen()) {
            primary = areas.size();
        }
        areas.push_back(screen->geometry());
    }
    const auto index = pick(areas, mainDisplay, pointer, primary);
    return index ? screens[static_cast<qsizetype>(*index)] : nullptr;
}

} // namespace kestrova::OpeningScreen
