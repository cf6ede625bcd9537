#pragma once

namespace kestrova::HostTexts {

// The host's texts that name a facility of another platform take the nearest true wording here.

// Capture could not list the displays; followed by the reason and ")".
inline constexpr const char* captureUnavailable = "Screen capture is not available (";
// No sample arrived for a while; followed by the whole seconds and " s".
inline constexpr const char* captureStalled = "Capture stalled: nothing from the X server for ";
// Follows "Couldn't capture system audio (<reason>). " when the sound tap cannot be made.
inline constexpr const char* systemAudioHint = "Check that PulseAudio or PipeWire is running.";

// The diagnostics line that names the operating system; followed by the system's own description.
inline constexpr const char* systemLinePrefix = "System: ";
// The diagnostics sound line where the system cannot give the viewer the host's sound.
inline constexpr const char* soundUnavailable = "needs a PulseAudio or PipeWire sound server";
// Beside the automatic-updates switch when the build has no updater.
inline constexpr const char* noUpdater =
    "This build does not update itself; new versions come through your package manager.";

// Where the screen cannot be captured (a Wayland session): the problem banner and the first setup step.
inline constexpr const char* waylandUnsupported =
    "Wayland sessions are not supported. Log out and log in to an X11 session.";
// Under the sound switch while no sound server runs.
inline constexpr const char* soundNeedsServer = "Needs a PulseAudio or PipeWire sound server on this Mac.";
// The display note's last sentence when the iMac extends the desktop.
inline constexpr const char* extendedNote =
    "The iMac is an extra display, at its full sharpness. Arrange it in your desktop’s display settings.";
// The viewer hand-off: offered to the desktop's sharing service, or shown in the file manager.
inline constexpr const char* sendViewer = "Send to the iMac";
inline constexpr const char* revealViewer = "Show in Files";
// The second sentence of the "Add an iMac" note.
inline constexpr const char* addAnIMacSecond =
    "The first time, the iMac may ask you to allow it in its own settings.";

// The start line's and the diagnostics' capture fact; followed by "granted" or captureRefused.
inline constexpr const char* captureFactPrefix = "Screen capture permission: ";
// Where the session cannot be captured: there is nothing to grant, only another session to log in to.
inline constexpr const char* captureRefused = "refused (not an X11 session; Wayland cannot be captured)";

// The setup guide's third step.
inline constexpr const char* installStepNote = "Send it from here, then open it on the iMac.";

} // namespace kestrova::HostTexts
