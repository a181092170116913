// The radio table: the "To adr." list it gives, and its agreement with the
// address names.
#include "civ/quarlo_radios.h"
#include "civ/quarlo_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The list as the window has always offered it, in its order and spelling.
const std::vector<std::string> OldItems = {
    "20, 271",   "10, 275",     "12, 375",      "22, 471",   "14, 475",     "16, 575",     "48, 706",
    "4e, 706Mkii", "58, 706MkiiG", "3e, 707",    "5e, 718",   "28, 725",     "30, 726",     "38, 728",
    "3a, 729",   "04, 735",     "40, 736",      "3c, 737",   "56, 746",     "66, 746Pro",  "1c, 751a",
    "50, 756",   "5C, 756Pro",  "64, 756ProII", "1e, 761",   "2c, 765",     "46, 775",     "26, 781",
    "62, 78",    "42, 820",     "4c, 821",      "60, 910",   "2e, 970",     "24, 1271",    "18, 1275",
    "EE, R2",    "52, R10",     "1a, R71",      "32, R72",   "5a, R75",     "08, R7000",   "34, R7100",
    "4a, R8500", "2a, R9000"};

std::vector<std::string> ListItems() {
    std::vector<std::string> Items;
    for (const TRadioModel& Model : RadioModels())
        Items.push_back(RadioListItem(Model));
    return Items;
}

TEST(RadioTable, ListStartsWithTheOldItemsAndAddsTheOthersInUpperCase) {
    const std::vector<std::string> Items = ListItems();
    ASSERT_GT(Items.size(), OldItems.size());
    EXPECT_EQ(std::vector<std::string>(Items.begin(), Items.begin() + OldItems.size()), OldItems);
    for (std::size_t i = OldItems.size(); i < Items.size(); ++i) {
        SCOPED_TRACE(Items[i]);
        const std::string Hex = Items[i].substr(0, Items[i].find(','));
        EXPECT_EQ(Hex.size(), 2u);
        EXPECT_EQ(Hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(Items[i].substr(2, 2), ", ");
    }
}

TEST(RadioTable, EveryAddressOnceAndTheSenderWillTakeIt) {
    std::set<int> Seen;
    for (const TRadioModel& Model : RadioModels()) {
        SCOPED_TRACE(Model.Name);
        EXPECT_TRUE(Seen.insert(Model.Address).second) << "address given twice";
        EXPECT_EQ(FindRadio(Model.Address), &Model);
        EXPECT_FALSE(Model.Name.empty());
        EXPECT_FALSE(Model.Caption.empty());
        // Controllers' addresses (E0..EF but the R2's EE) are no radio's.
        if (Model.Address != 0xEE) {
            EXPECT_LT(Model.Address, 0xE0);
        }
    }
}

// Where the name table names a model, the radio table names it alike, so
// that the lines of those radios stay as they were.
TEST(RadioTable, NamesAgreeWithTheAddressNames) {
    for (int Address = 0; Address < 256; ++Address) {
        const std::string_view Old = AddressName(uint8_t(Address));
        if (Old == "??" || Old == "future" || Old == "All" || Old == "PC")
            continue;
        SCOPED_TRACE(Old);
        const TRadioModel* Model = FindRadio(uint8_t(Address));
        ASSERT_NE(Model, nullptr);
        EXPECT_EQ(Model->Name, Old);
    }
}

TEST(RadioTable, CurrentRadiosAtTheirFactoryAddresses) {
    const struct {
        uint8_t Address;
        const char* Name;
        const char* Item;
    } Cases[] = {
        {0x94, "IC7300", "94, 7300"},   {0xA4, "IC705", "A4, 705"},         {0xA2, "IC9700", "A2, 9700"},
        {0x98, "IC7610", "98, 7610"},   {0xAC, "IC905", "AC, 905"},         {0xB6, "IC7300MK2", "B6, 7300MK2"},
        {0x8E, "IC7851", "8E, 7851"},   {0x88, "IC7100", "88, 7100"},       {0x96, "R8600", "96, R8600"},
        {0xB2, "IC7760", "B2, 7760"},   {0x68, "IC703", "68, 703"},         {0x6A, "IC7800", "6A, 7800"},
        {0x6C, "R20", "6C, R20"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TRadioModel* Model = FindRadio(Case.Address);
        ASSERT_NE(Model, nullptr);
        EXPECT_EQ(Model->Name, Case.Name);
        EXPECT_EQ(RadioListItem(*Model), Case.Item);
    }
    EXPECT_EQ(FindRadio(0x00), nullptr);
    EXPECT_EQ(FindRadio(0xE0), nullptr);
    EXPECT_EQ(FindRadio(0x95), nullptr);
}

} // namespace
