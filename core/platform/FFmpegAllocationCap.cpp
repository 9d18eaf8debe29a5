#include "platform/FFmpegAllocationCap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace zelvo {

namespace {

struct HeaderReads {
    std::mutex lock;
    std::multiset<std::size_t> rooms; // one per header being read
};

HeaderReads& headerReads()
{
    static HeaderReads reads;
    return reads;
}

// Sets FFmpeg's cap from the headers being read; under their lock, so the last
// value set is always the one the current set of readers asks for.
void applyCap(const HeaderReads& reads)
{
    const std::size_t most = reads.rooms.empty() ? 0 : *reads.rooms.rbegin();
    av_max_alloc(std::max(HeaderReadCap::kMostBlock, most));
}

constexpr std::uint32_t boxType(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
        | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// What the demuxer keeps for each sample it indexes: the entry, its
// composition offset, and the room the growth of both arrays takes.
constexpr std::uint64_t kSampleBytes = 64;
// What it keeps for each movie fragment it learns of, and for each stream in
// it.
constexpr std::uint64_t kFragmentBytes = 64;
constexpr std::uint64_t kFragmentStreamBytes = 64;
// Uncompressed audio is indexed a chunk at a time, at most this many samples
// an entry.
constexpr std::uint64_t kChunkSamples = 1024;
// Boxes one walk reads at most; a real file, fragmented finely, holds a few
// million.
constexpr std::uint64_t kMostBoxes = std::uint64_t(1) << 24;
// Levels of boxes one walk descends; the demuxer refuses deeper ones.
constexpr int kMostDepth = 16;

// Adds without passing the type's largest value.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

// Walks an MPEG-4 file's boxes as the demuxer does and tallies what their
// tables make it build.
class IndexTally {
public:
    explicit IndexTally(std::FILE* file)
        : file_(file)
    {
    }

    // More than kMostIndexBytes once the walk has seen too much.
    std::uint64_t bytes() const
    {
        if (tooMuch_)
            return std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t perFragment = saturatingSum(
            kFragmentBytes, saturatingProduct(kFragmentStreamBytes, std::max<std::uint64_t>(tracks_, 1)));
        return saturatingSum(saturatingSum(trackBytes_, saturatingProduct(fragmentSamples_, kSampleBytes)),
            saturatingProduct(fragments_, perFragment));
    }

    void walk(std::uint64_t at, std::uint64_t end)
    {
        // The demuxer refuses boxes nested more than a few levels deep.
        if (++depth_ > kMostDepth) {
            --depth_;
            return;
        }
        walkLevel(at, end);
        --depth_;
    }

private:
    struct Track {
        std::uint64_t samples = 0;
        std::uint64_t chunks = 0;
        std::uint64_t tables = 0;
        bool sound = false;
        bool constantSize = false;
        bool unitDurations = false;
    };

    void walkLevel(std::uint64_t at, std::uint64_t end)
    {
        while (!over() && at < end && end - at >= 8) {
            if (++boxes_ > kMostBoxes) {
                tooMuch_ = true;
                return;
            }
            std::uint8_t head[16];
            if (!read(at, head, 8))
                return;
            std::uint64_t size = bigEndian32(head);
            const std::uint32_t type = bigEndian32(head + 4);
            std::uint64_t headSize = 8;
            if (size == 1) {
                if (!read(at + 8, head + 8, 8))
                    return;
                size = std::uint64_t(bigEndian32(head + 8)) << 32 | bigEndian32(head + 12);
                headSize = 16;
            } else if (size == 0) {
                size = end - at;
            }
            if (size < headSize)
                return;
            const std::uint64_t boxEnd = size > end - at ? end : at + size;
            if (boxEnd - at >= headSize)
                visit(type, at + headSize, boxEnd);
            at = boxEnd;
        }
    }

    bool over() const { return bytes() > kMostIndexBytes; }

    // Reads through a window of the file, so that a walk over small boxes
    // reads each part of it once.
    bool read(std::uint64_t at, std::uint8_t* out, std::size_t n)
    {
        if (at < windowStart_ || at - windowStart_ + n > windowBytes_) {
            if (at > std::uint64_t(std::numeric_limits<off_t>::max()))
                return false;
            const ssize_t got = pread(fileno(file_), window_.data(), window_.size(), off_t(at));
            windowStart_ = at;
            windowBytes_ = got > 0 ? std::size_t(got) : 0;
            if (n > windowBytes_)
                return false;
        }
        std::memcpy(out, window_.data() + (at - windowStart_), n);
        return true;
    }

    // The 32-bit count at `offset` in a box's content; 0 past the file's end.
    std::uint64_t count(std::uint64_t content, std::uint64_t end, std::uint64_t offset)
    {
        std::uint8_t bytes[4];
        if (end - content < offset + 4 || !read(content + offset, bytes, 4))
            return 0;
        return bigEndian32(bytes);
    }

    void visit(std::uint32_t type, std::uint64_t content, std::uint64_t end)
    {
        switch (type) {
        case boxType("moov"):
        case boxType("mdia"):
        case boxType("minf"):
        case boxType("stbl"):
        case boxType("edts"):
        case boxType("traf"):
            walk(content, end);
            return;
        case boxType("moof"):
            ++fragments_;
            walk(content, end);
            return;
        case boxType("trak"): {
            ++tracks_;
            Track outer = track_;
            track_ = Track{};
            walk(content, end);
            const bool byChunk = track_.sound && track_.constantSize && track_.unitDurations;
            const std::uint64_t entries
                = byChunk ? saturatingSum(track_.chunks, track_.samples / kChunkSamples) : track_.samples;
            trackBytes_
                = saturatingSum(trackBytes_, saturatingSum(saturatingProduct(entries, kSampleBytes), track_.tables));
            track_ = outer;
            return;
        }
        case boxType("cmov"):
            tooMuch_ = true;
            return;
        case boxType("hdlr"):
            // The media's handler; a QuickTime file's data handler follows it.
            track_.sound = track_.sound || count(content, end, 8) == boxType("soun");
            return;
        case boxType("stsz"):
            track_.constantSize = count(content, end, 4) != 0;
            track_.samples = saturatingSum(track_.samples, count(content, end, 8));
            return;
        case boxType("stz2"):
            track_.samples = saturatingSum(track_.samples, count(content, end, 8));
            return;
        case boxType("stts"): {
            const std::uint64_t entries = count(content, end, 4);
            track_.unitDurations = entries == 1 && count(content, end, 12) == 1;
            track_.tables = saturatingSum(track_.tables, saturatingProduct(entries, 8));
            return;
        }
        case boxType("stco"):
        case boxType("co64"): {
            const std::uint64_t entries = count(content, end, 4);
            track_.chunks = saturatingSum(track_.chunks, entries);
            track_.tables = saturatingSum(track_.tables, saturatingProduct(entries, 8));
            return;
        }
        case boxType("stsc"):
            track_.tables = saturatingSum(track_.tables, saturatingProduct(count(content, end, 4), 12));
            return;
        case boxType("ctts"):
            track_.tables = saturatingSum(track_.tables, saturatingProduct(count(content, end, 4), 8));
            return;
        case boxType("stss"):
        case boxType("stps"):
            track_.tables = saturatingSum(track_.tables, saturatingProduct(count(content, end, 4), 4));
            return;
        case boxType("elst"):
            track_.tables = saturatingSum(track_.tables, saturatingProduct(count(content, end, 4), 24));
            return;
        case boxType("trun"):
            fragmentSamples_ = saturatingSum(fragmentSamples_, count(content, end, 4));
            return;
        case boxType("sidx"): {
            // Each reference is a fragment the demuxer learns of.
            std::uint8_t version = 0;
            if (end - content < 1 || !read(content, &version, 1))
                return;
            const std::uint64_t at = version == 0 ? 20 : 28;
            fragments_ = saturatingSum(fragments_, count(content, end, at) & 0xffff);
            return;
        }
        default:
            return;
        }
    }

    std::FILE* file_;
    std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(std::size_t(1) << 16);
    std::uint64_t windowStart_ = 0;
    std::size_t windowBytes_ = 0;
    std::uint64_t boxes_ = 0;
    int depth_ = 0;
    std::uint64_t tracks_ = 0;
    std::uint64_t trackBytes_ = 0;
    std::uint64_t fragments_ = 0;
    std::uint64_t fragmentSamples_ = 0;
    Track track_;
    bool tooMuch_ = false;
};

} // namespace

HeaderReadCap::HeaderReadCap(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    const std::size_t room
        = error ? 0 : std::size_t(std::min<std::uintmax_t>(bytes, kMostHeaderBlock - kSlack)) + kSlack;
    HeaderReads& reads = headerReads();
    std::lock_guard<std::mutex> hold(reads.lock);
    room_ = reads.rooms.insert(room);
    applyCap(reads);
}

HeaderReadCap::~HeaderReadCap()
{
    HeaderReads& reads = headerReads();
    std::lock_guard<std::mutex> hold(reads.lock);
    reads.rooms.erase(room_);
    applyCap(reads);
}

std::uint64_t mpegFourIndexBytes(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return 0;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (error || !file)
        return 0;
    // The demuxer passes over ID3 tags ahead of the boxes, however many:
    // the walk starts where it does.
    std::uintmax_t start = 0;
    unsigned char head[10];
    while (start + 10 <= size && std::fseek(file.get(), long(start), SEEK_SET) == 0
           && std::fread(head, 1, 10, file.get()) == 10 && std::memcmp(head, "ID3", 3) == 0 && head[3] != 0xff
           && head[4] != 0xff && !((head[6] | head[7] | head[8] | head[9]) & 0x80)) {
        start += 10 + (std::uintmax_t(head[6]) << 21 | std::uintmax_t(head[7]) << 14 | std::uintmax_t(head[8]) << 7
                       | std::uintmax_t(head[9]))
                 + ((head[5] & 0x10) ? 10 : 0);
    }
    if (start >= size)
        return 0;
    IndexTally tally(file.get());
    tally.walk(start, size);
    return tally.bytes();
}

static_assert(kHeaderTooLarge == AVERROR(EFBIG));

int openMediaFile(AVFormatContext** context, const std::string& path)
{
    if (mpegFourIndexBytes(path) > kMostIndexBytes) {
        // As avformat_open_input does on a failure, a context the caller
        // allocated is freed.
        avformat_free_context(*context);
        *context = nullptr;
        return kHeaderTooLarge;
    }
    const HeaderReadCap header(path);
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "max_streams", kMostStreams, 0);
    const int status = avformat_open_input(context, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    return status;
}

} // namespace zelvo
