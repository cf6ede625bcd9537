/*
 * Assembles each text from literals and the names, links and errors passed in, with no state of
 * its own. In VessaClient, loss messages go through lost() to scheduleRetry(), which wraps them
 * with retrying(). progress() then puts them on one line, so a text may contain a line break.
 */
#pragma once

#include "core/platform/Brand.h"

#include <string>

// The session client's texts: its progress lines and the messages a connection ends with.
namespace kestrova::ClientTexts {

inline std::string lookingFor() {
    // Copied into a std::string because `+` cannot join a literal to the text without a
    // std::string on one side.
    const std::string hostApp(Brand::hostApp);
    return "Looking for " + hostApp +
           "\u2026\nConnect this iMac to your Mac with a Thunderbolt or Ethernet cable and open " + hostApp +
           " there.";
}

inline std::string connecting(const std::string& name) {
    return "Connecting to " + name + "\u2026";
}

inline std::string connectingOver(const std::string& name, const std::string& link) {
    return "Connecting to " + name + " over " + link + "\u2026";
}

// Takes a finished message: "Timed out connecting to Studio" becomes that line with "Retrying…" on
// the next.
inline std::string retrying(const std::string& message) {
    return message + "\nRetrying\u2026";
}

// The error is the what() of the exception thrown while a message was handled.
inline std::string badData(const std::string& error) {
    return "Bad data from host: " + error;
}

inline std::string connectionLost(const std::string& error) {
    return "Connection lost: " + error;
}

// Used when the channel closes without an error; with one, connectionLost() gives the text.
inline const std::string hostClosed = "The host closed the connection";
inline const std::string hostStoppedResponding = "The host stopped responding";

inline std::string timedOut(const std::string& name) {
    return "Timed out connecting to " + name;
}

inline std::string hostTooOld(const std::string& name) {
    const std::string hostApp(Brand::hostApp);
    return hostApp + " on " + name + " is too old to pair with this iMac. Update " + hostApp +
           " on that Mac.";
}

// Goes straight to scheduleRetry(), since a failed search has no connection to tear down.
inline std::string discoveryFailed(const std::string& error) {
    return "Network discovery failed: " + error;
}

// Logged directly and not through progress(), so the caller passes the name through
// Log::peerText() first.
inline std::string fasterLink(const std::string& name, const std::string& interface) {
    return "Faster link to " + name + " available over " + interface + "; switching";
}

// Both endings close the parenthesis opened before "host key"; a third one would have to do the
// same.
inline std::string encrypted(const std::string& name, const std::string& fingerprint, bool paired) {
    return "Encrypted connection to " + name + " (host key " + fingerprint +
           (paired ? ", paired)" : ", not paired yet)");
}

inline std::string pairingWith(const std::string& name) {
    return "Pairing with " + name + "\u2026";
}

inline std::string showingCode(const std::string& name) {
    return "Pairing with " + name + ": showing the code";
}

inline std::string pairedWith(const std::string& name) {
    return "Paired with " + name;
}

inline std::string streaming(int width, int height, const std::string& name) {
    return "Streaming " + std::to_string(width) + "x" + std::to_string(height) + " from " + name;
}

inline std::string stoppedPicture(const std::string& name, const std::string& reason) {
    return name + " stopped the picture: " + reason;
}

// A faster link that led to another machine under the same name.
inline std::string strangerOnFasterLink(const std::string& name, const std::string& interface) {
    return "The host named " + name + " over " + interface + " has another key; staying on the previous link";
}

} // namespace kestrova::ClientTexts
