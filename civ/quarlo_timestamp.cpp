#include "civ/quarlo_timestamp.h"

#include <ctime>

void TTimeStamp::Append(std::string& Line, TWallTime At) {
    using namespace std::chrono;
    const int64_t Millis = duration_cast<milliseconds>(At.time_since_epoch()).count();
    const int64_t Second = Millis / 1000;
    if (Second != FSecond) {  // the local clock text changes once a second
        const std::time_t T = std::time_t(Second);
        std::tm Local{};
        localtime_r(&T, &Local);
        std::strftime(FClock, sizeof FClock, "%H:%M:%S", &Local);
        FSecond = Second;
    }
    Line.append(FClock, 8);
    const int Ms = int(Millis % 1000);
    const char Fraction[] = {'.', char('0' + Ms / 100), char('0' + Ms / 10 % 10), char('0' + Ms % 10), ' '};
    Line.append(Fraction, sizeof Fraction);
}
