// Prints two frequency texts as the program shows them under the regional
// settings of the environment it was started in, then the name of the
// process's numeric locale, which decoding must leave untouched: "A|B|C".
#include "civ/quarlo_support.h"

#include <clocale>
#include <cstdio>

// glibc's newlocale does not free the search list it builds from LOCPATH,
// which only these tests set; tell LeakSanitizer so in sanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

int main() {
    TCivFrame F;
    F.FmAdr = 0x5C;
    F.Cmd = 0x00;
    F.Len = 5;
    const uint8_t Freq[] = {0x00, 0x40, 0x07, 0x14, 0x00}; // 14,074 kHz
    for (int i = 0; i < 5; ++i)
        F.Data[i] = Freq[i];
    const std::string Small = DecodeFrame(F);
    const uint8_t LargeFreq[] = {0x00, 0x00, 0x00, 0x00, 0x10}; // 1,000,000 kHz
    for (int i = 0; i < 5; ++i)
        F.Data[i] = LargeFreq[i];
    const std::string Large = DecodeFrame(F);
    std::printf("%s|%s|%s\n", Small.c_str(), Large.c_str(), std::setlocale(LC_NUMERIC, nullptr));
}
