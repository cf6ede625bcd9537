/*
 * Builds signed viewer apps and the temporary tree they are tested in. viewerFiles() makes the
 * contents, signatureFor() signs them, and the result goes into a zip through addApp() or onto
 * disk through writeApp(). UpdateTree owns the folders and the signing key, and supplies an
 * updater environment whose relaunch callback records into the tree, so the tree must outlive that
 * environment.
 */
#include "UpdateFixture.h"

#include "core/platform/Hex.h"
#include "core/platform/Log.h"
#include "core/platform/SignatureManifest.h"
#include "os/autostart/XdgAutostart.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace kestrova::test {

// The build number appears in both Info.json and the notes: build 6 gives version "1.6", build "6"
// and the text "build 6", so two builds differ in content as well as in number.
AppFiles viewerFiles(std::uint32_t build, const std::string& identifier, const std::string& executable) {
    AppFiles files;
    files["bin/" + std::string(executableName)] = {executable, 0755};
    files["Info.json"] = {R"({"identifier": ")" + identifier + R"(", "version": "1.)" +
                              std::to_string(build) + R"(", "build": ")" + std::to_string(build) + "\"}\n",
                          0644};
    files["resources/notes.txt"] = {"build " + std::to_string(build) + "\n", 0644};
    return files;
}

std::string signatureFor(const AppFiles& files, const Ed25519::PrivateKey& key,
                         const std::string& identifier) {
    SignatureManifest manifest;
    manifest.identifier = identifier;
    manifest.team = "TOLVANE001";
    // Follows the map's byte order, where capitals sort first: Info.json, then bin/, then
    // resources/.
    for (const auto& [path, file] : files) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(file.bytes.data());
        manifest.files.push_back(
            {path, file.mode, systemCrypto().sha256({ByteView(data, file.bytes.size())})});
    }
    manifest.publicKey = Ed25519::publicKey(key);
    // Taken once the other fields are set, so the signature covers their final values; the
    // signature itself can only be filled in afterwards.
    const std::string text = manifest.signedText();
    manifest.signature =
        Ed25519::sign(key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return manifest.toJson();
}

// The signature is stored as given, without checking it against the files, so a test can pass one
// made for other contents, or none for an unsigned app.
void addApp(ZipBuilder& zip, const std::string& folder, const AppFiles& files,
            const std::optional<std::string>& signature) {
    zip.folder(folder);
    for (const auto& [path, file] : files) {
        zip.file(folder + "/" + path, file.bytes, file.mode);
    }
    if (signature) {
        zip.file(folder + "/signature.json", *signature);
    }
}

// A file that can't be opened reads as an empty string, so compare against expected contents
// rather than testing for emptiness.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keys are paths relative to the root, which has no entry of its own. Values start with the
// decimal st_mode, which holds both kind and permissions: a 0644 regular file is 33188, so the
// notes of build 6 become "33188 build 6" plus the newline.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string facts = std::to_string(info.st_mode);
        if (S_ISREG(info.st_mode)) {
            // Appended in two steps: GCC 12 at -O3 reports a false overlap (-Wrestrict) for " " + text.
            facts += ' ';
            facts += readFile(entry.path());
        }
        entries[std::filesystem::relative(entry.path(), root).string()] = facts;
    }
    return entries;
}

void writeApp(const std::filesystem::path& folder, const AppFiles& files) {
    for (const auto& [path, file] : files) {
        std::filesystem::create_directories((folder / path).parent_path());
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before the mode changes. The mode is set explicitly because the umask would otherwise
        // affect it.
        std::ofstream(folder / path, std::ios::binary) << file.bytes;
        std::filesystem::permissions(folder / path, static_cast<std::filesystem::perms>(file.mode));
    }
}

LogLines::LogLines() {
    // The sink holds a pointer to this object, which is why the destructor must unset it. The line
    // is only a view, so it is copied into the list.
    Log::setSink([this](std::string_view line) {
        const std::lock_guard hold(lock_);
        lines_.emplace_back(line);
    });
}

LogLines::~LogLines() {
    Log::setSink(nullptr);
}

std::vector<std::string> LogLines::lines() const {
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // logging.
    const std::lock_guard hold(lock_);
    return lines_;
}

UpdateTree::UpdateTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-updater-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so the pattern must be a writable string and becomes
    // the root only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    root = pattern;
    apps = root / "apps";
    data = root / "data";
    config = root / "config";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(config);
    signingKey = Ed25519::generate();
}

UpdateTree::~UpdateTree() {
    // Takes the error code overload so that a failed removal isn't thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::filesystem::path UpdateTree::installRunning(const std::string& name, std::uint32_t build) {
    const std::filesystem::path app = apps / name;
    AppFiles files = viewerFiles(build);
    // Added before signing, so the manifest lists it. viewerFiles() never makes this file, so
    // finding it later means the old build's folder is still there.
    files["resources/only-in-the-old-build.txt"] = {"old\n", 0644};
    writeApp(app, files);
    // Comes after writeApp(), which creates the folder; a stream wouldn't create it.
    std::ofstream(app / "signature.json") << signatureFor(files, signingKey);
    return app;
}

SelfUpdater::Environment UpdateTree::environment(const std::optional<std::filesystem::path>& app,
                                                 const std::optional<Ed25519::PublicKey>& key, Queue& main) {
    SelfUpdater::Environment environment;
    environment.app = app;
    environment.executableName = executableName;
    environment.trustedKey = key;
    environment.main = &main;
    environment.crypto = &systemCrypto();
    environment.dataHome = data;
    // The login item callbacks work on copies of the paths and don't touch the tree, unlike
    // relaunch below. Without an app the program path is empty.
    const std::filesystem::path configHome = config;
    const std::filesystem::path program = app ? *app / "bin" / executableName : std::filesystem::path();
    environment.loginItemEnabled = [configHome, program] {
        return XdgAutostart(configHome, viewerIdentifier, "Kestrova Viewer", program).isEnabled();
    };
    environment.pointLoginItemAt = [configHome](const std::filesystem::path& executable) {
        XdgAutostart(configHome, viewerIdentifier, "Kestrova Viewer", executable).setEnabled(true);
    };
    environment.relaunch = [this](std::shared_ptr<PendingUpdate> update) {
        const std::lock_guard hold(relaunchLock);
        // The path is read before the move, which leaves the pointer null. Both lists grow
        // together under the lock, so index i in one matches index i in the other, and holding the
        // pointer keeps the update alive.
        relaunched.push_back(update->executable());
        pending.push_back(std::move(update));
    };
    return environment;
}

// Looks only at direct children of "apps", in whatever order the directory yields them.
std::vector<std::string> UpdateTree::workFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(apps)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(SelfUpdater::workPrefix)) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace kestrova::test
