#pragma once
// FFmpeg's cap on one allocation, which holds for the whole process. A header
// may state a tag, an index or a metadata chunk gigabytes long, and the
// demuxers allocate what it states before reading it (a WAV file's list of
// tags took 1.8 GB). Frames, packets of audio and indexes are far smaller than
// the cap, and decoded music goes into our own buffers; but a real header's
// largest block, an MPEG-4 file's cover picture read whole into one packet,
// may be any size the file holds.
//
// So while a header is read (a `HeaderReadCap` lives) the cap is the size of
// the largest file whose header is being read at that moment, at least
// kMostBlock; otherwise it is kMostBlock. Readers on several threads each keep
// it at or above their own file's size until their header is in; another
// thread's allocations meanwhile are bounded by a file the process is reading
// anyway. Every FFmpeg open of a file in the program goes through one.
#include <cstddef>
#include <set>
#include <string>

namespace zelvo {

class HeaderReadCap {
public:
    // The largest single block FFmpeg may allocate while no header is read.
    static constexpr std::size_t kMostBlock = std::size_t(64) << 20;
    // What a header's read may take in one block beyond its file's size: a
    // packet's padding and the rounding of its growth.
    static constexpr std::size_t kSlack = std::size_t(1) << 20;

    // Raises the cap to the size of the file at `path` (UTF-8; kMostBlock when
    // its size cannot be read) plus kSlack until the object goes. Any thread.
    explicit HeaderReadCap(const std::string& path);
    ~HeaderReadCap();
    HeaderReadCap(const HeaderReadCap&) = delete;
    HeaderReadCap& operator=(const HeaderReadCap&) = delete;

private:
    std::multiset<std::size_t>::iterator room_;
};

} // namespace zelvo
