#pragma once
// A file as a demuxer reads it with its pictures passed over. Pictures lie in
// the headers the demuxers read whole at open: an MPEG-4 file's cover atom, a
// FLAC stream's picture blocks, the picture frames of ID3v2 tags. Each is read
// into memory, each becomes a stream of its own, and a file may hold any
// number of them (a stream too many fails the open); neither the audio nor its
// title, artist and album need one. The view shows each as what the demuxer
// passes over: a free atom, a padding block, a frame of a kind it does not
// read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

namespace zelvo {

// The file as the demuxer reads it: its own bytes, but for those in `patches`.
// FFmpeg's read and seek callbacks; the view is read by one thread at a time.
struct FileView {
    std::FILE* file = nullptr;
    std::int64_t size = 0;
    std::int64_t position = 0;
    // Bytes read otherwise than the file has them, in the order of their
    // places.
    std::vector<std::pair<std::int64_t, std::uint8_t>> patches;

    static int read(void* opaque, std::uint8_t* buffer, int count);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
};

// Where the type of the cover atom of an MPEG-4 file whose boxes begin at
// `start` lies (moov, udta, meta, ilst, covr, as tagging programs write it),
// or -1; also -1 past a box on the way whose size its parent cannot hold. Any
// thread.
std::int64_t mpeg4CoverType(std::ifstream& in, std::int64_t start = 0);

// Has the demuxer of `format` (allocated, not yet opened) read the file at
// `path` (UTF-8) through `view` when the file holds pictures the demuxer would
// read with its header, from `format->skip_initial_bytes` on. `io` is then
// the context it reads through, for the caller to free once the format is
// closed (its buffer, then itself), and `view.file` to close; neither is set
// for a file with no picture. 0, or a negative FFmpeg error. Any thread.
int readPassingOverPictures(AVFormatContext* format, FileView& view, AVIOContext*& io, const std::string& path);

} // namespace zelvo
