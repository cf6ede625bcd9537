// kestrova-fuzz-seeds <folder>: writes the starting inputs of every fuzz target, <folder>/<target>/<n>,
// each a valid encoding made by the code that writes it for real (by hand only where the programs write
// no such bytes themselves: EDID blocks, raw frame payloads).
#include "core/crypto/CursorHello.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/RecordCipher.h"
#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ColourProfileMessage.h"
#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/LZ4.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/PairingResult.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/TileFormat.h"
#include "core/messages/ViewerStats.h"
#include "core/pairing/PairingStore.h"
#include "core/platform/SignatureManifest.h"
#include "fuzz/SeedKeys.h"
#include "os/settings/Settings.h"
#include "tests/support/TestProfiles.h"
#include "tests/viewer/update/ZipBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Writes each input to its own file and numbers the inputs of each target separately. A seed's
// name therefore depends only on how many were added to that target before it, and adding a seed
// for one target renames nothing in another.
class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    // The target's folder is made on first use. The counter starts at zero and goes up after it is
    // read, so the first three inputs of a target become seed-0, seed-1 and seed-2.
    void add(const std::string& target, std::span<const std::uint8_t> bytes) {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        const fs::path file = folder / ("seed-" + std::to_string(counts_[target]++));
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Text goes out as its bytes alone, with no terminating zero, through the overload above, so
    // both share one count per target.
    void add(const std::string& target, std::string_view text) {
        add(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

private:
    fs::path root_;
    // The next number for each target; looking up a target not seen yet creates its entry at zero.
    std::map<std::string, int> counts_;
};

// Drops the header without looking at it, so the message must be at least that long. The callers
// pass only messages they have just built, for targets whose decoder starts at the payload.
Bytes payloadOf(const Bytes& message) {
    return Bytes(message.begin() + Vessa::headerSize, message.end());
}

// Adds no lengths or separators between the parts; where a reader needs them, the caller supplies
// them as parts of their own.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

// Reads in binary so that the seed is byte for byte what was saved. A file that cannot be opened
// gives an empty string, not an error.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name holds a letter of two bytes in UTF-8, so its length in bytes (10) differs from its
// length in characters (9).
Hello sampleHello() {
    Hello hello;
    hello.pixelWidth = 5120;
    hello.pixelHeight = 2880;
    hello.scale = 2;
    hello.widthMM = 597;
    hello.heightMM = 336;
    hello.name = "Büro iMac";
    hello.features = {ViewerFeatures::audio, ViewerFeatures::heartbeat};
    hello.viewerBuild = 42;
    return hello;
}

// Uses the same two keys as the handshake offer target. The decoded offer then equals that
// target's own public keys, which takes it into the comparison of both sides' derived keys from
// the first run; random keys would practically never get there.
Handshake::Offer sampleOffer() {
    const X25519PrivateKey identity(fuzz::handshakeKey(1));
    const X25519PrivateKey ephemeral(fuzz::handshakeKey(2));
    return Handshake::Offer{identity.publicKey(), ephemeral.publicKey(), Handshake::knowsPeer};
}

// One decoder a target, mostly. Values that only offer a whole message lose their header here,
// while encoded() already gives the bare payload.
void messages(SeedWriter& out) {
    out.add("audio_format", payloadOf(AudioFormat{48000, 2}.message()));
    out.add("audio_format", payloadOf(AudioFormat{44100, 1}.message()));
    out.add("audio_format", payloadOf(AudioFormat{0, 0}.message()));
    out.add("audio_volume", payloadOf(AudioVolume{0.5F, false}.message()));
    out.add("audio_volume", payloadOf(AudioVolume{1, true}.message()));
    const Bytes p3 = test::displayP3ProfileBytes();
    out.add("colour_profile_message", payloadOf(ColourProfileMessage::message(p3)));
    // The pixel bytes match the size at four a pixel: 2 × 2 × 4 = 16 here and 1 × 3 × 4 = 12 in
    // the next one.
    out.add("cursor_image", payloadOf(CursorImage{2, 2, 0.5F, 1, Bytes(16, 0x80)}.message()));
    out.add("cursor_image", payloadOf(CursorImage{1, 3, 0, 0, Bytes(12, 0xFF)}.message()));
    out.add("cursor_state", payloadOf(CursorState{10.5F, 20, true}.message()));
    out.add("cursor_state", payloadOf(CursorState{-1, 4000, false}.message()));
    for (const auto reason : {Goodbye::Reason::other, Goodbye::Reason::paused, Goodbye::Reason::sleeping,
                              Goodbye::Reason::quitting, Goodbye::Reason::replaced}) {
        out.add("goodbye", payloadOf(Goodbye{reason}.message()));
    }
    const Hello hello = sampleHello();
    out.add("hello", hello.encoded());
    Hello older = hello;
    older.name = "";
    older.scale = 1;
    older.pixelWidth = 1920;
    older.pixelHeight = 1080;
    // The cut below takes 5 bytes off the end: one of features and four of build. If fields are
    // added after the build, this number must grow with them.
    const Bytes olderBytes = older.encoded();
    // A viewer from before the features byte and the build ends after its name.
    out.add("hello", Bytes(olderBytes.begin(), olderBytes.end() - 5));
    out.add("pairing_result", PairingResult{PairingResult::Outcome::accepted, ""}.encoded());
    out.add("pairing_result",
            PairingResult{PairingResult::Outcome::declined, "The pairing was declined."}.encoded());
    out.add("pairing_result", PairingResult{PairingResult::Outcome::busy, "Busy"}.encoded());
    out.add("stream_config", StreamConfig{1920, 1080, 5, StreamColour::native}.encoded());
    out.add("stream_config", StreamConfig{5120, 2880, 0xFFFFFFFF, StreamColour::displayP3}.encoded());
    out.add("viewer_stats", ViewerStats{1.0F, 60, 123456789, 0.01F, 0.2F}.encoded());
    out.add("cursor_hello",
            payloadOf(CursorHello{77, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}.message()));
    // The target decodes every input and encodes it both with and without the flags byte, so it
    // gets one seed of each form.
    out.add("handshake_offer", sampleOffer().encoded(true));
    out.add("handshake_offer", sampleOffer().encoded(false));

    const Bytes ping = makeMessage(MessageType::ping, {});
    out.add("header", ping);
    // Written by hand as a bare header with the sealed flag set. The length is stored low byte
    // first: 0x10 + (1 << 16) = 65552. No payload follows, as the target passes on only what a
    // header check needs.
    out.add("header", Bytes{wireValue(MessageType::frame), Vessa::sealedFlag, 0, 0, 0x10, 0, 1, 0});
    const Bytes profileMessage = makeMessage(MessageType::colourProfile, p3);
    // Keeps just the 8 header bytes, which still announce the full length of the profile.
    out.add("header", Bytes(profileMessage.begin(), profileMessage.begin() + 8));

    // A script of every kind of read, then a payload they can all take.
    out.add("byte_reader",
            concat({Bytes{7, 0, 1, 2, 3, 4 + 6 * 10, 5, 0}, hello.encoded(), Bytes(16, 0x41)}));
    out.add("utf8", text("hello"));
    out.add("utf8", text("Büro – 日本 😀"));
    // Broken on purpose: a four-byte sequence whose last byte is 0xC0, which is no continuation
    // byte, then a three-byte sequence cut short by the letter b.
    out.add("utf8", Bytes{0x61, 0xF0, 0x9F, 0x98, 0xC0, 0xE2, 0x82, 0x62});
}

// A frame payload assembled field by field: one raw chunk and one LZ4 chunk.
void frames(SeedWriter& out) {
    // Lays out three 32-bit words (9, the tile count, the chunk count), the tile numbers, the
    // stored size of each chunk, and then the chunks themselves. The target reads the tile count
    // back from byte 4, so the order of the first words matters.
    const auto payload = [](TileFormat format, const std::vector<std::uint32_t>& tiles) {
        Bytes raw;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            // Each tile is one repeated byte, so it packs well, and neighbours differ: 0, 17, 34
            // and so on, wrapping past 255 (tile 16 gets 272 - 256 = 16).
            Bytes tile(static_cast<std::size_t>(format.bytes), static_cast<std::uint8_t>(i * 17));
            raw.insert(raw.end(), tile.begin(), tile.end());
        }
        ByteWriter writer;
        writer.u32(9);
        writer.u32(tiles.size());
        const std::size_t chunkBytes = static_cast<std::size_t>(format.bytes * format.perChunk);
        // Rounds up, so a last chunk that is only partly filled still counts; one tile more than a
        // full chunk gives 2. No tiles give 0 chunks, and the payload ends after its three words.
        const std::size_t chunks = (raw.size() + chunkBytes - 1) / chunkBytes;
        writer.u32(chunks);
        for (const std::uint32_t tile : tiles) {
            writer.u32(tile);
        }
        // Chunks wait here because the sizes of all of them are written before the first chunk's
        // bytes.
        std::vector<Bytes> stored;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            const std::size_t from = chunk * chunkBytes;
            const std::size_t size = std::min(chunkBytes, raw.size() - from);
            Bytes packed(size);
            // The room offered is one byte less than the raw size, so a packed chunk is always
            // smaller than its raw form. A result of 0 is taken to mean that it did not fit, and
            // the chunk then goes out raw.
            const std::size_t packedSize = LZ4::compress(raw.data() + from, size, packed.data(), size - 1);
            // Odd chunks travel raw, as a chunk that does not shrink does.
            if (packedSize == 0 || chunk % 2 == 1) {
                // Replaces whatever the compressor left in the buffer with the full raw chunk, so
                // its stored size equals the raw size.
                packed.assign(raw.begin() + static_cast<std::ptrdiff_t>(from),
                              raw.begin() + static_cast<std::ptrdiff_t>(from + size));
            } else {
                packed.resize(packedSize);
            }
            writer.u32(packed.size());
            stored.push_back(std::move(packed));
        }
        for (const Bytes& chunk : stored) {
            writer.bytes(chunk);
        }
        return writer.data;
    };
    // The first byte picks the format, the next two the grid (tiles across − 1, tiles down − 1).
    out.add("frame_payload", concat({Bytes{0, 3, 3}, payload(TileFormat::bc7, {0, 5, 6, 15})}));
    std::vector<std::uint32_t> many(40);
    // Tile numbers run from 0 to 117 in steps of 3, which stay inside the 16 × 16 = 256 tiles of
    // the grid chosen below.
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = static_cast<std::uint32_t>(i * 3);
    }
    out.add("frame_payload", concat({Bytes{0, 15, 15}, payload(TileFormat::bc7, many)}));
    // The 7 gives a width of 1 + 7 × 64 = 449 pixels, hence 8 tiles across, and the 1 gives 65
    // pixels, hence 2 down. Tile 9 is thus inside the 16 tiles.
    out.add("frame_payload", concat({Bytes{1, 7, 1}, payload(TileFormat::bgra, {1, 2, 9})}));
    // A grid of one tile and a frame that carries none.
    out.add("frame_payload", concat({Bytes{0, 0, 0}, payload(TileFormat::bc7, {})}));
}

