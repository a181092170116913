// DescribeSerialDevice: the radio in a serial device's words.
#include "civ/quarlo_devices.h"

std::string DescribeSerialDevice(std::string_view Words) {
    // The last "IC-" that begins a word, and not the first word: the serial string.
    std::size_t Radio = std::string_view::npos;
    for (std::size_t At = Words.find("IC-"); At != std::string_view::npos; At = Words.find("IC-", At + 1))
        if (At > 0 && Words[At - 1] == ' ')
            Radio = At;
    if (Radio == std::string_view::npos)
        return std::string(Words);
    std::string Serial(Words.substr(Radio));
    std::string Maker(Words.substr(0, Radio - 1));
    // "Silicon Labs CP2102 USB to UART Bridge Controller": the maker and chip say enough.
    if (const std::size_t Usb = Maker.find(" USB "); Usb != std::string::npos)
        Maker.resize(Usb);
    if (Serial.ends_with(" A"))
        Serial += " (CI-V)";
    return Serial + ", " + Maker;
}
