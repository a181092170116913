#include "SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace win32 {

TSmallFile ReadSmallFile(const std::string& Path, std::size_t Limit) {
    TSmallFile File;
    // Non-blocking, so that opening a FIFO returns at once; it is refused below.
    const int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) {
        File.Error = errno;
        File.Result = errno == ENOENT ? TSmallFileResult::Missing : TSmallFileResult::Failed;
        return File;
    }
    struct stat Info{};
    if (fstat(Fd, &Info) != 0) {
        File.Error = errno;
    } else if (!S_ISREG(Info.st_mode)) {
        File.Result = TSmallFileResult::NotRegular;
    } else if (std::size_t(Info.st_size) > Limit) {
        File.Result = TSmallFileResult::TooLarge;
    } else {
        // Room for the size seen and one byte more, which shows a file that
        // grows while it is read; more room as it grows, up to one byte past
        // the limit (files in /proc say 0).
        File.Text.resize(std::size_t(Info.st_size) + 1);
        std::size_t Have = 0;
        for (;;) {
            if (Have == File.Text.size()) File.Text.resize(std::min(Limit + 1, 2 * Have));
            const ssize_t Got = read(Fd, File.Text.data() + Have, File.Text.size() - Have);
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got < 0) {
                File.Error = errno;
                break;
            }
            Have += std::size_t(Got);
            if (Got == 0 || Have > Limit) {
                File.Result = Have > Limit ? TSmallFileResult::TooLarge : TSmallFileResult::Ok;
                break;
            }
        }
        File.Text.resize(File.Result == TSmallFileResult::Ok ? Have : 0);
    }
    close(Fd);
    return File;
}

} // namespace win32
