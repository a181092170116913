#include "civ/quarlo_stats.h"

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_radios.h"
#include "civ/quarlo_usernames.h"

#include <cmath>
#include <cstdio>

const char* const NoiseWarning = "bytes arrive but form no frames: is the speed right?";

std::string Milliseconds(std::chrono::microseconds Time) {
    char Text[32];
    const double Ms = double(Time.count()) / 1000;
    std::snprintf(Text, sizeof Text, Ms < 10 ? "%.1f ms" : "%.0f ms", Ms);
    return Text;
}

namespace {

constexpr double FirstEdgeUs = 100;  // the first bucket: below 0.1 ms
constexpr double Growth = 1.1;

// Rows kept at most per table; requests beyond them count in the last row.
constexpr std::size_t MaxRows = 512;
constexpr uint16_t OtherPair = 0xFFFF;
constexpr uint32_t OtherCommand = 0xFFFFFFFF;

std::string Columns(const std::string& Name, const TRequestRow& Row) {
    char Text[160];
    const bool Timed = Row.Times.Count() > 0;
    std::snprintf(Text, sizeof Text, "%-22s %8llu %8llu %8llu %9llu %8s %8s %8s", Name.c_str(),
                  static_cast<unsigned long long>(Row.Requests), static_cast<unsigned long long>(Row.Answers),
                  static_cast<unsigned long long>(Row.Refused), static_cast<unsigned long long>(Row.Unanswered),
                  Timed ? Milliseconds(Row.Times.Quantile(0.5)).c_str() : "-",
                  Timed ? Milliseconds(Row.Times.Quantile(0.95)).c_str() : "-",
                  Timed ? Milliseconds(Row.Times.Largest()).c_str() : "-");
    return Text;
}

std::string Heading(const char* First) {
    char Text[160];
    std::snprintf(Text, sizeof Text, "%-22s %8s %8s %8s %9s %8s %8s %8s", First, "requests", "answers", "refused",
                  "no answer", "median", "95 %", "largest");
    return Text;
}

template <class Key>
TRequestRow& RowOf(std::map<Key, TRequestRow>& Rows, Key Wanted, Key Other) {
    if (Rows.size() >= MaxRows && !Rows.contains(Wanted)) Wanted = Other;
    return Rows[Wanted];
}

}  // namespace

void TAnswerTimes::Add(std::chrono::microseconds After) {
    const double Us = std::max<double>(0, double(After.count()));
    int Bucket = Us < FirstEdgeUs ? 0 : 1 + int(std::log(Us / FirstEdgeUs) / std::log(Growth));
    Bucket = std::min(Bucket, Buckets - 1);
    ++FCounts[std::size_t(Bucket)];
    ++FCount;
    FLargest = std::max(FLargest, After);
}

std::chrono::microseconds TAnswerTimes::Quantile(double Q) const {
    if (FCount == 0) return std::chrono::microseconds(0);
    const double Wanted = Q * double(FCount);
    uint64_t Seen = 0;
    for (int Bucket = 0; Bucket < Buckets; ++Bucket) {
        Seen += FCounts[std::size_t(Bucket)];
        if (double(Seen) >= Wanted && Seen > 0) {
            const auto Edge = std::chrono::microseconds(int64_t(FirstEdgeUs * std::pow(Growth, Bucket)));
            return std::min(Edge, FLargest);
        }
    }
    return FLargest;
}

void TBusStatistics::Bytes(uint64_t Count, TWallTime At) {
    FBytes += Count;
    if (!FFirst) FFirst = At;
    FLast = std::max(FLast, At);
}

TRequestRow& TBusStatistics::PairRow(const TAsked& Asked) {
    return RowOf<uint16_t>(FPairs, uint16_t(Asked.Radio << 8 | Asked.Controller), OtherPair);
}

TRequestRow& TBusStatistics::CommandRow(const TAsked& Asked) {
    return RowOf<uint32_t>(FCommands, uint32_t(Asked.Cmd) << 16 | uint32_t(Asked.Sub + 1), OtherCommand);
}

