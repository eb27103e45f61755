/*
 * Puts 32-bit result codes into words and hexadecimal, and tells whether a code blames the video
 * file. Codes outside the Win32 facility are compared whole against a short table. Those of the
 * form 0x8007xxxx are reduced to their low 16 bits and looked up in the long table by binary
 * search, which needs that table sorted. Both tables are compile-time constants made of string
 * literals, so the views handed out stay valid for the whole run.
 */
#include "result_names.h"

#include <reelpost/reelpost.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace reelpost::cli {
namespace {

// win32_error is the bare number without the facility: 12029, not 0x80072EFD.
struct NamedError {
  uint32_t win32_error;
  std::string_view name;
};

// Windows error numbers, which reach the host as 0x8007xxxx. The library's
// own codes are among them (REELPOST_E_*); WinInet's 12001-12175 are all
// here because the Windows platform passes on whatever WinInet reports.
constexpr NamedError kWin32Errors[] = {
    {2, "file not found"},
    {3, "path not found"},
    {4, "too many open files"},
    {5, "access denied"},
    {6, "invalid handle (the upload was never started)"},
    {8, "out of memory"},
    {13, "invalid data"},
    {14, "out of memory"},
    {21, "device not ready"},
    {23, "data error on the device"},
    {30, "read fault"},
    {32, "the file is in use by another program"},
    {33, "part of the file is locked"},
    {38, "end of file"},
    {87, "invalid argument (upload not described, or a credential too long)"},
    {112, "disk full"},
    {123, "invalid file name"},
    {206, "file name too long"},
    {1006, "the file changed while it was being uploaded"},
    {1117, "I/O device error"},
    {1131, "waited on the upload's own thread"},
    {1610, "a REELPOST_* setting holds a value that cannot be used"},
    {12001, "out of handles"},
    {12002, "timed out"},
    {12003, "extended error"},
    {12004, "internal error"},
    {12005, "invalid URL"},
    {12006, "unrecognized scheme"},
    {12007, "name not resolved"},
    {12008, "protocol not found"},
    {12009, "invalid option"},
    {12010, "bad option length"},
    {12011, "option not settable"},
    {12012, "shut down"},
    {12013, "incorrect user name"},
    {12014, "incorrect password"},
    {12015, "login failure"},
    {12016, "invalid operation"},
    {12017, "operation cancelled"},
    {12018, "incorrect handle type"},
    {12019, "incorrect handle state"},
    {12020, "not a proxy request"},
    {12021, "registry value not found"},
    {12022, "bad registry parameter"},
    {12023, "no direct access"},
    {12024, "no context"},
    {12025, "no callback"},
    {12026, "request pending"},
    {12027, "incorrect format"},
    {12028, "item not found"},
    {12029, "cannot connect"},
    {12030, "connection aborted"},
    {12031, "connection reset"},
    {12032, "retry needed"},
    {12033, "invalid proxy request"},
    {12034, "user interaction needed"},
    {12036, "handle exists"},
    {12037, "certificate expired or not yet valid"},
    {12038, "certificate is for another host"},
    {12039, "redirected from HTTP to HTTPS"},
    {12040, "redirected from HTTPS to HTTP"},
    {12041, "mixed secure and insecure content"},
    {12042, "a POST would change to an insecure channel"},
    {12043, "a POST over an insecure channel"},
    {12044, "client certificate needed"},
    {12045, "certificate not trusted"},
    {12046, "client authentication not set up"},
    {12047, "asynchronous thread failed"},
    {12048, "a redirect changed the scheme"},
    {12049, "dialog pending"},
    {12050, "retry dialog"},
    {12052, "HTTPS to HTTP submit redirect"},
    {12053, "insert CD-ROM"},
    {12054, "Fortezza login needed"},
    {12055, "certificate errors"},
    {12056, "certificate revocation not checked"},
    {12057, "certificate revocation check failed"},
    {12150, "header not found"},
    {12151, "down-level server"},
    {12152, "invalid server response"},
    {12153, "invalid header"},
    {12154, "invalid query request"},
    {12155, "header already exists"},
    {12156, "redirect failed"},
    {12157, "TLS failure"},
    {12158, "unable to cache the file"},
    {12159, "TCP/IP not installed"},
    {12160, "not redirected"},
    {12161, "cookie needs confirmation"},
    {12162, "cookie declined"},
    {12163, "disconnected"},
    {12164, "server unreachable"},
    {12165, "proxy server unreachable"},
    {12166, "bad automatic proxy script"},
    {12167, "cannot download the proxy script"},
    {12168, "redirect needs confirmation"},
    {12169, "invalid certificate"},
    {12170, "certificate revoked"},
    {12171, "failed a security check"},
    {12172, "not initialized"},
    {12173, "SSPI package needed"},
    {12174, "login failure (the reply explains)"},
    {12175, "decoding failed"},
};

// HRESULTs outside the Win32 facility.
constexpr std::pair<uint32_t, std::string_view> kOtherResults[] = {
    {0x00000000u, "ok"},
    {static_cast<uint32_t>(E_UPLOAD_CANCELLED), "upload cancelled"},
    {0x80004001u, "not implemented"},
    {0x80004004u, "aborted"},
    {0x80004005u, "unspecified failure"},
    {0x8000FFFFu, "unexpected failure"},
};

// The upper half of an HRESULT made from a Windows error: the failure bit and facility 7. The
// lower half holds the error number.
constexpr uint32_t kWin32Facility = 0x80070000u;

// ResultName's binary search would miss entries in an unsorted table, so a misplaced line stops
// the build. Equal neighbours pass this check; the search would then find the first of them.
static_assert(std::is_sorted(std::begin(kWin32Errors), std::end(kWin32Errors),
                             [](const NamedError& a, const NamedError& b) {
                               return a.win32_error < b.win32_error;
                             }));

// The subset of Windows errors that IsFileResult accepts. Running out of memory (8, 14), a bad
// argument (87) and the 12xxx network errors stay out, as they do not speak of the file. A file
// error newly named in the table above has to be added here too. Order does not matter, since this
// list is searched from front to back.
constexpr uint32_t kFileErrors[] = {2, 3, 4, 5, 21, 23, 30, 32, 33, 38, 123, 206, 1006, 1117};

}  // namespace