// What a peer sends a channel: plain messages before encryption, sealed records after.
void channels(SeedWriter& out) {
    const Hello hello = sampleHello();
    // Whole messages with their headers, back to back as on a connection, unlike the bare payloads
    // of the decoder targets.
    const Bytes plain =
        concat({makeMessage(MessageType::handshake, sampleOffer().encoded(false)),
                makeMessage(MessageType::hello, hello.encoded()), makeMessage(MessageType::ping, {}),
                makeMessage(MessageType::colourProfile, test::displayP3ProfileBytes()),
                Goodbye{Goodbye::Reason::quitting}.message()});
    out.add("channel_plain", concat({Bytes{0x7F}, plain}));
    out.add("channel_plain", concat({Bytes{0x82}, plain}));
    // A cursor channel opens with this message in place of the handshake.
    out.add("channel_plain", concat({Bytes{0x00}, CursorHello{5, {}}.message()}));

    // Records: [kind, type, u16 length, payload], kind 0 sealed properly (see the target).
    const auto record = [](std::uint8_t kind, MessageType type, const Bytes& payload) {
        // The length goes low byte first: 600 bytes become 0x58, 0x02. Two bytes hold at most
        // 65535, so a longer payload would be announced with the wrong length and the rest of the
        // script would be read out of step.
        return concat({Bytes{kind, wireValue(type), static_cast<std::uint8_t>(payload.size()),
                             static_cast<std::uint8_t>(payload.size() >> 8)},
                       payload});
    };
    out.add(
        "channel_sealed",
        concat({Bytes{0}, record(0, MessageType::hello, hello.encoded()), record(0, MessageType::ping, {}),
                record(0, MessageType::viewerStats, ViewerStats{1, 2, 3, 0, 0}.encoded()),
                record(0, MessageType::goodbye, Bytes{3})}));
    // Here and in the next seed, properly sealed records come before those of other kinds, so the
    // channel has already taken a good record when it meets an odd one.
    out.add("channel_sealed",
            concat({Bytes{0x80}, record(0, MessageType::colourProfile, test::displayP3ProfileBytes()),
                    record(1, MessageType::ping, {}), record(0, MessageType::ping, {})}));
    out.add("channel_sealed",
            concat({Bytes{0}, record(0, MessageType::ping, {}), record(2, MessageType::ping, {}),
                    record(3, MessageType::ping, makeMessage(MessageType::ping, {}))}));
}

