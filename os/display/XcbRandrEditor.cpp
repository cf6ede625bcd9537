/*
 * Adds virtual displays to a running X server and takes them away again. Creating one finds a
 * place right of the desktop, tries to light a spare output there, and falls back to a bare
 * monitor without an output. The displays held are recorded in made_, while base_ keeps the screen
 * size from before the first of them and is dropped when none is left. The public operations take
 * the lock and connect first; the helpers rely on both. Names with a common prefix and a mark on
 * the output let a later run recognise what was left behind.
 */
#include "os/display/XcbRandrEditor.h"

#include "os/display/ModeTiming.h"
#include "os/display/RandrRequests.h"
#include "os/display/XcbMonitors.h"
#include "os/display/XcbVirtualDisplays.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace kestrova {

namespace {

// Root-window coordinates are 16-bit signed.
constexpr int largestCoordinate = std::numeric_limits<std::int16_t>::max();

constexpr const char* prefix = XcbVirtualDisplays::namePrefix;

// Steps to take back, newest first, unless the work they belong to went through.
class UndoList {
public:
    UndoList() = default;
    // A copy would take every step back twice.
    UndoList(const UndoList&) = delete;
    UndoList& operator=(const UndoList&) = delete;
    // The order matters: the CRTC has to be off before the screen shrinks back, and a mode has to
    // leave its output before it can be destroyed.
    ~UndoList() {
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            (*it)();
        }
    }
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
    // Called once the whole piece of work has succeeded; the destructor then finds nothing to
    // undo.
    void keep() { steps_.clear(); }

private:
    std::vector<std::function<void()>> steps_;
};

// Searching backwards from position 0 tests the beginning only, not the rest of the text.
bool startsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

// Rounds to whole millimetres, so 344.6 becomes 345. Negative, infinite and undefined sizes become
// 0, and very large ones are capped because converting them to int would be undefined.
int millimetres(double value) {
    if (!std::isfinite(value) || value <= 0) {
        return 0;
    }
    return static_cast<int>(std::min(std::round(value), double(std::numeric_limits<std::int32_t>::max())));
}

} // namespace

bool XcbRandrEditor::connect() {
    if (connection_ && !connection_->broken()) {
        return true;
    }
    connection_ = XcbConnection::open(displayName_);
    if (!connection_) {
        return false;
    }
    // Atoms belong to one run of the server, so the mark is looked up again with every new
    // connection.
    mark_ = connection_->atom(XcbVirtualDisplays::markProperty);
    return mark_ != XCB_ATOM_NONE;
}

std::optional<XcbRandrEditor::ScreenSize> XcbRandrEditor::currentScreenSize() const {
    // A new connection's setup carries the screen's size as it is now, millimetres included; RandR has no
    // request that reports the millimetres.
    const auto fresh = XcbConnection::open(displayName_);
    if (!fresh) {
        return std::nullopt;
    }
    const xcb_screen_t* screen = fresh->screen();
    return ScreenSize{screen->width_in_pixels, screen->height_in_pixels, screen->width_in_millimeters,
                      screen->height_in_millimeters};
}

// Succeeds without a request when the screen already has this size. Otherwise the caller makes
// sure that the lit CRTCs fit into the new size, or the server refuses it.
bool XcbRandrEditor::resizeScreen(int width, int height) {
    const auto current = currentScreenSize();
    if (!current) {
        return false;
    }
    if (current->width == width && current->height == height) {
        return true;
    }
    // The millimetres keep the density of the screen before our first display, so that a grown screen
    // is not reported as denser or coarser than it is.
    const ScreenSize reference = base_ ? *base_ : *current;
    int widthMM = reference.widthMM;
    int heightMM = reference.heightMM;
    // Each side is scaled on its own: with a reference of 1920 pixels and 508 mm, a width of 3840
    // gives 1016 mm. An unchanged side keeps its millimetres without rounding, and a scaled one is
    // at least 1.
    if (width != reference.width && reference.width > 0) {
        widthMM =
            std::max(1, static_cast<int>(std::lround(double(reference.widthMM) * width / reference.width)));
    }
    if (height != reference.height && reference.height > 0) {
        heightMM = std::max(
            1, static_cast<int>(std::lround(double(reference.heightMM) * height / reference.height)));
    }
    return RandrRequests::setScreenSize(*connection_, width, height, widthMM, heightMM);
}

