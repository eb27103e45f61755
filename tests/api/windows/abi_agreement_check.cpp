// Compiled, never run, by every Windows compiler a host may use (clang-cl in
// Microsoft mode, mingw-w64 g++), for x64 and x86 and under each default
// calling convention a host may choose: the binary interface the header
// gives must be the same numbers everywhere, or a host built one way
// mis-reads what a library built the other way wrote.
#include "reelpost/reelpost.h"

namespace {

// The general case, chosen when the two types differ in any way. For function pointers on x86 the
// calling convention is part of the type, which is what the export and slot checks below rely on.
// Defined here so that the file needs no header but the library's own.
template <typename A, typename B>
struct Same {
  static constexpr bool value = false;
};
template <typename A>
struct Same<A, A> {
  static constexpr bool value = true;
};

// Offsets are in bytes, and a mismatch stops the compilation with the type and field in the
// message. A field that is moved, resized or inserted shows up at the first field after it.
#define REELPOST_CHECK_OFFSET(type, field, offset) \
  static_assert(__builtin_offsetof(type, field) == (offset), #type "::" #field)

// Text crosses the interface in two-byte units; with any other width, each array offset below and
// each buffer a host passes would be wrong.
static_assert(sizeof(ReelpostChar) == 2);
// IsCancelled and Start return bool, so both sides must agree on its width.
static_assert(sizeof(bool) == 1);

// The first four fields take 4 bytes each, which puts setting at 16.
REELPOST_CHECK_OFFSET(ReelpostFailure, size, 0);
REELPOST_CHECK_OFFSET(ReelpostFailure, kind, 4);
REELPOST_CHECK_OFFSET(ReelpostFailure, result, 8);
REELPOST_CHECK_OFFSET(ReelpostFailure, httpStatus, 12);
REELPOST_CHECK_OFFSET(ReelpostFailure, setting, 16);
REELPOST_CHECK_OFFSET(ReelpostFailure, serviceError, 80);
REELPOST_CHECK_OFFSET(ReelpostFailure, serviceUrl, 208);
REELPOST_CHECK_OFFSET(ReelpostFailure, captchaToken, 4304);
REELPOST_CHECK_OFFSET(ReelpostFailure, captchaUrl, 6352);
REELPOST_CHECK_OFFSET(ReelpostFailure, errorDomain, 10448);
// 512 bytes after errorDomain, which is room for 256 characters of two bytes.
REELPOST_CHECK_OFFSET(ReelpostFailure, errorCode, 10960);
REELPOST_CHECK_OFFSET(ReelpostFailure, errorLocation, 11472);
// 2048 bytes after errorLocation, or 1024 characters.
REELPOST_CHECK_OFFSET(ReelpostFailure, attempts, 13520);
REELPOST_CHECK_OFFSET(ReelpostFailure, detail, 13524);
// The detail field takes the last 512 bytes: 13524 + 512 = 14036. That is a multiple of 4 but not
// of 8, so a 64-bit field added to this structure would change its padding as well as its length.
static_assert(sizeof(ReelpostFailure) == 14036);

// 64-bit fields at 8 on x86 too: the Microsoft layout, which mingw follows.
REELPOST_CHECK_OFFSET(ReelpostResumableProgress, size, 0);
REELPOST_CHECK_OFFSET(ReelpostResumableProgress, attempts, 4);
REELPOST_CHECK_OFFSET(ReelpostResumableProgress, fruitlessAttempts, 8);
REELPOST_CHECK_OFFSET(ReelpostResumableProgress, nextAttemptMs, 12);
// Four 4-byte fields come before it, so it falls on a multiple of 8 without padding. A single
// 4-byte field added ahead of it would move it to 24, not 20.
REELPOST_CHECK_OFFSET(ReelpostResumableProgress, bytesAcknowledged, 16);
REELPOST_CHECK_OFFSET(ReelpostResumableProgress, bytesSent, 24);
REELPOST_CHECK_OFFSET(ReelpostResumableProgress, sessionUrl, 32);
// 32 + 4096 bytes of sessionUrl = 4128, already a multiple of 8, so there is no padding at the
// end.
static_assert(sizeof(ReelpostResumableProgress) == 4128);

// One pointer each: a table pointer and nothing else.
static_assert(sizeof(IYouTubeInfo) == sizeof(void*));
// Hosts derive from this class, so a data member added here would also shift the members of their
// own sinks.
static_assert(sizeof(BackgroundUploadProgress) == sizeof(void*));
static_assert(sizeof(IGDataUploadThread) == sizeof(void*));

// Exported functions are cdecl whatever the host's default (/Gz, /Gr, /Gv);
// slots are thiscall on x86. x64 has one convention but vectorcall, which
// both spellings here exclude.
#define REELPOST_CHECK_EXPORT(name, type) \
  static_assert(Same<decltype(&name), type>::value, #name " is not cdecl")
// The whole type is compared, so a changed result or parameter fails here too, although the
// message speaks only of cdecl.
REELPOST_CHECK_EXPORT(CreateYouTubeInfo, IYouTubeInfo*(__cdecl*)());
REELPOST_CHECK_EXPORT(ReleaseYouTubeInfo, void(__cdecl*)(IYouTubeInfo*));
REELPOST_CHECK_EXPORT(CreateGDataUploadThread,
                      IGDataUploadThread*(__cdecl*)(BackgroundUploadProgress*, IYouTubeInfo*,
                                                    const ReelpostChar*));
// Takes the same parameters as CreateGDataUploadThread, so a host can switch between the two by
// name alone.
REELPOST_CHECK_EXPORT(CreateGDataUploadThread2,
                      IGDataUploadThread*(__cdecl*)(BackgroundUploadProgress*, IYouTubeInfo*,
                                                    const ReelpostChar*));
REELPOST_CHECK_EXPORT(ReleaseGDataUploadThread, void(__cdecl*)(IGDataUploadThread*));
REELPOST_CHECK_EXPORT(ReelpostGetVersion, const char*(__cdecl*)());
REELPOST_CHECK_EXPORT(ReelpostGetLastFailure, int32_t(__cdecl*)(IYouTubeInfo*, ReelpostFailure*));
REELPOST_CHECK_EXPORT(ReelpostLoginWithCaptcha,
                      int32_t(__cdecl*)(IYouTubeInfo*, const ReelpostChar*, const ReelpostChar*,
                                        const ReelpostChar*, const ReelpostChar*));
REELPOST_CHECK_EXPORT(ReelpostCancelOperation, int32_t(__cdecl*)(IYouTubeInfo*));
REELPOST_CHECK_EXPORT(ReelpostGetUploadFailure,
                      int32_t(__cdecl*)(IGDataUploadThread*, ReelpostFailure*));
REELPOST_CHECK_EXPORT(ReelpostSetUploadMode, int32_t(__cdecl*)(IGDataUploadThread*, int32_t));
REELPOST_CHECK_EXPORT(ReelpostResumeUploadSession,
                      int32_t(__cdecl*)(IGDataUploadThread*, const ReelpostChar*));
REELPOST_CHECK_EXPORT(ReelpostGetResumableProgress,
                      int32_t(__cdecl*)(IGDataUploadThread*, ReelpostResumableProgress*));

// Taking the address by name works only while the method has a single overload; a second one would
// make the expression ambiguous.
#define REELPOST_CHECK_SLOT(cls, name, type) \
  static_assert(Same<decltype(&cls::name), type>::value, #cls "::" #name " is not thiscall")
// Builds a pointer-to-member type. The variable arguments may be left out, as for FetchCategories,
// which gives an empty parameter list.
#define REELPOST_SLOT(cls, result, ...) result (__thiscall cls::*)(__VA_ARGS__)
using Text = const ReelpostChar*;
REELPOST_CHECK_SLOT(IYouTubeInfo, LoadCategoryLanguage, REELPOST_SLOT(IYouTubeInfo, int32_t, Text));
// The one text parameter in these checks that is made of plain char, not ReelpostChar.
REELPOST_CHECK_SLOT(IYouTubeInfo, SetSourceName, REELPOST_SLOT(IYouTubeInfo, int32_t, const char*));
REELPOST_CHECK_SLOT(IYouTubeInfo, Login, REELPOST_SLOT(IYouTubeInfo, int32_t, Text, Text));
REELPOST_CHECK_SLOT(IYouTubeInfo, GetAuthToken,
                    REELPOST_SLOT(IYouTubeInfo, int32_t, ReelpostChar*));
REELPOST_CHECK_SLOT(IYouTubeInfo, FetchCategories, REELPOST_SLOT(IYouTubeInfo, int32_t));
REELPOST_CHECK_SLOT(IYouTubeInfo, SetVideoInfo,
                    REELPOST_SLOT(IYouTubeInfo, int32_t, Text, Text, Text, Text, Text));
REELPOST_CHECK_SLOT(IYouTubeInfo, GetCategoryTerm,
                    REELPOST_SLOT(IYouTubeInfo, int32_t, int32_t, ReelpostChar*));
// The last parameter is a pointer to a text pointer: the call hands back an address, where
// GetWatchUrl writes into the caller's buffer.
REELPOST_CHECK_SLOT(IYouTubeInfo, CreatePlaylist,
                    REELPOST_SLOT(IYouTubeInfo, int32_t, Text, Text, Text*));
// A pointer to an inherited method has the type of the class that declares it, so these two checks
// name UploadProgress and not BackgroundUploadProgress. With thiscall the called side clears the
// stack, here eight parameters of 4 bytes, so a host and library that disagreed on the list would
// leave the stack off balance.
REELPOST_CHECK_SLOT(UploadProgress, OnFileProgress,
                    REELPOST_SLOT(UploadProgress, void, Text, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, uint32_t, uint32_t));
REELPOST_CHECK_SLOT(UploadProgress, IsCancelled, REELPOST_SLOT(UploadProgress, bool));
REELPOST_CHECK_SLOT(BackgroundUploadProgress, OnBackgroundUploadComplete,
                    REELPOST_SLOT(BackgroundUploadProgress, void, int32_t));
REELPOST_CHECK_SLOT(IGDataUploadThread, GetWatchUrl,
                    REELPOST_SLOT(IGDataUploadThread, void, ReelpostChar*));
REELPOST_CHECK_SLOT(IGDataUploadThread, Wait, REELPOST_SLOT(IGDataUploadThread, uint32_t));
REELPOST_CHECK_SLOT(IGDataUploadThread, Start, REELPOST_SLOT(IGDataUploadThread, bool));

}  // namespace
