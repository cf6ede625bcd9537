// kestrova-sign: signs app folders. The private key is a file of 64 hexadecimal digits that only its
// owner may read; it is never part of the repository.

#include "core/platform/Hex.h"
#include "core/platform/SignatureManifest.h"
#include "os/crypto/Ed25519.h"
#include "os/files/AtomicFile.h"
#include "os/standard/Standard.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova;

constexpr const char* usage = "usage: kestrova-sign generate-key <key file>\n"
                              "       kestrova-sign public-key <key file>\n"
                              "       kestrova-sign sign --identifier <id> (--key <key file> [--team <team>] "
                              "| --ad-hoc) <app folder>\n";

// Returns 1 so that callers can print and leave in one statement; 2 is kept for wrong usage.
int fail(const std::string& text) {
    std::fprintf(stderr, "kestrova-sign: %s\n", text.c_str());
    return 1;
}

// Reads the private key, or returns nothing and puts the reason in `problem`. A symbolic link as
// the last part of the path is refused.
std::optional<Ed25519::PrivateKey> readKey(const std::string& path, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = "couldn't open " + path + ": " + AtomicFile::describe(errno);
        return std::nullopt;
    }
    struct stat info {};
    // Checked on the open descriptor, so it describes the very file that is read next. The mask
    // 0077 covers the group and other bits: 0600 passes, 0640 does not.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0077) != 0) {
        ::close(fd);
        problem = path + " must be a file that only its owner can read or write (chmod 600)";
        return std::nullopt;
    }
    // Larger than the 64 digits and a line ending, so a file with extra text comes out too long
    // and is rejected rather than cut to a valid key.
    char buffer[130];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A failed read becomes an empty text, which then fails as not holding a key.
    std::string_view text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    // generateKey() ends the file with a newline, and an editor may add a carriage return.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    const auto bytes = Hex::parseLower(text);
    // Two digits make a byte, so 64 digits give the 32 bytes that the copy below puts into the
    // key.
    if (!bytes || bytes->size() != 32) {
        problem = path + " does not hold a key (64 lowercase hexadecimal digits)";
        return std::nullopt;
    }
    Ed25519::PrivateKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

int generateKey(const std::string& path) {
    const Ed25519::PrivateKey key = Ed25519::generate();
    // O_EXCL makes this fail when the path exists, so an earlier key is never overwritten. The
    // mode is given at creation, so the file is at no time open to others, and readKey() will
    // accept it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail("couldn't create " + path + ": " + AtomicFile::describe(errno));
    }
    const std::string text = Hex::lower(key) + "\n";
    // A short write counts as a failure, and the key must have reached the disk before its public
    // half is printed. On failure the partial file is removed, since it would make the next
    // attempt fail at O_EXCL.
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return fail("couldn't write " + path);
    }
    // Standard output gets only the public key, in the same form publicKey() prints.
    std::printf("%s\n", Hex::lower(Ed25519::publicKey(key)).c_str());
    return 0;
}

int publicKey(const std::string& path) {
    std::string problem;
    const auto key = readKey(path, problem);
    if (!key) {
        return fail(problem);
    }
    std::printf("%s\n", Hex::lower(Ed25519::publicKey(*key)).c_str());
    return 0;
}

int sign(const std::vector<std::string>& args) {
    std::optional<std::string> identifier;
    std::optional<std::string> team;
    std::optional<std::string> keyPath;
    std::optional<std::string> folder;
    bool adHoc = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that lacks its value matches no branch below and ends in the usage text.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--identifier" && hasValue) {
            // The next argument is taken as the value whatever it looks like, and a repeated
            // option replaces the earlier value.
            identifier = args[++i];
        } else if (arg == "--team" && hasValue) {
            team = args[++i];
        } else if (arg == "--key" && hasValue) {
            keyPath = args[++i];
        } else if (arg == "--ad-hoc") {
            adHoc = true;
        } else if (!folder && !arg.starts_with("--")) {
            // Only one folder is accepted; a second plain argument falls through to the usage
            // text.
            folder = arg;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    // Equal means both or neither were given: exactly one of --ad-hoc and --key must be chosen.
    if (!identifier || !folder || adHoc == keyPath.has_value()) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Stays empty for an ad-hoc signature and is passed on that way.
    std::optional<Ed25519::PrivateKey> key;
    if (keyPath) {
        std::string problem;
        key = readKey(*keyPath, problem);
        if (!key) {
            return fail(problem);
        }
    }
    if (auto problem = Standard::signAppFolder(*folder, *identifier, team, key, systemCrypto())) {
        return fail(*problem);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Skips the program name, and with an argc of 0 gives an empty list instead of a range that
    // starts past its end.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.size() == 2 && args[0] == "generate-key") {
        return generateKey(args[1]);
    }
    if (args.size() == 2 && args[0] == "public-key") {
        return publicKey(args[1]);
    }
    if (!args.empty() && args[0] == "sign") {
        return sign(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fputs(usage, stderr);
    return 2;
}
