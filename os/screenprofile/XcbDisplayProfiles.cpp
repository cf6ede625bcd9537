/*
 * Gives displays their ICC profiles through X properties, on the root window and, where there is
 * one, on the monitor's RandR output, and puts the former values back later. assign finds the
 * monitor's places, notes in records_ what they held, saves the records to the state file and only
 * then writes to the server. restore and restoreAll undo this from records_, while
 * restoreEarlierRun does it from the file. The public methods that touch the server or the records
 * take lock_; the private helpers they call expect it to be held and don't take it.
 */
#include "os/screenprofile/XcbDisplayProfiles.h"

#include "os/files/AtomicFile.h"
#include "os/screenprofile/ScreenProfile.h"
#include "os/x11/XcbReply.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <xcb/randr.h>

namespace kestrova {

namespace {

// Larger than any display profile (the protocol carries at most 4 MiB); a longer value is not read.
constexpr std::uint32_t maxPropertyBytes = 16 * 1024 * 1024;
// ChangeProperty and RRChangeOutputProperty both have 24 fixed bytes, 4 more with BIG-REQUESTS.
constexpr std::size_t requestOverhead = 28;

// The state file: a magic line, then per record the place, the former value (if any) and ours, every
// number 32 bits little-endian. Only this program writes it, but it is read back with every length
// checked, as any file may have been cut short.
constexpr std::string_view stateMagic = "kestrova display profiles 1\n";
// Bounds the record count that decodeState accepts, so a damaged number is refused before any
// record is read.
constexpr std::uint32_t mostRecords = 1024;

// Lowest byte first, whatever the machine's own order: 10000 (0x2710) becomes 10 27 00 00.
void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Reads the state file's numbers and blocks in order. A read past the end clears ok, and no later
// read sets it again, so a caller can read several fields and check once. `at` never passes the
// end, which keeps the subtraction bytes.size() - at from wrapping around.
struct StateReader {
    std::string_view bytes;
    std::size_t at = 0;
    bool ok = true;

    std::uint32_t u32() {
        if (bytes.size() - at < 4) {
            ok = false;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // The cast to an unsigned byte comes first, as a plain char may be signed and 0xFF
            // would then widen to a negative number.
            value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)])}
                     << (8 * i);
        }
        at += 4;
        return value;
    }
    std::vector<std::uint8_t> block() {
        const std::uint32_t length = u32();
        // The length is compared with what is left before anything is allocated, so a damaged
        // length can't ask for gigabytes.
        if (!ok || bytes.size() - at < length) {
            ok = false;
            return {};
        }
        const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        at += length;
        return {start, start + length};
    }
};

} // namespace

// Where a profile is kept: a property of the root window or of a RandR output.
struct XcbDisplayProfiles::Place {
    bool onOutput = false;
    std::uint32_t target = 0; // the window or the output
    xcb_atom_t property = XCB_ATOM_NONE;

    // assign finds the record of a place by this comparison, so the same atom on the root window
    // and on an output counts as two places.
    friend bool operator==(const Place&, const Place&) = default;
};

// A property's whole value as the server holds it.
struct XcbDisplayProfiles::Value {
    xcb_atom_t type = XCB_ATOM_CARDINAL;
    std::uint8_t format = 8;
    std::vector<std::uint8_t> bytes;

    // Type and format count too: equal bytes stored under another type are taken as someone else's
    // value and left alone by putBack.
    friend bool operator==(const Value&, const Value&) = default;
};

// One place we wrote to: what was there before our first write, and what we wrote last.
struct XcbDisplayProfiles::Record {
    // Not written to the state file; records decoded from there have 0 here and are used by place
    // alone.
    std::uint32_t displayID = 0;
    Place place;
    // Empty when read() found no value there; putBack then deletes the property instead of writing
    // one.
    std::optional<Value> former;
    Value ours;
};

struct XcbDisplayProfiles::Monitor {
    // Position in the server's list of active monitors, which chooses the root property: 0 gives
    // _ICC_PROFILE, 2 gives _ICC_PROFILE_2.
    int head = 0;
    // Empty for a monitor without outputs; its profile is then kept on the root window alone.
    std::optional<xcb_randr_output_t> output;
};

// Gives null when there is no connection or the server's RandR is older than 1.5, the version that
// brought the monitor list monitor() depends on. So 1.4 is refused, while 1.5 and 2.0 pass.
std::unique_ptr<XcbDisplayProfiles> XcbDisplayProfiles::open(const std::string& displayName,
                                                             std::filesystem::path stateFile) {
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
    return std::unique_ptr<XcbDisplayProfiles>(
        new XcbDisplayProfiles(std::move(*connection), std::move(stateFile)));
}

// The atom is asked for through connection_, so that member has to be declared before
// outputProperty_.
XcbDisplayProfiles::XcbDisplayProfiles(XcbConnection connection, std::filesystem::path stateFile)
    : connection_(std::move(connection)), stateFile_(std::move(stateFile)),
      outputProperty_(connection_.atom("_ICC_PROFILE")) {}

