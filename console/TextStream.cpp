// The standard text streams on glibc and libstdc++. An open stream is a C
// stream made with fopencookie() over the device's functions, buffered line
// by line in the record's 128-byte buffer, and put in place of stdin or
// stdout; std::cin or std::cout gets a stream buffer that hands everything
// on to that C stream. C and C++ text thus share one buffer, stay in order,
// and reach the device at every line end, on every flush and whenever the
// buffer is full.
//
// Text mode: lines end in LF in the program and in CR LF at the device, as
// the console reads and echoes them; Ctrl+Z ending a line read from the
// device ends the input.
#include "TextStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>

namespace {

constexpr char CtrlZ = 26;

EInOutError IOError(int Code) { return EInOutError(Code, std::strerror(Code)); }

}  // namespace

// The run time's side of one record; File is null while the stream is closed.
struct TTextStream::State {
    explicit State(TTextStream& AStream) : Stream(AStream) {}

    TTextStream& Stream;
    FILE* File = nullptr;
    FILE* SavedFile = nullptr;
    std::streambuf* SavedBuf = nullptr;
    // What the device raised inside a C stdio call, which cannot carry it.
    std::exception_ptr Failure;
    bool PendingEof = false;  // the line before a Ctrl+Z has been delivered
    bool Discard = false;     // the device is gone: output has nowhere to go

    // Runs a C stdio call and raises again what the device raised inside it.
    template <class F>
    auto Call(F Function) {
        Failure = nullptr;
        auto result = Function();
        if (Failure) std::rethrow_exception(std::exchange(Failure, nullptr));
        return result;
    }

    static ssize_t Write(void* Cookie, const char* Data, size_t Size) {
        auto& s = *static_cast<State*>(Cookie);
        if (s.Discard) return ssize_t(Size);
        std::string text;
        text.reserve(Size + Size / 8 + 2);
        for (size_t i = 0; i < Size; ++i) {
            if (Data[i] == '\n') text += '\r';
            text += Data[i];
        }
        size_t count = text.size();
        try {
            if (int error = s.Stream.InOutFunc(s.Stream, text.data(), count)) {
                errno = error;
                return 0;
            }
        } catch (...) {
            s.Failure = std::current_exception();
            errno = EIO;
            return 0;
        }
        return ssize_t(Size);
    }

    static ssize_t Read(void* Cookie, char* Data, size_t Size) {
        auto& s = *static_cast<State*>(Cookie);
        if (s.PendingEof) {
            s.PendingEof = false;
            return 0;
        }
        size_t count = Size;
        try {
            if (int error = s.Stream.InOutFunc(s.Stream, Data, count)) {
                errno = error;
                return -1;
            }
        } catch (...) {
            s.Failure = std::current_exception();
            errno = EIO;
            return -1;
        }
        if (count >= 2 && Data[count - 2] == '\r' && Data[count - 1] == '\n') {
            Data[count - 2] = '\n';
            --count;
        } else if (count >= 1 && Data[count - 1] == CtrlZ) {
            --count;
            // The text before it first, then the end of the input.
            s.PendingEof = count > 0;
        }
        return ssize_t(count);
    }

    // std::cin or std::cout over the C stream: no buffer of its own.
    class Buf : public std::streambuf {
    public:
        explicit Buf(State& AState) : S(AState) {}

    protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
            if (!S.File) return traits_type::eof();
            int put = S.Call([&] { return std::putc(traits_type::to_char_type(c), S.File); });
            return put == EOF ? traits_type::eof() : c;
        }
        std::streamsize xsputn(const char_type* s, std::streamsize n) override {
            if (!S.File) return 0;
            return std::streamsize(S.Call([&] { return std::fwrite(s, 1, size_t(n), S.File); }));
        }
        int sync() override {
            if (!S.File) return -1;
            return S.Call([&] { return std::fflush(S.File); }) == 0 ? 0 : -1;
        }
        int_type underflow() override {
            int c = Get();
            if (c != EOF) std::ungetc(c, S.File);
            return c == EOF ? traits_type::eof() : traits_type::to_int_type(char(c));
        }
        int_type uflow() override {
            int c = Get();
            if (c == EOF) return traits_type::eof();
            Last = c;
            return traits_type::to_int_type(char(c));
        }
        std::streamsize xsgetn(char_type* s, std::streamsize n) override {
            if (!S.File) return 0;
            size_t got = S.Call([&] { return std::fread(s, 1, size_t(n), S.File); });
            if (got < size_t(n)) std::clearerr(S.File);
            if (got > 0) Last = uint8_t(s[got - 1]);
            return std::streamsize(got);
        }
        int_type pbackfail(int_type c) override {
            int ch = traits_type::eq_int_type(c, traits_type::eof()) ? Last : uint8_t(traits_type::to_char_type(c));
            Last = EOF;
            if (!S.File || ch == EOF || std::ungetc(ch, S.File) == EOF) return traits_type::eof();
            return traits_type::to_int_type(char(ch));
        }