void TBusStatistics::Frame(const TCivFrame& Frame, const TPaired& Paired, TWallTime At) {
    ++FFrames;
    FFrameBytes += uint64_t(6 + Frame.Len);
    if (!FFirst) FFirst = At;
    FLast = std::max(FLast, At);
    if (Paired.Request) Request(*Paired.Request);
    if (const std::optional<TAnswered>& Answered = Paired.Answer) {
        for (TRequestRow* Row : {&PairRow(Answered->Asked), &CommandRow(Answered->Asked)}) {
            ++Row->Answers;
            if (Answered->Refused) ++Row->Refused;
            Row->Times.Add(Answered->After);
        }
        return;
    }
    if (Frame.FmAdr < civ::Controller || Frame.FmAdr > civ::LastController) ++FUnsolicited;
}

void TBusStatistics::Request(const TAsked& Asked) {
    ++PairRow(Asked).Requests;
    ++CommandRow(Asked).Requests;
}

void TBusStatistics::Unanswered(const TUnanswered& Request) {
    ++PairRow(Request.Asked).Unanswered;
    ++CommandRow(Request.Asked).Unanswered;
}

void TBusStatistics::SetDamage(uint64_t Broken, uint64_t Stray, uint64_t Collisions) {
    FBroken = Broken;
    FStray = Stray;
    FCollisions = Collisions;
}

// A wrong speed gives a few frames by chance among many bytes that form none.
bool TBusStatistics::MostlyNoise() const { return FStray >= 64 && FStray > 4 * FFrameBytes; }

std::vector<std::string> TBusStatistics::Report(uint32_t Speed, bool OverNetwork) const {
    std::vector<std::string> Lines;
    Lines.push_back("answers per radio and controller");
    Lines.push_back(Heading("radio > controller"));
    for (const auto& [Key, Row] : FPairs) {
        const std::string Name = Key == OtherPair ? "others"
                                                  : std::string(DeviceName(uint8_t(Key >> 8))) + " > " +
                                                        std::string(DeviceName(uint8_t(Key & 0xFF)));
        Lines.push_back(Columns(Name, Row));
    }
    Lines.push_back("");
    Lines.push_back("answers per command");
    Lines.push_back(Heading("command"));
    for (const auto& [Key, Row] : FCommands) {
        std::string Name = "others";
        if (Key != OtherCommand) {
            const uint8_t Cmd = uint8_t(Key >> 16);
            const int Sub = int(Key & 0xFFFF) - 1;
            Name = HexText(Cmd) + (Sub >= 0 ? " " + HexText(uint8_t(Sub)) : "") + " " + std::string(RadioCommandName(Cmd));
        }
        Lines.push_back(Columns(Name, Row));
    }
    Lines.push_back("");
    const double Seconds = FFirst ? std::chrono::duration<double>(FLast - *FFirst).count() : 0;
    const double Span = std::max(Seconds, 1.0);  // rates of a moment count as per second
    char Text[320];
    std::snprintf(Text, sizeof Text, "the bus over %.1f s", Seconds);
    Lines.push_back(Text);
    std::snprintf(Text, sizeof Text, "  %.1f frames/s, %.0f bytes/s", double(FFrames) / Span, double(FBytes) / Span);
    std::string Load = Text;
    if (Speed > 0) {
        // Ten bits a byte: start, eight data bits, stop.
        std::snprintf(Text, sizeof Text, ", the line %.0f %% busy at %u baud", 100.0 * double(FBytes) * 10 / (Span * Speed), Speed);
        Load += Text;
    }
    Lines.push_back(Load);
    std::snprintf(Text, sizeof Text, "  %llu broken frames, %llu collisions, %.1f unsolicited frames/s, %llu bytes in no frame",
                  static_cast<unsigned long long>(FBroken), static_cast<unsigned long long>(FCollisions),
                  double(FUnsolicited) / Span, static_cast<unsigned long long>(FStray));
    Lines.push_back(Text);
    if (!OverNetwork && MostlyNoise()) Lines.push_back(NoiseWarning);
    return Lines;
}
