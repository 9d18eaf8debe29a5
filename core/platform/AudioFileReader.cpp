#include "platform/AudioFileReader.h"

#include "platform/FFmpegAllocationCap.h"
#include "platform/PictureView.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

namespace zelvo {

namespace {

// Codecs whose container timestamps count samples exactly from the first one, so
// a seek can be made sample-accurate from the landing frame's time stamp. Lossy
// codecs (MP3, AAC) carry priming and bit-reservoir state that makes a seek land
// only approximately; for them the reader decodes from the start and counts.
bool seeksExactly(AVCodecID id)
{
    return id == AV_CODEC_ID_FLAC || (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT);
}

// Output frames made from one decoded frame at a time: a packet that expands
// a lot (a low rate resampled up, a long frame) is converted in pieces.
constexpr std::int64_t kPiece = 16384;

// More output frames per byte of input than any codec delivers: FLAC packs
// a silent block of 65535 frames into about 20 bytes.
constexpr std::int64_t kMostFramesPerByte = 4096;

// The frames a RIFF WAV file's data chunk states, read from the file's own
// header: FFmpeg drops a data size that reaches past the end of the file and
// estimates the length from what is there, so a cut file would look whole. 0
// when there is no such chunk, or its size is a placeholder that writers which
// cannot seek back leave (0, or 2 GB and more).
std::int64_t wavDataFrames(const std::string& path, int frameBytes)
{
    if (frameBytes <= 0)
        return 0;
    std::ifstream in(path, std::ios::binary);
    const auto le32 = [](const unsigned char* b) {
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    };
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0
        || std::memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    // The chunks before the data are few and short; a header that never gets
    // there is not searched to its end.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char header[8];
        if (!in.read(reinterpret_cast<char*>(header), 8))
            return 0;
        const std::uint32_t size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0)
            return size == 0 || size >= 0x7fff0000u ? 0 : std::int64_t(size) / frameBytes;
        // Chunks are padded to an even size.
        if (!in.seekg(std::streamoff(size) + (size & 1), std::ios::cur))
            return 0;
    }
    return 0;
}

