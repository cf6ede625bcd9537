#pragma once

#include "os/display/VirtualDisplays.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrova::test {

// Virtual displays that only record what was asked of them. Attachments may outlive the stand-in.
class FakeVirtualDisplays final : public VirtualDisplays {
public:
    struct Record {
        // Every plan asked for, refused ones included.
        std::vector<VirtualDisplayPlan> plans;
        std::vector<std::uint32_t> released;
        // The displays listed as lit.
        std::vector<std::uint32_t> online;
        int leftoverRemovals = 0;
        int arrangementsFollowed = 0;
    };

    // Settings for the next creations.
    bool refuse = false;
    bool pointerReaches = true;
    // Made displays are listed at once, or only when the test adds them to `online`.
    bool onlineAtOnce = true;
    std::uint32_t nextID = 1001;

    const std::shared_ptr<Record> record = std::make_shared<Record>();

    std::unique_ptr<Attachment> create(const VirtualDisplayPlan& plan) override {
        record->plans.push_back(plan);
        if (refuse) {
            return nullptr;
        }
        const std::uint32_t id = nextID++;
        if (onlineAtOnce) {
            record->online.push_back(id);
        }
        return std::make_unique<FakeAttachment>(record, id, pointerReaches);
    }

    bool isOnline(std::uint32_t displayID) override {
        return std::find(record->online.begin(), record->online.end(), displayID) != record->online.end();
    }

    void removeLeftovers() override { ++record->leftoverRemovals; }
    void followArrangement() override { ++record->arrangementsFollowed; }

private:
    class FakeAttachment final : public Attachment {
    public:
        FakeAttachment(std::shared_ptr<Record> record, std::uint32_t id, bool reaches)
            : record_(std::move(record)), id_(id), reaches_(reaches) {}
        ~FakeAttachment() override {
            record_->released.push_back(id_);
            std::erase(record_->online, id_);
        }
        FakeAttachment(const FakeAttachment&) = delete;
        FakeAttachment& operator=(const FakeAttachment&) = delete;

        std::uint32_t displayID() const override { return id_; }
        bool pointerCanReach() const override { return reaches_; }

    private:
        const std::shared_ptr<Record> record_;
        const std::uint32_t id_;
        const bool reaches_;
    };
};

} // namespace kestrova::test