XcbDisplayProfiles::~XcbDisplayProfiles() {
    restoreAll();
}

// Asks the server anew on each call, since heads and outputs change as displays come and go.
// Display ids are compared with the monitor's name atom. Nothing is returned both for an unknown
// id and when the server gives no reply.
std::optional<XcbDisplayProfiles::Monitor> XcbDisplayProfiles::monitor(std::uint32_t displayID) const {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection_.root(), 1), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    int head = 0;
    // head advances together with the iterator, also past monitors that don't match, so it stays
    // the position in the whole list.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it), ++head) {
        if (it.data->name != displayID) {
            continue;
        }
        Monitor found;
        found.head = head;
        if (xcb_randr_monitor_info_outputs_length(it.data) > 0) {
            // With several outputs in one monitor, the first one stands for it.
            found.output = xcb_randr_monitor_info_outputs(it.data)[0];
        }
        return found;
    }
    return std::nullopt;
}

// Fetches the value in one request, whose length is counted in units of 4 bytes, hence the
// division. A missing property comes back with type None, and bytes_after above 0 means the value
// is longer than the limit; both give nothing, as does a failed request.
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

// Stores a value and waits for the server's answer to each request, so true means that the server
// took every piece. A byte count that isn't a whole number of items is refused before anything is
// sent: 6 bytes at format 32, for example.
bool XcbDisplayProfiles::write(const Place& place, const Value& value) const {
    xcb_connection_t* c = connection_.get();
    const std::size_t unit = std::max<std::size_t>(value.format / 8, 1);
    if (value.bytes.size() % unit != 0) {
        return false;
    }
    // In as few requests as the server takes: one for any real profile, pieces only on a server that
    // refuses big requests.
    const std::size_t longest = std::size_t{xcb_get_maximum_request_length(c)} * 4;
    // The server's limit comes in units of 4 bytes. With a limit of 65535 units, or 262140 bytes,
    // a piece is 262112 bytes, and a 600000-byte profile goes as 262112, 262112 and 75776.
    // Rounding to a multiple of 4 keeps 16-bit and 32-bit items whole.
    std::size_t piece = value.bytes.size();
    if (piece + requestOverhead > longest) {
        piece = longest > requestOverhead + 4 ? (longest - requestOverhead) / 4 * 4 : 4;
    }
    std::size_t offset = 0;
    // The body runs at least once, so an empty value still replaces the property. The first piece
    // replaces the old value and later ones append to it.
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
        // A lost connection yields no error reply, so it has to be asked about separately.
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

// Undoes one record, provided the place still holds exactly what we wrote. A value set by someone
// else since, or a property deleted since, stays as it is, because read() then differs from ours.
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

// Works in a fixed order: find the places, give back those the display no longer has, bring the
// records up to date, save them, then write. Nothing is changed when the display isn't found or
// the root property has no atom.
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
    // The root window's property is the one current() reads back; the output's copy is added only
    // where both an output and its atom exist.
    places.push_back({false, connection_.root(), rootProperty});
    if (found->output && outputProperty_ != XCB_ATOM_NONE) {
        places.push_back({true, *found->output, outputProperty_});
    }

    // The display moved to another head, or lost its output, since we last gave it a profile: what we
    // left in the old places now describes another display.
    std::vector<Record> kept;
    // Records of other displays are kept even if their places look out of date; they are dealt
    // with when those displays are assigned or restored.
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
    for (const Place& place : places) {
        auto record =
            std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.place == place; });
        if (record == records_.end()) {
            // The first time we write here: keep what a colour daemon or the user had set.
            records_.push_back({displayID, place, read(place), ours});
            // push_back may move the vector's storage and make the old iterator invalid, so it is
            // taken afresh.
            record = records_.end() - 1;
        } else if (auto now = read(place); now != record->ours) {
            // Someone set a profile here after us: that one is what we replace now.
            record->former = std::move(now);
        }
        // The place may have belonged to another display that has since changed heads. The record
        // passes to this display, while its former value stays what was there before us.
        record->displayID = displayID;
        record->ours = ours;
    }
    // On disk before the server has our value, so that no kill in between leaves it without a record.
    saveState();
    bool done = true;
    for (const Place& place : places) {
        // write stands before && so that the output is still tried when the root window's property
        // failed.
        done = write(place, ours) && done;
    }
    return done;
}

// Reads the root window's property, not the output's copy. A value whose format isn't 8 is no byte
// string and counts as no profile.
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

// Puts back this display's places and drops their records, then saves the rest, so a later run
// won't look at these places again. With no record for the display the server is left untouched.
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
    saveState();
}

// Goes through the records itself instead of calling restore(), which takes lock_ too. Called from
// the destructor as well, where a second call finds no records and writes nothing to the server.
void XcbDisplayProfiles::restoreAll() {
    std::lock_guard guard(lock_);
    for (const Record& record : records_) {
        putBack(record);
    }
    records_.clear();
    saveState();
}

