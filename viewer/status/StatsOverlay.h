#pragma once

#include "viewer/status/StatsText.h"

#include <QLabel>
#include <QWidget>

namespace kestrova {

// The statistics overlay: the viewer's figures for the last seconds on a translucent panel, sized to its
// text. The application shell places it in the top trailing corner and decides when it shows. Used on the
// main thread.
class StatsOverlay final : public QWidget {
public:
    explicit StatsOverlay(QWidget* parent = nullptr);

    // Shows new figures; the text stays until the next update.
    void update(const ViewerStats& stats, std::optional<StatsText::PictureSize> size,
                const std::optional<std::string>& link, const std::string& host,
                std::optional<StatsText::Sound> sound, std::optional<double> exactRatio);
    using QWidget::update;

    QString text() const { return text_->text(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setText(const QString& text);

    QLabel* text_;
};

} // namespace kestrova
