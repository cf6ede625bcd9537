/*
 * Passes the display manager's session calls on to the pipeline and the stream target, and keeps
 * the published status in step. Status changes are made in place through a reference and reach
 * listeners only with publish(). The audio hooks are filled in from outside and may be empty, so
 * they are tested before each call.
 */
#include "host/controller/PipelineDisplaySession.h"

#include <utility>

namespace kestrova {

PipelineDisplaySession::PipelineDisplaySession(std::shared_ptr<StreamPipeline> pipeline,
                                               std::shared_ptr<StreamTarget> target)
    : pipeline_(std::move(pipeline)), target_(std::move(target)) {
    // Holds the pipeline weakly, so a copy of this hook does not keep it alive.
    updateStudio = [weak = std::weak_ptr<StreamPipeline>(pipeline_)] {
        if (const auto held = weak.lock()) {
            held->updateStudio();
        }
    };
}

DisplaySession::Arrival PipelineDisplaySession::viewerArrived(const Hello& hello) {
    pipeline_->resetInFlight();
    if (setViewerWantsAudio) {
        setViewerWantsAudio(hello.features.contains(ViewerFeatures::audio));
    }
    pipeline_->setViewerWantsStudio(hello.features.contains(ViewerFeatures::studio));
    // Read once, so the status and the returned arrival carry the same key.
    Arrival arrival{target_->token(), target_->viewerKey()};
    HostStatus& status = pipeline_->status();
    status.viewer = hello.name;
    status.viewerKey = arrival.viewerKey;
    status.link = target_->link();
    // A width of 1920 and a height of 1080 give "1920×1080".
    status.resolution = std::to_string(hello.pixelWidth) + "\u00D7" + std::to_string(hello.pixelHeight);
    status.error.reset();
    pipeline_->publish();
    return arrival;
}

void PipelineDisplaySession::viewerLeft() {
    pipeline_->resetInFlight();
    if (updateAudio) {
        updateAudio();
    }
    if (updateStudio) {
        updateStudio();
    }
    HostStatus& status = pipeline_->status();
    status.viewer.reset();
    status.link.reset();
    status.colourProfile.reset();
    // Asked of the target again, not cleared, as it may still name a viewer.
    status.viewerKey = target_->viewerKey();
    pipeline_->publish();
}

void PipelineDisplaySession::beginStreaming(std::uint32_t token, int width, int height, bool newDisplay,
                                            StreamColour colour) {
    pipeline_->beginStreaming(token, width, height, newDisplay, colour);
}

void PipelineDisplaySession::report(const std::string& text) {
    pipeline_->report(text);
}

void PipelineDisplaySession::clearError(const std::string& text) {
    HostStatus& status = pipeline_->status();
    // Removes only the error named: a different one reported since then stays.
    if (status.error == text) {
        status.error.reset();
    }
    pipeline_->publish();
}

void PipelineDisplaySession::closeStream(std::uint32_t token) {
    // A late request for an earlier stream is ignored: closing token 3 while 4 is current does
    // nothing.
    if (target_->token() == token) {
        target_->closeStream();
    }
}

void PipelineDisplaySession::releaseLatest() {
    pipeline_->releaseLatest();
}

void PipelineDisplaySession::setMirroredDisplay(std::optional<std::string> name) {
    HostStatus& status = pipeline_->status();
    // An unchanged name causes no publication.
    if (status.mirroredDisplay != name) {
        status.mirroredDisplay = std::move(name);
        pipeline_->publish();
    }
}

void PipelineDisplaySession::setNativeProfileName(std::optional<std::string> name) {
    pipeline_->setNativeProfileName(std::move(name));
}

} // namespace kestrova
