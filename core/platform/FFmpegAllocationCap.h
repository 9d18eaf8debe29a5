#pragma once
// What one open of a file may make FFmpeg build. A header may state a tag, an
// index or a metadata chunk gigabytes long, and the demuxers allocate what it
// states before reading it (a WAV file's list of tags took 1.8 GB). Three
// bounds hold together:
//
// - FFmpeg's cap on one allocation, which holds for the whole process. Frames,
//   packets of audio and indexes are far smaller than it, and decoded music
//   goes into our own buffers; but a real header's largest block, an MPEG-4
//   file's cover picture read whole into one packet, may be large. So while a
//   header is read (a `HeaderReadCap` lives) the cap is the size of the largest
//   file whose header is being read at that moment, at least kMostBlock and at
//   most kMostHeaderBlock; otherwise it is kMostBlock. Readers on several
//   threads each keep it at or above their own file's size (up to that
//   ceiling) until their header is in; another thread's allocations meanwhile
//   are bounded by the same ceiling. FFmpeg reads the cap as an atomic; we set
//   it under one lock, so the value set last is the one the readers of that
//   moment ask for.
// - The streams a file may declare (kMostStreams): each builds its own tables.
// - What an MPEG-4 file's tables state (`mpegFourIndexBytes`): its sample
//   tables and movie fragments make the demuxer write an index entry for every
//   sample they state, whether or not the file holds bytes for them, each
//   track's up to the one-allocation cap. A file stating more than
//   kMostIndexBytes of them is refused before FFmpeg reads it.
//
// Every FFmpeg open of a file in the program goes through `openMediaFile`.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

struct AVFormatContext;

namespace zelvo {

class HeaderReadCap {
public:
    // The largest single block FFmpeg may allocate while no header is read.
    static constexpr std::size_t kMostBlock = std::size_t(64) << 20;
    // The largest single block while a header is read, whatever the file's
    // size: more than any real cover picture.
    static constexpr std::size_t kMostHeaderBlock = std::size_t(128) << 20;
    // What a header's read may take in one block beyond its file's size: a
    // packet's padding and the rounding of its growth.
    static constexpr std::size_t kSlack = std::size_t(1) << 20;

    // Raises the cap to the size of the file at `path` (UTF-8; kMostBlock when
    // its size cannot be read) plus kSlack, at most kMostHeaderBlock, until the
    // object goes. Any thread.
    explicit HeaderReadCap(const std::string& path);
    ~HeaderReadCap();
    HeaderReadCap(const HeaderReadCap&) = delete;
    HeaderReadCap& operator=(const HeaderReadCap&) = delete;

private:
    std::multiset<std::size_t>::iterator room_;
};

// The streams one open may make; a file declaring more is refused.
constexpr int kMostStreams = 32;
// The most an MPEG-4 file's stated tables may make the demuxer build.
constexpr std::uint64_t kMostIndexBytes = std::uint64_t(192) << 20;
// Status of `openMediaFile` for a file whose header states more than that.
constexpr int kHeaderTooLarge = -27; // AVERROR(EFBIG)

// Bytes the demuxer's index and sample tables would take for what the file at
// `path` states, if it is laid out as an MPEG-4 (QuickTime) file: 0 for files
// laid out otherwise, for what is not a regular file and for files stating
// nothing; more than kMostIndexBytes once it is clear the file states more
// than that (the walk then stops). A compressed movie header, whose tables
// cannot be seen without inflating it, counts as too much, and so do more
// boxes than any real file holds. Any thread.
std::uint64_t mpegFourIndexBytes(const std::string& path);

// Opens the file at `path` (UTF-8) as avformat_open_input does (into a
// context the caller may have allocated and given its own reading, freed on a
// failure), under a `HeaderReadCap`, with at most kMostStreams streams;
// kHeaderTooLarge without reading it with FFmpeg when its tables state more
// than kMostIndexBytes. Any thread.
int openMediaFile(AVFormatContext** context, const std::string& path);

} // namespace zelvo