// Scripts for the session targets: a settings byte, then steps [step, viewer, a, b] (see the targets).
void sessions(SeedWriter& out) {
    // Viewer 0 connects with the known identity, sends its offer, a one-byte handshake message and
    // its hello. The hello's 40 and 30 become a screen of 320 + 40 = 360 by 240 + 30 = 270. Later
    // steps rely on this order, since a cursor channel needs the session's keys.
    const Bytes known = {0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 1, 0, 3, 0, 40, 30};
    // Shows a picture, acknowledges the latest frame, shows another, opens a cursor channel with
    // the right token (which takes viewer 1's place), sends 10 × 64 = 640 bytes of audio and shows
    // a third picture.
    const Bytes streaming = {10, 0, 5, 0, 9, 0, 1, 0, 10, 0, 6, 0, 13, 0, 1, 1, 14, 0, 10, 1, 10, 0, 7, 0};
    // Viewer 0 stops confirming what the host sends; pictures and 200 × 64 = 12800 bytes of audio
    // follow while the clock moves on by 3 and then 6 seconds, which works on the host's queue
    // bound.
    const Bytes stopsReading = {8, 0, 1, 0, 10, 0, 8, 0, 14, 0, 200, 1, 7, 0, 0, 3, 10, 0, 9, 0, 7, 0, 0, 6};
    out.add("host_session", concat({Bytes{0x00}, known, streaming, Bytes{11, 0, 0, 0}}));
    // Settings 0x06 leave the viewer update out (bit 0) and switch compression on (bit 2).
    out.add("host_session", concat({Bytes{0x06}, known, streaming, stopsReading}));
    // An unknown viewer pairs, is accepted and streams; another one meanwhile is told the host is busy.
    const Bytes pairing = {0, 1, 0, 0, 1, 1, 0, 0, 2, 1, 0, 0, 3, 1, 20, 20, 5, 1, 0,  0, 0, 2,
                           0, 0, 1, 2, 0, 0, 2, 2, 0, 0, 3, 2, 9, 9, 6,  0,  0, 1, 10, 0, 3, 0};
    // The second viewer's hello comes before step 6, whose a of 0 answers the latest request and
    // whose b of 1 accepts it. Settings 0x01 give the server a viewer update to offer.
    out.add("host_session", concat({Bytes{0x01}, pairing}));
    // A viewer that holds its pairing open, pinging every four seconds, past the host's limit.
    Bytes held = {0, 1, 0, 0, 1, 1, 0, 0, 2, 1, 0, 0, 3, 1, 20, 20, 5, 1, 0, 0};
    // The type comes from the length and a: 1 + (5 + 5) % 21 = 11, so changing the payload's
    // length changes the message. Each round advances the clock by 4 seconds, 17 rounds by 68.
    for (int i = 0; i < 17; ++i) {
        // A message of the script's own: five bytes, which make it a ping.
        held.insert(held.end(), {4, 1, 5, 0, 0, 0, 0, 0, 0, 7, 0, 0, 4});
    }
    out.add("host_session", concat({Bytes{0x00}, held}));
    // An old self-updating viewer: the update, then pairing ten seconds later.
    out.add("host_session", concat({Bytes{0x01}, Bytes{0, 3, 0, 0, 1, 3,  0, 0, 2, 3, 0, 0, 3, 3,
                                                       6, 0, 7, 0, 0, 11, 5, 3, 0, 0, 7, 0, 0, 70}}));
}

