/*
 * Draws each listed shot off screen and saves it as a PNG. run() goes through the shots in order.
 * For each, render() builds a fresh model on the sample platform, fills it with fixed sample data,
 * shows the panel or settings view without putting it on screen, lets settle() finish the layout
 * and has drawAt2x() paint it. Errors travel as exceptions up to run(), which turns the first one
 * into a log line and exit status 1.
 */
#include "host/app/shell/InterfaceRenderer.h"

#include "core/platform/Log.h"
#include "host/app/Confirmer.h"
#include "host/app/HostModel.h"
#include "host/app/Palette.h"
#include "host/app/SettingsView.h"
#include "host/app/StatusPanelView.h"
#include "host/app/shell/SamplePlatform.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QLayout>
#include <QSaveFile>
#include <stdexcept>
#include <system_error>

namespace kestrova::InterfaceRenderer {

namespace {

// Nothing is asked in a screenshot.
class SilentConfirmer final : public Confirmer {
public:
    void confirm(const Confirmation&, std::function<void(bool confirmed)> done) override { done(false); }
};

// The sample status and the sample paired peer carry this same key, so the connected viewer and
// the paired iMac are one machine.
const std::vector<std::uint8_t> sampleKey{1};
constexpr const char* sampleName = "iMac 27-inch";
// In seconds, as it is taken from a clock in seconds: 259200 / 86400 = 3 days before the drawing.
constexpr double pairedAgo = 259200;

// Wrapping text settles its height over more than one layout pass.
void settle(QWidget& widget, bool fitHeight) {
    // Pending layout requests are delivered first, then the other events, so each pass measures
    // what the pass before it changed. With fitHeight off the widget keeps the size its caller
    // gave it.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        if (!fitHeight) {
            continue;
        }
        if (widget.layout() != nullptr) {
            widget.layout()->activate();
        }
        widget.adjustSize();
        // The size hint alone can give wrapped text the wrong height, so the height is worked out
        // again for the width just set.
        if (widget.hasHeightForWidth()) {
            widget.resize(widget.width(), widget.heightForWidth(widget.width()));
        }
    }
}

// The pixel ratio of 2 lets the widget paint in logical coordinates on twice the pixels: 780 x 560
// becomes 1560 x 1120. Only the children's flag is passed, so the widget's own window background
// is left out and the given colour, or transparency, lies behind it.
QImage drawAt2x(QWidget& widget, const QColor& background) {
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::runtime_error failure(std::string_view shot, std::string_view what) {
    return std::runtime_error(std::string(shot) + ": " + std::string(what));
}

} // namespace

HostStatus sampleStatus(bool mirroring) {
    HostStatus status;
    status.viewer = sampleName;
    status.viewerKey = sampleKey;
    status.link = "Thunderbolt Bridge";
    status.paused = false;
    status.resolution = "5120\u00d72880";
    status.fps = 60;
    status.megabitsPerSecond = 440;
    status.encodeMilliseconds = 0;
    status.roundTripMilliseconds = 6;
    status.tilesPerFrame = 0;
    // Only one of the two fields is filled: a mirroring shot names the mirrored display, an
    // extended one the colour profile.
    if (mirroring) {
        status.mirroredDisplay = "4K Monitor";
    } else {
        status.colourProfile = "iMac";
    }
    status.exactPercent = 100;
    return status;
}

QImage render(const Shot& shot) {
    SamplePlatform platform;
    SilentConfirmer confirmer;
    HostModel model(HostModel::Services{platform, confirmer, nullptr, nullptr}, std::nullopt);
    HostModel::Preview preview;
    preview.mirror = shot.mirroring;
    preview.sound = true;
    preview.studio = true;
    preview.automaticUpdates = true;
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    preview.paired = {HostModel::Peer{sampleKey, sampleName, now - pairedAgo}};
    model.setPreview(preview);
    model.refresh();
    model.show(sampleStatus(shot.mirroring));

    QImage image;
    if (!shot.section) {
        StatusPanelView view(model);
        view.refresh();
        // Must be set before show(): the view then goes through showing and layout without a
        // window appearing on the desktop.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        settle(view, true);
        image = drawAt2x(view, Qt::transparent);
        view.close();
    } else {
        model.setSection(*shot.section);
        SettingsView view(model);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(settingsWidth, settingsHeight);
        view.show();
        settle(view, false);
        image = drawAt2x(view, Palette::navy());
        view.close();
    }
    // The image is null when the view ended up with an empty size or the pixels could not be
    // allocated.
    if (image.isNull()) {
        throw failure(shot.name, "no PNG");
    }
    return image;
}

int run(const std::filesystem::path& folder) {
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // create_directories reports no error for a folder that is already there, so the result is
        // judged by the error code and by what lies at the path.
        if (error || !std::filesystem::is_directory(folder)) {
            throw std::runtime_error(folder.string() + ": " +
                                     (error ? error.message() : std::string("not a folder")));
        }
        for (const Shot& shot : shots) {
            const std::filesystem::path file = folder / (std::string(shot.name) + ".png");
            const QImage image = render(shot);
            // The PNG is encoded in memory first, so a failed encoding never touches the file on
            // disk.
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG")) {
                throw failure(shot.name, "no PNG");
            }
            QSaveFile out(QString::fromStdString(file.string()));
            // The target is replaced only by commit(); a short write or a failed commit leaves an
            // older file of that name as it was.
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
                throw std::runtime_error(file.string() + ": " + out.errorString().toStdString());
            }
            Log::line("Saved " + file.string());
        }
    } catch (const std::exception& error) {
        Log::line(std::string("Could not render the interface: ") + error.what());
        return 1;
    }
    return 0;
}

} // namespace kestrova::InterfaceRenderer
