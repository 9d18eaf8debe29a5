#include "platform/PictureView.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace zelvo {

namespace {

using Patches = std::vector<std::pair<std::int64_t, std::uint8_t>>;

std::uint32_t be32(const unsigned char* b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}

// Seven bits a byte, as ID3v2 sizes are written.
std::uint32_t syncsafe32(const unsigned char* b)
{
    return std::uint32_t(b[0] & 0x7f) << 21 | std::uint32_t(b[1] & 0x7f) << 14 | std::uint32_t(b[2] & 0x7f) << 7
        | std::uint32_t(b[3] & 0x7f);
}

// Reads a file through a window of it, so a walk over many small frames reads
// each part of the file once.
class Window {
public:
    explicit Window(std::ifstream& in)
        : in_(in)
    {
    }

    // The `n` bytes at `at` (at most the window's size); false where the file
    // ends first.
    bool read(std::uint64_t at, unsigned char* out, std::size_t n)
    {
        if (at < start_ || at - start_ > got_ || got_ - (at - start_) < n) {
            got_ = 0;
            in_.clear();
            if (at > std::uint64_t(std::numeric_limits<std::streamoff>::max()) || !in_.seekg(std::streamoff(at)))
                return false;
            in_.read(bytes_.data(), std::streamsize(bytes_.size()));
            start_ = at;
            got_ = std::size_t(in_.gcount());
            in_.clear();
            if (got_ < n)
                return false;
        }
        std::memcpy(out, bytes_.data() + (at - start_), n);
        return true;
    }

private:
    std::ifstream& in_;
    std::vector<char> bytes_ = std::vector<char>(std::size_t(1) << 16);
    std::uint64_t start_ = 0;
    std::size_t got_ = 0;
};

// Pictures hidden in one file's ID3v2 tags at most: far more than any real
// tag holds, and few enough that their patches stay small however many a
// crafted tag holds. Past them the tag is shown to end.
constexpr int kMostTagPictures = 4096;

// The walk of a file's ID3v2 tags, frame by frame as FFmpeg reads them: the
// frames of its pictures (APIC, or PIC in version 2.2) get an ID it does not
// read. FFmpeg decides some things from the bytes it reads, and a renamed
// frame reads the same to those checks (an ID of capitals and digits).
class TagWalk {
public:
    TagWalk(Window& file, Patches& patches)
        : file_(file)
        , patches_(patches)
    {
    }

    // Walks the tags that follow each other from `at`; where they end.
    std::uint64_t walk(std::uint64_t at)
    {
        for (;;) {
            unsigned char head[10];
            if (!file_.read(at, head, 10) || std::memcmp(head, "ID3", 3) != 0 || head[3] == 0xff || head[4] == 0xff
                || ((head[6] | head[7] | head[8] | head[9]) & 0x80))
                return at;
            // A tag after one cut short is not read at all.
            if (full_) {
                patches_.emplace_back(std::int64_t(at), 0);
                return at;
            }
            const std::uint32_t length = syncsafe32(head + 6); // less than 2^28
            walkFrames(at + 10, length, head[3], head[5]);
            at += 10 + std::uint64_t(length) + (head[3] == 4 && (head[5] & 0x10) ? 10 : 0);
        }
    }

private:
    // The frames of one tag, `length` bytes from `at`.
    void walkFrames(std::uint64_t at, std::int64_t length, int version, int flags)
    {
        // Version 2.2's compression is refused, with the whole tag.
        if (version < 2 || version > 4 || (version == 2 && (flags & 0x40)))
            return;
        const bool wide = version != 2;
        const std::int64_t headBytes = wide ? 10 : 6;
        if (wide && (flags & 0x40)) {
            // An extended header, whose size counts itself in version 2.4.
            unsigned char size[4];
            if (!file_.read(at, size, 4))
                return;
            const std::int64_t extended = std::int64_t(syncsafe32(size)) - (version == 4 ? 4 : 0);
            if (extended < 0)
                return;
            at += 4 + std::uint64_t(extended);
            length -= extended + 4;
        }
        while (length >= headBytes) {
            unsigned char head[10];
            if (!file_.read(at, head, std::size_t(headBytes)))
                return;
            std::uint64_t size
                = wide ? be32(head + 4) : std::uint32_t(head[3]) << 16 | std::uint32_t(head[4]) << 8 | head[5];
            if (version == 4 && size > 0x7f) {
                // Some writers put plain sizes in version 2.4 tags: the
                // size that leads to another frame's ID is the one taken.
                if (size < std::uint64_t(length)) {
                    const std::uint64_t safe = syncsafe32(head + 4);
                    if (frameIdAt(at + 10 + safe))
                        size = safe;
                    else if (!frameIdAt(at + 10 + size))
                        return;
                } else {
                    size = syncsafe32(head + 4);
                }
            }
            if (size > (std::uint64_t(1) << 28))
                return;
            length -= headBytes + std::int64_t(size);
            if (length < 0)
                return;
            if (size > 0) {
                const unsigned frameFlags = wide ? unsigned(head[8]) << 8 | head[9] : 0;
                // A data length indicator needs four bytes.
                if ((frameFlags & 0x0001) && size < 4)
                    return;
                const bool encrypted = frameFlags & 0x0004;
                const bool picture = wide ? std::memcmp(head, "APIC", 4) == 0 : std::memcmp(head, "PIC", 3) == 0;
                if (!encrypted && picture) {
                    if (!hide(at, wide ? 4 : 3))
                        return;
                } else if (!encrypted && head[0] == 0) {
                    return; // padding: the tag's frames end
                }
            }
            at += std::uint64_t(headBytes) + size;
        }
    }

