// Password guessing on the radio's side: the throttle on a fake clock, and
// the server that answers a login from a guessing address only once its
// wait is over, tells every refusal (never the password), and still takes
// the right password.
#include "FakeNetwork.h"

#include "net/LoginThrottle.h"

#include <gtest/gtest.h>

namespace {

using namespace net;
using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t Guesser = 0x0a000009, Other = 0x0a00000a;

TEST(LoginThrottle, AfterFiveRefusalsEachFurtherTryWaitsTwiceAsLongUpToThirtySeconds) {
    TLoginThrottle T;
    TTime Now = seconds(1000);
    // The wait before the next try after each refusal, in seconds.
    const int Waits[] = {0, 0, 0, 0, 1, 2, 4, 8, 16, 30, 30, 30};
    for (size_t i = 0; i < std::size(Waits); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_LE(T.NotBefore(Guesser), Now) << "the try after the wait is checked at once";
        EXPECT_EQ(T.Refused(Guesser, Now), seconds(Waits[i]));
        EXPECT_EQ(T.NotBefore(Guesser), Now + seconds(Waits[i]));
        EXPECT_LE(T.NotBefore(Other), Now) << "another address waits for nothing";
        Now += seconds(Waits[i]);
    }
    // The right password lets the address start afresh.
    T.Accepted(Guesser);
    EXPECT_LE(T.NotBefore(Guesser), Now);
    EXPECT_EQ(T.Refused(Guesser, Now), seconds(0));
}

TEST(LoginThrottle, KeepsABoundedNumberOfAddressesAndForgetsOldRefusals) {
    TLoginThrottle T;
    TTime Now = seconds(1000);
    for (uint32_t a = 0; a < TLoginThrottle::MaxAddresses * 3; ++a) T.Refused(a, Now += milliseconds(1));
    EXPECT_EQ(T.Addresses(), TLoginThrottle::MaxAddresses);
    for (int i = 0; i < 7; ++i) T.Refused(Guesser, Now);
    EXPECT_EQ(T.NotBefore(Guesser), Now + seconds(4));
    // A quarter of an hour later its refusals are forgotten.
    Now += TLoginThrottle::ForgetAfter;
    EXPECT_EQ(T.Refused(Guesser, Now), seconds(0));
}

TClientSettings From(uint32_t Address, uint16_t Port, const char* Password) {
    TClientSettings S = ClientSettings(Port);
    S.LocalAddress = Address;
    S.Password = Password;
    return S;
}

TEST(LoginThrottle, TheServerTellsEveryRefusalAndAnswersAGuesserOnlyAfterItsWait) {
    TFakeNetwork Net;
    for (uint16_t i = 0; i < 6; ++i) {
        TIcomClient& C = Net.AddClient(From(ClientAddress, uint16_t(41000 + 10 * i), "guess"));
        Net.RunUntil(Net.Now + seconds(5), [&] { return C.Ended(); });
        EXPECT_EQ(C.State(), TClientState::Refused) << i;
    }
    const std::vector<TRefusedLogin> Refused = Net.Server.TakeRefusedLogins();
    ASSERT_EQ(Refused.size(), 6u);
    for (size_t i = 0; i < Refused.size(); ++i) {
        EXPECT_EQ(Refused[i].From, (TEndpoint{ClientAddress, uint16_t(41000 + 10 * i)}));
        EXPECT_EQ(Refused[i].User, "op");
        EXPECT_EQ(Refused[i].NextWait, seconds(i < 4 ? 0 : i == 4 ? 1 : 2));
    }
    EXPECT_TRUE(Net.Server.TakeRefusedLogins().empty());

    // The guesser's right password waits out the 2 s, then opens; another
    // address opens at once.
    const TTime Start = Net.Now;
    TIcomClient& Elsewhere = Net.AddClient(From(Other, 43000, "secret"));
    ASSERT_TRUE(Net.RunUntil(Net.Now + seconds(5), [&] { return Elsewhere.State() >= TClientState::Connecting; }));
    EXPECT_LT(Net.Now - Start, milliseconds(100));
    Elsewhere.Close(Net.Now);
    Net.Run(milliseconds(100));
    TIcomClient& Right = Net.AddClient(From(ClientAddress, 42000, "secret"));
    ASSERT_TRUE(Net.RunUntil(Net.Now + seconds(5), [&] { return Right.State() >= TClientState::Connecting; }));
    EXPECT_FALSE(Right.Ended()) << int(Right.State());
    EXPECT_GE(Net.Now - Start, seconds(2) - milliseconds(10)) << "the login waited";
    EXPECT_TRUE(Net.RunUntil(Net.Now + seconds(5), [&] { return Right.State() == TClientState::Open; }));
    EXPECT_TRUE(Net.Server.TakeRefusedLogins().empty());
}

TEST(Credentials, DecodeWhatTheyEncode) {
    for (std::string_view Name : {"op", "secret", "Abc-123 ~xyz!@#$", "0123456789abcdef", ""})
        EXPECT_EQ(DecodeCredential(EncodeCredential(Name)), Name);
    // A byte that no character gives is shown as it is, for the caller to escape.
    TCredential Odd{};
    Odd[0] = 0x01;
    Odd[1] = 0xff;
    EXPECT_EQ(DecodeCredential(Odd), std::string("\x01\xff", 2));
}

}  // namespace
