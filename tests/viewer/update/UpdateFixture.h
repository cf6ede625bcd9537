#pragma once

#include "ZipBuilder.h"
#include "os/crypto/Ed25519.h"
#include "viewer/update/SelfUpdater.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// One file of an app folder: its bytes and mode.
struct AppFile {
    std::string bytes;
    std::uint32_t mode = 0644;
};

// An app folder's files by path relative to it (std::map keeps the signed order).
using AppFiles = std::map<std::string, AppFile>;

inline constexpr const char* viewerIdentifier = "com.tolvane.kestrova.viewer";
inline constexpr const char* viewerFolder = "Kestrova Viewer.app";
inline constexpr const char* executableName = "kestrova-viewer";

// The files of a viewer build: an executable, Info.json with the identifier and build, a resource.
AppFiles viewerFiles(std::uint32_t build, const std::string& identifier = viewerIdentifier,
                     const std::string& executable = "#!/bin/sh\nexit 0\n");

// signature.json over the files, signed with the key.
std::string signatureFor(const AppFiles& files, const Ed25519::PrivateKey& key,
                         const std::string& identifier = viewerIdentifier);

// Adds an app folder's files (and its signature.json when given) under `folder` in the archive.
void addApp(ZipBuilder& zip, const std::string& folder, const AppFiles& files,
            const std::optional<std::string>& signature);

// Every file and folder under `root`: kind, mode and contents, for before-and-after comparisons.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Writes an app folder to disk.
void writeApp(const std::filesystem::path& folder, const AppFiles& files);

std::string readFile(const std::filesystem::path& file);

// Log lines, collected from any thread.
class LogLines {
public:
    LogLines();
    ~LogLines();
    std::vector<std::string> lines() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// A temporary tree: "apps" (the running viewer's folder and where updates go), "data" (the home trash),
// "config" (the autostart entry). Removed at the end.
class UpdateTree {
public:
    UpdateTree();
    ~UpdateTree();

    UpdateTree(const UpdateTree&) = delete;
    UpdateTree& operator=(const UpdateTree&) = delete;

    // The running viewer: `name` in "apps", build 5 with the standard identifier.
    std::filesystem::path installRunning(const std::string& name = viewerFolder, std::uint32_t build = 5);

    // An updater environment for the running viewer at `app`, trusting `key`; relaunches are recorded,
    // and their updates kept unsettled.
    SelfUpdater::Environment environment(const std::optional<std::filesystem::path>& app,
                                         const std::optional<Ed25519::PublicKey>& key, Queue& main);

    // Names of work folders left in "apps".
    std::vector<std::string> workFolders() const;

    std::filesystem::path root;
    std::filesystem::path apps;
    std::filesystem::path data;
    std::filesystem::path config;
    Ed25519::PrivateKey signingKey;

    std::mutex relaunchLock;
    std::vector<std::filesystem::path> relaunched;
    std::vector<std::shared_ptr<PendingUpdate>> pending; // as relaunched
};

} // namespace kestrova::test
