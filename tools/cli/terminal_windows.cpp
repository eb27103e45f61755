#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "cancellation.h"
#include "terminal.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

HANDLE HandleOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::kOutput:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::kError:
      break;
  }
  return GetStdHandle(STD_ERROR_HANDLE);
}

struct LocalFreeDeleter {
  void operator()(LPWSTR* block) const { LocalFree(block); }
};

// Sets a console's input mode for its lifetime and always puts it back.
class ConsoleModeChange {
 public:
  ConsoleModeChange(HANDLE console, DWORD saved, DWORD mode) : console_(console), saved_(saved) {
    SetConsoleMode(console_, mode);
  }
  ~ConsoleModeChange() { SetConsoleMode(console_, saved_); }
  ConsoleModeChange(const ConsoleModeChange&) = delete;
  ConsoleModeChange& operator=(const ConsoleModeChange&) = delete;

 private:
  HANDLE console_;
  DWORD saved_;
};

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Appends one code point (one or two UTF-16 units) as UTF-8. The converted
// text fits the string's own small buffer, so it leaves no heap copy.
void AppendUtf8(std::string& line, const wchar_t* units, size_t count) {
  std::string piece = ToUtf8(std::wstring_view(units, count));
  line += piece;
  WipeMemory(piece.data(), piece.size());
}

// Backspace: drops the last code point, its continuation bytes first.
void EraseLastCharacter(std::string& line) {
  while (!line.empty()) {
    const auto byte = static_cast<unsigned char>(line.back());
    line.back() = '\0';
    line.pop_back();
    if ((byte & 0xC0) != 0x80) return;
  }
}

// The next character typed, or nullopt when input failed. Waits in short
// steps so that an interrupt from elsewhere (another process's control
// event, a signal under Wine) also ends the wait.
std::optional<wchar_t> NextTypedUnit(HANDLE input) {
  for (;;) {
    if (InterruptRequested()) return L'\x03';
    const DWORD ready = WaitForSingleObject(input, 100);
    if (ready == WAIT_TIMEOUT) continue;
    if (ready != WAIT_OBJECT_0) return std::nullopt;
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(input, &record, 1, &got)) return std::nullopt;
    const bool typed = got == 1 && record.EventType == KEY_EVENT &&
                       record.Event.KeyEvent.bKeyDown &&
                       record.Event.KeyEvent.uChar.UnicodeChar != 0;
    const wchar_t unit = typed ? record.Event.KeyEvent.uChar.UnicodeChar : L'\0';
    SecureZeroMemory(&record, sizeof record);
    if (typed) return unit;
  }
}

}  // namespace

// CommandLineToArgvW quotes as the C runtime does; argv would have gone
// through the ANSI code page and lost every character outside it.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(wide.get()[i]));
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::wstring wide_name = ToWide(name);
  std::wstring value;
  // The variable can grow between asking for its size and reading it.
  for (DWORD size = 256;;) {
    value.assign(size, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length == 0 && GetLastError() != ERROR_SUCCESS) {
      WipeMemory(value.data(), value.size() * sizeof(wchar_t));
      return std::nullopt;
    }
    if (length < size) {
      std::string utf8 = ToUtf8(std::wstring_view(value.data(), length));
      WipeMemory(value.data(), value.size() * sizeof(wchar_t));
      return utf8;
    }
    WipeMemory(value.data(), value.size() * sizeof(wchar_t));
    size = length;
  }
}

bool IsTerminal(StandardStream stream) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

std::optional<size_t> TerminalColumns(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<size_t>(columns);
}

// A console program gets no signal when its window is resized; the width is
// asked again for every drawing instead.
void WatchTerminalSize() {}
bool TerminalSizeMayHaveChanged() { return true; }

// Older headers lack the flag; consoles before Windows 10 refuse it.
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

ControlSequences::ControlSequences(StandardStream stream) : stream_(stream) {
  DWORD mode = 0;
  if (!GetConsoleMode(HandleOf(stream_), &mode)) return;
  enabled_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  if (enabled_) return;
  enabled_ = SetConsoleMode(HandleOf(stream_), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  if (enabled_) saved_mode_ = mode;
}

ControlSequences::~ControlSequences() {
  if (saved_mode_) SetConsoleMode(HandleOf(stream_), static_cast<DWORD>(*saved_mode_));
}

// The C runtime would hand a console the bytes one by one in its own code
// page; the console's own call takes the text as UTF-16.
void WriteText(StandardStream stream, std::string_view utf8) {
  std::FILE* file = stream == StandardStream::kError ? stderr : stdout;
  const HANDLE console = HandleOf(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
    return;
  }
  std::fflush(file);  // whatever went through stdio comes first
  const std::wstring wide = ToWide(utf8);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16 * 1024));
    if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

// Shows what ReadLine takes when echo is wanted: the console's own echo is
// off, since line mode does not return for Ctrl-C under Wine.
void EchoTyped(Echo echo, std::wstring_view text) {
  if (echo == Echo::kOff) return;
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
}

// Key by key with line editing, echo and Ctrl-C processing off: a console
// read in line mode does not return for Ctrl-C under Wine, and in key mode
// Ctrl-C arrives as the character it is.
LineRead ReadLine(std::string& line, Echo echo) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(input, &saved)) return LineRead::kLine;
  LineRead result = LineRead::kLine;
  {
    const ConsoleModeChange raw(
        input, saved,
        saved & ~DWORD{ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT});
    wchar_t units[2] = {};
    size_t pending = 0;  // a high surrogate waiting for its partner
    for (;;) {
      const std::optional<wchar_t> unit = NextTypedUnit(input);
      if (!unit || *unit == L'\r' || *unit == L'\n') break;
      if (*unit == L'\x03') {
        result = LineRead::kInterrupted;
        break;
      }
      if (*unit == L'\b') {
        pending = 0;
        if (!line.empty()) EchoTyped(echo, L"\b \b");
        EraseLastCharacter(line);
        continue;
      }
      units[pending] = *unit;
      if (pending == 0 && IsHighSurrogate(*unit)) {
        pending = 1;
        continue;
      }
      AppendUtf8(line, units, pending + 1);
      EchoTyped(echo, std::wstring_view(units, pending + 1));
      pending = 0;
    }
    SecureZeroMemory(units, sizeof units);
  }
  // The console showed no Enter either.
  if (result == LineRead::kLine) WriteText(StandardStream::kError, "\n");
  return result;
}

void WipeMemory(void* data, size_t size) { SecureZeroMemory(data, size); }

}  // namespace reelpost::cli