    // Whether the four bytes at `at` read as a frame's ID, or as padding.
    bool frameIdAt(std::uint64_t at)
    {
        unsigned char id[4];
        if (!file_.read(at, id, 4))
            return false;
        const auto idByte = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
        return be32(id) == 0 || std::all_of(id, id + 4, idByte);
    }

    // Renames the picture frame whose ID (`idBytes` long) is at `at`; past
    // the most pictures, ends the tag there instead (an ID of zeros is
    // padding). False once the tag ends.
    bool hide(std::uint64_t at, std::size_t idBytes)
    {
        if (pictures_ == kMostTagPictures) {
            for (std::size_t i = 0; i < idBytes; ++i)
                patches_.emplace_back(std::int64_t(at + i), 0);
            full_ = true;
            return false;
        }
        ++pictures_;
        patches_.emplace_back(std::int64_t(at), std::uint8_t('X'));
        return true;
    }

    Window& file_;
    Patches& patches_;
    int pictures_ = 0;
    bool full_ = false;
};

// Where the headers of the picture blocks of a FLAC stream starting at `at`
// lie.
std::vector<std::uint64_t> flacPictureBlocks(std::ifstream& in, std::uint64_t at)
{
    std::vector<std::uint64_t> pictures;
    unsigned char head[4];
    in.clear();
    if (!in.seekg(std::streamoff(at)) || !in.read(reinterpret_cast<char*>(head), 4)
        || std::memcmp(head, "fLaC", 4) != 0)
        return {};
    at += 4;
    // Each block is at most 2^24 + 3 bytes: the walk stays far within range.
    for (int block = 0; block < 1024; ++block) {
        if (!in.seekg(std::streamoff(at)) || !in.read(reinterpret_cast<char*>(head), 4))
            break;
        if ((head[0] & 0x7f) == 6)
            pictures.push_back(at);
        if (head[0] & 0x80)
            break;
        at += 4 + (std::uint64_t(head[1]) << 16 | std::uint64_t(head[2]) << 8 | head[3]);
    }
    in.clear();
    return pictures;
}

} // namespace

int FileView::read(void* opaque, std::uint8_t* buffer, int count)
{
    auto* view = static_cast<FileView*>(opaque);
    if (std::fseek(view->file, long(view->position), SEEK_SET) != 0)
        return AVERROR(EIO);
    const std::size_t got = std::fread(buffer, 1, std::size_t(count), view->file);
    if (got == 0)
        return std::ferror(view->file) ? AVERROR(EIO) : AVERROR_EOF;
    const std::int64_t end = view->position + std::int64_t(got);
    auto patch = std::lower_bound(view->patches.begin(), view->patches.end(),
        std::pair<std::int64_t, std::uint8_t>{view->position, 0});
    for (; patch != view->patches.end() && patch->first < end; ++patch)
        buffer[patch->first - view->position] = patch->second;
    view->position = end;
    return int(got);
}

