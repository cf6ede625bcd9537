#pragma once

#include "host/app/PanelContent.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kestrova {

class Banner;
class BrandButton;
class BrandSwitchRow;
class HostModel;
class LinkButton;
class StatusPill;

// The status panel's content, 320 pixels wide on its rounded navy card, drawn from panelContent().
// Its widgets are made once and then kept: a model change sets their texts, the pill and the switches
// in place (one main-loop turn later, so a click that changed the model finishes on the widget it
// started on); only the part whose shape changed is made again (the body when its kind or its rows
// change, a banner when its text does). A press, the keyboard focus, the hover and a switch's slide
// therefore live through any number of status ticks. While the view is hidden a change only marks it
// stale: it reads the model again when it is shown (or when refresh() is called).
//
// User actions go to the model and its controller; Quit goes to onQuit. The model outlives the view.
class StatusPanelView final : public QWidget {
    Q_OBJECT

public:
    explicit StatusPanelView(HostModel& model, QWidget* parent = nullptr);

    // Asks the program to quit ("Quit Kestrova").
    std::function<void()> onQuit;
    // Runs after the view's height changed for new content, so the window can fit it.
    std::function<void()> onRebuilt;

    // Reads the model and shows its state now, shown or not.
    void refresh();
    const PanelContent& content() const { return content_; }
    // Whether a change arrived while the view was hidden and has not been shown yet.
    bool stale() const { return stale_; }
    // How often the body (its kind or its rows) had to be made again; for tests.
    int bodyBuilds() const { return bodyBuilds_; }

    BrandButton* settingsButton() const { return settings_; }
    BrandButton* streamingButton() const { return streaming_; }
    BrandSwitchRow* mirrorRow() const { return mirror_; }

    static constexpr int panelWidth = 320;
    static constexpr int padding = 16;
    static constexpr int spacing = 12;
    static constexpr double cornerRadius = 14;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The labels of one figures row, kept so a tick only sets their texts.
    struct RowLabels {
        QLabel* title = nullptr;
        QLabel* value = nullptr;
        QLabel* detail = nullptr;
        int valueWidth = 0;
    };

    void buildFixedParts();
    void apply(const PanelContent& fresh);
    void buildBody(const PanelContent& fresh);
    void fillBody(const PanelContent& fresh);
    static bool sameBodyShape(const PanelContent& a, const PanelContent& b);
    void placeBanner(Banner*& banner, int index, const std::optional<QString>& text, bool problem);
    void fitHeight();

    HostModel& model_;
    PanelContent content_;
    bool built_ = false;
    bool stale_ = false;
    bool updateQueued_ = false;
    int bodyBuilds_ = 0;

    QVBoxLayout* column_ = nullptr;
    StatusPill* pill_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* viewerName_ = nullptr;
    std::vector<RowLabels> rows_;
    QLabel* message_ = nullptr;
    Banner* notice_ = nullptr;
    Banner* problem_ = nullptr;
    BrandSwitchRow* mirror_ = nullptr;
    BrandSwitchRow* sound_ = nullptr;
    BrandSwitchRow* studio_ = nullptr;
    BrandButton* streaming_ = nullptr;
    BrandButton* settings_ = nullptr;
    LinkButton* quit_ = nullptr;
};

} // namespace kestrova
