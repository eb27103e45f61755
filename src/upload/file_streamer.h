// Writing the body of an upload request: the Atom part, then each file part
// with its content streamed in chunks whose size follows the measured time
// of each write, with progress reports, time estimates and a cancel query
// after every chunk.
//
// Byte counts are 64-bit throughout; the sink's 32-bit counts saturate at
// 0xFFFFFFFF. Times are in 500-ms ticks and rates in bytes per tick.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.h"
#include "platform/http_client.h"
#include "reelpost/reelpost.h"
#include "upload/upload_request_configuration.h"

namespace reelpost::upload {

inline constexpr uint32_t kMinChunkBytes = 32768;
inline constexpr uint32_t kMaxChunkBytes = 16777216;
// A write faster than this doubles the chunk, one slower than the other
// bound halves it; from one bound to the other inclusive nothing changes.
inline constexpr uint32_t kFastWriteMs = 500;
inline constexpr uint32_t kSlowWriteMs = 1250;
inline constexpr uint32_t kPauseAfterChunkMs = 50;
inline constexpr uint32_t kTickMs = 500;

// The upload's result for a failed client call: E_UPLOAD_CANCELLED when the
// sink stopped the call through the poll hook, else its HRESULT.
int32_t UploadResultOf(platform::Status status);

// The chunk size after a write of `write_ms` milliseconds.
uint32_t NextChunkSize(uint32_t chunk_bytes, uint32_t write_ms);

// Counts of one transaction across its file parts.
struct TransferTotals {
  uint64_t bytes_sent = 0;  // file bytes written so far
  uint64_t bytes = 0;       // sum of all file sizes
  // The highest counts reported so far. A send that resumes behind them
  // reports them until it passes them, so a host's counts never go back.
  uint64_t file_bytes_shown = 0;
  uint64_t bytes_shown = 0;
};

// The whole piece handed to the request, or the converted error.
int32_t WriteAll(platform::HttpRequest& request, std::string_view bytes);

int32_t WriteAtomPart(platform::HttpRequest& request, const FormFields& fields,
                      std::string_view boundary);

// Part header, content, part end. A part whose header cannot be written or
// whose file cannot be opened fails without a sink call; once the file is
// open, OnFileStart and OnFileComplete bracket the content.
int32_t WriteFilePart(platform::HttpRequest& request, BackgroundUploadProgress& sink,
                      UploadRequestConfiguration& configuration, const FilePart& part,
                      std::string_view boundary, TransferTotals& totals);

// Sends the file's bytes from `first_byte` (where the file is positioned)
// until a read returns none. Returns 0, E_UPLOAD_CANCELLED,
// REELPOST_E_OUT_OF_MEMORY, REELPOST_E_FILE_CHANGED (the size or, at the
// end, the modification time differs from the start's) or a converted
// error. A file sent to its end leaves its rate as the configuration's
// estimate.
int32_t StreamFile(platform::HttpRequest& request, BackgroundUploadProgress& sink,
                   UploadRequestConfiguration& configuration, const std::u16string& file_path,
                   platform::InputFile& file, TransferTotals& totals, uint64_t first_byte = 0);

}  // namespace reelpost::upload
