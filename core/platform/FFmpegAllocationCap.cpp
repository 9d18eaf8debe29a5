#include "platform/FFmpegAllocationCap.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

extern "C" {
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

} // namespace

HeaderReadCap::HeaderReadCap(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max() - kSlack;
    const std::size_t room = error ? 0 : std::size_t(std::min<std::uintmax_t>(bytes, largest)) + kSlack;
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

} // namespace zelvo
