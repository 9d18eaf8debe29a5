#include "platform/FFmpegAllocationCap.h"
#include "platform/AudioFileReader.h"
#include "platform/AudioTags.h"
#include "platform/PictureView.h"

#include "support/AudioFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

using namespace zelvo;
using namespace zelvo::test;

namespace {

// Writes boxes of an MPEG-4 file, each closed with its size once its content
// is in.
class Boxes {
public:
    void open(const char* type)
    {
        starts_.push_back(bytes_.size());
        u32(0);
        bytes_.insert(bytes_.end(), type, type + 4);
    }
    void close()
    {
        const std::size_t start = starts_.back();
        starts_.pop_back();
        const auto size = std::uint32_t(bytes_.size() - start);
        for (int i = 0; i < 4; ++i)
            bytes_[start + std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
    }
    void u32(std::uint32_t v)
    {
        for (int shift : {24, 16, 8, 0})
            bytes_.push_back(std::uint8_t(v >> shift));
    }
    // A box of 32-bit words (a full box's first is its version and flags).
    void leaf(const char* type, const std::vector<std::uint32_t>& words)
    {
        open(type);
        for (std::uint32_t word : words)
            u32(word);
        close();
    }
    void raw(const std::vector<std::uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> starts_;
};

constexpr std::uint32_t word(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
        | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// An MPEG-4 file of `tracks` AAC tracks holding no audio, whose `fragments`
// movie fragments each state `samples` samples for every track (a run with no
// fields per sample: the file holds no bytes for them), or with no fragments
// whose tables state them (of one size, in one chunk). Its media data runs to
// `fileBytes`, a hole in the file that takes no disk.
void writeFragmented(
    const std::filesystem::path& path, int tracks, std::uint32_t samples, int fragments, std::uint64_t fileBytes)
{
    const std::vector<std::uint32_t> matrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    const auto with = [](std::vector<std::uint32_t> words, const std::vector<std::uint32_t>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    Boxes b;
    b.leaf("ftyp", {word("isom"), 0x200, word("isom"), word("iso2"), word("mp41")});
    b.open("moov");
    b.leaf("mvhd", with(with({0, 0, 0, 1000, 0, 0x10000, 0x1000000, 0, 0}, matrix), {0, 0, 0, 0, 0, 0, std::uint32_t(tracks + 1)}));
    for (std::uint32_t t = 1; t <= std::uint32_t(tracks); ++t) {
        b.open("trak");
        b.leaf("tkhd", with({3, 0, 0, t, 0, 0, 0, 0, 0, 0x1000000}, with(matrix, {0, 0})));
        b.open("mdia");
        b.leaf("mdhd", {0, 0, 0, 44100, 0, 0x55c40000});
        b.leaf("hdlr", {0, 0, word("soun"), 0, 0, 0, 0});
        b.open("minf");
        b.leaf("smhd", {0, 0});
        b.open("dinf");
        b.open("dref");
        b.u32(0);
        b.u32(1);
        b.leaf("url ", {1});
        b.close();
        b.close();
        b.open("stbl");
        b.open("stsd");
        b.u32(0);
        b.u32(1);
        b.leaf("mp4a", {0, 1, 0, 0, 0x20010, 0, 44100u << 16});
        b.close();
        // A movie's own tables state the samples as one chunk of them.
        if (fragments == 0) {
            b.leaf("stts", {0, 1, samples, 1024});
            b.leaf("stsc", {0, 1, 1, samples, 1});
            b.leaf("stsz", {0, 4, samples});
            b.leaf("stco", {0, 1, 0});
        } else {
            for (const char* table : {"stts", "stsc", "stco"})
                b.leaf(table, {0, 0});
            b.leaf("stsz", {0, 0, 0});
        }
        b.close(); // stbl
        b.close(); // minf
        b.close(); // mdia
        b.close(); // trak
    }
    if (fragments > 0) {
        b.open("mvex");
        for (std::uint32_t t = 1; t <= std::uint32_t(tracks); ++t)
            b.leaf("trex", {0, t, 1, 1024, 4, 0});
        b.close();
    }
    b.close(); // moov
    for (std::uint32_t f = 1; f <= std::uint32_t(fragments); ++f) {
        b.open("moof");
        b.leaf("mfhd", {0, f});
        for (std::uint32_t t = 1; t <= std::uint32_t(tracks); ++t) {
            b.open("traf");
            b.leaf("tfhd", {0x020000, t});
            b.leaf("trun", {0, samples});
            b.close();
        }
        b.close();
    }
    const std::uint64_t head = b.bytes().size();
    ASSERT_LT(head + 8, fileBytes);
    ASSERT_LE(fileBytes - head, std::uint64_t(UINT32_MAX));
    b.u32(std::uint32_t(fileBytes - head));
    b.u32(word("mdat"));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.bytes().data()), std::streamsize(b.bytes().size()));
    }
    std::filesystem::resize_file(path, fileBytes);
}

long statusKilobytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string wanted = field;
    while (std::getline(in, line)) {
        if (line.rfind(wanted, 0) == 0)
            return std::stol(line.substr(wanted.size()));
    }
    return -1;
}

struct Open {
    int status = 0;    // of the open and the format's read
    long addedKb = -1; // the process's peak resident memory over where it began
};

// Opens and reads the format of `path` in a child process, whose peak is its
// own: what this process holds and peaked at before does not hide it.
Open openInChild(const std::string& path)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const long start = statusKilobytes("VmRSS:");
        Open result;
        {
            AudioFileReader reader;
            result.status = reader.open(path);
            if (result.status == 0)
                result.status = reader.readFormat();
            result.addedKb = statusKilobytes("VmHWM:") - start;
        }
        const bool sent = write(pipeEnds[1], &result, sizeof result) == ssize_t(sizeof result);
        _exit(sent ? 0 : 1);
    }
    close(pipeEnds[1]);
    Open result;
    if (child < 0 || read(pipeEnds[0], &result, sizeof result) != ssize_t(sizeof result))
        result.addedKb = -1;
    close(pipeEnds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return result;
}