// The sample rate of the MPEG audio frame whose header `h` holds (its first
// four bytes), or 0 when they are no Layer III header.
int mpegFrameRate(const std::uint8_t* h)
{
    static constexpr int kRates[4] = {44100, 48000, 32000, 0};
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;
    const int version = (h[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (h[1] >> 1) & 3;   // 1 Layer III
    const int bitrate = h[2] >> 4;
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15)
        return 0;
    return kRates[(h[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
}

// The bytes of the MPEG audio frame whose header `h` holds, or 0 when they
// are no Layer III header.
std::int64_t mpegFrameBytes(const std::uint8_t* h)
{
    static constexpr int kBitRates[2][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, // MPEG-1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},     // MPEG-2 and 2.5
    };
    const int rate = mpegFrameRate(h);
    if (rate == 0)
        return 0;
    const bool first = ((h[1] >> 3) & 3) == 3;
    const std::int64_t kbps = kBitRates[first ? 0 : 1][h[2] >> 4];
    return (first ? 144 : 72) * kbps * 1000 / rate + ((h[2] >> 1) & 1);
}

// The length an MP3 file's first frame states in its Xing/Info or VBRI
// header, as encoders write it once they know how many frames they made. 0
// when the file has no such header, or it states no frame count.
struct Mp3Statement {
    std::int64_t frames = 0;      // decoded frames, less the delay and padding stated
    std::int64_t frameLength = 0; // samples per MPEG frame
    std::int64_t at = -1;         // where the header frame lies in the file
    std::int64_t bytes = 0;       // and its bytes
};

// The bytes of the ID3v2 tags a file starts with (an MP3's, and some AAC and
// FLAC files'): metadata, a cover perhaps megabytes long, before the audio.
// Their sizes are in 7-bit bytes; -1 when a size is not.
std::int64_t leadingTagBytes(std::ifstream& in)
{
    std::int64_t at = 0;
    for (int tag = 0; tag < 4; ++tag) {
        unsigned char head[10];
        if (!in.seekg(at) || !in.read(reinterpret_cast<char*>(head), 10) || std::memcmp(head, "ID3", 3) != 0)
            break;
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
            return -1;
        const std::int64_t size = std::int64_t(head[6]) << 21 | std::int64_t(head[7]) << 14
                                  | std::int64_t(head[8]) << 7 | std::int64_t(head[9]);
        at += 10 + size + ((head[5] & 0x10) ? 10 : 0);
    }
    in.clear();
    // Tags that would reach past the end are not what they say.
    if (at > 0 && (!in.seekg(at) || in.peek() == std::ifstream::traits_type::eof()))
        return -1;
    in.clear();
    return at;
}

Mp3Statement mp3StatedFrames(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const auto be32 = [](const unsigned char* b) {
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
    };
    // The first frame follows the tags.
    const std::int64_t at = leadingTagBytes(in);
    if (at < 0)
        return {};
    // At once, or after a little padding.
    std::vector<unsigned char> bytes(4096);
    if (!in.seekg(at))
        return {};
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    const auto got = std::size_t(in.gcount());
    for (std::size_t i = 0; i + 4 <= got; ++i) {
        const unsigned char* h = bytes.data() + i;
        if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
            continue;
        const int version = (h[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int layer = (h[1] >> 1) & 3;   // 1 Layer III
        const int bitrate = h[2] >> 4;
        if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || ((h[2] >> 2) & 3) == 3)
            continue;
        const bool mono = (h[3] >> 6) == 3;
        const std::size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const std::int64_t frameLength = version == 3 ? 1152 : 576;
        const unsigned char* xing = h + 4 + sideInfo;
        const unsigned char* end = bytes.data() + got;
        if (xing + 8 <= end && (std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0)) {
            const std::uint32_t flags = be32(xing + 4);
            if (!(flags & 1) || xing + 12 > end)
                return {};
            const std::int64_t frames = be32(xing + 8);
            // The encoder's tag follows the optional fields: its delay and
            // padding, 12 bits each, 21 bytes in.
            const std::ptrdiff_t tagAt = (xing - bytes.data()) + 12 + ((flags & 2) ? 4 : 0)
                                         + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
            const unsigned char* tag = bytes.data() + std::min<std::ptrdiff_t>(tagAt, std::ptrdiff_t(got));
            std::int64_t trimmed = 0;
            const auto by = [tag](const char* encoder) { return std::memcmp(tag, encoder, 4) == 0; };
            if (tagAt + 24 <= std::ptrdiff_t(got) && (by("LAME") || by("Lavc") || by("Lavf")))
                trimmed = (std::int64_t(tag[21]) << 4 | tag[22] >> 4) + (std::int64_t(tag[22] & 0x0f) << 8 | tag[23]);
            return {std::max<std::int64_t>(frames * frameLength - trimmed, 0), frameLength, at + std::int64_t(i),
                    mpegFrameBytes(h)};
        }
        const unsigned char* vbri = h + 4 + 32;
        if (vbri + 18 <= end && std::memcmp(vbri, "VBRI", 4) == 0) {
            const std::int64_t frames = be32(vbri + 14);
            return {frames * frameLength, frameLength, at + std::int64_t(i), mpegFrameBytes(h)};
        }
        return {};
    }
    return {};
}

// Whether every byte of the packet is zero: space a writer set aside and
// never filled (a download that preallocates its file), not encoded audio.
bool allZero(const AVPacket* packet)
{
    return packet->size > 0
           && std::all_of(packet->data, packet->data + packet->size, [](std::uint8_t b) { return b == 0; });
}

// Where an MP3 file's audio data ends: before the tags writers append to it
// (ID3v1, APEv2, Lyrics3), in whatever order they stack.
std::uint64_t mp3DataEnd(std::ifstream& in, std::uint64_t size)
{
    const auto at = [&](std::uint64_t offset, char* bytes, std::size_t count) {
        in.clear();
        return offset <= size && count <= size - offset && in.seekg(std::streamoff(offset))
               && in.read(bytes, std::streamsize(count));
    };
    std::uint64_t end = size;
    for (int tag = 0; tag < 8; ++tag) {
        char head[32];
        if (end >= 128 && at(end - 128, head, 3) && std::memcmp(head, "TAG", 3) == 0) {
            end -= 128;
        } else if (end >= 32 && at(end - 32, head, 32) && std::memcmp(head, "APETAGEX", 8) == 0) {
            // Its size counts the items and this footer; a header, when
            // flagged, comes before them.
            const std::uint64_t items = AV_RL32(head + 12);
            const std::uint64_t whole = items + ((AV_RL32(head + 20) & 0x80000000u) ? 32 : 0);
            if (items < 32 || whole > end)
                break;
            end -= whole;
        } else if (end >= 15 && at(end - 15, head, 15) && std::memcmp(head + 6, "LYRICS200", 9) == 0) {
            // Six digits of size before the end mark, which it does not count.
            std::uint64_t lyrics = 0;
            for (int k = 0; k < 6; ++k) {
                if (head[k] < '0' || head[k] > '9')
                    return end;
                lyrics = lyrics * 10 + std::uint64_t(head[k] - '0');
            }
            if (lyrics + 15 > end)
                break;
            end -= lyrics + 15;
        } else {
            break;
        }
    }
    return end;
}

// File frames of one packet of `stream`: its stated duration, else the codec's
// fixed frame size, else 0. Kept within 2^32 (no packet of a record lasts a day).
std::int64_t packetFrames(const AVPacket* packet, const AVStream* stream)
{
    const int rate = stream->codecpar->sample_rate;
    std::int64_t frames = 0;
    if (packet->duration > 0 && rate > 0)
        frames = av_rescale_q(packet->duration, stream->time_base, AVRational{1, rate});
    else
        frames = stream->codecpar->frame_size;
    return std::clamp<std::int64_t>(frames, 0, std::int64_t(1) << 32);
}

// Whether a packet of a raw stream starts as a frame of its audio does (an
// MPEG audio header of the stream's rate and channels, an ADTS header),
// rather than being other bytes the demuxer passed on: a tag, junk.
bool startsAFrame(const AVPacket* packet, const AVStream* stream)
{
    if (packet->size < 7)
        return false;
    const std::uint8_t* h = packet->data;
    if (stream->codecpar->codec_id == AV_CODEC_ID_MP3)
        return mpegFrameRate(h) == stream->codecpar->sample_rate
               && ((h[3] >> 6) == 3) == (stream->codecpar->ch_layout.nb_channels == 1);
    if (stream->codecpar->codec_id == AV_CODEC_ID_AAC)
        return h[0] == 0xff && (h[1] & 0xf6) == 0xf0;
    return false;
}

// Whether the packet holds a run of zero bytes longer than a bad sector or
// two: space a writer set aside and never filled, not damage.
bool holdsZeroRun(const AVPacket* packet)
{
    constexpr int kLongest = 16 << 10;
    int zeros = 0;
    for (int i = 0; i < packet->size; ++i) {
        zeros = packet->data[i] == 0 ? zeros + 1 : 0;
        if (zeros >= kLongest)
            return true;
    }
    return false;
}

// The longest run of damaged packets, in seconds, that a whole file may hold:
// a bad sector or a damaged copy spoils a packet or a few.
constexpr std::int64_t kLongestDamageSeconds = 1;

// Silence made for refused packets is converted this many input frames at a
// time, from one block of zeros.
constexpr std::int64_t kSilencePiece = 4096;

// Decoded frames the decoding thread may hold ready for the converting one.
constexpr int kAhead = 64;
// Each side sleeps until the other has moved this many frames, so the threads
// wake each other once per batch rather than once per frame.
constexpr std::size_t kBatch = kAhead / 4;
// And at most this many bytes of decoded samples, however long a file's frames
// are (a FLAC block may hold 65535 frames of 8 channels). A stereo FLAC file's
// frames reach it before the frame count does.
constexpr std::int64_t kMostQueuedBytes = 1 << 20;

// Whether this thread may run on more than one CPU: on a single one a decoding
// thread only adds switches between the two.
bool severalCpusUsable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return true;
    return CPU_COUNT(&set) > 1;
}

// Mixes `channels` channels without known positions (2 to 64) into two, as
// recorders and multitrack exports lay them out: in pairs, the first of each
// pair to the left and the second to the right; an unpaired last channel
// reaches both sides. Each side's channels are weighted equally so that they
// sum to one: full scale on every channel stays full scale. Row-major: the
// left row, then the right, `channels` weights each.
void pairMatrix(int channels, double* matrix)
{
    const int perSide = (channels + 1) / 2;
    const double weight = 1.0 / perSide;
    for (int c = 0; c < channels; ++c) {
        const bool both = channels % 2 == 1 && c == channels - 1;
        matrix[c] = (c % 2 == 0 || both) ? weight : 0.0;
        matrix[channels + c] = (c % 2 == 1 || both) ? weight : 0.0;
    }
}

// A run of packets the decoder refused, as the decoded frame after it
// carries it: whether there was one, whether one of its packets was all zero
// bytes (data the file never received), and the file frames of those that
// were frames of audio in a raw stream.
struct Run {
    bool refused = false;
    bool zero = false;
    std::int64_t frames = 0;
};

} // namespace

struct AudioFileReader::Impl {
    std::string path;
    AVFormatContext* format = nullptr;
    // The reader's own view of a file with pictures in its header.
    FileView view;
    AVIOContext* io = nullptr;
    AVStream* stream = nullptr;
    const AVCodec* decoder = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    int outRate = 0;
    // The input format the resampler is set up for.
    AVSampleFormat swrFormat = AV_SAMPLE_FMT_NONE;
    int swrRate = 0;
    AVChannelLayout swrLayout{};

    // Converted frames not yet handed out: [pendingBegin, pendingEnd).
    std::vector<float> pendingLeft, pendingRight;
    std::size_t pendingBegin = 0, pendingEnd = 0;
    // The caller's arrays during a read. While nothing is pending, a conversion
    // whose whole output fits is written there directly, sparing a copy.
    float* directLeft = nullptr;
    float* directRight = nullptr;
    std::int64_t directRoom = 0, directGot = 0;

    std::int64_t inputPosition = 0; // file frames the decoder has delivered
    std::int64_t skipTo = 0;        // file frames before this one are dropped
    bool positionFromTimestamp = false;
    bool sought = false; // the demuxer was moved off the file's start

    // The length the file states, taken once its format is read: later the
    // demuxer's state may change under the decoding thread. Either the frames
    // a header states, or where an MPEG-4 track's sample table ends on the
    // stream's timeline (past its edit list), in `tableBase`, for the codecs
    // whose decoded length it states.
    std::int64_t headerFrames = 0;
    std::int64_t headerSlack = 0; // frames at its end a whole file may not decode
    std::int64_t sampleTableEnd = 0;
    std::int64_t unlistedTail = 0; // from the last packet's start to the table's end
    AVRational tableBase{0, 1}, tableRate{0, 1};
    // Where the decoded audio begins on that timeline: the first packet's time
    // stamp and the priming its decoder drops from there. Written by whichever
    // thread reads packets, before it hands any frame over.
    std::int64_t firstPts = AV_NOPTS_VALUE;
    std::int64_t firstSkip = 0;
    std::atomic<bool> firstRead{false};
    // The run of packets the decoder refused since its last decoded frame,
    // and the last packet given to the decoder. Written by whichever thread
    // reads packets; a run ends with the frame that follows it, which carries
    // it.
    Run run;
    bool lastFed = false;
    bool lastFedZero = false;
    std::int64_t lastFedFrames = 0;
    // Whether the container times each packet itself (an MPEG-4 sample
    // table, a FLAC frame's number), rather than FFmpeg counting it on from
    // the durations before it (raw MP3 and AAC streams, whose refused
    // packets are bytes of no audio: a tag, junk between frames).
    bool packetsTimed = false;
    // Where the last decoded frame's time stamp put it against the decoded
    // audio: a decoded frame lies `timeOffset` after its own time stamp, in
    // its own rate's frames. The reading thread's.
    bool timeKnown = false;
    std::int64_t timeOffset = 0;
    int timeRate = 0;
    // File frames of silence put in for refused packets of zero bytes (see
    // `missingFrames`). The reading thread's.
    std::int64_t missingFrames = 0;
    // A decoded frame not yet wholly converted, after `heldSilence` frames of
    // silence put in before it, and the next input frame of the two.
    bool holding = false;
    std::int64_t heldSilence = 0;
    std::int64_t frameNext = 0;
    std::vector<std::uint8_t> silenceBytes;
    // Whether the stream's frames lie back to back in the file (MP3); then
    // where its first frame starts, where its last frame of audio ends,
    // whether that frame is shorter than its header says (the data ends
    // inside it), and the frames of it read and their bytes. Written by
    // whichever thread reads packets, read once reading is over.
    bool framesFollowOn = false;
    std::int64_t headerFrameAt = -1, headerFrameBytes = 0;
    std::int64_t firstFrameAt = -1;
    std::int64_t lastFrameEnd = -1;
    bool lastFrameShort = false;
    std::int64_t framesRead = 0, frameBytesRead = 0;
    bool draining = false;
    bool finished = false;

    // Demuxing and decoding run on their own thread, started at the first read,
    // while the reading thread converts what it hands over: a bounded queue of
    // decoded frames, each carried with the status that came with it (0 a frame,
    // 1 the end of the stream, < 0 a failure, after which nothing more comes).
    struct Handed {
        AVFrame* frame = nullptr;
        int status = 0;
        std::int64_t bytes = 0;
        Run run;
    };
    std::array<Handed, kAhead> queue{};
    std::size_t queueHead = 0, queueCount = 0;
    std::int64_t queuedBytes = 0;
    std::mutex queueLock;
    std::condition_variable queueReady, queueRoom;
    bool stopping = false;
    bool producerWaits = false, consumerWaits = false;
    std::thread decoding;
    bool started = false;
    bool decodeOnThread = false;
    bool decodeAhead = true;
    std::int64_t streamStart = AV_NOPTS_VALUE; // the stream's start when decoding began
    int failure = 0; // a failure the decoding thread handed over, given again to later reads

    ~Impl()
    {
        stopDecoding();
        for (Handed& h : queue)
            av_frame_free(&h.frame);
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (view.file)
            std::fclose(view.file);
    }

    // Makes the resampler from `in` to two channels; `byPairs` mixes the input
    // with `pairMatrix` rather than by the channels' positions.
    int setUpResampler(AVChannelLayout& in, AVSampleFormat sampleFormat, int rate, bool byPairs)
    {
        swr_free(&swr);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        int r = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, outRate, &in, sampleFormat, rate, 0, nullptr);
        // The default mono-to-stereo matrix is 3 dB down on each side; mono
        // material plays at full level on both channels.
        if (r >= 0 && in.nb_channels == 1) {
            const double matrix[2] = {1.0, 1.0};
            r = swr_set_matrix(swr, matrix, 1);
        } else if (r >= 0 && byPairs) {
            std::array<double, 2 * kMostChannels> matrix{};
            pairMatrix(in.nb_channels, matrix.data());
            r = swr_set_matrix(swr, matrix.data(), in.nb_channels);
        }
        if (r >= 0)
            r = swr_init(swr);
        return r;
    }

    int configureResampler(AVSampleFormat sampleFormat, int rate, const AVChannelLayout& layout)
    {
        if (layout.nb_channels <= 0 || rate <= 0 || sampleFormat == AV_SAMPLE_FMT_NONE)
            return AVERROR(EINVAL);
        AVChannelLayout in{};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
            av_channel_layout_default(&in, layout.nb_channels);
        else if (int r = av_channel_layout_copy(&in, &layout); r < 0)
            return r;

        // Channels in an order the resampler knows are mixed by its own rules;
        // any others (more than a known layout holds, or positions it cannot
        // place) by pairs.
        int r = setUpResampler(in, sampleFormat, rate, in.order == AV_CHANNEL_ORDER_UNSPEC);
        if (r == AVERROR(EINVAL) && in.order != AV_CHANNEL_ORDER_UNSPEC && in.nb_channels > 1)
            r = setUpResampler(in, sampleFormat, rate, true);
        av_channel_layout_uninit(&swrLayout);
        if (r >= 0) {
            swrFormat = sampleFormat;
            swrRate = rate;
            r = av_channel_layout_copy(&swrLayout, &layout);
        }
        av_channel_layout_uninit(&in);
        if (r < 0) {
            swr_free(&swr);
            swrFormat = AV_SAMPLE_FMT_NONE;
        }
        return r;
    }

    // Runs the resampler over `frames` input frames (or flushes it when `in` is
    // null) and appends its output to the pending frames.
    int convert(const std::uint8_t** in, int frames)
    {
        if (!swr)
            return 0;
        const int room = swr_get_out_samples(swr, frames);
        if (room < 0)
            return room;
        if (pendingBegin == pendingEnd)
            pendingBegin = pendingEnd = 0;
        // Room for every frame the resampler can give keeps its output exactly as
        // the pending path would have it.
        if (pendingBegin == pendingEnd && directLeft && room <= directRoom - directGot) {
            std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(directLeft + directGot),
                                    reinterpret_cast<std::uint8_t*>(directRight + directGot)};
            const int got = swr_convert(swr, out, room, in, frames);
            if (got < 0)
                return got;
            directGot += got;
            return 0;
        }
        const std::size_t need = pendingEnd + std::size_t(room);
        if (pendingLeft.size() < need) {
            pendingLeft.resize(need);
            pendingRight.resize(need);
        }
        std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(pendingLeft.data() + pendingEnd),
                                reinterpret_cast<std::uint8_t*>(pendingRight.data() + pendingEnd)};
        const int got = swr_convert(swr, out, room, in, frames);
        if (got < 0)
            return got;
        pendingEnd += std::size_t(got);
        return 0;
    }

    // Takes a decoded frame and the run of refused packets before it: finds
    // where they lie, drops what comes before the seek target and sets the
    // resampler up for the frame. The run's silence, then the frame's samples,
    // are converted piece by piece from `frameNext` on while `holding`.
    //
    // A refused run keeps its time where the container times its packets:
    // silence fills the gap between where the decoded audio ends and where
    // the frame's time stamp puts it, up to kLongestDamageSeconds (a bad
    // sector, a flipped byte); a run holding zeros keeps its place too, and
    // counts as missing. A longer gap adds nothing. In a raw stream (MP3,
    // ADTS), whose time stamps FFmpeg counts on from durations, a refused
    // frame of audio keeps its own length, zeros and bytes that are no frame
    // (a tag, junk) add nothing.
    int takeFrame(AVFrame* f, Run run)
    {
        if (f->sample_rate < kLowestRate || f->sample_rate > kHighestRate || f->ch_layout.nb_channels <= 0
            || f->ch_layout.nb_channels > kMostChannels)
            return kFormatOutOfRange;
        const std::int64_t ts = f->best_effort_timestamp;
        const AVRational perFrame{1, f->sample_rate};
        const std::int64_t longest = std::int64_t(f->sample_rate) * kLongestDamageSeconds;
        // The frame's time in its own rate's frames; none for a stamp no
        // record reaches (±2^50 frames is centuries), so sums cannot overflow.
        constexpr std::int64_t far = std::int64_t(1) << 50;
        std::int64_t stamped = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, stream->time_base, perFrame);
        if (stamped != AV_NOPTS_VALUE && (stamped <= -far || stamped >= far))
            stamped = AV_NOPTS_VALUE;
        const bool timed = run.refused && packetsTimed && stamped != AV_NOPTS_VALUE;
        std::int64_t silence = 0;
        if (positionFromTimestamp) {
            positionFromTimestamp = false;
            if (ts == AV_NOPTS_VALUE)
                return AVERROR(EINVAL);
            // The demuxer may still fill in the stream's start while it reads, so
            // with decoding on its own thread the start read before it began counts.
            const std::int64_t start = decodeOnThread ? streamStart : stream->start_time;
            const std::int64_t origin = start == AV_NOPTS_VALUE ? 0 : start;
            inputPosition = av_rescale_q(ts - origin, stream->time_base, perFrame);
            // Refused packets where the seek landed: the target on is silence.
            if (timed)
                silence = std::clamp<std::int64_t>(inputPosition - skipTo, 0, longest);
            inputPosition -= silence;
        } else if (timed && timeKnown && timeRate == f->sample_rate) {
            const std::int64_t gap = stamped + timeOffset - inputPosition;
            if (gap > 0 && gap <= longest)
                silence = gap;
        } else if (timed && !timeKnown && !sought && firstRead.load(std::memory_order_acquire)) {
            // Nothing decoded before: the audio starts where the first packet
            // does (else where the stream does), less the priming its decoder
            // drops, counted at the stream's rate.
            const std::int64_t start = decodeOnThread ? streamStart : stream->start_time;
            const std::int64_t first = firstPts != AV_NOPTS_VALUE ? firstPts : start == AV_NOPTS_VALUE ? 0 : start;
            const std::int64_t begins = av_rescale_q(first, stream->time_base, perFrame);
            const int streamRate = std::max(stream->codecpar->sample_rate, 1);
            const std::int64_t priming = av_rescale(std::clamp<std::int64_t>(firstSkip, 0, far), f->sample_rate, streamRate);
            if (begins > -far && begins < far) {
                const std::int64_t gap = stamped - begins - priming - inputPosition;
                if (gap > 0 && gap <= longest)
                    silence = gap;
            }
        } else if (!packetsTimed && !run.zero && run.frames > 0) {
            // A raw stream's refused frames of audio keep their own length;
            // the run was counted at the stream's rate, and a decoder may
            // deliver another (AAC with spectral band replication doubles it).
            const int streamRate = std::max(stream->codecpar->sample_rate, 1);
            const std::int64_t frames = av_rescale(run.frames, f->sample_rate, streamRate);
            if (frames <= longest)
                silence = frames;
        }
        const std::int64_t begin = inputPosition;
        inputPosition += silence + f->nb_samples;
        if (stamped != AV_NOPTS_VALUE && begin > -far && begin < far) {
            timeKnown = true;
            timeRate = f->sample_rate;
            timeOffset = begin + silence - stamped;
        }
        if (inputPosition <= skipTo)
            return 0;
        const std::int64_t offset = begin < skipTo ? skipTo - begin : 0;
        // Zeros keep their place on the timeline, but are no audio of the
        // file's; what is dropped before the seek target is no part of the
        // decode.
        if (timed && run.zero)
            missingFrames += std::max<std::int64_t>(silence - offset, 0);
        heldSilence = silence;

        if (f->format != swrFormat || f->sample_rate != swrRate
            || av_channel_layout_compare(&f->ch_layout, &swrLayout) != 0) {
            if (int r = configureResampler(AVSampleFormat(f->format), f->sample_rate, f->ch_layout); r < 0)
                return r;
        }
        frameNext = offset;
        holding = true;
        return 0;
    }

    // Converts the held frame's next piece: as many input frames as make at
    // most kPiece output frames.
    int convertPiece()
    {
        const auto sampleFormat = AVSampleFormat(frame->format);
        const int bytes = av_get_bytes_per_sample(sampleFormat);
        const int channels = frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(sampleFormat);
        const auto most = std::max<std::int64_t>(1, kPiece * std::int64_t(frame->sample_rate) / std::max(outRate, 1));
        const std::uint8_t* in[kMostChannels];
        if (frameNext < heldSilence) {
            // Unsigned 8-bit samples rest at their middle value.
            const std::uint8_t rest = sampleFormat == AV_SAMPLE_FMT_U8 || sampleFormat == AV_SAMPLE_FMT_U8P ? 0x80 : 0;
            const auto need = std::size_t(kSilencePiece) * std::size_t(bytes) * std::size_t(planar ? 1 : channels);
            if (silenceBytes.size() < need || silenceBytes.front() != rest)
                silenceBytes.assign(need, rest);
            for (int c = 0; c < (planar ? channels : 1); ++c)
                in[c] = silenceBytes.data();
            const int n = int(std::min({heldSilence - frameNext, most, kSilencePiece}));
            frameNext += n;
            if (frameNext >= heldSilence + frame->nb_samples)
                holding = false;
            const int r = convert(in, n);
            if (!holding)
                av_frame_unref(frame);
            return r;
        }
        const std::int64_t at = frameNext - heldSilence;
        const int n = int(std::min<std::int64_t>(frame->nb_samples - at, most));
        if (planar) {
            for (int c = 0; c < channels; ++c)
                in[c] = frame->extended_data[c] + std::size_t(at) * std::size_t(bytes);
        } else {
            in[0] = frame->extended_data[0] + std::size_t(at) * std::size_t(bytes) * std::size_t(channels);
        }
        frameNext += n;
        if (frameNext >= heldSilence + frame->nb_samples) {
            holding = false;
            const int r = convert(in, n);
            av_frame_unref(frame);
            return r;
        }
        return convert(in, n);
    }

    void takeStatedLength()
    {
        const AVCodecParameters* codec = stream->codecpar;
        const bool pcm = av_get_exact_bits_per_sample(codec->codec_id) > 0;
        const std::string_view container = format->iformat->name;
        const bool fromStream = format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM
                                && stream->duration != AV_NOPTS_VALUE && stream->duration > 0;
        // A PCM frame's size follows from the sample format and the channels;
        // the header's block alignment is not always written right, and the
        // decoder does not read it either.
        if (container == "wav") {
            headerFrames = pcm ? wavDataFrames(path, av_get_exact_bits_per_sample(codec->codec_id) / 8
                                                         * codec->ch_layout.nb_channels)
                               : 0;
        } else if (container.starts_with("mov,") && fromStream && codec->sample_rate > 0
                   && (codec->codec_id == AV_CODEC_ID_AAC || codec->codec_id == AV_CODEC_ID_ALAC)) {
            // The sample table counts every frame the file holds, and the
            // demuxer shortens it to the track's edit list. A fragmented file
            // states its whole length up front too, where it states one.
            sampleTableEnd = stream->duration;
            // The last packet's own length is not listed, and an edit list
            // that starts late may run past it: from its start to the stated
            // end a whole file may hold nothing.
            if (const int entries = avformat_index_get_entries_count(stream); entries > 0) {
                const std::int64_t last = avformat_index_get_entry(stream, entries - 1)->timestamp;
                if (last > 0 && last < sampleTableEnd)
                    unlistedTail = sampleTableEnd - last;
            }
            tableBase = stream->time_base;
            tableRate = AVRational{1, codec->sample_rate};
        } else if (container == "mp3" && codec->codec_id == AV_CODEC_ID_MP3) {
            // Encoders that can seek back to the file's start (and the
            // muxers that write them) state the frame count in a header
            // frame; a whole file may decode one MPEG frame short of it,
            // whichever way its decoder places the delay.
            const Mp3Statement stated = mp3StatedFrames(path);
            headerFrames = stated.frames;
            headerSlack = stated.frames > 0 ? stated.frameLength : 0;
            headerFrameAt = stated.at;
            headerFrameBytes = stated.bytes;
            framesFollowOn = true;
        } else if ((container == "flac" || (container == "aiff" && pcm)) && fromStream) {
            // The demuxer takes these from the header; a length FFmpeg
            // estimated from the bit rate or the last timestamp is not a
            // statement of the file's.
            headerFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, codec->sample_rate});
        }
        // Raw streams of frames are timed by FFmpeg from their durations.
        packetsTimed = true;
        for (const std::string_view raw : {"mp3", "aac", "ac3", "eac3", "dts", "loas"}) {
            if (container == raw)
                packetsTimed = false;
        }
    }

    // Keeps where the packet in `packet`, our stream's first, starts the audio.
    void noteFirstPacket()
    {
        firstPts = packet->pts;
        std::size_t size = 0;
        const std::uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        firstSkip = skip && size >= 4 ? std::int64_t(AV_RL32(skip)) : 0;
        firstRead.store(true, std::memory_order_release);
    }

    // Gives the decoder its next packet of our stream, or starts draining it at
    // the end of the input.
    int feed()
    {
        int r = av_read_frame(format, packet);
        if (r < 0) {
            // A file cut short ends where its data ends.
            if (r != AVERROR_EOF && !(format->pb && avio_feof(format->pb)))
                return r;
            draining = true;
            return avcodec_send_packet(codec, nullptr);
        }
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet);
            return 0;
        }
        if (!firstRead.load(std::memory_order_relaxed))
            noteFirstPacket();
        const bool zero = allZero(packet);
        if (framesFollowOn)
            noteFrameBytes(zero);
        lastFedFrames = packetsTimed || !startsAFrame(packet, stream) ? 0 : packetFrames(packet, stream);
        // A parser may fold a stretch of zeros into the packet of the frame
        // before it: if the decoder refuses that packet, the zeros are data
        // the file does not hold, whatever bytes came before them.
        lastFedZero = zero || holdsZeroRun(packet);
        r = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        // A damaged packet is skipped; the frames around it still play.
        lastFed = r >= 0 || r == AVERROR_INVALIDDATA;
        if (r == AVERROR_INVALIDDATA) {
            noteRefused();
            return 0;
        }
        return r;
    }

    // Where frames follow one another in the file's bytes (MP3): notes where
    // the packet read lies, if it is a frame of audio. The demuxer hands a
    // frame the file's data ends inside of as a short packet.
    void noteFrameBytes(bool zero)
    {
        const std::int64_t stated = packet->size >= 4 ? mpegFrameBytes(packet->data) : 0;
        if (packet->pos < 0 || zero || stated == 0)
            return;
        if (firstFrameAt < 0)
            firstFrameAt = packet->pos;
        lastFrameEnd = packet->pos + packet->size;
        lastFrameShort = packet->size < stated;
        ++framesRead;
        frameBytesRead += stated;
    }

    // Counts the last packet given to the decoder as refused. The decoder
    // refuses a packet when it is given or when its frame is asked for; given
    // one packet at a time, the refused one is the last given.
    void noteRefused()
    {
        if (lastFed) {
            run.refused = true;
            run.zero = run.zero || lastFedZero;
            run.frames = std::min(run.frames + lastFedFrames, std::int64_t(1) << 40);
        }
        lastFed = false;
    }

    // Ends the run of refused packets at a decoded frame, which carries it.
    // A run no frame follows is never ended: the file's audio stopped there.
    Run endRun()
    {
        const Run ended = run;
        run = Run{};
        return ended;
    }

    void stopDecoding()
    {
        if (!decoding.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(queueLock);
            stopping = true;
        }
        queueRoom.notify_all();
        decoding.join();
    }

    // Waits for room and hands `f` (moved, may be null) and `status` over; false
    // when the reader is closing.
    bool queueFull() const { return queueCount == queue.size() || queuedBytes >= kMostQueuedBytes; }
    // Room for another batch once the queue was full.
    bool queueRoomAgain() const
    {
        return queueCount + kBatch <= queue.size() && queuedBytes < kMostQueuedBytes / 2;
    }

    bool handOver(AVFrame* f, int status, Run run = {})
    {
        std::unique_lock<std::mutex> hold(queueLock);
        if (queueFull()) {
            producerWaits = true;
            // A reader waiting for a whole batch takes what there is instead.
            if (consumerWaits)
                queueReady.notify_one();
            queueRoom.wait(hold, [this] { return stopping || queueRoomAgain(); });
            producerWaits = false;
        }
        if (stopping)
            return false;
        Handed& slot = queue[(queueHead + queueCount) % queue.size()];
        slot.bytes = 0;
        if (f) {
            slot.bytes = std::int64_t(f->nb_samples) * std::max(f->ch_layout.nb_channels, 1)
                * std::max(av_get_bytes_per_sample(AVSampleFormat(f->format)), 1);
            av_frame_move_ref(slot.frame, f);
        }
        slot.status = status;
        slot.run = run;
        ++queueCount;
        queuedBytes += slot.bytes;
        // The reader is woken for a batch, or for the last item.
        const bool wake = consumerWaits && (queueCount >= kBatch || status != 0);
        hold.unlock();
        if (wake)
            queueReady.notify_one();
        return true;
    }

    // The decoding thread: the same steps as the single-threaded `fill`, with
    // every frame handed over instead of converted here.
    void decodeAll(AVFrame* work)
    {
        for (;;) {
            int r = avcodec_receive_frame(codec, work);
            if (r == 0) {
                if (!handOver(work, 0, endRun()))
                    break;
                continue;
            }
            if (r == AVERROR(EAGAIN) && !draining)
                r = feed();
            else if (r == AVERROR_EOF || r == AVERROR(EAGAIN)) {
                handOver(nullptr, 1);
                break;
            } else if (r == AVERROR_INVALIDDATA) {
                noteRefused();
                r = 0;
            }
            if (r < 0) {
                handOver(nullptr, r);
                break;
            }
        }
        av_frame_free(&work);
    }

    // Starts the decoding thread; false when it cannot run (the reader then
    // decodes on the reading thread).
    bool startDecoding()
    {
        for (Handed& h : queue)
            if (!h.frame && !(h.frame = av_frame_alloc()))
                return false;
        AVFrame* work = av_frame_alloc();
        if (!work)
            return false;
        streamStart = stream->start_time;
        try {
            decoding = std::thread([this, work] { decodeAll(work); });
        } catch (const std::system_error&) {
            AVFrame* unused = work;
            av_frame_free(&unused);
            return false;
        }
        return true;
    }

    // Takes the next handed-over item into `frame` and the run before it into
    // `run`; returns its status.
    int takeHanded(Run& run)
    {
        std::unique_lock<std::mutex> hold(queueLock);
        if (queueCount == 0) {
            consumerWaits = true;
            // A batch, or whatever there is once the stream has ended or failed or
            // the decoding thread waits for room.
            queueReady.wait(hold, [this] {
                return queueCount >= kBatch
                    || (queueCount > 0
                        && (producerWaits || queue[(queueHead + queueCount - 1) % queue.size()].status != 0));
            });
            consumerWaits = false;
        }
        Handed& slot = queue[queueHead];
        const int status = slot.status;
        run = slot.run;
        if (status == 0)
            av_frame_move_ref(frame, slot.frame);
        queuedBytes -= slot.bytes;
        queueHead = (queueHead + 1) % queue.size();
        --queueCount;
        const bool wake = producerWaits && queueRoomAgain();
        hold.unlock();
        if (wake)
            queueRoom.notify_one();
        return status;
    }

    // Makes sure pending or directly written frames exist from the decoding
    // thread's frames: > 0 when they do, 0 at the end, < 0 on failure.
    int fillHanded()
    {
        while (pendingBegin == pendingEnd && directGot == 0) {
            if (holding) {
                if (int r = convertPiece(); r < 0)
                    return r;
                continue;
            }
            if (failure < 0)
                return failure;
            if (finished)
                return 0;
            Run run;
            int r = takeHanded(run);
            if (r == 0) {
                r = takeFrame(frame, run);
                if (!holding)
                    av_frame_unref(frame);
            } else if (r == 1) {
                finished = true;
                r = convert(nullptr, 0); // the resampler's held-back tail
            } else {
                failure = r;
            }
            if (r < 0)
                return r;
        }
        return 1;
    }

    // Makes sure pending or directly written frames exist: > 0 when they do, 0
    // at the end, < 0 on failure.
    int fill()
    {
        if (!started) {
            started = true;
            decodeOnThread = decodeAhead && severalCpusUsable() && startDecoding();
        }
        if (decodeOnThread)
            return fillHanded();
        while (pendingBegin == pendingEnd && directGot == 0) {
            if (holding) {
                if (int r = convertPiece(); r < 0)
                    return r;
                continue;
            }
            if (finished)
                return 0;
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                r = takeFrame(frame, endRun());
                if (!holding)
                    av_frame_unref(frame);
            } else if (r == AVERROR(EAGAIN) && !draining) {
                r = feed();
            } else if (r == AVERROR_EOF || r == AVERROR(EAGAIN)) {
                finished = true;
                r = convert(nullptr, 0); // the resampler's held-back tail
            } else if (r == AVERROR_INVALIDDATA) {
                noteRefused();
                r = 0;
            }
            if (r < 0)
                return r;
        }
        return 1;
    }
};

