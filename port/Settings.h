// Where Quarlo keeps its port and speed: a key under HKEY_CURRENT_USER and
// its values. The window writes them when it closes; both programs read them
// (port/SavedPort.h).
#pragma once

#include <cstdint>

inline constexpr char SettingsKey[] = "SOFTWARE\\Morvel-soft\\icom-civ";
inline constexpr char SettingsPortName[] = "port";  // text: the port's name, "COM2"
inline constexpr char SettingsSpeed[] = "speed";    // number: the baud rate
inline constexpr char SettingsPortNum[] = "pnum";   // number: the port opened, COM1 to COM9

// The ports a saved "pnum" may name: those of the window's port component.
inline constexpr uint32_t SavedPortFirst = 1, SavedPortLast = 9;
// Without settings: the window shows COM2 at 9600 baud, and the monitor
// runs at that speed.
inline constexpr int DefaultPortNum = 2;
inline constexpr uint32_t DefaultSpeed = 9600;
// DTR and RTS at opening: text, "high" (the default) or "low".
inline constexpr char SettingsLines[] = "lines";
inline constexpr char LinesHigh[] = "high";
inline constexpr char LinesLow[] = "low";

// The window's view, kept beside the port.
inline constexpr char SettingsHistory[] = "history";  // number: the lines of frames the window keeps
inline constexpr char SettingsStamps[] = "stamps";    // number: 1 when the window puts the time before each line
inline constexpr char SettingsAnswerWait[] = "answerwait";  // number: ms a request waits for its answer

// The radio on the network, under SettingsKey\\SettingsNetKey: where it is
// and the user, always; the password only when the user asked to have it
// remembered (the settings file is readable by its owner only); and whether
// the window was on it when it closed, to connect again at the start.
inline constexpr char SettingsNetKey[] = "network";
inline constexpr char SettingsNetHost[] = "host";          // text: "HOST" or "HOST:PORT"
inline constexpr char SettingsNetUser[] = "user";          // text
inline constexpr char SettingsNetPassword[] = "password";  // text, only when remembered
inline constexpr char SettingsNetOpen[] = "open";          // number: 1 when the window closed on it
// The radio behind a serial server that the window last opened, under
// SettingsKey\\SettingsServerKey: its address as the user typed it, and
// whether the window was on it when it closed, to open it again at the start.
inline constexpr char SettingsServerKey[] = "server";
inline constexpr char SettingsServerAddress[] = "address";  // text: "tcp:HOST:PORT" or "rfc2217:HOST:PORT"
inline constexpr char SettingsServerOpen[] = "open";        // number: 1 when the window closed on it
// The COM numbers the window's bridged lines take (a network radio, a serial server), the first free one from
// the last down: beyond the COM menu's, and never one the user linked.
inline constexpr int NetPortFirst = 5, NetPortLast = 9;