constexpr std::uint64_t kMegabyte = std::uint64_t(1) << 20;

// Copies the audio of an MPEG-4 file into a fragmented one, as streaming tools
// write them; `muxerOptions` as FFmpeg's "key=value:key=value".
void writeFragmentedCopy(const std::string& from, const std::string& to, const char* muxerOptions)
{
    AVFormatContext* in = nullptr;
    ASSERT_EQ(avformat_open_input(&in, from.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
    const int audio = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(audio, 0);
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mp4", to.c_str()), 0);
    AVStream* stream = avformat_new_stream(out, nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(avcodec_parameters_copy(stream->codecpar, in->streams[audio]->codecpar), 0);
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[audio]->time_base;
    ASSERT_GE(avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE), 0);
    AVDictionary* options = nullptr;
    av_dict_parse_string(&options, muxerOptions, "=", ":", 0);
    const int header = avformat_write_header(out, &options);
    av_dict_free(&options);
    ASSERT_GE(header, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == audio) {
            packet->stream_index = 0;
            av_packet_rescale_ts(packet, in->streams[audio]->time_base, stream->time_base);
            packet->pos = -1;
            ASSERT_GE(av_interleaved_write_frame(out, packet), 0);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(out), 0);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
}

// Frames the reader decodes of `path` at 44.1 kHz; -1 when it refuses it.
std::int64_t decodedFrames(const std::string& path)
{
    AudioFileReader reader;
    if (reader.open(path) != 0 || reader.readFormat() != 0 || reader.setOutputRate(44100.0) != 0)
        return -1;
    std::vector<float> left(4096), right(4096);
    std::int64_t frames = 0;
    for (std::int64_t n; (n = reader.read(left.data(), right.data(), 4096)) > 0;)
        frames += n;
    return frames;
}

} // namespace

// Crafted fragmented files whose runs state as many samples per track as one
// block of FFmpeg's could take, each track's filling an index of its own: an
// open refuses them or keeps within a few hundred megabytes. Files stating what
// a long real record states open.
TEST(FFmpegAllocationCap, FragmentsStatingMillionsOfSamplesNeverTakeGigabytes)
{
    const TempHome home;
    struct Row {
        const char* name;
        int tracks;
        std::uint32_t samples; // a track states in each fragment
        int fragments;
        std::uint64_t fileBytes;
        bool opens;
    };
    const Row rows[] = {
        // An index entry is 24 bytes; a run's index grows by a sixteenth.
        {"six tracks, a 300 MB file", 6, 12'000'000, 1, 300 * kMegabyte, false},
        {"thirty tracks, a 10 MB file", 30, 2'500'000, 1, 10 * kMegabyte, false},
        {"six tracks, a 10 MB file", 6, 2'500'000, 1, 10 * kMegabyte, false},
        {"one track, forty fragments of 100,000", 1, 100'000, 40, 10 * kMegabyte, false},
        // Four hours of AAC at 48 kHz in two-second fragments.
        {"one track, 7,200 fragments of 94", 1, 94, 7200, 300 * kMegabyte, true},
        // What two tracks of 48 kHz AAC state in eight hours.
        {"two tracks, 1.35 million samples each", 2, 1'350'000, 1, 10 * kMegabyte, true},
        // The same stated in the movie's own tables.
        {"tables of six tracks, a 10 MB file", 6, 2'500'000, 0, 10 * kMegabyte, false},
        {"tables of two tracks, 1.35 million samples each", 2, 1'350'000, 0, 10 * kMegabyte, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = std::filesystem::path(home.path().toStdString()) / "crafted.m4a";
        writeFragmented(path, row.tracks, row.samples, row.fragments, row.fileBytes);
        const Open open = openInChild(path.string());
        ASSERT_GE(open.addedKb, 0) << "the child reported nothing";
        EXPECT_LT(open.addedKb, 400L * 1024) << "kilobytes more at the peak";
        EXPECT_EQ(open.status >= 0, row.opens) << open.status;
        if (!row.opens) {
            EXPECT_EQ(open.status, kHeaderTooLarge);
            // The tag reader opens the same way, and reads nothing of it.
            EXPECT_FALSE(readTags(QString::fromStdString(path.string())).title.has_value());
        }
        // Tags ahead of the boxes, which the demuxer passes over, hide
        // nothing from the bound.
        if (row.tracks == 6 && row.fileBytes == 10 * kMegabyte && row.fragments == 1) {
            std::string bytes;
            {
                std::ifstream in(path, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), {});
            }
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                for (const int tagBytes : {0, 1000}) {
                    const char head[10] = {'I', 'D', '3', 4, 0, 0, 0, 0, char(tagBytes >> 7), char(tagBytes & 0x7f)};
                    out.write(head, 10);
                    out << std::string(std::size_t(tagBytes), '\0');
                }
                out << bytes;
            }
            const Open tagged = openInChild(path.string());
            EXPECT_LT(tagged.addedKb, 400L * 1024) << "tagged: kilobytes more at the peak";
            EXPECT_EQ(tagged.status, kHeaderTooLarge) << "tagged";
        }
        std::filesystem::remove(path);
    }
}

// Every seed of the import's fuzzer, some stating gigabytes of tags or millions
// of samples, costs an open next to nothing.
TEST(FFmpegAllocationCap, FuzzSeedsAllocateNothingLikeWhatTheyState)
{
    const TempHome home;
    int seeds = 0;
    for (const auto& seed : std::filesystem::directory_iterator(ZELVO_SOURCE_DIR "/fuzz/corpus/audio_import")) {
        SCOPED_TRACE(seed.path().filename().string());
        std::ifstream in(seed.path(), std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(bytes.size(), 1u);
        // The first byte picks the extension, as the fuzzer's does.
        const char* const extensions[] = {"wav", "mp3", "flac", "m4a", "aiff", "caf", "aac", "mp4"};
        const std::filesystem::path path = std::filesystem::path(home.path().toStdString())
            / (std::string("seed.") + extensions[std::uint8_t(bytes[0]) % 8]);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data() + 1, std::streamsize(bytes.size() - 1));
        const Open open = openInChild(path.string());
        ASSERT_GE(open.addedKb, 0) << "the child reported nothing";
        EXPECT_LT(open.addedKb, 64L * 1024) << "kilobytes more at the peak";
        std::filesystem::remove(path);
        ++seeds;
    }
    EXPECT_GE(seeds, 13);
}

// A block larger than any cover picture, in a file larger still, is not
// allocated while the header is read: the one-block cap while a header is
// read stops at a fixed ceiling, whatever the file's size.
TEST(FFmpegAllocationCap, ABlockPastTheCeilingIsNotAllocatedHoweverLargeTheFile)
{
    const TempHome home;
    std::ifstream in(ZELVO_SOURCE_DIR "/fuzz/corpus/audio_import/list-tags-stated-gigabytes-long", std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A WAV file (past the fuzzer's first byte) whose artist tag states 1.8 GB:
    // it states 200 MB here, and the file is 300 MB, the rest a hole.
    bytes.erase(bytes.begin());
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t artist = text.find("IART");
    ASSERT_NE(artist, std::string::npos);
    const std::uint32_t stated = 200u << 20;
    for (int i = 0; i < 4; ++i)
        bytes[artist + 4 + std::size_t(i)] = char(std::uint8_t(stated >> (8 * i)));
    const std::filesystem::path path = std::filesystem::path(home.path().toStdString()) / "large.wav";
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    std::filesystem::resize_file(path, 300 * kMegabyte);
    const Open open = openInChild(path.string());
    ASSERT_GE(open.addedKb, 0) << "the child reported nothing";
    EXPECT_LT(open.addedKb, 64L * 1024) << "kilobytes more at the peak";
}

// Real fragmented files, a fragment for every packet or for every two seconds,
// are not taken for crafted ones: they open and decode whole.
TEST(FFmpegAllocationCap, RealFragmentedFilesDecodeWhole)
{
    const TempHome home;
    const std::string source = home.file("source.m4a").toStdString();
    constexpr std::int64_t kFrames = 20 * 44100;
    writeAudioFile(source, AudioFormat::m4a, generate(2, kFrames, 44100.0, sine(440.0, 44100.0)));
    const std::int64_t whole = decodedFrames(source);
    ASSERT_GE(whole, kFrames - 1024);
    for (const char* options : {"movflags=+frag_keyframe+empty_moov+default_base_moof",
             "movflags=+empty_moov+default_base_moof:frag_duration=2000000"}) {
        SCOPED_TRACE(options);
        const std::string fragmented = home.file("fragmented.m4a").toStdString();
        writeFragmentedCopy(source, fragmented, options);
        EXPECT_LT(mpegFourIndexBytes(fragmented), kMostIndexBytes / 100);
        // The copy may lose the edit list that drops the encoder's priming.
        const std::int64_t frames = decodedFrames(fragmented);
        EXPECT_GE(frames, whole);
        EXPECT_LE(frames, whole + 2112 + 1024);
    }
}

// A cover as tagging programs lay it out (moov, udta, meta, ilst, covr), with
// `crafted` the first bytes in the box at `level` (0 the file, then 1 to 4 moov
// to ilst; -1 nowhere). `coverType` is where the cover atom's type lies.
std::vector<std::uint8_t> coverFile(int level, const std::vector<std::uint8_t>& crafted, std::int64_t& coverType)
{
    Boxes b;
    b.leaf("ftyp", {word("M4A "), 0, word("M4A "), word("isom")});
    const auto craft = [&](int at) {
        if (at == level)
            b.raw(crafted);
    };
    craft(0);
    b.open("moov");
    craft(1);
    b.open("udta");
    craft(2);
    b.open("meta");
    b.u32(0);
    craft(3);
    b.leaf("hdlr", {0, 0, word("mdir"), word("appl"), 0, 0});
    b.open("ilst");
    craft(4);
    coverType = std::int64_t(b.bytes().size()) + 4;
    b.open("covr");
    b.leaf("data", {13, 0, 0x89504e47, 0x0d0a1a0a});
    for (int level = 0; level < 5; ++level)
        b.close();
    return b.bytes();
}

// A box head stating `size`, in the 64-bit field when `wide`; eight bytes of
// content follow unless `bare`.
std::vector<std::uint8_t> craftedBox(std::uint64_t size, bool wide, bool bare = false)
{
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(wide ? 1 : size, 4);
    bytes.insert(bytes.end(), {'f', 'r', 'e', 'e'});
    if (wide)
        put(size, 8);
    if (!bare)
        put(0, 8);
    return bytes;
}

// Boxes nested a million deep or a million empty ones, and boxes whose sizes
// their parents cannot hold at every level of the walk to a cover: every walk
// ends without harm, and the file is refused as not audio. The walk to the
// cover finds it only past boxes whose sizes their parents hold.
TEST(FFmpegAllocationCap, CraftedBoxesEndEveryWalk)
{
    const TempHome home;
    struct Row {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::int64_t cover = -1;
        bool refused = false; // by the demuxer, not only as holding no audio
    };
    std::vector<Row> rows;
    for (const bool nested : {true, false}) {
        Boxes b;
        b.leaf("ftyp", {word("isom")});
        constexpr int kBoxes = 1'000'000;
        for (int i = 0; i < kBoxes; ++i) {
            b.open(nested ? "moov" : "free");
            if (!nested)
                b.close();
        }
        for (int i = 0; nested && i < kBoxes; ++i)
            b.close();
        rows.push_back({nested ? "nested" : "many", b.bytes(), -1, true});
    }
    std::int64_t cover = 0;
    rows.push_back({"a cover", coverFile(-1, {}, cover)});
    rows.back().cover = cover;
    const struct {
        const char* name;
        std::vector<std::uint8_t> box;
    } sizes[] = {
        {"a 64-bit size near 2^63", craftedBox(0x7fff'ffff'ffff'fff8u, true)},
        {"a 64-bit size of 2^64 - 1", craftedBox(~std::uint64_t(0), true)},
        {"a 64-bit size short of its head", craftedBox(12, true)},
        {"a size past the end", craftedBox(0x7fff'fff0u, false)},
        {"a size short of its head", craftedBox(4, false)},
        // To the end of its parent, over the boxes after it.
        {"a size of 0", craftedBox(0, false)},
        // Its 64-bit size is the head of the box after it.
        {"a size of 1 with no 64-bit field", craftedBox(1, false, true)},
    };
    const char* const levels[] = {"the file", "moov", "udta", "meta", "ilst"};
    for (int level = 0; level < 5; ++level) {
        for (const auto& size : sizes)
            rows.push_back({std::string(size.name) + " in " + levels[level], coverFile(level, size.box, cover)});
    }
    // The file ends in the head of its moov box, after the 24 bytes of ftyp,
    // which states a 64-bit size.
    for (const std::size_t keep : {4, 8}) {
        std::vector<std::uint8_t> bytes = coverFile(-1, {}, cover);
        bytes.resize(24 + keep);
        bytes[24 + 3] = 1;
        rows.push_back({"a head cut after " + std::to_string(keep) + " bytes", bytes});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = std::filesystem::path(home.path().toStdString()) / "boxes.m4a";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(row.bytes.data()), std::streamsize(row.bytes.size()));
        EXPECT_LE(mpegFourIndexBytes(path.string()), kMostIndexBytes);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(mpeg4CoverType(in), row.cover);
        const Open open = openInChild(path.string());
        ASSERT_GE(open.addedKb, 0) << "the child reported nothing";
        EXPECT_NE(open.status, 0) << "no audio";
        if (row.refused) {
            EXPECT_LT(open.status, 0);
        }
        EXPECT_EQ(readTags(QString::fromStdString(path.string())), AudioTags{});
    }
}
