// The frequency format reads its separators from the regional settings of
// the environment. Each case starts the probe in an environment of its own,
// with locales built into a temporary folder (LOCPATH), so no system-wide
// locale is needed or changed.
#include "civ/quarlo_support.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// glibc's newlocale does not free the search list it builds from LOCPATH,
// which only these tests set; tell LeakSanitizer so in sanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

namespace fs = std::filesystem;

class RegionalSettings : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string Template = (fs::temp_directory_path() / "quarlo-locales-XXXXXX").string();
        if (mkdtemp(Template.data()))
            LocaleDir = new fs::path(Template);
    }

    static void TearDownTestSuite() {
        if (LocaleDir)
            fs::remove_all(*LocaleDir);
        delete LocaleDir;
        LocaleDir = nullptr;
    }

    // Builds the UTF-8 locale of the given language and territory into our
    // folder; false when localedef or its sources are missing.
    static bool Build(const std::string& Name) {
        if (!LocaleDir)
            return false;
        const fs::path Target = *LocaleDir / (Name + ".UTF-8");
        const std::string Command =
            "localedef -i " + Name + " -f UTF-8 '" + Target.string() + "' >/dev/null 2>&1";
        // Exit status 1 means warnings with the files written: judge by the files.
        [[maybe_unused]] const int Status = std::system(Command.c_str());
        return fs::exists(Target);
    }

    // The probe's output, started with LC_ALL=Locale and our LOCPATH.
    static std::string Probe(const std::string& Locale) {
        std::string Command = "LC_ALL='" + Locale + "' ";
        if (LocaleDir)
            Command += "LOCPATH='" + LocaleDir->string() + "' ";
        Command += "'" QUARLO_REGIONAL_PROBE "'";
        std::string Out;
        if (FILE* Pipe = popen(Command.c_str(), "r")) {
            char Buffer[256];
            while (std::fgets(Buffer, sizeof Buffer, Pipe))
                Out += Buffer;
            EXPECT_EQ(pclose(Pipe), 0) << Command;
        }
        return Out;
    }

    static fs::path* LocaleDir;
};

fs::path* RegionalSettings::LocaleDir = nullptr;

TEST_F(RegionalSettings, GermanSettingsSwapTheSeparators) {
    if (!Build("de_DE"))
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (Debian package locales missing?)";
    EXPECT_EQ(Probe("de_DE.UTF-8"), "  14.074,000|1.000.000,000|C\n");
}

TEST_F(RegionalSettings, SeparatorLongerThanOneByteFallsBack) {
    if (!Build("de_CH"))
        GTEST_SKIP() << "localedef could not build de_CH.UTF-8 (Debian package locales missing?)";
    // The Swiss thousands separator is U+2019, three bytes in UTF-8.
    setenv("LOCPATH", LocaleDir->c_str(), 1);
    locale_t Swiss = newlocale(LC_NUMERIC_MASK, "de_CH.UTF-8", locale_t(0));
    unsetenv("LOCPATH");
    ASSERT_NE(Swiss, locale_t(0));
    EXPECT_EQ(std::string(nl_langinfo_l(THOUSEP, Swiss)), "\xE2\x80\x99");
    EXPECT_EQ(std::string(nl_langinfo_l(RADIXCHAR, Swiss)), ".");
    freelocale(Swiss);

    EXPECT_EQ(Probe("de_CH.UTF-8"), "  14,074.000|1,000,000.000|C\n");
}

TEST_F(RegionalSettings, AFallbackNeverGroupsWithTheDecimalSeparator) {
    if (!Build("fr_FR"))
        GTEST_SKIP() << "localedef could not build fr_FR.UTF-8 (Debian package locales missing?)";
    // French settings: a decimal comma and a narrow no-break space (three
    // bytes) between groups; a comma there too would read as 14.074 kHz.
    EXPECT_EQ(Probe("fr_FR.UTF-8"), "  14.074,000|1.000.000,000|C\n");
}

TEST_F(RegionalSettings, SettingsWithoutSeparatorsGiveCommaAndPoint) {
    // The C locale has no thousands separator; an unknown locale cannot be loaded.
    EXPECT_EQ(Probe("C"), "  14,074.000|1,000,000.000|C\n");
    EXPECT_EQ(Probe("xx_XX.UTF-8"), "  14,074.000|1,000,000.000|C\n");
}

} // namespace
