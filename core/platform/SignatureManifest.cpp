/*
 * Turns a folder into a sorted list of its files with modes and SHA-256 digests, builds one fixed
 * text from it for Ed25519 to sign, and converts the result to and from JSON. Making a manifest
 * goes from the folder walk through the sort to the signed text, which must come after the fields
 * it covers are set. Reading one back applies the same path, character and order rules, so that
 * the fields give the same text again. Problems travel as strings or empty optionals rather than
 * being thrown here.
 */
#include "core/platform/SignatureManifest.h"

#include "core/platform/Hex.h"
#include "os/settings/BoundedJson.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kestrova {

namespace {

using Json = nlohmann::json;

// Pads to four digits: octal 644 gives "0644" and zero gives "0000". The min keeps the unsigned
// subtraction from wrapping for longer values, and a 32-bit value needs at most 11 octal digits,
// so the buffer suffices.
std::string octal(std::uint32_t mode) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, mode, 8).ptr;
    std::string digits(buffer, end);
    return std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits;
}

// Takes exactly four octal digits. "644" fails on its length, and "0648" fails because from_chars
// stops at the 8, short of the end.
std::optional<std::uint32_t> parseMode(std::string_view text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t mode = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return mode;
}

// A missing key reaches this as a null value and fails the string test. The size must equal N
// before the copy, which does no bounds check of its own.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixedHex(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto bytes = Hex::parseLower(value.get_ref<const std::string&>());
    if (!bytes || bytes->size() != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Reads on until read returns 0, the end of the file. An interrupted call is repeated; another
// error drops the bytes so far, so part of a file is not taken for the whole. The caller closes
// the descriptor.
std::optional<std::string> readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Walks the folders depth first and stops at the first problem, leaving in out what was found
// before it. Entries arrive in whatever order the file system gives, so list sorts them
// afterwards. Only regular files get an entry.
std::optional<std::string> listFolder(const std::filesystem::path& root, const std::string& relative,
                                      std::vector<SignatureManifest::File>& out, Crypto& crypto) {
    const std::filesystem::path folder = relative.empty() ? root : root / relative;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return "couldn't list " + folder.string() + ": " + error.message();
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string path = relative.empty() ? name : relative + "/" + name;
        // The manifest cannot hold its own digest. The whole relative path is compared, so only
        // the one at the top is skipped; "sub/signature.json" is listed like other files.
        if (path == SignatureManifest::fileName) {
            continue;
        }
        // parse applies the same test, so a path it would refuse must not get into a manifest.
        if (!SignatureManifest::isSafePath(path)) {
            return "a file name that cannot be signed: " + path;
        }
        // Opened without following links, and its mode taken from what was opened.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // With O_NOFOLLOW, opening a symbolic link fails with ELOOP, which is how links are told
        // from other errors.
        if (fd < 0) {
            return errno == ELOOP ? "a link in the folder: " + path
                                  : "couldn't read " + path + ": " + std::generic_category().message(errno);
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            // Saved before close, which may change errno.
            const int statError = errno;
            ::close(fd);
            return "couldn't read " + path + ": " + std::generic_category().message(statError);
        }
        if (S_ISDIR(info.st_mode)) {
            ::close(fd);
            if (auto problem = listFolder(root, path, out, crypto)) {
                return problem;
            }
            continue;
        }
        // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so a FIFO gets
        // this far and is refused before anything is read from it.
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            return "neither a file nor a folder: " + path;
        }
        const auto bytes = readAll(fd);
        ::close(fd);
        if (!bytes) {
            return "couldn't read " + path;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644
        // becomes 0644. The result fits the four digits that parseMode expects.
        out.push_back({path, static_cast<std::uint32_t>(info.st_mode & 07777),
                       crypto.sha256({ByteView(data, bytes->size())})});
    }
    return std::nullopt;
}

} // namespace

// Bytes from 0x80 up pass, so UTF-8 text is allowed. Without the cast to unsigned they would be
// negative where char is signed, and would fail as control characters.
bool SignatureManifest::isPlainText(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '"' || c == '\\';
    });
}

