#include "upload/file_streamer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <span>

#include "platform/large_buffer.h"
#include "platform/text.h"
#include "upload/multipart_body.h"

namespace reelpost::upload {
namespace {

uint32_t Saturate(uint64_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

// Estimates divide by the rate; a rate measured as 0 counts as 1.
uint64_t TicksLeft(uint64_t bytes_left, uint64_t rate) {
  return bytes_left / std::max<uint64_t>(rate, 1);
}

uint64_t BytesLeft(uint64_t bytes, uint64_t sent) { return bytes > sent ? bytes - sent : 0; }

// The whole piece handed to the connection, or the converted error. A write
// that reports fewer bytes would shift every later byte of the body.
int32_t WritePiece(platform::HttpRequest& request, std::span<const std::byte> piece) {
  std::size_t written = 0;
  if (const platform::Status status = request.Write(piece, written); !status.ok()) {
    return UploadResultOf(status);
  }
  if (written != piece.size()) {
    return platform::HresultFromWin32(platform::kErrorInternetConnectionAborted);
  }
  return 0;
}

// The system tick count widened to 64 bits, so a wrap of the 32-bit count
// during a long file does not turn into a negative duration.
class TickClock {
 public:
  TickClock() : last_raw_(platform::TickCountMs()), now_ms_(last_raw_) {}

  uint64_t Tick() {
    const uint32_t raw = platform::TickCountMs();
    now_ms_ += static_cast<uint32_t>(raw - last_raw_);
    last_raw_ = raw;
    return now_ms_ / kTickMs;
  }

 private:
  uint32_t last_raw_;
  uint64_t now_ms_;
};

// One buffer of the current chunk size; the old one is freed before its
// replacement is allocated so two large buffers never coexist.
class ChunkBuffer {
 public:
  bool Allocate(uint32_t size) {
    data_.reset();
    data_ = platform::AllocateLargeBuffer(size);
    size_ = data_ ? size : 0;
    return data_ != nullptr;
  }
  uint32_t size() const { return size_; }
  std::span<std::byte> span() { return {data_.get(), size_}; }

 private:
  platform::LargeBuffer data_;
  uint32_t size_ = 0;
};

class FileTransfer {
 public:
  FileTransfer(platform::HttpRequest& request, BackgroundUploadProgress& sink,
               UploadRequestConfiguration& configuration, const std::u16string& file_path,
               platform::InputFile& file, TransferTotals& totals, uint64_t first_byte)
      : request_(request),
        sink_(sink),
        configuration_(configuration),
        file_path_(file_path),
        file_(file),
        totals_(totals),
        first_byte_(first_byte),
        file_bytes_sent_(first_byte) {}

  int32_t Run() {
    file_bytes_ = file_.Size();
    modified_ = file_.ModificationTime();
    rate_ = configuration_.rate_estimate();
    start_tick_ = last_tick_ = clock_.Tick();
    if (!buffer_.Allocate(kMinChunkBytes)) return REELPOST_E_OUT_OF_MEMORY;
    EstimateTimeLeft();
    Report(file_bytes_sent_);
    if (sink_.IsCancelled()) return E_UPLOAD_CANCELLED;
    ChunkRead next = ReadChunk();
    for (;;) {
      if (!next.status.ok()) return platform::HresultFromStatus(next.status);
      if (next.past_announced_end) return next.bytes == 0 ? Finish() : REELPOST_E_FILE_CHANGED;
      if (next.bytes == 0) return REELPOST_E_FILE_CHANGED;
      if (const int32_t result = SendChunk(next.bytes); result != 0) return result;
      // The next chunk is read during the pause, so the pause is not
      // followed by file reads while the connection idles. What a read
      // found is acted on where a read used to happen, after the question.
      const auto pause_start = std::chrono::steady_clock::now();
      next = ReadChunk();
      PauseRest(pause_start);
      ReportOncePerTick();
      if (sink_.IsCancelled()) return E_UPLOAD_CANCELLED;
    }
  }

 private:
  struct ChunkRead {
    platform::Status status;
    std::size_t bytes = 0;
    bool past_announced_end = false;  // the read looked for a byte past the announced size
  };

  // Never more than the size announced in the head: a file that grows is
  // caught by the read after its last announced byte.
  ChunkRead ReadChunk() {
    ChunkRead read;
    const uint64_t left = file_bytes_ - file_bytes_sent_;
    read.past_announced_end = left == 0;
    const std::size_t wanted =
        left == 0 ? 1 : static_cast<std::size_t>(std::min<uint64_t>(buffer_.size(), left));
    read.status = file_.Read(buffer_.span().first(wanted), read.bytes);
    return read;
  }

  // Sleeps what is left of the pause after a chunk; whole milliseconds are
  // counted down, so the pause never comes out shorter.
  static void PauseRest(std::chrono::steady_clock::time_point pause_start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pause_start);
    if (elapsed.count() < kPauseAfterChunkMs) {
      platform::SleepMs(kPauseAfterChunkMs - static_cast<uint32_t>(elapsed.count()));
    }
  }

  // Times the write: its duration picks the next chunk size.
  int32_t SendChunk(std::size_t bytes_read) {
    const uint32_t before = platform::TickCountMs();
    const int32_t result = WritePiece(request_, buffer_.span().first(bytes_read));
    if (result != 0) return result;
    const uint32_t write_ms = platform::TickCountMs() - before;
    const uint32_t next_size = NextChunkSize(buffer_.size(), write_ms);
    if (next_size != buffer_.size() && !buffer_.Allocate(next_size)) {
      return REELPOST_E_OUT_OF_MEMORY;
    }
    file_bytes_sent_ += bytes_read;
    totals_.bytes_sent += bytes_read;
    return 0;
  }

  void ReportOncePerTick() {
    const uint64_t tick = clock_.Tick();
    if (tick == last_tick_) return;
    rate_ = (file_bytes_sent_ - first_byte_) / (tick - start_tick_);
    EstimateTimeLeft();
    Report(file_bytes_sent_);
    last_tick_ = tick;
  }

  // A file rewritten in place keeps its size; its modification time tells,
  // and the body, which then matches neither version, is never completed.
  // A rewrite within the file system's time granularity of the start goes
  // unseen.
  //
  // The last report repeats the estimates of the one before it.
  int32_t Finish() {
    if (file_.ModificationTime() != modified_) return REELPOST_E_FILE_CHANGED;
    configuration_.set_rate_estimate(rate_);
    Report(file_bytes_);
    return 0;
  }

  void EstimateTimeLeft() {
    file_ticks_left_ = TicksLeft(BytesLeft(file_bytes_, file_bytes_sent_), rate_);
    total_ticks_left_ = TicksLeft(BytesLeft(totals_.bytes, totals_.bytes_sent), rate_);
  }

  void Report(uint64_t file_bytes_sent) {
    totals_.file_bytes_shown = std::max(totals_.file_bytes_shown, file_bytes_sent);
    totals_.bytes_shown = std::max(totals_.bytes_shown, totals_.bytes_sent);
    sink_.OnFileProgress(platform::ToHost(file_path_.c_str()), Saturate(totals_.file_bytes_shown),
                         Saturate(file_bytes_), Saturate(file_ticks_left_),
                         Saturate(totals_.bytes_shown), Saturate(totals_.bytes),
                         Saturate(total_ticks_left_), Saturate(rate_));
  }

  platform::HttpRequest& request_;
  BackgroundUploadProgress& sink_;
  UploadRequestConfiguration& configuration_;
  const std::u16string& file_path_;
  platform::InputFile& file_;
  TransferTotals& totals_;
  const uint64_t first_byte_;
  TickClock clock_;
  ChunkBuffer buffer_;
  uint64_t file_bytes_ = 0;
  std::optional<platform::FileTime> modified_;
  uint64_t file_bytes_sent_;
  uint64_t rate_ = 0;
  uint64_t start_tick_ = 0;
  uint64_t last_tick_ = 0;
  uint64_t file_ticks_left_ = 0;
  uint64_t total_ticks_left_ = 0;
};

}  // namespace

int32_t UploadResultOf(platform::Status status) {
  // Nothing closes an upload's request from outside: a cancelled call is the
  // sink's answer to the poll hook.
  if (status == platform::Status(platform::kErrorInternetOperationCancelled)) {
    return E_UPLOAD_CANCELLED;
  }
  return platform::HresultFromStatus(status);
}

uint32_t NextChunkSize(uint32_t chunk_bytes, uint32_t write_ms) {
  if (write_ms < kFastWriteMs) return chunk_bytes < kMaxChunkBytes ? chunk_bytes * 2 : chunk_bytes;
  if (write_ms > kSlowWriteMs) return std::max(chunk_bytes / 2, kMinChunkBytes);
  return chunk_bytes;
}

int32_t WriteAll(platform::HttpRequest& request, std::string_view bytes) {
  return WritePiece(request, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

int32_t WriteAtomPart(platform::HttpRequest& request, const FormFields& fields,
                      std::string_view boundary) {
  return WriteAll(request, BuildAtomPart(fields, boundary));
}

int32_t WriteFilePart(platform::HttpRequest& request, BackgroundUploadProgress& sink,
                      UploadRequestConfiguration& configuration, const FilePart& part,
                      std::string_view boundary, TransferTotals& totals) {
  const std::string header = BuildFilePartHeader(boundary, platform::WideToAnsi(part.content_type));
  if (const int32_t result = WriteAll(request, header); result != 0) return result;

  platform::Status status;
  platform::InputFile file = platform::InputFile::Open(part.file_path, status);
  if (!file.is_open()) return platform::HresultFromStatus(status);

  sink.OnFileStart(platform::ToHost(part.file_path.c_str()));
  const int32_t result = StreamFile(request, sink, configuration, part.file_path, file, totals);
  if (result < 0) {
    file.Close();
    sink.OnFileComplete(platform::ToHost(part.file_path.c_str()), result);
    return result;
  }
  sink.OnFileComplete(platform::ToHost(part.file_path.c_str()), 0);
  file.Close();
  return WriteAll(request, kPartEnd);
}

int32_t StreamFile(platform::HttpRequest& request, BackgroundUploadProgress& sink,
                   UploadRequestConfiguration& configuration, const std::u16string& file_path,
                   platform::InputFile& file, TransferTotals& totals, uint64_t first_byte) {
  return FileTransfer(request, sink, configuration, file_path, file, totals, first_byte).Run();
}

}  // namespace reelpost::upload
