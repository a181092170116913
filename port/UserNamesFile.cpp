#include "port/UserNamesFile.h"

#include "civ/quarlo_usernames.h"
#include "platform/win32/ConfigDir.h"
#include "platform/win32/SmallFile.h"

#include <cstring>

std::filesystem::path UserNamesFile() {
    const std::filesystem::path Dir = ConfigDir();
    return Dir.empty() ? Dir : Dir / "names.txt";
}

TNamesLoad LoadUserNames(const std::filesystem::path& File, bool Optional) {
    TNamesLoad Load;
    SetUserNames({});
    const std::string Name = File.string();
    const win32::TSmallFile Got = win32::ReadSmallFile(Name, MaxUserNamesFile);
    switch (Got.Result) {
    case win32::TSmallFileResult::Ok: break;
    case win32::TSmallFileResult::Missing:
        if (!Optional)
            Load.Messages.push_back(Name + ": no such file");
        return Load;
    case win32::TSmallFileResult::NotRegular:
        Load.Messages.push_back(Name + ": not a plain file (a FIFO, a device or a folder), not read");
        return Load;
    case win32::TSmallFileResult::TooLarge:
        Load.Messages.push_back(Name + ": larger than " + std::to_string(MaxUserNamesFile / 1024) +
                                " KiB, not read");
        return Load;
    case win32::TSmallFileResult::Failed:
        Load.Messages.push_back(Name + ": cannot be read: " + std::strerror(Got.Error));
        return Load;
    }
    std::vector<TNamesProblem> Problems;
    SetUserNames(TUserNames::Parse(Got.Text, Problems));
    Load.Read = true;
    for (const TNamesProblem& Problem : Problems)
        Load.Messages.push_back(Name + ", line " + std::to_string(Problem.Line) + ": " + Problem.Text);
    return Load;
}