// Takes a new snapshot, because the displays have changed since the caller's. The screen ends up
// just large enough for what is shown, but not smaller than base_: with a base of 1920, monitors
// that reach 2560 keep it at 2560, and ones that reach 1280 leave it at 1920.
void XcbRandrEditor::shrinkScreen() {
    const auto snapshot = XcbRandrSnapshot::read(*connection_, mark_);
    if (!snapshot) {
        return;
    }
    const Rect extent = snapshot->extent();
    // A screen side cannot be 0, which an empty extent would otherwise ask for.
    int width = std::max(1, static_cast<int>(extent.width));
    int height = std::max(1, static_cast<int>(extent.height));
    if (base_) {
        width = std::max(width, base_->width);
        height = std::max(height, base_->height);
    }
    // This step may only shrink: when the base is larger than the present screen, the present size
    // stays.
    width = std::min(width, snapshot->screenWidth);
    height = std::min(height, snapshot->screenHeight);
    if (width != snapshot->screenWidth || height != snapshot->screenHeight) {
        resizeScreen(width, height);
    }
}

xcb_atom_t XcbRandrEditor::freeMonitorName(const XcbRandrSnapshot& snapshot) {
    // The lowest free number, so that the names (atoms, which the server never frees) stay few.
    for (int n = 1;; ++n) {
        // With 1 and 3 taken the second pass finds 2 free. The loop ends because the snapshot
        // holds a finite number of monitors.
        const std::string name = prefix + std::to_string(n);
        const bool taken =
            std::any_of(snapshot.monitors.begin(), snapshot.monitors.end(),
                        [&](const XcbRandrSnapshot::Monitor& m) { return m.nameText == name; });
        if (!taken) {
            return connection_->atom(name.c_str());
        }
    }
}

bool XcbRandrEditor::isOurs(xcb_atom_t monitor) const {
    return std::any_of(made_.begin(), made_.end(), [&](const Made& m) { return m.monitor == monitor; });
}

// A bare monitor of ours has no output, and its empty value equals no id.
bool XcbRandrEditor::isOurOutput(xcb_randr_output_t output) const {
    return std::any_of(made_.begin(), made_.end(), [&](const Made& m) { return m.output == output; });
}

