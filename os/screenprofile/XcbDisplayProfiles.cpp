#include "os/screenprofile/XcbDisplayProfiles.h"

#include "os/screenprofile/ScreenProfile.h"
#include "os/x11/XcbReply.h"

#include <algorithm>
#include <xcb/randr.h>

namespace kestrova {

namespace {

// Larger than any display profile (the protocol carries at most 4 MiB); a longer value is not read.
constexpr std::uint32_t maxPropertyBytes = 16 * 1024 * 1024;
// ChangeProperty and RRChangeOutputProperty both have 24 fixed bytes, 4 more with BIG-REQUESTS.
constexpr std::size_t requestOverhead = 28;

} // namespace

// Where a profile is kept: a property of the root window or of a RandR output.
struct XcbDisplayProfiles::Place {
    bool onOutput = false;
    std::uint32_t target = 0; // the window or the output
    xcb_atom_t property = XCB_ATOM_NONE;

    friend bool operator==(const Place&, const Place&) = default;
};

// A property's whole value as the server holds it.
struct XcbDisplayProfiles::Value {
    xcb_atom_t type = XCB_ATOM_CARDINAL;
    std::uint8_t format = 8;
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const Value&, const Value&) = default;
};

// One place we wrote to: what was there before our first write, and what we wrote last.
struct XcbDisplayProfiles::Record {
    std::uint32_t displayID = 0;
    Place place;
    std::optional<Value> former;
    Value ours;
};

struct XcbDisplayProfiles::Monitor {
    int head = 0;
    std::optional<xcb_randr_output_t> output;
};

std::unique_ptr<XcbDisplayProfiles> XcbDisplayProfiles::open(const std::string& displayName) {
    auto connection = XcbConnection::open(displayName);
    if (!connection) {
        return nullptr;
    }
    xcb_connection_t* c = connection->get();
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        return nullptr;
    }
    // Large profiles go in one request where the server allows it, so no reader sees half of one.
    xcb_prefetch_maximum_request_length(c);
    return std::unique_ptr<XcbDisplayProfiles>(new XcbDisplayProfiles(std::move(*connection)));
}

XcbDisplayProfiles::XcbDisplayProfiles(XcbConnection connection)
    : connection_(std::move(connection)), outputProperty_(connection_.atom("_ICC_PROFILE")) {}

XcbDisplayProfiles::~XcbDisplayProfiles() {
    restoreAll();
}

std::optional<XcbDisplayProfiles::Monitor> XcbDisplayProfiles::monitor(std::uint32_t displayID) const {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection_.root(), 1), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    int head = 0;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it), ++head) {
        if (it.data->name != displayID) {
            continue;
        }
        Monitor found;
        found.head = head;
        if (xcb_randr_monitor_info_outputs_length(it.data) > 0) {
            found.output = xcb_randr_monitor_info_outputs(it.data)[0];
        }
        return found;
    }
    return std::nullopt;
}

std::optional<XcbDisplayProfiles::Value> XcbDisplayProfiles::read(const Place& place) const {
    xcb_connection_t* c = connection_.get();
    Value value;
    if (place.onOutput) {
        XcbReply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
            c,
            xcb_randr_get_output_property(c, place.target, place.property, XCB_ATOM_ANY, 0,
                                          maxPropertyBytes / 4, 0, 0),
            nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->bytes_after != 0) {
            return std::nullopt;
        }
        const std::uint8_t* data = xcb_randr_get_output_property_data(reply.get());
        value = {
            reply->type, reply->format,
            std::vector<std::uint8_t>(data, data + xcb_randr_get_output_property_data_length(reply.get()))};
        return value;
    }
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, place.target, place.property, XCB_GET_PROPERTY_TYPE_ANY,
                                                0, maxPropertyBytes / 4),
                               nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->bytes_after != 0) {
        return std::nullopt;
    }
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    value = {reply->type, reply->format,
             std::vector<std::uint8_t>(
                 data, data + static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))};
    return value;
}