// Seeds for readers of files and archives. The scratch folder must exist already; the settings
// files made in it are copied into seeds.
void files(SeedWriter& out, const fs::path& scratch) {
    const fs::path settingsFile = scratch / "settings.json";
    {
        // The inner block ends this object before the file is read back, so nothing it may still
        // do on the way out comes after the copy.
        Settings settings(settingsFile, Arguments{}, [](std::string_view) {});
        // One value of each kind follows: text, flag, whole number, fraction, bytes, date, and a
        // list that nests an object and a null.
        settings.set("a", "text");
        settings.set("showStats", true);
        settings.set("port", 47810);
        settings.set("scale", 1.5);
        settings.set("key", Settings::dataValue(Bytes{1, 2, 3, 250}));
        settings.set("date", Settings::dateValue(1.7e9));
        settings.set("list",
                     Settings::Value::array({1, "two", Settings::Value::object({{"three", nullptr}})}));
    }
    out.add("settings", readFile(settingsFile));

    const fs::path peersFile = scratch / "peers.json";
    {
        Settings settings(peersFile, Arguments{}, [](std::string_view) {});
        Bytes32 identity{};
        // The identity and the list name "peers" must stay the same as in the peer list target,
        // which opens this file with its own store; under another name it would find no list.
        identity.fill(7);
        // A fixed clock, so that the time does not change the seed from run to run.
        PairingStore store(identity, false, settings, "peers", systemCrypto(), [] { return 1.7e9; });
        store.add(Bytes(32, 0x11), "Büro iMac");
        store.add(Bytes(32, 0x22), "");
    }
    out.add("peer_list", readFile(peersFile));

    // An ad hoc manifest and a signed one, and the signed one as an update's app folder.
    const std::map<std::string, std::pair<std::string, std::uint32_t>> app = {
        {"Info.json",
         {R"({"identifier": ")" + std::string(fuzz::updateIdentifier) + R"(", "build": ")" +
              std::to_string(fuzz::updateBuild) + "\"}\n",
          0644}},
        {"bin/kestrova-viewer", {"#!/bin/sh\nexit 0\n", 0755}},
        {"resources/notes.txt", {"notes\n", 0644}},
    };
    SignatureManifest manifest;
    manifest.identifier = fuzz::updateIdentifier;
    for (const auto& [path, file] : app) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.first.data());
        // Path, mode and hash come from the same map that fills the archive below, so an edit to
        // the app reaches both and they keep matching.
        manifest.files.push_back(
            {path, file.second, systemCrypto().sha256({ByteView(bytes, file.first.size())})});
    }
    // Written before the team, key and signature are set, which makes this the ad hoc one.
    out.add("signature_manifest", manifest.toJson());
    manifest.team = "TOLVANE001";
    manifest.publicKey = Ed25519::publicKey(fuzz::updateSigningKey());
    // Taken only after the team and public key are filled in, so the signature covers the text in
    // its final state. A field changed after signing could make the signature stop matching.
    const std::string signedText = manifest.signedText();
    manifest.signature =
        Ed25519::sign(fuzz::updateSigningKey(),
                      std::span(reinterpret_cast<const std::uint8_t*>(signedText.data()), signedText.size()));
    out.add("signature_manifest", manifest.toJson());

    out.add("app_info", app.at("Info.json").first);
    // The largest build that fits in 32 bits, followed by a bare number with a plus sign, which
    // JSON does not allow.
    out.add("app_info", std::string(R"({"identifier": "x", "build": 4294967295})"));
    out.add("app_info", std::string("+42"));

    test::ZipBuilder update;
    const std::string folder = fuzz::updateAppName;
    update.folder(folder);
    for (const auto& [path, file] : app) {
        update.file(folder + "/" + path, file.first, file.second);
    }
    // Uses the manifest as signed above, under the app folder beside the files it lists; it does
    // not list itself.
    update.file(folder + "/" + std::string(SignatureManifest::fileName), manifest.toJson());
    const Bytes updateBytes = update.bytes();
    out.add("update_archive", updateBytes);
    out.add("zip_archive", updateBytes);
    test::ZipBuilder odd;
    // Entries an ordinary update lacks: a file with the set-user-ID bit, a link that leads out of
    // its folder, and a long run of zeros that can pack very small.
    odd.folder("a").file("a/b", "bytes", 04755).link("a/c", "../b").zeros("z", 100000);
    out.add("zip_archive", odd.bytes());
}