    private:
        int Get() {
            if (!S.File) return EOF;
            int c = S.Call([&] { return std::getc(S.File); });
            // The C++ stream keeps its own end-of-file state: once it is
            // cleared there, reading goes on.
            if (c == EOF) std::clearerr(S.File);
            return c;
        }

        State& S;
        int Last = EOF;  // the last character read, for unget()
    } CppBuf{*this};
};

TTextStream::TTextStream(TDirection Direction) : FDirection(Direction), FState(std::make_unique<State>(*this)) {}

TTextStream::~TTextStream() {
    // Still open as the process ends: its own streams come back; the
    // device may be gone, so what is still buffered is dropped.
    if (!FState->File) return;
    FState->Discard = true;
    Detach();
}

FILE*& TTextStream::ProcessFile() const { return FDirection == StandardOutput ? stdout : stdin; }

std::ios& TTextStream::ProcessStream() const {
    if (FDirection == StandardOutput) return std::cout;
    return std::cin;
}

void TTextStream::Open() {
    if (FState->File) throw IOError(EBUSY);
    bool output = FDirection == StandardOutput;
    Mode = output ? TTextMode::Output : TTextMode::Input;
    int error = OpenFunc ? OpenFunc(*this) : EBADF;
    if (!error && !InOutFunc) error = EBADF;  // a device that cannot transfer
    if (error) {
        Mode = TTextMode::Closed;
        throw IOError(error);
    }
    cookie_io_functions_t io{};
    if (output) {
        io.write = &State::Write;
        // What the program wrote before stays ahead of what follows.
        std::cout.flush();
        std::fflush(stdout);
    } else {
        io.read = &State::Read;
    }
    FILE* file = fopencookie(FState.get(), output ? "w" : "r", io);
    if (!file) {
        error = errno;
        Mode = TTextMode::Closed;
        if (CloseFunc) CloseFunc(*this);
        throw IOError(error);
    }
    std::setvbuf(file, Buffer.data(), _IOLBF, Buffer.size());
    FState->File = file;
    FState->PendingEof = false;
    FState->Discard = false;
    FState->SavedFile = std::exchange(ProcessFile(), file);
    FState->SavedBuf = ProcessStream().rdbuf(&FState->CppBuf);
}

void TTextStream::Close() {
    if (!FState->File) {
        Mode = TTextMode::Closed;
        return;
    }
    FState->Failure = nullptr;
    int error = 0;
    if (FDirection == StandardOutput && std::fflush(FState->File) != 0) error = errno ? errno : EIO;
    std::exception_ptr failure = std::exchange(FState->Failure, nullptr);
    Detach();
    int closed = CloseFunc ? CloseFunc(*this) : 0;
    if (failure) std::rethrow_exception(failure);
    if (error || closed) throw IOError(error ? error : closed);
}

void TTextStream::Detach() {
    ProcessFile() = FState->SavedFile;
    ProcessStream().rdbuf(FState->SavedBuf);
    // Nothing is left to write: the final flush has run, or is dropped.
    FState->Discard = true;
    std::fclose(FState->File);
    FState->File = nullptr;
    Mode = TTextMode::Closed;
}

TTextStream& StdInput() {
    static TTextStream stream(TTextStream::StandardInput);
    return stream;
}

TTextStream& StdOutput() {
    static TTextStream stream(TTextStream::StandardOutput);
    return stream;
}
