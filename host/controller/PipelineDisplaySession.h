#pragma once

#include "host/controller/DisplaySession.h"
#include "host/session/StreamPipeline.h"
#include "host/session/StreamTarget.h"

#include <functional>
#include <memory>

namespace kestrova {

// The streaming side as the frame pipeline and the server give it. Sound is not part of it: the owner
// hands in what turns it on and off.
class PipelineDisplaySession final : public DisplaySession {
public:
    PipelineDisplaySession(std::shared_ptr<StreamPipeline> pipeline, std::shared_ptr<StreamTarget> target);

    // Whether the arriving viewer declared sound.
    std::function<void(bool wantsAudio)> setViewerWantsAudio;
    // Sound and Studio refinement follow the streaming state; Studio defaults to the pipeline's own.
    std::function<void()> updateAudio;
    std::function<void()> updateStudio;

    Arrival viewerArrived(const Hello& hello) override;
    void viewerLeft() override;
    void beginStreaming(std::uint32_t token, int width, int height, bool newDisplay,
                        StreamColour colour) override;
    void report(const std::string& text) override;
    void clearError(const std::string& text) override;
    void closeStream(std::uint32_t token) override;
    void releaseLatest() override;
    void setMirroredDisplay(std::optional<std::string> name) override;
    void setNativeProfileName(std::optional<std::string> name) override;

private:
    const std::shared_ptr<StreamPipeline> pipeline_;
    const std::shared_ptr<StreamTarget> target_;
};

} // namespace kestrova