// Works out the place and the limits before changing anything, then tries outputs and finally a
// bare monitor. The record returned is also kept in made_, and release finds it again by its
// monitor atom.
std::optional<XcbRandrEditor::Made> XcbRandrEditor::create(const VirtualDisplayPlan& plan) {
    std::lock_guard guard(lock_);
    if (plan.pixelWidth < 1 || plan.pixelHeight < 1 || !connect()) {
        return std::nullopt;
    }
    const auto snapshot = XcbRandrSnapshot::read(*connection_, mark_);
    if (!snapshot) {
        return std::nullopt;
    }

    // Right of everything shown, level with the top of the rightmost display.
    const Rect extent = snapshot->extent();
    double top = 0;
    bool found = false;
    for (const auto& m : snapshot->monitors) {
        // Among the monitors that touch the right edge the highest top wins. With 1920×1080 at (0,
        // 0) and 2560×1440 at (1920, 200), the new display goes to (4480, 200). Monitors without
        // width are passed over.
        if (m.area.width > 0 && m.area.maxX() == extent.maxX() && (!found || m.area.y < top)) {
            top = m.area.y;
            found = true;
        }
    }
    Made made;
    made.area = {extent.maxX(), top, double(plan.pixelWidth), double(plan.pixelHeight)};
    // The screen grows only as far as needed: 1920×1080 with a 1280×1440 display added at (1920,
    // 0) becomes 3200×1440.
    const Size screen{std::max<double>(snapshot->screenWidth, made.area.maxX()),
                      std::max<double>(snapshot->screenHeight, made.area.maxY())};
    // Checked before the first request that changes the server, so nothing has to be undone here.
    if (made.area.maxX() > largestCoordinate || made.area.maxY() > largestCoordinate ||
        screen.width > snapshot->maxScreenWidth || screen.height > snapshot->maxScreenHeight) {
        return std::nullopt;
    }
    // Read only while no display of ours exists; later the screen would already include ours.
    if (made_.empty()) {
        base_ = currentScreenSize();
        if (!base_) {
            return std::nullopt;
        }
    }
    made.widthMM = millimetres(plan.sizeMM.width);
    made.heightMM = millimetres(plan.sizeMM.height);

    // Each spare output on its free CRTC whose monitor the server lists ahead of the fewest others, and the
    // outputs in that order: a monitor listed ahead of the user's shifts their numbers, and as the first
    // it would be the one that desktops without a primary output put their panels and new windows on.
    struct Candidate {
        const XcbRandrSnapshot::Output* output = nullptr;
        xcb_randr_crtc_t crtc = XCB_NONE;
        int aheadOf = 0;
    };
    std::vector<Candidate> candidates;
    for (const auto& output : snapshot->outputs) {
        // Ours from before, or empty: an output with an EDID has a real monitor behind it.
        const bool spare = output.crtc == XCB_NONE && !isOurOutput(output.id) &&
                           (!output.connected || (output.mark && !output.hasEdid));
        if (!spare) {
            continue;
        }
        std::optional<Candidate> best;
        for (const auto crtc : output.possibleCrtcs) {
            if (!snapshot->isFree(crtc)) {
                continue;
            }
            const int aheadOf = snapshot->monitorsListedAfter(crtc);
            // On a tie the CRTC listed first stays.
            if (!best || aheadOf < best->aheadOf) {
                best = Candidate{&output, crtc, aheadOf};
            }
        }
        // An output whose possible CRTCs are all in use is no candidate.
        if (best) {
            candidates.push_back(*best);
        }
    }
    // Outputs that are equally good keep the snapshot's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.aheadOf < b.aheadOf; });

    // Several outputs may share the same best CRTC. Once it has been refused, the other outputs
    // that chose it are skipped.
    std::vector<xcb_randr_crtc_t> tried;
    // Starting as refused sends a server without any candidate straight to the bare monitor.
    Outcome outcome = Outcome::outputRefused;
    for (const Candidate& candidate : candidates) {
        if (std::find(tried.begin(), tried.end(), candidate.crtc) != tried.end()) {
            continue;
        }
        tried.push_back(candidate.crtc);
        outcome = tryOutput(*snapshot, *candidate.output, candidate.crtc, plan, screen, made);
        // A refused screen size ends the search and rules out the bare monitor as well, since both
        // need the same size.
        if (outcome != Outcome::outputRefused) {
            break;
        }
    }
    if (outcome == Outcome::outputRefused) {
        // Only a bare monitor needs a name of ours; a lit output's monitor is named after the
        // output.
        made.monitor = freeMonitorName(*snapshot);
        if (tryMonitor(*snapshot, screen, made)) {
            outcome = Outcome::made;
        }
    }
    if (outcome != Outcome::made) {
        // The base was read for this attempt only, so the next create reads it afresh.
        if (made_.empty()) {
            base_.reset();
        }
        return std::nullopt;
    }
    made_.push_back(made);
    return made;
}

