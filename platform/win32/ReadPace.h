// How often a port that streams bytes is read, in the window and in the
// monitor alike. A screen shows a new picture only once per refresh, so a
// line painted sooner is not seen sooner, while a read and a paint per piece
// that a USB adapter delivers (one every millisecond) would cost a core.
// Half a refresh at 60 Hz: a frame that ends just after a read is still on
// screen within one refresh. The driver keeps the bytes meanwhile.
#pragma once

#include <chrono>

inline constexpr std::chrono::milliseconds ReadPace{8};