AudioFileReader::AudioFileReader() : d_(std::make_unique<Impl>()) {}
AudioFileReader::~AudioFileReader() = default;

int AudioFileReader::open(const std::string& path)
{
    d_->path = path;
    // A header stating more index than a record needs is refused before
    // anything of it is read.
    if (mpegFourIndexBytes(path) > kMostIndexBytes)
        return kHeaderTooLarge;
    // The reader wants the audio alone: tags ahead of it, and a cover in
    // them, are not read (tags are read where they are wanted).
    d_->format = avformat_alloc_context();
    if (!d_->format)
        return AVERROR(ENOMEM);
    std::ifstream in(path, std::ios::binary);
    d_->format->skip_initial_bytes = std::max<std::int64_t>(leadingTagBytes(in), 0);
    // A cover in the header after them (an MPEG-4 file's cover atom, a FLAC
    // file's picture blocks) the demuxer would read whole: it reads the file
    // through a view that shows it as free space.
    if (const int r = readPassingOverPictures(d_->format, d_->view, d_->io, path); r < 0)
        return r;
    return openMediaFile(&d_->format, path);
}

int AudioFileReader::readFormat()
{
    if (!d_->format)
        return AVERROR(EINVAL);
    // Streams that are not audio (a cover picture, a video) are neither
    // analysed nor demuxed: the stream analysis would otherwise decode a
    // cover, however large, before the first frame of audio. Marked as data
    // of no codec, they leave it nothing to decode.
    for (unsigned i = 0; i < d_->format->nb_streams; ++i) {
        AVStream* other = d_->format->streams[i];
        if (other->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || (other->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            other->discard = AVDISCARD_ALL;
            other->codecpar->codec_type = AVMEDIA_TYPE_DATA;
            other->codecpar->codec_id = AV_CODEC_ID_NONE;
        }
    }
    if (int r = avformat_find_stream_info(d_->format, nullptr); r < 0)
        return r;
    const int index = av_find_best_stream(d_->format, AVMEDIA_TYPE_AUDIO, -1, -1, &d_->decoder, 0);
    if (index == AVERROR_STREAM_NOT_FOUND)
        return kNoAudio;
    if (index < 0)
        return index;
    d_->stream = d_->format->streams[index];
    // Only our stream is demuxed (cover art and other tracks are skipped).
    for (unsigned i = 0; i < d_->format->nb_streams; ++i) {
        if (int(i) != index)
            d_->format->streams[i]->discard = AVDISCARD_ALL;
    }
    d_->takeStatedLength();
    return 0;
}

double AudioFileReader::fileRate() const
{
    return d_->stream ? double(d_->stream->codecpar->sample_rate) : 0.0;
}

int AudioFileReader::channels() const
{
    return d_->stream ? d_->stream->codecpar->ch_layout.nb_channels : 0;
}

std::int64_t AudioFileReader::lengthFrames() const
{
    if (!d_->stream)
        return 0;
    const AVRational perFrame{1, d_->stream->codecpar->sample_rate};
    if (d_->stream->duration != AV_NOPTS_VALUE && d_->stream->duration > 0)
        return av_rescale_q(d_->stream->duration, d_->stream->time_base, perFrame);
    if (d_->format->duration != AV_NOPTS_VALUE && d_->format->duration > 0)
        return av_rescale_q(d_->format->duration, AV_TIME_BASE_Q, perFrame);
    return 0;
}

std::int64_t AudioFileReader::statedFrames() const
{
    if (d_->sampleTableEnd <= 0)
        return d_->headerFrames;
    // The audio runs from where the decoding starts to the table's end. The
    // start counts the priming however the file states it: an edit list puts
    // it before the timeline's zero, a gapless tag alone has it dropped after.
    // Time stamps past ±2^62 are no record's; they are left unchecked rather
    // than let the difference overflow.
    constexpr std::int64_t far = std::int64_t(1) << 62;
    if (d_->sought || !d_->firstRead.load(std::memory_order_acquire) || d_->firstPts == AV_NOPTS_VALUE
        || d_->firstPts <= -far || d_->sampleTableEnd >= far)
        return 0;
    const std::int64_t span = av_rescale_q(d_->sampleTableEnd - d_->firstPts, d_->tableBase, d_->tableRate);
    return span > d_->firstSkip ? span - d_->firstSkip : 0;
}

std::int64_t AudioFileReader::statedSlack() const
{
    if (d_->sampleTableEnd <= 0)
        return d_->headerSlack;
    if (d_->unlistedTail <= 0)
        return 0;
    // Far past any record's length: kept small enough to add to.
    return std::min(av_rescale_q(d_->unlistedTail, d_->tableBase, d_->tableRate), std::int64_t(1) << 40);
}

std::int64_t AudioFileReader::mostFileFrames() const
{
    constexpr std::int64_t unknown = std::numeric_limits<std::int64_t>::max();
    if (!d_->stream || !d_->format->pb)
        return unknown;
    const std::int64_t bytes = avio_size(d_->format->pb);
    if (bytes < 0)
        return unknown;
    const std::int64_t bits = av_get_bits_per_sample(d_->stream->codecpar->codec_id);
    const std::int64_t channels = std::max(d_->stream->codecpar->ch_layout.nb_channels, 1);
    if (bits > 0)
        return bytes * 8 / (bits * channels);
    return bytes > unknown / kMostFramesPerByte ? unknown : bytes * kMostFramesPerByte;
}

std::int64_t AudioFileReader::missingFrames() const
{
    return d_->missingFrames;
}

bool AudioFileReader::audioRunsWhole() const
{
    const Impl& d = *d_;
    if (!d.framesFollowOn || d.firstFrameAt < 0 || d.lastFrameShort)
        return false;
    std::ifstream in(d.path, std::ios::binary);
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(d.path, unknown);
    if (unknown || !in)
        return false;
    // Up to the tags after the audio. An encoder never writes a run of zeros
    // as long as a frame: each frame starts with its header. A file that was
    // set to its size before its data came (a download that preallocates)
    // holds one where data is missing, at its end or in its middle.
    // Two frames of the stream's own size (a variable rate's are often a
    // third of its largest), and never less than the header frame, which is
    // mostly zeros.
    const std::int64_t longest = std::max(2 * d.frameBytesRead / std::max<std::int64_t>(d.framesRead, 1),
                                          d.headerFrameBytes);
    const std::uint64_t end = mp3DataEnd(in, size);
    // The last frame ends where the data does: one the file's data ends
    // inside runs on into the tags after it, or stops short of them.
    if (std::uint64_t(d.lastFrameEnd) > end)
        return false;
    // From the header frame on: zeros may stand before the first frame
    // decoded as well as after the last.
    const auto from = std::uint64_t(d.headerFrameAt >= 0 ? std::min(d.headerFrameAt, d.firstFrameAt) : d.firstFrameAt);
    if (from >= end || !in.seekg(std::streamoff(from)))
        return false;
    std::vector<char> block(1 << 16);
    std::uint64_t left = end - from;
    std::int64_t zeros = 0;
    while (left > 0) {
        const auto n = std::streamsize(std::min<std::uint64_t>(left, block.size()));
        if (!in.read(block.data(), n))
            return false;
        for (std::streamsize k = 0; k < n; ++k) {
            zeros = block[std::size_t(k)] == 0 ? zeros + 1 : 0;
            if (zeros > longest)
                return false;
        }
        left -= std::uint64_t(n);
    }
    // After the last frame, up to the tags, nothing but a little padding of
    // zeros (the scan above bounds it): any other byte is what is left of a
    // frame the data ends inside.
    std::uint64_t after = end - std::uint64_t(d.lastFrameEnd);
    in.clear();
    if (after > 0 && !in.seekg(std::streamoff(d.lastFrameEnd)))
        return false;
    while (after > 0) {
        const auto n = std::streamsize(std::min<std::uint64_t>(after, block.size()));
        if (!in.read(block.data(), n) || std::any_of(block.data(), block.data() + n, [](char b) { return b != 0; }))
            return false;
        after -= std::uint64_t(n);
    }
    return true;
}

bool AudioFileReader::mostFileFramesExact() const
{
    return d_->stream && d_->format->pb && avio_size(d_->format->pb) >= 0
           && av_get_bits_per_sample(d_->stream->codecpar->codec_id) > 0;
}

int AudioFileReader::setOutputRate(double sampleRate)
{
    if (!d_->stream || !d_->decoder)
        return AVERROR(EINVAL);
    // libswresample takes whole rates.
    if (!std::isfinite(sampleRate) || sampleRate < 1.0 || sampleRate > 10'000'000.0)
        return AVERROR(EINVAL);
    d_->outRate = int(std::lround(sampleRate));

    d_->codec = avcodec_alloc_context3(d_->decoder);
    d_->packet = av_packet_alloc();
    d_->frame = av_frame_alloc();
    if (!d_->codec || !d_->packet || !d_->frame)
        return AVERROR(ENOMEM);
    if (int r = avcodec_parameters_to_context(d_->codec, d_->stream->codecpar); r < 0)
        return r;
    d_->codec->pkt_timebase = d_->stream->time_base;
    if (int r = avcodec_open2(d_->codec, d_->decoder, nullptr); r < 0)
        return r;
    // Set up the conversion now when the decoder already knows its output, so a
    // format the resampler refuses fails here rather than mid-read; a decoder
    // that learns its format from the first frame is set up then.
    if (d_->codec->sample_fmt != AV_SAMPLE_FMT_NONE && d_->codec->sample_rate > 0
        && d_->codec->ch_layout.nb_channels > 0)
        return d_->configureResampler(d_->codec->sample_fmt, d_->codec->sample_rate, d_->codec->ch_layout);
    return 0;
}

int AudioFileReader::seek(std::int64_t fileFrame)
{
    if (!d_->codec)
        return AVERROR(EINVAL);
    if (fileFrame <= 0)
        return 0;
    d_->skipTo = fileFrame;
    const int rate = d_->stream->codecpar->sample_rate;
    const bool seekable = d_->format->pb && (d_->format->pb->seekable & AVIO_SEEKABLE_NORMAL);
    // Short distances are cheaper to decode through than to seek.
    if (!seeksExactly(d_->stream->codecpar->codec_id) || !seekable || fileFrame < rate)
        return 0;
    const std::int64_t origin = d_->stream->start_time == AV_NOPTS_VALUE ? 0 : d_->stream->start_time;
    const std::int64_t ts = origin + av_rescale_q(fileFrame, AVRational{1, rate}, d_->stream->time_base);
    d_->sought = true;
    if (int r = av_seek_frame(d_->format, d_->stream->index, ts, AVSEEK_FLAG_BACKWARD); r < 0)
        return r;
    avcodec_flush_buffers(d_->codec);
    d_->positionFromTimestamp = true;
    return 0;
}

void AudioFileReader::setDecodeAhead(bool on)
{
    d_->decodeAhead = on;
}

std::int64_t AudioFileReader::read(float* left, float* right, std::int64_t frames)
{
    if (!d_->codec)
        return AVERROR(EINVAL);
    std::int64_t done = 0;
    while (done < frames) {
        if (d_->pendingBegin == d_->pendingEnd) {
            d_->directLeft = left + done;
            d_->directRight = right + done;
            d_->directRoom = frames - done;
            d_->directGot = 0;
            const int r = d_->fill();
            const std::int64_t direct = d_->directGot;
            d_->directLeft = d_->directRight = nullptr;
            d_->directRoom = d_->directGot = 0;
            if (r < 0)
                return r;
            if (r == 0)
                break;
            done += direct;
            continue;
        }
        const auto n = std::min<std::int64_t>(frames - done, std::int64_t(d_->pendingEnd - d_->pendingBegin));
        std::memcpy(left + done, d_->pendingLeft.data() + d_->pendingBegin, std::size_t(n) * sizeof(float));
        std::memcpy(right + done, d_->pendingRight.data() + d_->pendingBegin, std::size_t(n) * sizeof(float));
        d_->pendingBegin += std::size_t(n);
        done += n;
    }
    return done;
}

} // namespace zelvo