std::int64_t FileView::seek(void* opaque, std::int64_t offset, int whence)
{
    auto* view = static_cast<FileView*>(opaque);
    std::int64_t from = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return view->size;
    case SEEK_SET: break;
    case SEEK_CUR: from = view->position; break;
    case SEEK_END: from = view->size; break;
    default: return AVERROR(EINVAL);
    }
    // No place before the file's start, nor one past what a position holds.
    if (offset < -from || (offset > 0 && from > std::numeric_limits<std::int64_t>::max() - offset))
        return AVERROR(EINVAL);
    view->position = from + offset;
    return view->position;
}

std::int64_t mpeg4CoverType(std::ifstream& in, std::int64_t start)
{
    in.clear();
    if (start < 0 || !in.seekg(0, std::ios::end))
        return -1;
    const std::streamoff fileSize = in.tellg();
    if (fileSize < start)
        return -1;
    struct Box {
        std::uint64_t at = 0, content = 0, end = 0;
    };
    // The child box `type` of the box whose children fill [begin, end). Sums
    // are of sizes the walk has checked against what is left of its parent,
    // so none passes `end`.
    const auto child = [&](std::uint64_t begin, std::uint64_t end, const char* type) -> std::optional<Box> {
        for (int count = 0; begin < end && end - begin >= 8 && count < 4096; ++count) {
            // A head the file ends in reads as zeros from there.
            unsigned char head[16] = {};
            in.clear();
            if (!in.seekg(std::streamoff(begin)) || !in.read(reinterpret_cast<char*>(head), 16))
                in.clear();
            std::uint64_t size = be32(head);
            std::uint64_t headSize = 8;
            if (size == 1) {
                size = std::uint64_t(be32(head + 8)) << 32 | be32(head + 12);
                headSize = 16;
            } else if (size == 0) {
                size = end - begin; // to its parent's end
            }
            if (size < headSize || size > end - begin)
                return std::nullopt;
            if (std::memcmp(head + 4, type, 4) == 0)
                return Box{begin, begin + headSize, begin + size};
            begin += size;
        }
        return std::nullopt;
    };
    std::optional<Box> box = child(std::uint64_t(start), std::uint64_t(fileSize), "moov");
    if (box)
        box = child(box->content, box->end, "udta");
    if (box)
        box = child(box->content, box->end, "meta");
    // The metadata box is a full box: its version and flags come first.
    if (box)
        box = child(box->content + 4, box->end, "ilst");
    if (box)
        box = child(box->content, box->end, "covr");
    return box ? std::int64_t(box->at + 4) : -1;
}

int readPassingOverPictures(AVFormatContext* format, FileView& view, AVIOContext*& io, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || format->skip_initial_bytes < 0)
        return 0; // the open reports what is wrong
    Patches patches;
    Window window(in);
    const std::uint64_t start = TagWalk(window, patches).walk(std::uint64_t(format->skip_initial_bytes));
    // The cover atom shows as a free one; picture blocks as padding, their
    // last-block flags kept.
    if (const std::int64_t cover = mpeg4CoverType(in, std::int64_t(start)); cover >= 0) {
        for (int i = 0; i < 4; ++i)
            patches.emplace_back(cover + i, std::uint8_t("free"[i]));
    }
    for (const std::uint64_t block : flacPictureBlocks(in, start)) {
        in.seekg(std::streamoff(block));
        const int type = in.get();
        patches.emplace_back(std::int64_t(block), std::uint8_t((type & 0x80) | 1));
    }
    if (patches.empty())
        return 0;
    std::sort(patches.begin(), patches.end());
    view.patches = std::move(patches);
    std::error_code unknown;
    view.size = std::int64_t(std::filesystem::file_size(path, unknown));
    view.file = std::fopen(path.c_str(), "rb");
    if (unknown || !view.file)
        return AVERROR(EIO);
    constexpr int kBlock = 1 << 16;
    auto* block = static_cast<unsigned char*>(av_malloc(kBlock));
    if (block)
        io = avio_alloc_context(block, kBlock, 0, &view, &FileView::read, nullptr, &FileView::seek);
    if (!io) {
        av_free(block);
        return AVERROR(ENOMEM);
    }
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

} // namespace zelvo
