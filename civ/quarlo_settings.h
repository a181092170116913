// Where Quarlo keeps its port and speed: a key under HKEY_CURRENT_USER and
// its values. The window writes them when it closes; the monitor reads them.
#pragma once

inline constexpr char SettingsKey[] = "SOFTWARE\\Morvel-soft\\icom-civ";
inline constexpr char SettingsPortName[] = "port";  // text: the port's name, "COM2"
inline constexpr char SettingsSpeed[] = "speed";    // number: the baud rate
inline constexpr char SettingsPortNum[] = "pnum";   // number: the port opened, COM1 to COM9
inline constexpr char SettingsHistory[] = "history";  // number: the lines of frames the window keeps
inline constexpr char SettingsStamps[] = "stamps";    // number: 1 when the window puts the time before each line
