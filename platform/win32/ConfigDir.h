// Where Quarlo keeps its own files: the settings (HKCU.reg) and the COM
// links (dosdevices/comN). The window, the monitor and the radio simulator
// all ask here, so that they always agree.
#pragma once

#include <filesystem>

// $XDG_CONFIG_HOME/quarlo when XDG_CONFIG_HOME is an absolute path (a
// relative one is ignored, as the XDG base directory rules say), else
// ~/.config/quarlo, home taken from $HOME or else the password database.
// Empty when there is no home at all.
std::filesystem::path ConfigDir();

// ConfigDir()/dosdevices: comN there names the device of COMn. Empty when
// ConfigDir() is.
std::filesystem::path DosDevicesDir();
