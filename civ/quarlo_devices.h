// What the words that name a serial device (its USB maker, product and
// serial string, as the system gives them) say of an Icom radio behind it.
// Standard C++ only.
#pragma once

#include <string>
#include <string_view>

// An Icom radio puts its model and number into its USB serial string
// ("IC-7300 03001234"); a radio with two serial ports adds " A" or " B", A
// being its CI-V port. Words that carry such a string read radio first,
// then the maker and chip: "Silicon Labs CP2102 USB to UART Bridge
// Controller IC-7300 03001234" gives "IC-7300 03001234, Silicon Labs
// CP2102", and "... IC-9700 13001234 A" gives "IC-9700 13001234 A (CI-V),
// ...". Other words are returned as they are.
std::string DescribeSerialDevice(std::string_view Words);
