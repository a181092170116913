// The rules for a user name and password given to our programs, one for
// the monitor and civsim.
#include "net/Password.h"

#include <gtest/gtest.h>

namespace {

TEST(Credentials, AsLongAsARadioTakesAndNoLonger) {
    struct {
        std::string Text;
        bool Fits;
    } cases[] = {{"", true}, {"op", true}, {std::string(16, 'x'), true}, {std::string(17, 'x'), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(!net::UserNameFault(c.Text), c.Fits);
        EXPECT_EQ(!net::PasswordFault(c.Text), c.Fits);
    }
    EXPECT_EQ(net::UserNameFault(std::string(17, 'x')), "--user takes at most 16 characters, as a radio does");
    EXPECT_EQ(net::PasswordFault(std::string(17, 'x')), "the password may have at most 16 characters, as a radio's");
    EXPECT_EQ(net::PasswordOptionRefused("--password-file FILE"),
              "a password is never given on the command line, which other users can read: use --password-file FILE");
}

}  // namespace
