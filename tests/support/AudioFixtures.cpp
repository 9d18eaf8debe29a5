/*
 * Builds audio test fixtures. Planar float buffers are filled from per-sample generator functions,
 * then written through libsndfile (WAV, AIFF, CAF) or through FFmpeg's encoders and muxers; raw
 * WAV and CAF byte strings with any header values are also made here. writeAudioFile picks the
 * path per format, and both paths turn floats into 16-bit or left-aligned 24-bit integers with the
 * same clamping helpers. The FFmpeg path runs header, optional cover packet, audio frames, encoder
 * flush and trailer in that order. An Encoder holds every FFmpeg object, so a throw at any step
 * still frees them.
 */
#include "support/AudioFixtures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace zelvo::test {

namespace {

// Turns a negative FFmpeg status into readable text and always throws, so callers can use it as
// the last statement of an error branch.
[[noreturn]] void fail(const std::string& what, int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    throw std::runtime_error("audio fixture: " + what + ": " + text);
}

std::int16_t toInt16(float x)
{
    // Scales full range to 16 bits and clamps, so 1.0 gives 32768, which is clamped to 32767,
    // while -1.0 gives -32768 exactly.
    return std::int16_t(std::clamp<long>(std::lrint(double(x) * 32768.0), -32768, 32767));
}

std::int32_t toInt32(float x, int bits)
{
    // For bits = 24 the scale is 2^23, so the clamp range is -8388608 to 8388607; x = 0.5 gives
    // 4194304, then times 256 gives 1073741824.
    const double scale = std::ldexp(1.0, bits - 1);
    const long v = std::clamp<long>(std::lrint(double(x) * scale), -long(scale), long(scale) - 1);
    return std::int32_t(v) * (1 << (32 - bits)); // left-aligned, as 32-bit containers hold it
}

void writeWithSndfile(const std::filesystem::path& path, int format, const Audio& audio, const Tags& tags)
{
    SF_INFO info{};
    info.samplerate = int(std::lround(audio.sampleRate));
    info.channels = int(audio.channels.size());
    // libsndfile reads samplerate, channels and format from this struct when opening for writing.
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("audio fixture: sf_open " + path.string() + ": " + sf_strerror(nullptr));
    // Tags are set before any sample is written; empty fields are skipped.
    if (!tags.title.empty())
        sf_set_string(file, SF_STR_TITLE, tags.title.c_str());
    if (!tags.artist.empty())
        sf_set_string(file, SF_STR_ARTIST, tags.artist.c_str());
    if (!tags.album.empty())
        sf_set_string(file, SF_STR_ALBUM, tags.album.c_str());
    const std::int64_t frames = audio.frames();
    const int channels = info.channels;
    // Only the subformat bits choose the sample writer below; the container bits do not matter
    // here.
    const int sub = format & SF_FORMAT_SUBMASK;
    sf_count_t done = 0;
    if (sub == SF_FORMAT_FLOAT) {
        // Interleaves frame-major: with 2 channels, frame 3 of channel 1 goes to index 7.
        std::vector<float> interleaved(std::size_t(frames * channels));
        for (std::int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[std::size_t(i * channels + c)] = audio.channels[std::size_t(c)][std::size_t(i)];
        done = sf_writef_float(file, interleaved.data(), frames);
    } else if (sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_ALAC_16) {
        std::vector<short> interleaved(std::size_t(frames * channels));
        for (std::int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[std::size_t(i * channels + c)] = toInt16(audio.channels[std::size_t(c)][std::size_t(i)]);
        done = sf_writef_short(file, interleaved.data(), frames);
    } else {
        std::vector<int> interleaved(std::size_t(frames * channels));
        for (std::int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[std::size_t(i * channels + c)] = toInt32(audio.channels[std::size_t(c)][std::size_t(i)], 24);
        done = sf_writef_int(file, interleaved.data(), frames);
    }
    // The file is closed before the count check, so a short write still releases the handle before
    // throwing.
    sf_close(file);
    if (done != frames)
        throw std::runtime_error("audio fixture: short write to " + path.string());
}

AVSampleFormat pickFormat(const AVCodec* codec)
{
    // Preference order decides, not the codec's own list order: float before 16-bit before 32-bit,
    // planar before packed within each.
    static const AVSampleFormat preferred[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16P,
                                               AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32};
    for (AVSampleFormat want : preferred)
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == want)
                return want;
    // Also returned when the codec lists no sample formats at all.
    return AV_SAMPLE_FMT_NONE;
}

void fillFrame(AVFrame* frame, const Audio& audio, std::int64_t offset)
{
    const auto format = AVSampleFormat(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    // Planar formats keep one plane per channel at index i; packed ones keep all channels in plane
    // 0 at index i * channels + c.
    const bool planar = av_sample_fmt_is_planar(format);
    for (int c = 0; c < channels; ++c) {
        const float* in = audio.channels[std::size_t(c)].data() + offset;
        for (int i = 0; i < frame->nb_samples; ++i) {
            const int plane = planar ? c : 0;
            const int at = planar ? i : i * channels + c;
            // Mapping to the packed variant lets one switch serve both layouts of each sample
            // type.
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_FLT:
                reinterpret_cast<float*>(frame->extended_data[plane])[at] = in[i];
                break;
            case AV_SAMPLE_FMT_S16:
                reinterpret_cast<std::int16_t*>(frame->extended_data[plane])[at] = toInt16(in[i]);
                break;
            // The 32-bit formats get 24-bit values, matching bits_per_raw_sample = 24 set when
            // such a format is picked. The caller must ensure that offset + nb_samples stays
            // within every channel.
            default:
                reinterpret_cast<std::int32_t*>(frame->extended_data[plane])[at] = toInt32(in[i], 24);
                break;
            }
        }
    }
}

// Owns every FFmpeg object of one encode; members stay null until created, and the destructor
// frees whatever exists.
struct Encoder {
    AVFormatContext* out = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;

    ~Encoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // The output file is closed only if avio_open succeeded.
        if (out && out->pb)
            avio_closep(&out->pb);
        avformat_free_context(out);
    }

    // Pulls every packet the encoder has ready. EAGAIN means it needs more input; EOF comes only
    // after the flush.
    void drain()
    {
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            if (r < 0)
                fail("receive packet", r);
            // Packet times are in the codec's 1/sample-rate base; the stream's base may have been
            // changed by the muxer when it wrote the header.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (int w = av_interleaved_write_frame(out, packet); w < 0)
                fail("write packet", w);
        }
    }
};

// `muxerOptions`: the muxer's options as "key=value:key=value", or null;
// `quality`: a variable rate at this quality (LAME's 0 to 9), or a fixed one.
void encodeWithFFmpeg(const std::filesystem::path& path, const char* encoderName, const char* muxer,
                      const Audio& audio, const Tags& tags, const char* muxerOptions = nullptr, int quality = -1)
{
    // The encoders' chatter (rate-control statistics) is not test output.
    av_log_set_level(AV_LOG_ERROR);
    // Declared before any allocation, so each fail or throw below frees what was made so far.
    Encoder e;
    if (int r = avformat_alloc_output_context2(&e.out, nullptr, muxer, path.c_str()); r < 0)
        fail("output context", r);
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
    if (!encoder)
        throw std::runtime_error(std::string("audio fixture: no encoder ") + encoderName);
    e.stream = avformat_new_stream(e.out, nullptr);
    e.codec = avcodec_alloc_context3(encoder);
    e.codec->sample_rate = int(std::lround(audio.sampleRate));
    av_channel_layout_default(&e.codec->ch_layout, int(audio.channels.size()));
    e.codec->sample_fmt = pickFormat(encoder);
    // Tells the encoder that only the top 24 bits of each 32-bit sample carry signal, as fillFrame
    // writes them.
    if (e.codec->sample_fmt == AV_SAMPLE_FMT_S32 || e.codec->sample_fmt == AV_SAMPLE_FMT_S32P)
        e.codec->bits_per_raw_sample = 24;
    if (quality >= 0) {
        e.codec->flags |= AV_CODEC_FLAG_QSCALE;
        // quality 4, for example, gives a global_quality of 4 * FF_QP2LAMBDA.
        e.codec->global_quality = FF_QP2LAMBDA * quality;
    } else if (!(encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && encoder->id != AV_CODEC_ID_FLAC
               && encoder->id != AV_CODEC_ID_ALAC) {
        // A fixed 192 kbit/s, only for encoders without variable frame size that are neither FLAC
        // nor ALAC.
        e.codec->bit_rate = 192000;
    }
    // A time base of one sample lets each frame's pts be its sample offset.
    e.codec->time_base = AVRational{1, e.codec->sample_rate};
    // Muxers that want codec setup data in the header get it from the encoder as extradata.
    if (e.out->oformat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(e.codec, encoder, nullptr); r < 0)
        fail(std::string("open encoder ") + encoderName, r);
    // Copied after avcodec_open2 so that the stream parameters include what opening produced.
    if (int r = avcodec_parameters_from_context(e.stream->codecpar, e.codec); r < 0)
        fail("stream parameters", r);
    e.stream->time_base = e.codec->time_base;
    if (!tags.title.empty())
        av_dict_set(&e.out->metadata, "title", tags.title.c_str(), 0);
    if (!tags.artist.empty())
        av_dict_set(&e.out->metadata, "artist", tags.artist.c_str(), 0);
    if (!tags.album.empty())
        av_dict_set(&e.out->metadata, "album", tags.album.c_str(), 0);
    AVStream* cover = nullptr;
    if (tags.coverBytes > 0) {
        // The muxer holds the index, cover and all, in one block. The readers
        // under test cap FFmpeg's blocks for the whole process and set the cap
        // again at their next open; the writer lifts it to FFmpeg's default.
        av_max_alloc(std::size_t(std::numeric_limits<int>::max()));
        // The cover stream must exist before the header is written; it carries one 1×1 PNG picture
        // marked as attached.
        cover = avformat_new_stream(e.out, nullptr);
        cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
        cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        cover->codecpar->codec_id = AV_CODEC_ID_PNG;
        cover->codecpar->width = 1;
        cover->codecpar->height = 1;
    }
    // The file is opened only after all streams exist; the Encoder destructor closes it.
    if (int r = avio_open(&e.out->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
        fail("create " + path.string(), r);
    AVDictionary* options = nullptr;
    if (muxerOptions)
        av_dict_parse_string(&options, muxerOptions, "=", ":", 0);
    const int header = avformat_write_header(e.out, &options);
    // Freed on both outcomes; any entries the muxer did not consume would remain in it.
    av_dict_free(&options);
    if (header < 0)
        fail("write header", header);
    if (cover) {
        // Our own memory, not FFmpeg's: the reader's cap on one of its
        // allocations holds in this process too.
        auto* bytes = new std::uint8_t[tags.coverBytes + AV_INPUT_BUFFER_PADDING_SIZE]();
        // A cover shorter than 8 bytes gets only that many signature bytes.
        std::memcpy(bytes, "\x89PNG\r\n\x1a\n", std::min<std::size_t>(8, tags.coverBytes));
        // The buffer reference reports coverBytes as its size, leaving the padding outside it, and
        // its deleter frees the array with delete[].
        AVBufferRef* held = av_buffer_create(
            bytes, tags.coverBytes, [](void*, std::uint8_t* data) { delete[] data; }, nullptr, 0);
        AVPacket* picture = av_packet_alloc();
        if (!held || !picture) {
            // Once the buffer exists, unref frees the bytes through its deleter; otherwise they
            // are deleted directly, so they are never freed twice.
            held ? av_buffer_unref(&held) : delete[] bytes;
            av_packet_free(&picture);
            throw std::runtime_error("audio fixture: no memory for the cover");
        }
        picture->buf = held;
        picture->data = bytes;
        picture->size = int(tags.coverBytes);
        picture->stream_index = cover->index;
        picture->flags |= AV_PKT_FLAG_KEY;
        // The cover is written once, before any audio, at time 0.
        picture->pts = picture->dts = 0;
        const int w = av_interleaved_write_frame(e.out, picture);
        av_packet_free(&picture);
        if (w < 0)
            fail("write cover", w);
    }

    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    // A frame_size of 0 means the encoder takes frames of any length, so 4096 is used. With 10000
    // frames and 1024 per frame, nine full frames go out, then one of 784.
    const int frameSize = e.codec->frame_size > 0 ? e.codec->frame_size : 4096;
    const std::int64_t frames = audio.frames();
    for (std::int64_t offset = 0; offset < frames; offset += frameSize) {
        // av_frame_get_buffer needs a frame without buffers, so the previous frame's buffers are
        // released first.
        av_frame_unref(e.frame);
        e.frame->nb_samples = int(std::min<std::int64_t>(frameSize, frames - offset));
        e.frame->format = e.codec->sample_fmt;
        e.frame->sample_rate = e.codec->sample_rate;
        av_channel_layout_copy(&e.frame->ch_layout, &e.codec->ch_layout);
        if (int r = av_frame_get_buffer(e.frame, 0); r < 0)
            fail("frame buffer", r);
        fillFrame(e.frame, audio, offset);
        e.frame->pts = offset;
        if (int r = avcodec_send_frame(e.codec, e.frame); r < 0)
            fail("encode", r);
        e.drain();
    }
    // A null frame starts draining; drain then returns on EOF after the last packets.
    if (int r = avcodec_send_frame(e.codec, nullptr); r < 0)
        fail("flush encoder", r);
    e.drain();
    // The trailer writes the index; for the ipod muxer without faststart, it lands at the end of
    // the file, which writeTaggedAac relies on.
    if (int r = av_write_trailer(e.out); r < 0)
        fail("write trailer", r);
}

// Writes AAC in an MPEG-4 file with no edit list and `priming` frames of
// priming (the encoder's own 1024 and silence), stated by a gapless tag added
// to the index, which the muxer writes last.
void writeTaggedAac(const std::filesystem::path& path, const Audio& audio, const Tags& tags, int priming)
{
    Audio primed = audio;
    for (auto& channel : primed.channels)
        channel.insert(channel.begin(), std::size_t(priming - 1024), 0.0f);
    encodeWithFFmpeg(path, "aac", "ipod", primed, tags, "use_editlist=0");

    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Big-endian low 32 bits of v.
    const auto be32 = [](std::size_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // A box's size counts its own 8-byte header, so an empty body gives size 8.
    const auto box = [&](const char* type, const std::string& body) { return be32(8 + body.size()) + type + body; };
    const std::string zero(4, '\0');
    char value[64];
    // For priming 2112 and 44100 frames, the two fields read 00000840 and 000000000000AC44.
    std::snprintf(value, sizeof value, " 00000000 %08X 00000000 %016llX", unsigned(priming),
                  static_cast<unsigned long long>(audio.frames()));
    // meta carries 4 zero bytes of version and flags before its children; the data box holds type
    // 1 and 4 zero bytes before the text.
    const std::string tag = box(
        "udta", box("meta", zero + box("hdlr", zero + zero + "mdirappl" + std::string(9, '\0'))
                                + box("ilst", box("----", box("mean", zero + "com.apple.iTunes")
                                                              + box("name", zero + "iTunSMPB")
                                                              + box("data", be32(1) + zero + value)))));
    // The last "moov" must be preceded by a size running exactly to the end of the file, which
    // proves that the index box is the file's final box.
    const std::size_t type = bytes.rfind("moov");
    if (type == std::string::npos || type < 4 || bytes.compare(type - 4, 4, be32(bytes.size() - (type - 4))) != 0)
        throw std::runtime_error("audio fixture: no index at the end of " + path.string());
    // Grows the index size by the tag's length, so the appended udta becomes the index's last
    // child.
    const std::string size = be32(bytes.size() - (type - 4) + tag.size());
    std::copy(size.begin(), size.end(), bytes.begin() + std::ptrdiff_t(type - 4));
    // Rewrites the whole file: edited bytes, then the tag.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes << tag;
}

} // namespace

Audio generate(int channels, std::int64_t frames, double sampleRate, const Generator& signal)
{
    Audio audio;
    audio.sampleRate = sampleRate;
    // Every channel gets the same length, which keeps Audio::frames valid for all channels.
    audio.channels.assign(std::size_t(channels), std::vector<float>(std::size_t(frames)));
    for (int c = 0; c < channels; ++c)
        for (std::int64_t i = 0; i < frames; ++i)
            audio.channels[std::size_t(c)][std::size_t(i)] = signal(c, i);
    return audio;
}

Generator sine(double frequency, double sampleRate, float amplitude)
{
    // Captures by value, so the generator outlives the arguments; the channel argument is ignored.
    return [=](int, std::int64_t frame) {
        return float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(frame) / sampleRate));
    };
}

float rampValue(std::int64_t frame)
{
    // Frame 0 gives -1.0, frame 32768 gives 0, frame 65535 gives 32767/32768, and frame 65536
    // starts again at -1.0.
    return float((frame % 65536) - 32768) / 32768.0f;
}

std::int64_t rampFrame(float value)
{
    // The inverse of rampValue on its outputs: -1.0 gives 0 and 0.0 gives 32768.
    return std::int64_t(std::lround(double(value) * 32768.0)) + 32768;
}

Generator ramp()
{
    return [](int, std::int64_t frame) { return rampValue(frame); };
}

Generator impulses(std::vector<std::int64_t> frames, float amplitude)
{
    // Sorting the copy lets binary_search work; duplicate frames have no effect.
    std::sort(frames.begin(), frames.end());
    // Moved into the lambda, so each generator owns its list.
    return [frames = std::move(frames), amplitude](int, std::int64_t frame) {
        return std::binary_search(frames.begin(), frames.end(), frame) ? amplitude : 0.0f;
    };
}

void writeAudioFile(const std::filesystem::path& path, AudioFormat format, const Audio& audio, const Tags& tags)
{
    switch (format) {
    case AudioFormat::wav16:
        return writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio, tags);
    case AudioFormat::wav24:
        return writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, audio, tags);
    case AudioFormat::wavFloat:
        return writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio, tags);
    case AudioFormat::aiff16:
        return writeWithSndfile(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, audio, tags);
    case AudioFormat::caf:
        // libsndfile encodes the ALAC itself here; only the FFmpeg cases below go through its
        // encoders.
        return writeWithSndfile(path, SF_FORMAT_CAF | SF_FORMAT_ALAC_16, audio, tags);
    case AudioFormat::flac:
        return encodeWithFFmpeg(path, "flac", "flac", audio, tags);
    case AudioFormat::mp3:
        return encodeWithFFmpeg(path, "libmp3lame", "mp3", audio, tags);
    case AudioFormat::mp3Variable:
        return encodeWithFFmpeg(path, "libmp3lame", "mp3", audio, tags, nullptr, 4);
    case AudioFormat::m4a:
        return encodeWithFFmpeg(path, "aac", "ipod", audio, tags);
    case AudioFormat::adts:
        return encodeWithFFmpeg(path, "aac", "adts", audio, tags);
    case AudioFormat::alac:
        return encodeWithFFmpeg(path, "alac", "ipod", audio, tags);
    case AudioFormat::m4aFaststart:
        return encodeWithFFmpeg(path, "aac", "ipod", audio, tags, "movflags=+faststart");
    case AudioFormat::alacFaststart:
        return encodeWithFFmpeg(path, "alac", "ipod", audio, tags, "movflags=+faststart");
    case AudioFormat::m4aTagged:
        // Not a direct FFmpeg write: the AAC file is post-edited to add the gapless tag.
        return writeTaggedAac(path, audio, tags, 2112);
    }
    // Reached only for a value outside the listed enumerators.
    throw std::runtime_error("audio fixture: unknown format");
}

