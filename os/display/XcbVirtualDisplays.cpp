/*
 * Wraps each display the editor makes in an attachment whose destruction releases it again.
 * create() asks the editor first and returns null when nothing was made, so an attachment always
 * stands for a display that was made. The RandR work stays in the editor, which this object and
 * its attachments share.
 */
#include "os/display/XcbVirtualDisplays.h"

#include "os/display/XcbRandrEditor.h"

namespace kestrova {

namespace {

class XcbAttachment final : public VirtualDisplays::Attachment {
public:
    XcbAttachment(std::shared_ptr<XcbRandrEditor> editor, XcbRandrEditor::Made made)
        : editor_(std::move(editor)), made_(made) {}
    ~XcbAttachment() override { editor_->release(made_); }
    XcbAttachment(const XcbAttachment&) = delete;
    XcbAttachment& operator=(const XcbAttachment&) = delete;

    std::uint32_t displayID() const override { return made_.monitor; }
    bool pointerCanReach() const override { return made_.output.has_value(); }

private:
    // Shared ownership keeps the editor alive for the release in the destructor, even if the
    // attachment outlives the XcbVirtualDisplays it came from.
    const std::shared_ptr<XcbRandrEditor> editor_;
    const XcbRandrEditor::Made made_;
};

} // namespace

XcbVirtualDisplays::XcbVirtualDisplays(std::string displayName)
    : editor_(std::make_shared<XcbRandrEditor>(std::move(displayName))) {}

XcbVirtualDisplays::~XcbVirtualDisplays() = default;

std::unique_ptr<VirtualDisplays::Attachment> XcbVirtualDisplays::create(const VirtualDisplayPlan& plan) {
    const auto made = editor_->create(plan);
    if (!made) {
        return nullptr;
    }
    auto attachment = std::make_unique<XcbAttachment>(editor_, *made);
    // The exchange lets one caller through per object, even with several threads creating at once.
    // A display the pointer can reach leaves the flag untouched, but a missing onNotice still uses
    // it up.
    if (!attachment->pointerCanReach() && !toldPointerCannotReach_.exchange(true)) {
        if (onNotice) {
            onNotice("Virtual display: this X server has no spare output, so the " +
                     std::to_string(plan.pixelWidth) + "\u00D7" + std::to_string(plan.pixelHeight) +
                     " display is a monitor area only: windows can be moved onto it, but the pointer cannot "
                     "reach it");
        }
    }
    return attachment;
}

bool XcbVirtualDisplays::isOnline(std::uint32_t displayID) {
    return editor_->isOnline(displayID);
}

void XcbVirtualDisplays::removeLeftovers() {
    if (editor_->removeLeftovers() && onNotice) {
        onNotice("Virtual display: removed the displays an earlier run left behind");
    }
}

void XcbVirtualDisplays::followArrangement() {}

} // namespace kestrova