// The steps depend on each other: the output has to list the mode and the screen has to be large
// enough before the CRTC can be lit. Each completed step adds its reversal, and any early return
// runs those. The record is filled in only at the end, so a refused attempt leaves it unchanged
// for the next candidate.
XcbRandrEditor::Outcome XcbRandrEditor::tryOutput(const XcbRandrSnapshot& snapshot,
                                                  const XcbRandrSnapshot::Output& output,
                                                  xcb_randr_crtc_t crtc, const VirtualDisplayPlan& plan,
                                                  const Size& screen, Made& made) {
    const XcbConnection& connection = *connection_;
    UndoList undo;

    // Marked first, so that a crash at any later step leaves something the next start can recognise.
    if (!RandrRequests::setOutputValue(connection, output.id, mark_, 1)) {
        return Outcome::outputRefused;
    }
    // Restores the former state exactly: a mark of 0 from an earlier display comes back as 0, and
    // an output that had none loses the property.
    undo.add([&connection, id = output.id, mark = mark_, before = output.mark] {
        if (before) {
            RandrRequests::setOutputValue(connection, id, mark, *before);
        } else {
            RandrRequests::deleteOutputProperty(connection, id, mark);
        }
    });

    // The mode of that name may be there already: another display of the same size, or a crashed run.
    const std::string modeName =
        prefix + std::to_string(plan.pixelWidth) + "x" + std::to_string(plan.pixelHeight);
    const auto existing = std::find_if(snapshot.modes.begin(), snapshot.modes.end(),
                                       [&](const XcbRandrSnapshot::Mode& m) { return m.name == modeName; });
    xcb_randr_mode_t mode = XCB_NONE;
    // A mode found here was not made by this attempt, so it gets no undo step and survives a
    // failure.
    if (existing != snapshot.modes.end()) {
        mode = existing->id;
    } else {
        // The rate is that of the plan's first mode, or 60 Hz when the plan lists none.
        const double refresh = plan.modes.empty() ? 60.0 : plan.modes.front().refreshRate;
        const auto created = RandrRequests::createMode(
            connection, modeName, ModeTiming::reducedBlanking(plan.pixelWidth, plan.pixelHeight, refresh));
        if (!created) {
            return Outcome::outputRefused;
        }
        mode = *created;
        // Refused while another output still uses it, which is right.
        undo.add([&connection, mode] { RandrRequests::destroyMode(connection, mode); });
    }
    // A mode created just now cannot be in the snapshot's list and is added; a reused one may
    // already be there, and then it is not removed on failure either.
    if (std::find(output.modes.begin(), output.modes.end(), mode) == output.modes.end()) {
        if (!RandrRequests::addOutputMode(connection, output.id, mode)) {
            return Outcome::outputRefused;
        }
        undo.add(
            [&connection, id = output.id, mode] { RandrRequests::deleteOutputMode(connection, id, mode); });
    }

    const int width = static_cast<int>(screen.width);
    const int height = static_cast<int>(screen.height);
    if (width != snapshot.screenWidth || height != snapshot.screenHeight) {
        if (!resizeScreen(width, height)) {
            return Outcome::sizeRefused;
        }
        // Added before the CRTC's step and therefore undone after it, when nothing lit reaches
        // into the added part any more.
        undo.add([this, w = snapshot.screenWidth, h = snapshot.screenHeight] { resizeScreen(w, h); });
    }

    if (!RandrRequests::setCrtc(connection, crtc, static_cast<int>(made.area.x),
                                static_cast<int>(made.area.y), mode, {output.id})) {
        return Outcome::outputRefused;
    }
    undo.add([&connection, crtc] { RandrRequests::setCrtc(connection, crtc, 0, 0, XCB_NONE, {}); });

    // The server makes the lit CRTC a monitor of its own, named after the output and listed in the CRTCs'
    // order: a monitor set by a client would come before every such monitor but the primary one.
    const xcb_atom_t monitor = connection.atom(output.name.c_str());
    if (monitor == XCB_ATOM_NONE) {
        return Outcome::outputRefused;
    }
    undo.keep();
    made.monitor = monitor;
    made.output = output.id;
    made.crtc = crtc;
    made.mode = mode;
    return Outcome::made;
}

// Declares a rectangle of the screen to be a monitor, with no output or CRTC behind it. The caller
// has already put the name into the record. If the server refuses the monitor, the screen goes
// back to its former size.
bool XcbRandrEditor::tryMonitor(const XcbRandrSnapshot& snapshot, const Size& screen, const Made& made) {
    UndoList undo;
    const int width = static_cast<int>(screen.width);
    const int height = static_cast<int>(screen.height);
    if (width != snapshot.screenWidth || height != snapshot.screenHeight) {
        if (!resizeScreen(width, height)) {
            return false;
        }
        undo.add([this, w = snapshot.screenWidth, h = snapshot.screenHeight] { resizeScreen(w, h); });
    }
    if (!RandrRequests::setMonitor(*connection_, made.monitor, {}, made.area, made.widthMM, made.heightMM)) {
        return false;
    }
    undo.keep();
    return true;
}

