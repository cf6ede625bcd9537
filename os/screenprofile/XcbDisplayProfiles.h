#pragma once

#include "os/screenprofile/DisplayProfiles.h"
#include "os/x11/XcbConnection.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova {

// Display profiles on an X server, after the ICC Profiles in X convention: a display's profile is the
// root window's "_ICC_PROFILE" property for the first head and "_ICC_PROFILE_<n>" for head n, and also
// the "_ICC_PROFILE" property of the RandR output that shows it, where there is one. A head is a
// display's position among the lit RandR monitors (the order XcbMonitors gives), worked out afresh on
// every call, because adding or removing a monitor moves the others.
//
// What our profile replaced (a colour daemon's profile for the user's own display) is remembered and put
// back by restore() and restoreAll(); a place that someone else has changed since is left alone. The
// destructor calls restoreAll(), so the owner, which keeps this for as long as the program shows
// profiles, puts every display back simply by destroying it before it quits.
//
// A program that is killed never gets there, and the server keeps our profile on the user's head. So the
// record of every place we write to (its former value and ours) is also kept in a state file, written
// (0600) before we write to the place; restoreEarlierRun() at the next start puts those places back.
class XcbDisplayProfiles final : public DisplayProfiles {
public:
    // On a connection of its own to the named display (empty: $DISPLAY); nothing when the server cannot
    // be reached or has no RandR 1.5 monitors. Without a state file, nothing outlives a crash.
    static std::unique_ptr<XcbDisplayProfiles> open(const std::string& displayName,
                                                    std::filesystem::path stateFile = {});
    ~XcbDisplayProfiles() override;
    XcbDisplayProfiles(const XcbDisplayProfiles&) = delete;
    XcbDisplayProfiles& operator=(const XcbDisplayProfiles&) = delete;

    bool has(std::uint32_t displayID) override;
    bool assign(std::uint32_t displayID, std::span<const std::uint8_t> profile) override;
    std::optional<std::vector<std::uint8_t>> current(std::uint32_t displayID) override;
    void restore(std::uint32_t displayID) override;
    void restoreAll() override;
    void restoreEarlierRun() override;

    // The longest state file read back; no record of ours comes near it.
    static constexpr std::size_t longestStateFile = 64 * 1024 * 1024;

private:
    struct Place;
    struct Value;
    struct Record;
    struct Monitor;

    XcbDisplayProfiles(XcbConnection connection, std::filesystem::path stateFile);

    std::optional<Monitor> monitor(std::uint32_t displayID) const;
    std::optional<Value> read(const Place& place) const;
    bool write(const Place& place, const Value& value) const;
    bool remove(const Place& place) const;
    // Puts the record's former value back if the place still holds ours.
    void putBack(const Record& record) const;
    // Writes the records to the state file (removes it when there are none); a failure is told.
    void saveState();
    static std::string encodeState(const std::vector<Record>& records);
    static std::optional<std::vector<Record>> decodeState(const std::string& bytes);

    mutable std::mutex lock_;
    XcbConnection connection_;
    const std::filesystem::path stateFile_;
    xcb_atom_t outputProperty_;
    std::vector<Record> records_;
};

} // namespace kestrova