// An EDID base block with a product name, and one with the name in its last descriptor.
void edids(SeedWriter& out) {
    // Descriptors are 18 bytes long and start at byte 54, so 72 is the second and 108 = 54 + 3 ×
    // 18 is the fourth and last.
    for (const std::size_t at : {std::size_t{72}, std::size_t{108}}) {
        Bytes edid(128, 0);
        const Bytes header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(header.begin(), header.end(), edid.begin());
        // A first descriptor that does not start with zeros counts as a timing, not as text, so a
        // reader has to step over it to reach the name.
        edid[54] = 0x3A;
        edid[at + 3] = 0xFC;
        // Eleven characters and the newline that ends them make 12 bytes, within the 13 a
        // descriptor has for text from its fifth byte on.
        const std::string name = "Kestrova 27\n";
        std::copy(name.begin(), name.end(), edid.begin() + static_cast<std::ptrdiff_t>(at + 5));
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 127; ++i) {
            sum = static_cast<std::uint8_t>(sum + edid[i]);
        }
        // Makes all 128 bytes add up to 0 modulo 256: a sum of 0x30 gives 0xD0, and a sum of 0
        // gives 0x100, which the cast turns into 0. It has to come after every other byte is set.
        edid[127] = static_cast<std::uint8_t>(0x100 - sum);
        out.add("edid", edid);
    }
}