// isPlainText also refuses an empty path, so it must run before front and back are called.
bool SignatureManifest::isSafePath(std::string_view path) {
    if (!isPlainText(path) || path.front() == '/' || path.back() == '/') {
        return false;
    }
    // Each turn takes the part up to the next slash or the end. "a/../b" gives "a", then "..",
    // which is refused. After the last part start is one past the size, which ends the loop.
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// A change to a word, a space or the order here makes existing signatures fail to verify. The
// signature itself is left out, so the text is the same before signing and when verifying.
std::string SignatureManifest::signedText() const {
    std::string text = "Kestrova app signature 1\n";
    text += "identifier " + identifier + "\n";
    if (team) {
        text += "team " + *team + "\n";
    }
    if (publicKey) {
        text += "key " + Hex::lower(*publicKey) + "\n";
    }
    for (const File& file : files) {
        text += "file " + octal(file.mode) + " " + Hex::lower(file.sha256) + " " + file.path + "\n";
    }
    return text;
}

// With a key the files play no part, so later builds signed with it keep the same string. Without
// one, a changed path, mode or content changes the digest.
std::string SignatureManifest::designatedRequirement(Crypto& crypto) const {
    if (publicKey) {
        return "identifier \"" + identifier + "\" and key " + Hex::lower(*publicKey);
    }
    const std::string text = signedText();
    const auto digest =
        crypto.sha256({ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
    return "identifier \"" + identifier + "\" and manifest " + Hex::lower(digest);
}

// Absent optional fields are left out rather than written as null, because parse goes by their
// presence and would refuse a null.
std::string SignatureManifest::toJson() const {
    Json document = Json::object();
    document["format"] = 1;
    document["identifier"] = identifier;
    if (team) {
        document["team"] = *team;
    }
    Json list = Json::array();
    for (const File& file : files) {
        list.push_back(
            {{"path", file.path}, {"mode", octal(file.mode)}, {"sha256", Hex::lower(file.sha256)}});
    }
    document["files"] = std::move(list);
    if (publicKey) {
        document["publicKey"] = Hex::lower(*publicKey);
    }
    if (signature) {
        document["signature"] = Hex::lower(*signature);
    }
    return document.dump(1, '\t') + "\n";
}

std::optional<SignatureManifest> SignatureManifest::parse(std::string_view json) {
    const auto parsed = BoundedJson::parse(json);
    if (!parsed) {
        return std::nullopt;
    }
    const Json& document = *parsed;
    // The object test must come first, since value throws on other kinds of JSON. A missing format
    // reads as null and so differs from 1.
    if (!document.is_object() || document.value("format", Json()) != Json(1)) {
        return std::nullopt;
    }
    SignatureManifest manifest;
    const auto identifier = document.find("identifier");
    if (identifier == document.end() || !identifier->is_string() ||
        !isPlainText(identifier->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    manifest.identifier = identifier->get<std::string>();
    if (const auto team = document.find("team"); team != document.end()) {
        if (!team->is_string() || !isPlainText(team->get_ref<const std::string&>())) {
            return std::nullopt;
        }
        manifest.team = team->get<std::string>();
    }
    const auto files = document.find("files");
    if (files == document.end() || !files->is_array()) {
        return std::nullopt;
    }
    for (const Json& entry : *files) {
        if (!entry.is_object()) {
            return std::nullopt;
        }
        const Json path = entry.value("path", Json());
        const Json mode = entry.value("mode", Json());
        const auto digest = fixedHex<32>(entry.value("sha256", Json()));
        if (!path.is_string() || !isSafePath(path.get_ref<const std::string&>()) || !mode.is_string() ||
            !digest) {
            return std::nullopt;
        }
        const auto modeValue = parseMode(mode.get_ref<const std::string&>());
        if (!modeValue) {
            return std::nullopt;
        }
        File file{path.get<std::string>(), *modeValue, *digest};
        // One fixed order, so the signed text has exactly one form.
        if (!manifest.files.empty() && !(manifest.files.back().path < file.path)) {
            // Equal paths end here too, so no file is listed twice: after "b", both "a" and
            // another "b" are refused.
            return std::nullopt;
        }
        manifest.files.push_back(std::move(file));
    }
    const bool hasKey = document.contains("publicKey");
    const bool hasSignature = document.contains("signature");
    if (hasKey != hasSignature) {
        return std::nullopt;
    }
    if (hasKey) {
        manifest.publicKey = fixedHex<32>(document["publicKey"]);
        manifest.signature = fixedHex<64>(document["signature"]);
        // Both keys are present, but their values may still not decode to 32 and 64 bytes. Such a
        // manifest is refused rather than returned as if it were ad hoc.
        if (!manifest.publicKey || !manifest.signature) {
            return std::nullopt;
        }
    } else if (manifest.team) {
        return std::nullopt; // a team vouches for nothing without a signature
    }
    return manifest;
}

// A missing, unreadable or malformed manifest gives the same empty result, as does a link or
// anything else that is not a regular file.
std::optional<SignatureManifest> SignatureManifest::read(const std::filesystem::path& folder) {
    const int fd = ::open((folder / fileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text = readAll(fd);
    }
    ::close(fd);
    return text ? parse(*text) : std::nullopt;
}

SignatureManifest::Listing SignatureManifest::list(const std::filesystem::path& folder, Crypto& crypto) {
    Listing listing;
    listing.problem = listFolder(folder, "", listing.files, crypto);
    // This is the order parse demands. When problem is set the list may be partial, so callers
    // must look at problem first.
    std::sort(listing.files.begin(), listing.files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    return listing;
}

MadeManifest SignatureManifest::make(const std::filesystem::path& folder, std::string identifier,
                                     std::optional<std::string> team,
                                     const std::optional<Ed25519::PrivateKey>& key, Crypto& crypto) {
    if (!isPlainText(identifier)) {
        return {std::nullopt, "the identifier must be one line of text without quotes or backslashes"};
    }
    if (team && !isPlainText(*team)) {
        return {std::nullopt, "the team must be one line of text without quotes or backslashes"};
    }
    if (team && !key) {
        return {std::nullopt, "an ad hoc signature has no team"};
    }
    Listing listing = list(folder, crypto);
    if (listing.problem) {
        return {std::nullopt, listing.problem};
    }
    SignatureManifest manifest;
    manifest.identifier = std::move(identifier);
    manifest.team = std::move(team);
    manifest.files = std::move(listing.files);
    if (key) {
        // Must be set before signedText is called, because the text has a key line only when a key
        // is present, and verification builds the text with that line.
        manifest.publicKey = Ed25519::publicKey(*key);
        const std::string text = manifest.signedText();
        manifest.signature =
            Ed25519::sign(*key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return {std::move(manifest), std::nullopt};
}

} // namespace kestrova
