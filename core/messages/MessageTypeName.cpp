/*
 * Maps each message kind to its fixed spelling with one switch. The texts are string literals, so
 * the returned views stay valid for the whole run.
 */
#include "core/messages/MessageTypeName.h"

namespace kestrova {

std::string_view caseName(MessageType type) {
    // There is no default case, so a compiler that checks enum switches can warn when a kind is
    // added to MessageType but not here.
    switch (type) {
    case MessageType::hello:
        return "hello";
    case MessageType::cursorHello:
        return "cursorHello";
    case MessageType::config:
        return "config";
    case MessageType::frame:
        return "frame";
    case MessageType::ack:
        return "ack";
    case MessageType::cursor:
        return "cursor";
    case MessageType::cursorImage:
        return "cursorImage";
    case MessageType::audioFormat:
        return "audioFormat";
    case MessageType::audio:
        return "audio";
    case MessageType::audioVolume:
        return "audioVolume";
    case MessageType::ping:
        return "ping";
    case MessageType::update:
        return "update";
    case MessageType::handshake:
        return "handshake";
    case MessageType::pairBegin:
        return "pairBegin";
    case MessageType::pairNonce:
        return "pairNonce";
    case MessageType::pairReveal:
        return "pairReveal";
    case MessageType::pairResult:
        return "pairResult";
    case MessageType::viewerStats:
        return "viewerStats";
    case MessageType::goodbye:
        return "goodbye";
    case MessageType::colourProfile:
        return "colourProfile";
    case MessageType::refine:
        return "refine";
    }
    // Reached only by a value outside the list, such as 22 cast to MessageType.
    return "unknown";
}

} // namespace kestrova