void writeEmptyWav(const std::filesystem::path& path, double sampleRate)
{
    Audio none;
    none.sampleRate = sampleRate;
    // Two empty channels make frames() return 0, so only a header is written and the zero-frame
    // write matches its expected count.
    none.channels.assign(2, {});
    writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, none, {});
}

void writeTruncatedCopy(const std::filesystem::path& from, const std::filesystem::path& to, double keepFraction)
{
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file sets failbit as well as eofbit, so only a stop before EOF counts as a
    // read error.
    if (!in.good() && !in.eof())
        throw std::runtime_error("audio fixture: cannot read " + from.string());
    // The fraction is clamped to 0..1 and truncated: 1000 bytes at 0.25 keep 250.
    const auto keep = std::size_t(double(bytes.size()) * std::clamp(keepFraction, 0.0, 1.0));
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(keep));
    if (!out)
        throw std::runtime_error("audio fixture: cannot write " + to.string());
}

void writeTextFile(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode writes the text byte for byte, without newline translation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("audio fixture: cannot write " + path.string());
}

namespace {

void putLE(std::string& out, std::uint64_t value, int bytes)
{
    // Low byte first: 0x1234 in 2 bytes gives 34 12; bytes beyond the value's width come out as
    // zero.
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

void putBE(std::string& out, std::uint64_t value, int bytes)
{
    // High byte first: 0x1234 in 2 bytes gives 12 34.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

void putBody(std::string& out, std::uint64_t bytes)
{
    const std::size_t start = out.size();
    out.resize(start + bytes);
    for (std::uint64_t i = 0; i < bytes; ++i)
        out[start + i] = char((i / 2) % 64);
}

} // namespace

std::string wavBytes(std::uint32_t rate, std::uint16_t channels, std::uint64_t bodyBytes,
                     std::optional<std::uint32_t> statedBytes)
{
    // Two bytes per sample per channel: stereo gives 4.
    const std::uint32_t blockAlign = std::uint32_t(channels) * 2;
    std::string out = "RIFF";
    // 36 counts "WAVE", the 24-byte fmt chunk and the 8-byte data header; only the low 32 bits are
    // written.
    putLE(out, 36 + bodyBytes, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2); // PCM
    putLE(out, channels, 2);
    putLE(out, rate, 4);
    // Byte rate: 44100 Hz stereo gives 176400.
    putLE(out, std::uint64_t(rate) * blockAlign, 4);
    putLE(out, blockAlign, 2);
    putLE(out, 16, 2);
    out += "data";
    // By default the body size, cut to 32 bits, is stated; a test may state any other value.
    putLE(out, statedBytes.value_or(std::uint32_t(bodyBytes)), 4);
    putBody(out, bodyBytes);
    return out;
}

std::string cafBytes(double rate, std::uint32_t channels, std::uint64_t bodyBytes)
{
    std::string out = "caff";
    // File version 1, flags 0.
    putBE(out, 1, 2);
    putBE(out, 0, 2);
    out += "desc";
    putBE(out, 32, 8);
    std::uint64_t rateBits = 0;
    // The double's bit pattern is written big-endian as the sample rate field.
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    putBE(out, rateBits, 8);
    out += "lpcm";
    putBE(out, 0, 4); // big-endian integer samples
    // Bytes per packet (channels * 2), frames per packet (1), channels per frame, then bits per
    // channel.
    putBE(out, std::uint64_t(channels) * 2, 4);
    putBE(out, 1, 4);
    putBE(out, channels, 4);
    putBE(out, 16, 4);
    out += "data";
    // The data chunk size includes the 4-byte edit count that precedes the body.
    putBE(out, bodyBytes + 4, 8);
    putBE(out, 0, 4); // edit count
    putBody(out, bodyBytes);
    return out;
}

double rms(const float* samples, std::int64_t frames)
{
    // An empty or negative length gives 0 instead of dividing by zero.
    if (frames <= 0)
        return 0.0;
    double sum = 0.0;
    for (std::int64_t i = 0; i < frames; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(frames));
}

double correlation(const float* a, const float* b, std::int64_t frames)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::int64_t i = 0; i < frames; ++i) {
        ab += double(a[i]) * double(b[i]);
        aa += double(a[i]) * double(a[i]);
        bb += double(b[i]) * double(b[i]);
    }
    // 1 when b is a positive multiple of a, -1 for a negative multiple, and 0 when either signal
    // is all zero.
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

} // namespace zelvo::test