// Has to come before assign, restore or restoreAll, as each of them can end in saveState, which
// overwrites or removes the very file read here. The records read are used only in this call and
// don't enter records_. onNotice is called with lock_ held.
void XcbDisplayProfiles::restoreEarlierRun() {
    std::lock_guard guard(lock_);
    if (stateFile_.empty() || connection_.broken()) {
        return;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(stateFile_, error);
    if (error) {
        return; // no earlier run left anything
    }
    std::optional<std::vector<Record>> earlier;
    // The size is checked before reading, so an oversized file is never loaded into memory; it is
    // then treated like one that can't be decoded.
    if (size <= longestStateFile) {
        std::ifstream in(stateFile_, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        earlier = decodeState(bytes);
    }
    if (!earlier) {
        if (onNotice) {
            onNotice("Colour: the record of replaced display profiles in " + stateFile_.string() +
                     " is unreadable; nothing was put back");
        }
        std::filesystem::remove(stateFile_, error);
        return;
    }
    int putBackCount = 0;
    for (const Record& record : *earlier) {
        // Only where our profile is still there: a colour daemon may have set the user's own since.
        if (read(record.place) == record.ours) {
            putBack(record);
            // putBack makes the same comparison itself; making it here too keeps places that have
            // changed since out of the count.
            ++putBackCount;
        }
    }
    if (connection_.broken()) {
        return; // kept for the next start
    }
    std::filesystem::remove(stateFile_, error);
    if (putBackCount > 0 && onNotice) {
        onNotice("Colour: put back " + std::to_string(putBackCount) +
                 (putBackCount == 1 ? " display profile" : " display profiles") +
                 " an earlier run left behind");
    }
}

// Writes the whole list each time, so the file matches records_ after a successful write. A
// failure is only reported, and assign goes on to set the profile.
void XcbDisplayProfiles::saveState() {
    if (stateFile_.empty()) {
        return;
    }
    // With no records the file is removed rather than written with a count of 0, and
    // restoreEarlierRun then returns as soon as it asks for the size.
    if (records_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(stateFile_, ignored);
        return;
    }
    if (const auto failure = AtomicFile::write(stateFile_, encodeState(records_), 0600, 0700)) {
        if (onNotice) {
            onNotice("Colour: could not keep the replaced display profiles in " + stateFile_.string() + " (" +
                     *failure + "); after a crash they are not put back");
        }
    }
}

// Must write fields in the order decodeState reads them. One record with no former value and 3
// bytes of ours takes 28 bytes of magic, 4 of count, 16 for place and flag, 12 for the value's
// header and 3 of data: 63 in all.
std::string XcbDisplayProfiles::encodeState(const std::vector<Record>& records) {
    std::string out(stateMagic);
    put32(out, static_cast<std::uint32_t>(records.size()));
    const auto putValue = [&out](const Value& value) {
        put32(out, value.type);
        put32(out, value.format);
        put32(out, static_cast<std::uint32_t>(value.bytes.size()));
        out.append(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
    };
    for (const Record& record : records) {
        put32(out, record.place.onOutput ? 1 : 0);
        put32(out, record.place.target);
        put32(out, record.place.property);
        put32(out, record.former ? 1 : 0);
        if (record.former) {
            putValue(*record.former);
        }
        putValue(record.ours);
    }
    return out;
}

// Accepts the file whole or not at all: one bad field, a short block or bytes left over gives
// nothing, so no record from a damaged file reaches the server.
std::optional<std::vector<XcbDisplayProfiles::Record>>
XcbDisplayProfiles::decodeState(const std::string& bytes) {
    if (!std::string_view(bytes).starts_with(stateMagic)) {
        return std::nullopt;
    }
    StateReader in{bytes, stateMagic.size()};
    const auto getValue = [&in]() {
        Value value;
        value.type = in.u32();
        const std::uint32_t format = in.u32();
        value.format = static_cast<std::uint8_t>(format);
        // Checked on the full 32 bits, since the cast above would turn 264 into a valid-looking 8.
        in.ok = in.ok && (format == 8 || format == 16 || format == 32);
        value.bytes = in.block();
        return value;
    };
    const std::uint32_t count = in.u32();
    if (!in.ok || count > mostRecords) {
        return std::nullopt;
    }
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < count && in.ok; ++i) {
        Record record;
        const std::uint32_t onOutput = in.u32();
        record.place.onOutput = onOutput == 1;
        record.place.target = in.u32();
        record.place.property = in.u32();
        const std::uint32_t hadFormer = in.u32();
        // Flags have to be exactly 0 or 1. Keeping in.ok in the expression means that an earlier
        // failure isn't overwritten by fields that happen to look right.
        in.ok = in.ok && onOutput <= 1 && hadFormer <= 1 && record.place.property != XCB_ATOM_NONE;
        if (hadFormer == 1) {
            record.former = getValue();
        }
        record.ours = getValue();
        records.push_back(std::move(record));
    }
    // Bytes after the last record mean that the count doesn't fit the contents.
    if (!in.ok || in.at != bytes.size()) {
        return std::nullopt;
    }
    return records;
}

} // namespace kestrova