std::string_view ResultName(int32_t result) {
  // HRESULT failures are negative as int32_t. The unsigned form has the same bits and can be
  // compared and masked: -2147012867 becomes 0x80072EFD.
  const auto bits = static_cast<uint32_t>(result);
  for (const auto& [code, name] : kOtherResults) {
    if (code == bits) return name;
  }
  // Without this prefix a low half means something else: 0x00000002 ends as "unknown", although 2
  // has a name in the Windows table.
  if ((bits & 0xFFFF0000u) == kWin32Facility) {
    const uint32_t error = bits & 0xFFFFu;
    // For 0x80072EFD the low half is 0x2EFD, or 12029, which finds "cannot connect".
    const auto* found = std::lower_bound(
        std::begin(kWin32Errors), std::end(kWin32Errors), error,
        [](const NamedError& entry, uint32_t wanted) { return entry.win32_error < wanted; });
    // The search yields the first entry not below the number, which for an absent one is its next
    // neighbour or the end. 12035 lands on 12036, so without the comparison it would get the wrong
    // name.
    if (found != std::end(kWin32Errors) && found->win32_error == error) return found->name;
  }
  return "unknown";
}

std::string ResultHex(int32_t result) {
  char hex[16];
  // Padded to eight digits, so that 0 reads "0x00000000". The text takes 10 characters and a null,
  // well within the 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(result));
  return hex;
}

// The number stays visible even where no name is known: 0x80070001 gives "0x80070001 (unknown)".
std::string DescribeResult(int32_t result) {
  return ResultHex(result) + " (" + std::string(ResultName(result)) + ")";
}

// 0x80070020 has the low half 32, a file in use, and gives true; 0x80072EFD has 12029 and gives
// false.
bool IsFileResult(int32_t result) {
  const auto bits = static_cast<uint32_t>(result);
  // Other facilities reuse the same low numbers: 0x80030002 ends in 2 without being Windows error
  // 2.
  if ((bits & 0xFFFF0000u) != kWin32Facility) return false;
  return std::find(std::begin(kFileErrors), std::end(kFileErrors), bits & 0xFFFFu) !=
         std::end(kFileErrors);
}

}  // namespace reelpost::cli