// Covers a described profile, a description beyond ASCII with an emoji that needs a surrogate pair
// in UTF-16, a profile with no description, and a grey one.
void profiles(SeedWriter& out) {
    out.add("icc_profile", test::displayP3ProfileBytes());
    out.add("icc_profile", test::displayProfileBytesDescribed(L"Büro – 日本 😀"));
    out.add("icc_profile", test::displayProfileBytesWithoutDescription());
    out.add("icc_profile", test::greyProfileBytes());
}

// Host scripts for the viewer session target (the step codes are listed there).
void viewerSessions(SeedWriter& out) {
    // Builds a step that carries a message: a first byte whose top bit picks the cursor channel,
    // the kind, one byte of length, and the payload. Payloads must stay at 255 bytes or less, as
    // 256 would be written as 0.
    const auto typed = [](bool cursor, std::uint8_t kind, const Bytes& payload) {
        return concat(
            {Bytes{std::uint8_t(cursor ? 0x83 : 0x03), kind, static_cast<std::uint8_t>(payload.size())},
             payload});
    };
    // Two sizes of 0x0100 = 256, low byte first, after the step code 0. Steps differ in length, so
    // a byte missing here would shift the reading of everything after it.
    const Bytes config256 = {0x00, 0x00, 0x01, 0x00, 0x01, 7};
    const Bytes draw = {0x05};
    out.add(
        "viewer_session",
        concat({Bytes{1}, config256, Bytes{0x01, 1, 0, 3, 0, 1, 2, 0x5A}, draw,
                Bytes{0x02, 2, 0, 2, 3, 4, 0x11}, draw,
                typed(true, 1, payloadOf(CursorState{0.5F, 0.5F, true}.message())),
                typed(false, 2, payloadOf(CursorImage{2, 2, 1, 1, Bytes(16, 9)}.message())),
                typed(false, 3, payloadOf(AudioFormat{48000, 2}.message())), typed(false, 5, Bytes(64, 3)),
                typed(false, 4, payloadOf(AudioVolume{0.5F, false}.message())), Bytes{0x08, 16},
                Bytes{0x06, 15}, draw, typed(false, 6, Bytes{3}), config256}));
    // A flood, drawn now and then.
    out.add("viewer_session", concat({Bytes{1}, config256, Bytes{0x09, 31}, Bytes{0x09, 31}, draw,
                                      Bytes{0x09, 31}, draw, draw, Bytes{0x06, 30}, draw}));
    // Cursor channels left in the middle of a message and replaced.
    out.add("viewer_session",
            concat({Bytes{1}, config256, Bytes{0x8A, 100, 0, 10}, Bytes(10, 0xEE), config256,
                    Bytes{0x8A, 100, 0, 10}, Bytes(10, 0xEE), config256, Bytes{0x87}, config256}));
    // The same, and the client released without being stopped.
    out.add("viewer_session", concat({Bytes{3}, config256, Bytes{0x01, 1, 0, 3, 0, 1, 2, 0x5A},
                                      Bytes{0x8A, 100, 0, 10}, Bytes(10, 0xEE)}));
    // A host not trusted: silent, then pairing.
    Bytes pairBegin(32, 4);
    // The 6 is the length of the name that follows. The whole payload is 32 + 4 + 6 = 42 bytes,
    // which fits the one-byte length of a typed step.
    pairBegin.insert(pairBegin.end(), {0, 0, 0, 6, 'S', 't', 'u', 'd', 'i', 'o'});
    out.add("viewer_session", concat({Bytes{0}, Bytes{0x06, 50}, Bytes{0x06, 20}, typed(false, 8, pairBegin),
                                      typed(false, 9, Bytes(32, 5)), Bytes{0x06, 30}}));
}

} // namespace
} // namespace kestrova

int main(int argc, char** argv) {
    using namespace kestrova;
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrova-fuzz-seeds <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Empties the target folder first, so seeds from an earlier run do not linger beside the new
    // ones. Everything in it is deleted, so the argument must name a folder kept for seeds alone.
    fs::remove_all(root);
    // Lies inside the output folder, so creating it creates the root too, and a scratch folder
    // left by a run that stopped early is cleared by the next one.
    const fs::path scratch = root / ".scratch";
    fs::create_directories(scratch);
    SeedWriter out(root);
    // Each target is filled by just one of these functions, so their order does not affect the
    // names of the seeds.
    messages(out);
    frames(out);
    channels(out);
    sessions(out);
    files(out, scratch);
    edids(out);
    profiles(out);
    viewerSessions(out);
    // Must go before the end, or the scratch folder would stand among the target folders as if it
    // were one.
    fs::remove_all(scratch);
    return 0;
}
