/*
 * Turns an untrusted archive into files in a work folder in two passes over the same entries. The
 * first pass lists and screens every name, kind and mode, inflates each file in memory, and
 * compares the hashes with a manifest whose signature is checked against the trusted key. The
 * second pass inflates the files again and writes them, using the entry indexes and hashes the
 * first pass recorded, so verify has to succeed before write is called on the same archive. Each
 * pass has its own limit on inflated bytes, shared by all the files in that pass. A failed check
 * or write throws UpdateRefusal.
 */
#include "viewer/update/UpdateArchive.h"

#include "os/settings/BoundedJson.h"
#include "viewer/update/AppInfo.h"
#include "viewer/update/UpdateRefusal.h"
#include "viewer/update/UpdateTexts.h"

#include <algorithm>
#include <map>
#include <set>

namespace kestrova {

namespace {

// Stands in when an entry carries no mode. The mode is compared with the manifest, so such a file
// passes only if it was signed as 0644.
constexpr std::uint32_t defaultFileMode = 0644;

[[noreturn]] void cannotUnpack() {
    throw UpdateRefusal(UpdateTexts::cannotUnpack());
}

// Looks for ".." anywhere in the name, so a harmless "a..b" is refused along with "../a". Names
// are relative, with "/" as the one separator.
bool acceptableName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos ||
        name.find('\\') != std::string::npos) {
        return false;
    }
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there, and
    // non-ASCII names would be refused as control characters.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return false;
    }
    std::size_t start = 0;
    while (start < name.size()) {
        // With no further slash, find gives npos and min cuts it to the end of the name, so the
        // last part is checked too. In "a//b" the second part runs from 2 to 2, is empty, and
        // refuses the name.
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = std::string_view(name).substr(start, end - start);
        if (part.empty() || part == ".") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string firstPart(const std::string& name) {
    return name.substr(0, name.find('/'));
}

// Borrows the bytes without copying, so the vector must outlive the view.
std::string_view text(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

UpdateArchive::UpdateArchive(Archive& archive, Crypto& crypto) : archive_(archive), crypto_(crypto) {}

std::vector<UpdateArchive::Listed> UpdateArchive::list() {
    const std::size_t count = archive_.size();
    if (count > maxEntries) {
        cannotUnpack();
    }
    std::vector<Listed> listed;
    std::set<std::string> names;
    std::set<std::string> fileNames;
    std::set<std::string> folderNames;
    for (std::size_t index = 0; index < count; ++index) {
        const Archive::Entry entry = archive_.entry(index);
        const bool folder = entry.kind == Archive::Entry::Kind::folder;
        if (entry.kind != Archive::Entry::Kind::file && !folder) {
            cannotUnpack(); // links, devices, FIFOs, sockets
        }
        if (entry.mode && (*entry.mode & 07000) != 0) {
            cannotUnpack(); // nothing we install runs with another user's rights
        }
        std::string name = entry.name;
        // "App/" and "App" become one name here, so the duplicate check and the comparisons in
        // verify see them as equal.
        if (folder && !name.empty() && name.back() == '/') {
            name.pop_back();
        }
        if (!acceptableName(name) || !names.insert(name).second) {
            cannotUnpack();
        }
        (folder ? folderNames : fileNames).insert(name);
        // Records parents the archive may never list: "A/b/c" adds "A" and "A/b". A file named
        // "A/b" then conflicts even without a folder entry.
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            folderNames.insert(name.substr(0, slash));
        }
        listed.push_back(
            {index, std::move(name), folder, entry.mode.value_or(folder ? 0755 : defaultFileMode)});
    }
    // A name that is a file and also holds other entries.
    for (const std::string& name : fileNames) {
        // Checked after the whole listing, because the file may come before or after the entries
        // beneath it.
        if (folderNames.contains(name)) {
            cannotUnpack();
        }
    }
    return listed;
}

// Takes what it inflates off the caller's budget, which carries over from file to file. With 10
// bytes left, pieces of 6 and 4 fit and leave 0, and one more byte is refused. Comparing before
// subtracting keeps the unsigned budget from wrapping.
std::vector<std::uint8_t> UpdateArchive::inflate(std::size_t index, std::uint64_t& budget) {
    std::vector<std::uint8_t> bytes;
    const bool read = archive_.read(index, [&](std::span<const std::uint8_t> piece) {
        // Counted as it comes: declared sizes are the archive's claims, not facts.
        if (piece.size() > budget) {
            return false;
        }
        budget -= piece.size();
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    if (!read) {
        cannotUnpack();
    }
    return bytes;
}

UpdateArchive::Verified UpdateArchive::verify(std::uint32_t build,
                                              const std::vector<AcceptedIdentity>& accepting,
                                              const std::optional<Ed25519::PublicKey>& trustedKey) {
    const std::vector<Listed> listed = list();

    // The first accepted identity, in order, whose folder the archive holds; only that one counts.
    const auto identity =
        std::find_if(accepting.begin(), accepting.end(), [&](const AcceptedIdentity& accepted) {
            return std::any_of(listed.begin(), listed.end(), [&](const Listed& entry) {
                return firstPart(entry.name) == accepted.appName;
            });
        });
    if (identity == accepting.end()) {
        throw UpdateRefusal(UpdateTexts::notThisBuild(build));
    }
    // The slash keeps a sibling such as "AppX/file" from passing as part of "App".
    const std::string prefix = identity->appName + "/";
    Verified verified{*identity, {}, {}, {}};
    std::optional<std::vector<std::uint8_t>> info;
    std::optional<std::vector<std::uint8_t>> signature;
    std::uint64_t budget = maxUnpackedBytes;
    for (const Listed& entry : listed) {
        if (entry.folder && entry.name == identity->appName) {
            continue;
        }
        if (!entry.name.starts_with(prefix)) {
            cannotUnpack(); // beside the app folder, or the app folder's name taken by a file
        }
        const std::string relative = entry.name.substr(prefix.size());
        if (entry.folder) {
            verified.folders.push_back(relative);
            continue;
        }
        const std::vector<std::uint8_t> bytes = inflate(entry.index, budget);
        // The manifest cannot list its own hash, so it is kept apart and never joins the files
        // compared with it.
        if (relative == SignatureManifest::fileName) {
            signature = bytes;
            continue;
        }
        // No continue here: the info file is also hashed and has to match the manifest like the
        // others.
        if (relative == AppInfo::fileName) {
            info = bytes;
        }
        // Only the hash and index are kept, so the contents of most files are dropped before the
        // next is inflated.
        verified.files.push_back({entry.index, {relative, entry.mode, crypto_.sha256({ByteView(bytes)})}});
    }

    const AppInfo appInfo = info ? AppInfo::parse(text(*info)) : AppInfo{};
    if (appInfo.identifier != identity->identifier || appInfo.build != build) {
        throw UpdateRefusal(UpdateTexts::notThisBuild(build));
    }

    const auto manifest = signature ? SignatureManifest::parse(text(*signature)) : std::nullopt;
    // The order guards the dereferences: key and manifest are known to exist before their values
    // are read. A manifest naming another key is refused before its signature is checked.
    if (!trustedKey || !manifest || manifest->identifier != identity->identifier || !manifest->publicKey ||
        !manifest->signature || *manifest->publicKey != *trustedKey) {
        throw UpdateRefusal(UpdateTexts::notSigned());
    }
    const std::string signedText = manifest->signedText();
    if (!Ed25519::verify(
            *trustedKey,
            ByteView(reinterpret_cast<const std::uint8_t*>(signedText.data()), signedText.size()),
            *manifest->signature)) {
        throw UpdateRefusal(UpdateTexts::notSigned());
    }
    // Exactly the signed files: none more, none less, each with its mode and contents.
    std::sort(verified.files.begin(), verified.files.end(),
              [](const File& a, const File& b) { return a.signedAs.path < b.signedAs.path; });
    // Vector equality goes element by element, so the manifest's files must be in the same path
    // order as the sorted ones.
    std::vector<SignatureManifest::File> found;
    for (const File& file : verified.files) {
        found.push_back(file.signedAs);
    }
    if (found != manifest->files) {
        throw UpdateRefusal(UpdateTexts::notSigned());
    }
    // A folder entry is only the folder of signed files, never an unsigned addition of its own.
    std::set<std::string> signedFolders;
    // A signed "Contents/bin/x" allows the folders "Contents" and "Contents/bin". An empty folder
    // with no signed file below it is refused.
    for (const auto& file : manifest->files) {
        for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
             slash = file.path.find('/', slash + 1)) {
            signedFolders.insert(file.path.substr(0, slash));
        }
    }
    if (!std::all_of(verified.folders.begin(), verified.folders.end(),
                     [&](const std::string& folder) { return signedFolders.contains(folder); })) {
        throw UpdateRefusal(UpdateTexts::notSigned());
    }
    // One by one: GCC 12 at -O3 warns about the distance between set iterators that assign() measures.
    verified.folders.clear();
    // Takes every parent of a signed file, listed in the archive or not. The set's order puts
    // "Contents" before "Contents/bin", which write relies on.
    for (const auto& folder : signedFolders) {
        verified.folders.push_back(folder);
    }
    verified.signature = std::move(*signature);
    return verified;
}

// A throw can come after some files are already written, and this method removes none of them, so
// the app folder counts as complete only on a normal return.
void UpdateArchive::write(const Verified& verified, WorkFolder& work) {
    const std::filesystem::path app = verified.identity.appName;
    // Always throws, so the code after each call can rely on the step having succeeded.
    auto fail = [](const std::string& problem) { throw UpdateRefusal(UpdateTexts::failed(problem)); };
    if (auto problem = work.makeFolder(app, 0755)) {
        fail(*problem);
    }
    // Parents come before their children in name order.
    for (const std::string& folder : verified.folders) {
        if (auto problem = work.makeFolder(app / folder, 0755)) {
            fail(*problem);
        }
    }
    // A fresh budget, since every signed file is inflated a second time.
    std::uint64_t budget = maxUnpackedBytes;
    for (const File& file : verified.files) {
        std::string problem;
        auto out = work.create(app / file.signedAs.path, problem);
        if (!out) {
            fail(problem);
        }
        const std::vector<std::uint8_t> bytes = inflate(file.index, budget);
        if (auto failure = out->write(bytes)) {
            fail(*failure);
        }
        // What reached the disk is what was signed, or nothing is installed.
        if (crypto_.sha256({ByteView(bytes)}) != file.signedAs.sha256) {
            throw UpdateRefusal(UpdateTexts::notSigned());
        }
        // Reached only after the hash matched. The mask keeps just the permission bits: 0100755
        // would become 0755.
        if (auto failure = out->finish(file.signedAs.mode & 0777)) {
            fail(*failure);
        }
    }
    std::string problem;
    // Cannot collide with a file from the loop, since verify left this name out of the list.
    auto out = work.create(app / SignatureManifest::fileName, problem);
    if (!out) {
        fail(problem);
    }
    if (auto failure = out->write(verified.signature)) {
        fail(*failure);
    }
    if (auto failure = out->finish(0644)) {
        fail(*failure);
    }
}

} // namespace kestrova