void XcbRandrEditor::release(const Made& which) {
    std::lock_guard guard(lock_);
    // A display that is no longer recorded was released before, so a second release does nothing.
    const auto ours =
        std::find_if(made_.begin(), made_.end(), [&](const Made& m) { return m.monitor == which.monitor; });
    if (ours == made_.end()) {
        return;
    }
    // Copied because erasing ends the life of the entry. It is erased before the server is asked,
    // so the record goes even when the connection cannot be restored.
    const Made made = *ours;
    made_.erase(ours);
    if (connect()) {
        if (!made.output) {
            RandrRequests::deleteMonitor(*connection_, made.monitor);
        } else {
            // The CRTC goes off first, since the server does not take a mode from an output that
            // is showing it; only then can the mode be destroyed.
            RandrRequests::setCrtc(*connection_, made.crtc, 0, 0, XCB_NONE, {});
            RandrRequests::deleteOutputMode(*connection_, *made.output, made.mode);
            // Refused while another of our displays of the same size still uses the mode.
            RandrRequests::destroyMode(*connection_, made.mode);
            // Set to 0 instead of deleted: create can then reuse the output even if the server
            // reports it as connected, and removeLeftovers, which looks for 1, leaves it alone.
            RandrRequests::setOutputValue(*connection_, *made.output, mark_, 0);
        }
        // Comes last, when the removed display no longer needs its part of the screen, and before
        // base_ is dropped, which it still reads.
        shrinkScreen();
    }
    if (made_.empty()) {
        base_.reset();
    }
}

// False also when the server cannot be reached.
bool XcbRandrEditor::isOnline(xcb_atom_t monitor) {
    std::lock_guard guard(lock_);
    return connect() && XcbMonitors::bounds(*connection_, monitor).has_value();
}

// Works from one snapshot: bare monitors first, then CRTCs, then modes on outputs, and last the
// modes themselves, which can go only when no output lists them. Displays held by this run are
// left out. The result tells whether a monitor was deleted or a CRTC turned off; clearing marks
// and modes does not count.
bool XcbRandrEditor::removeLeftovers() {
    std::lock_guard guard(lock_);
    if (!connect()) {
        return false;
    }
    const auto snapshot = XcbRandrSnapshot::read(*connection_, mark_);
    if (!snapshot) {
        return false;
    }
    const XcbConnection& connection = *connection_;
    bool removed = false;
    for (const auto& monitor : snapshot->monitors) {
        if (!monitor.automatic && startsWith(monitor.nameText, prefix) && !isOurs(monitor.name)) {
            // The request stands left of the "or" so that it is sent even after an earlier removal
            // has succeeded.
            removed = RandrRequests::deleteMonitor(connection, monitor.name) || removed;
        }
    }
    const auto isOurMode = [&](xcb_randr_mode_t id) {
        const auto* mode = snapshot->mode(id);
        return mode != nullptr && startsWith(mode->name, prefix);
    };
    for (const auto& crtc : snapshot->crtcs) {
        if (crtc.mode == XCB_NONE) {
            continue;
        }
        const bool marked = std::any_of(crtc.outputs.begin(), crtc.outputs.end(), [&](xcb_randr_output_t id) {
            const auto* output = snapshot->output(id);
            return output != nullptr && output->mark == 1u;
        });
        const bool used = std::any_of(crtc.outputs.begin(), crtc.outputs.end(),
                                      [&](xcb_randr_output_t id) { return isOurOutput(id); });
        // Either sign is enough, the mark or a mode with our prefix, as long as no output on the
        // CRTC belongs to a display held now.
        if ((marked || isOurMode(crtc.mode)) && !used) {
            removed = RandrRequests::setCrtc(connection, crtc.id, 0, 0, XCB_NONE, {}) || removed;
        }
    }
    for (const auto& output : snapshot->outputs) {
        if (isOurOutput(output.id)) {
            continue;
        }
        if (output.mark == 1u) {
            RandrRequests::setOutputValue(connection, output.id, mark_, 0);
        }
        for (const auto mode : output.modes) {
            if (isOurMode(mode)) {
                RandrRequests::deleteOutputMode(connection, output.id, mode);
            }
        }
    }
    // A mode still listed by an output of a display held now is refused by the server and so
    // stays.
    for (const auto& mode : snapshot->modes) {
        if (startsWith(mode.name, prefix)) {
            RandrRequests::destroyMode(connection, mode.id);
        }
    }
    if (removed) {
        shrinkScreen();
    }
    return removed;
}

} // namespace kestrova
