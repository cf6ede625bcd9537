#pragma once

#include "viewer/status/StatusModel.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

namespace kestrova {

class Chip;
class CodeBox;
class WrappedText;

// The full-window status page shown while no picture streams: an icon, a title and a message, the
// pairing code, the chips of the ready network links with the Thunderbolt hint, a detail line and a
// footer with the viewer's build. It draws its StatusModel; every text from outside is shown as plain
// text.
//
// Used on the main thread. While the page is not hidden, a 2-second timer on the main event loop probes
// the links again; hiding the page stops it, showing it again probes at once and restarts it.
class StatusView final : public QWidget {
    Q_OBJECT

public:
    // `links` and `clock` outlive the page; `build` is the running build, for the footer. Starts on the
    // searching page with the links probed and the link timer running.
    StatusView(const LocalLinks& links, const Clock& clock, std::uint32_t build, QWidget* parent = nullptr);

    void apply(const ClientState& state) { model_.apply(state); }
    void show(const StatusContent& content) { model_.show(content); }
    using QWidget::show;
    void refreshLinks() { model_.refreshLinks(); }
    // Before the pairing code page, so that it replaces an error page.
    void clearSticky() { model_.clearSticky(); }

    void setVisible(bool visible) override;

    const StatusModel& model() const { return model_; }
    bool isRefreshingLinks() const { return linkTimer_.isActive(); }
    std::vector<const Chip*> chips() const;

    // The drawn icon: a display on its stand, 84 × 72, in `colour`, for a screen of `pixelRatio`.
    static QPixmap displayGlyph(const QColor& colour, qreal pixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void draw();
    void placeChips();
    void layOut();

    StatusModel model_;
    QLabel* icon_;
    QLabel* title_;
    WrappedText* message_;
    CodeBox* codeBox_;
    QWidget* chipRow_;
    WrappedText* linkHint_;
    QLabel* detail_;
    QLabel* footer_;
    QTimer linkTimer_;
};

} // namespace kestrova
