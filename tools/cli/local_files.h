// The files reelpost reads itself or checks before the library gets them:
// their failures end with kFileUnreadable (9) before anything is sent.
#ifndef REELPOST_CLI_LOCAL_FILES_H
#define REELPOST_CLI_LOCAL_FILES_H

#include <cstddef>
#include <string>

namespace reelpost::cli {

// Throws unless `name` is a regular file that can be opened for reading;
// `what` names it in the message ("language file").
void RequireReadableFile(const std::string& name, const char* what);
// The same, and a video cannot be empty.
void RequireVideoFile(const std::string& name);
// The whole text of a file, or of standard input for "-", with its final
// line end dropped. Longer than `limit` bytes is refused.
std::string ReadTextFile(const std::string& name, const char* what, size_t limit);
// "Cut 3.final.mp4" gives "Cut 3.final".
std::string TitleFromFileName(const std::string& name);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_LOCAL_FILES_H
