#pragma once

#include "tools/civsim/Bus.h"

#include <string>
#include <vector>

// A node that only listens: what it heard on the bus, and when.
struct Recorder : civsim::Listener {
    std::string Heard;
    std::vector<civsim::Time> At;
    void Hear(std::uint8_t byte, civsim::Time at) override {
        Heard += char(byte);
        At.push_back(at);
    }
};

// "FE FE 58 E0 03 FD" -> the bytes.
inline std::string Bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