bool XcbDisplayProfiles::write(const Place& place, const Value& value) const {
    xcb_connection_t* c = connection_.get();
    const std::size_t unit = std::max<std::size_t>(value.format / 8, 1);
    if (value.bytes.size() % unit != 0) {
        return false;
    }
    // In as few requests as the server takes: one for any real profile, pieces only on a server that
    // refuses big requests.
    const std::size_t longest = std::size_t{xcb_get_maximum_request_length(c)} * 4;
    std::size_t piece = value.bytes.size();
    if (piece + requestOverhead > longest) {
        piece = longest > requestOverhead + 4 ? (longest - requestOverhead) / 4 * 4 : 4;
    }
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(piece, value.bytes.size() - offset);
        const auto mode = offset == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND;
        const auto items = static_cast<std::uint32_t>(length / unit);
        const std::uint8_t* data = value.bytes.data() + offset;
        const xcb_void_cookie_t cookie =
            place.onOutput ? xcb_randr_change_output_property_checked(
                                 c, place.target, place.property, value.type, value.format, mode, items, data)
                           : xcb_change_property_checked(c, mode, place.target, place.property, value.type,
                                                         value.format, items, data);
        XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        if (error || connection_.broken()) {
            return false;
        }
        offset += length;
    } while (offset < value.bytes.size());
    return true;
}

bool XcbDisplayProfiles::remove(const Place& place) const {
    xcb_connection_t* c = connection_.get();
    const xcb_void_cookie_t cookie =
        place.onOutput ? xcb_randr_delete_output_property_checked(c, place.target, place.property)
                       : xcb_delete_property_checked(c, place.target, place.property);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error && !connection_.broken();
}

void XcbDisplayProfiles::putBack(const Record& record) const {
    if (connection_.broken() || read(record.place) != record.ours) {
        return;
    }
    if (record.former) {
        write(record.place, *record.former);
    } else {
        remove(record.place);
    }
}

bool XcbDisplayProfiles::has(std::uint32_t displayID) {
    std::lock_guard guard(lock_);
    return !connection_.broken() && monitor(displayID).has_value();
}

bool XcbDisplayProfiles::assign(std::uint32_t displayID, std::span<const std::uint8_t> profile) {
    std::lock_guard guard(lock_);
    if (connection_.broken()) {
        return false;
    }
    const auto found = monitor(displayID);
    if (!found) {
        return false;
    }
    std::vector<Place> places;
    const std::string rootName = ScreenProfile::propertyName(found->head);
    const xcb_atom_t rootProperty = connection_.atom(rootName.c_str());
    if (rootProperty == XCB_ATOM_NONE) {
        return false;
    }
    places.push_back({false, connection_.root(), rootProperty});
    if (found->output && outputProperty_ != XCB_ATOM_NONE) {
        places.push_back({true, *found->output, outputProperty_});
    }

    // The display moved to another head, or lost its output, since we last gave it a profile: what we
    // left in the old places now describes another display.
    std::vector<Record> kept;
    for (Record& record : records_) {
        const bool stale = record.displayID == displayID &&
                           std::find(places.begin(), places.end(), record.place) == places.end();
        if (stale) {
            putBack(record);
        } else {
            kept.push_back(std::move(record));
        }
    }
    records_ = std::move(kept);

    const Value ours{XCB_ATOM_CARDINAL, 8, std::vector<std::uint8_t>(profile.begin(), profile.end())};
    bool done = true;
    for (const Place& place : places) {
        auto record =
            std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.place == place; });
        if (record == records_.end()) {
            // The first time we write here: keep what a colour daemon or the user had set.
            records_.push_back({displayID, place, read(place), ours});
            record = records_.end() - 1;
        } else if (auto now = read(place); now != record->ours) {
            // Someone set a profile here after us: that one is what we replace now.
            record->former = std::move(now);
        }
        record->displayID = displayID;
        record->ours = ours;
        done = write(place, ours) && done;
    }
    return done;
}

std::optional<std::vector<std::uint8_t>> XcbDisplayProfiles::current(std::uint32_t displayID) {
    std::lock_guard guard(lock_);
    if (connection_.broken()) {
        return std::nullopt;
    }
    const auto found = monitor(displayID);
    if (!found) {
        return std::nullopt;
    }
    const std::string name = ScreenProfile::propertyName(found->head);
    const xcb_atom_t property = connection_.atom(name.c_str());
    const auto value = read({false, connection_.root(), property});
    if (!value || value->format != 8) {
        return std::nullopt;
    }
    return value->bytes;
}

void XcbDisplayProfiles::restore(std::uint32_t displayID) {
    std::lock_guard guard(lock_);
    std::vector<Record> kept;
    for (Record& record : records_) {
        if (record.displayID == displayID) {
            putBack(record);
        } else {
            kept.push_back(std::move(record));
        }
    }
    records_ = std::move(kept);
}

void XcbDisplayProfiles::restoreAll() {
    std::lock_guard guard(lock_);
    for (const Record& record : records_) {
        putBack(record);
    }
    records_.clear();
}

} // namespace kestrova
