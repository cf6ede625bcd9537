/*
 * Builds viewer and host app folders on disk and reads a build number back. Both makers go through
 * place, which clears the old folder and puts in the program and Info.json, and finish by running
 * the sign program through the shell. The host folder takes in an existing zip, so the viewer is
 * made and zipped first. Failures come back as text and success as an empty optional, though
 * creating directories can throw instead.
 */
#include "tests/e2e/AppFolders.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kestrova::test::AppFolders {

namespace {

// Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    for (const char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

std::optional<std::string> run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) {
        return "failed: " + command;
    }
    return std::nullopt;
}

std::optional<std::string> place(const std::filesystem::path& app, const std::filesystem::path& program,
                                 const nlohmann::json& info) {
    std::error_code error;
    std::filesystem::remove_all(app, error);
    std::filesystem::create_directories(app / "bin");
    // Without an overwrite option this fails if the file exists, so a program that remove_all
    // could not delete is reported here.
    std::filesystem::copy_file(program, app / "bin" / program.filename(), error);
    if (error) {
        return "cannot copy " + program.string() + ": " + error.message();
    }
    std::ofstream(app / "Info.json") << info.dump(4) << "\n";
    return std::nullopt;
}

} // namespace

std::optional<std::string> makeViewer(const std::filesystem::path& parent,
                                      const std::filesystem::path& program, int build,
                                      const std::filesystem::path& key) {
    const auto app = parent / "Kestrova Viewer.app";
    if (auto failed = place(app, program,
                            {{"identifier", "com.tolvane.kestrova.viewer"},
                             {"version", "0.1.0"},
                             {"build", std::to_string(build)}})) {
        return failed;
    }
    return run(std::string(KESTROVA_SIGN_PROGRAM) + " sign --identifier com.tolvane.kestrova.viewer --key " +
               quoted(key) + " " + quoted(app));
}

std::optional<std::string> makeHost(const std::filesystem::path& parent, const std::filesystem::path& program,
                                    const std::filesystem::path& viewerZip, int viewerBuild) {
    const auto app = parent / "Kestrova.app";
    if (auto failed = place(app, program,
                            {{"identifier", "com.tolvane.kestrova"},
                             {"version", "0.1.0"},
                             {"build", "0"},
                             {"VessaViewerBuild", std::to_string(viewerBuild)}})) {
        return failed;
    }
    // The zip has to be in place before the sign program runs on the folder.
    std::filesystem::create_directories(app / "resources");
    std::error_code error;
    std::filesystem::copy_file(viewerZip, app / "resources" / "Kestrova Viewer.zip", error);
    if (error) {
        return "cannot copy the viewer's zip: " + error.message();
    }
    return run(std::string(KESTROVA_SIGN_PROGRAM) + " sign --identifier com.tolvane.kestrova --ad-hoc " +
               quoted(app));
}

// Changing to the parent makes the entry names start with the folder's own name. It also means a
// relative zip path would be resolved from that parent, so pass an absolute one.
std::optional<std::string> zip(const std::filesystem::path& folder, const std::filesystem::path& zip) {
    // As the build's viewer-app-folder target makes it.
    return run("cd " + quoted(folder.parent_path()) + " && " + std::string(KESTROVA_ZIP_PROGRAM) +
               " -q -r -X " + quoted(zip) + " " + quoted(folder.filename()));
}

std::string buildOf(const std::filesystem::path& app) {
    std::ifstream in(app / "Info.json");
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad or empty text gives a discarded value that is not an object, so a
    // missing file ends in the empty string too.
    const auto info = nlohmann::json::parse(text.str(), nullptr, false);
    // The contains check comes before the lookup because operator[] on a const object requires the
    // key to exist.
    if (!info.is_object() || !info.contains("build") || !info["build"].is_string()) {
        return "";
    }
    return info["build"].get<std::string>();
}

} // namespace kestrova::test::AppFolders
