#include "library/AudioFileIO.h"
#include "platform/AudioFileReader.h"
#include "support/AudioFixtures.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <unistd.h>

namespace zelvo {
namespace {

using test::AudioFormat;

// A signal whose zero-lag correlation with itself falls apart when shifted:
// three unrelated partials.
test::Generator partials(double rate)
{
    return [rate](int channel, std::int64_t i) {
        const double t = double(i) / rate;
        const double phase = channel == 0 ? 0.0 : 1.0;
        return float(0.25 * std::sin(2 * std::numbers::pi * 220 * t + phase) + 0.15 * std::sin(2 * std::numbers::pi * 347 * t)
                     + 0.1 * std::sin(2 * std::numbers::pi * 1233 * t + phase));
    };
}

// Left carries the ramp, right the ramp 12345 frames ahead, so swapped or
// shifted channels show.
float rampAt(int channel, std::int64_t frame)
{
    return test::rampValue(frame + (channel == 0 ? 0 : 12345));
}

// Files made by one test, removed after it.
struct Files {
    QTemporaryDir dir;
    std::filesystem::path operator()(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
};

const char* extensionOf(AudioFormat f)
{
    switch (f) {
    case AudioFormat::wav16: case AudioFormat::wav24: case AudioFormat::wavFloat: return ".wav";
    case AudioFormat::aiff16: return ".aiff";
    case AudioFormat::caf: return ".caf";
    case AudioFormat::flac: return ".flac";
    case AudioFormat::mp3: case AudioFormat::mp3Variable: return ".mp3";
    case AudioFormat::m4a: return ".m4a";
    case AudioFormat::adts: return ".aac";
    case AudioFormat::alac: case AudioFormat::m4aFaststart: case AudioFormat::alacFaststart:
    case AudioFormat::m4aTagged: return ".m4a";
    }
    return "";
}

std::string formatName(AudioFormat f)
{
    static const char* const names[] = {"wav16", "wav24", "wavFloat",     "aiff16",        "caf",
                                        "flac",  "mp3",   "m4a",          "adts",          "alac",
                                        "m4aFaststart",   "alacFaststart", "m4aTagged",     "mp3Variable"};
    return names[int(f)];
}

// Runs a call expected to throw an AudioFileError and returns it.
template <typename F>
AudioFileError thrown(F&& call)
{
    try {
        call();
    } catch (const AudioFileError& e) {
        return e;
    }
    ADD_FAILURE() << "no AudioFileError thrown";
    return AudioFileError::os("nothing thrown", 0);
}

// ---- lossless formats: exact length and exact samples ----------------------

struct LosslessCase {
    AudioFormat format;
    int channels;
    double rate;
};

void PrintTo(const LosslessCase& c, std::ostream* os)
{
    *os << formatName(c.format) << ", " << c.channels << " ch, " << c.rate << " Hz";
}

class LosslessDecodeTest : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessDecodeTest, DecodesEveryFrameExactly)
{
    const auto [format, channels, rate] = GetParam();
    Files files;
    const auto path = files(std::string("ramp") + extensionOf(format));
    const std::int64_t frames = std::int64_t(rate * 1.5) + 7;
    test::writeAudioFile(path, format, test::generate(channels, frames, rate, rampAt));

    const auto buffer = AudioFileIO::decode(path, rate);
    ASSERT_EQ(buffer->frames, frames);
    EXPECT_EQ(buffer->sampleRate, rate);
    int mismatches = 0;
    for (std::int64_t i = 0; i < frames && mismatches < 5; ++i) {
        const float right = channels == 1 ? rampAt(0, i) : rampAt(1, i);
        if (buffer->left[i] != rampAt(0, i) || buffer->right[i] != right) {
            ADD_FAILURE() << "frame " << i << ": " << buffer->left[i] << ", " << buffer->right[i];
            ++mismatches;
        }
    }
}

TEST_P(LosslessDecodeTest, ConvertsRateWithExactLengthAndLevel)
{
    const auto [format, channels, rate] = GetParam();
    Files files;
    const auto path = files(std::string("tone") + extensionOf(format));
    const std::int64_t frames = std::int64_t(rate * 2);
    test::writeAudioFile(path, format, test::generate(channels, frames, rate, test::sine(1000, rate, 0.5f)));

    for (double target : {22050.0, 48000.0}) {
        const auto buffer = AudioFileIO::decode(path, target);
        EXPECT_NEAR(double(buffer->frames), double(frames) * target / rate, 1.0) << target;
        // A 1 kHz sine at 0.5 keeps its level on both channels, mono included.
        const std::int64_t mid = buffer->frames / 4;
        EXPECT_NEAR(test::rms(buffer->left + mid, buffer->frames / 2), 0.5 / std::sqrt(2.0), 0.01) << target;
        EXPECT_NEAR(test::rms(buffer->right + mid, buffer->frames / 2), 0.5 / std::sqrt(2.0), 0.01) << target;
    }
}

std::vector<LosslessCase> losslessCases()
{
    std::vector<LosslessCase> cases;
    for (auto format : {AudioFormat::wav16, AudioFormat::wav24, AudioFormat::wavFloat, AudioFormat::aiff16,
                        AudioFormat::caf, AudioFormat::flac, AudioFormat::alac})
        for (int channels : {1, 2})
            for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 192000.0})
                cases.push_back({format, channels, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessDecodeTest, ::testing::ValuesIn(losslessCases()),
                         [](const auto& info) {
                             return formatName(info.param.format) + "_" + std::to_string(info.param.channels)
                                 + "ch_" + std::to_string(int(info.param.rate));
                         });

// ---- lossy formats: length within one codec frame, aligned content ---------

struct LossyCase {
    AudioFormat format;
    int channels;
    double rate;
    std::int64_t codecFrame;
};

void PrintTo(const LossyCase& c, std::ostream* os)
{
    *os << formatName(c.format) << ", " << c.channels << " ch, " << c.rate << " Hz";
}

class LossyDecodeTest : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecodeTest, TrimsEncoderDelayAndPadding)
{
    const auto [format, channels, rate, codecFrame] = GetParam();
    Files files;
    const auto path = files(std::string("song") + extensionOf(format));
    const std::int64_t frames = std::int64_t(rate * 3) + 123;
    const auto source = test::generate(channels, frames, rate, partials(rate));
    test::writeAudioFile(path, format, source);

    const auto buffer = AudioFileIO::decode(path, rate);
    EXPECT_NEAR(double(buffer->frames), double(frames), double(codecFrame));
    // Priming left in place would shift the content and wreck the correlation.
    const std::int64_t n = std::min(buffer->frames, frames) - 2048;
    const float* right = source.channels[std::size_t(channels - 1)].data();
    EXPECT_GT(test::correlation(buffer->left + 1024, source.channels[0].data() + 1024, n), 0.98);
    EXPECT_GT(test::correlation(buffer->right + 1024, right + 1024, n), 0.98);
    EXPECT_NEAR(test::rms(buffer->left + 1024, n), test::rms(source.channels[0].data() + 1024, n), 0.02);

    // Resampled on the way, the length scales with the rate.
    const auto at48 = AudioFileIO::decode(path, 48000);
    EXPECT_NEAR(double(at48->frames), double(frames) * 48000 / rate, double(codecFrame) * 48000 / rate);
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyDecodeTest,
                         ::testing::Values(LossyCase{AudioFormat::mp3, 2, 44100, 1152},
                                           LossyCase{AudioFormat::mp3, 1, 48000, 1152},
                                           LossyCase{AudioFormat::mp3, 2, 22050, 576},
                                           LossyCase{AudioFormat::m4a, 2, 44100, 1024},
                                           LossyCase{AudioFormat::m4a, 1, 48000, 1024},
                                           LossyCase{AudioFormat::m4a, 2, 22050, 1024}),
                         [](const auto& info) {
                             return formatName(info.param.format) + "_" + std::to_string(info.param.channels)
                                 + "ch_" + std::to_string(int(info.param.rate));
                         });

TEST(AudioFileIOTest, RawAacDecodesWithItsPrimingAtMostTwoFramesLong)
{
    // An ADTS stream cannot say how long its encoder delay is, so it is kept.
    Files files;
    const auto path = files("raw.aac");
    const std::int64_t frames = 44100 * 2;
    test::writeAudioFile(path, AudioFormat::adts, test::generate(2, frames, 44100, partials(44100)));
    const auto buffer = AudioFileIO::decode(path, 44100);
    EXPECT_GE(buffer->frames, frames);
    EXPECT_LE(buffer->frames, frames + 3 * 1024);
    EXPECT_NEAR(test::rms(buffer->left + 4096, 44100), 0.21, 0.03);
}

TEST(AudioFileIOTest, MixesMoreThanTwoChannelsDownToStereo)
{
    Files files;
    const auto path = files("surround.wav");
    // Front left and right carry different tones; the rest is silent.
    const auto audio = test::generate(6, 48000, 48000, [](int channel, std::int64_t i) {
        if (channel > 1)
            return 0.0f;
        return float(0.5 * std::sin(2 * std::numbers::pi * (channel == 0 ? 440 : 660) * double(i) / 48000));
    });
    test::writeAudioFile(path, AudioFormat::wavFloat, audio);
    const auto buffer = AudioFileIO::decode(path, 48000);
    ASSERT_EQ(buffer->frames, 48000);
    EXPECT_GT(test::correlation(buffer->left, audio.channels[0].data(), 48000), 0.99);
    EXPECT_GT(test::correlation(buffer->right, audio.channels[1].data(), 48000), 0.99);
    EXPECT_GT(test::rms(buffer->left, 48000), 0.1);
}

// Every channel count the decoder admits reaches two channels, at the file's
// rate and resampled. Counts with a known speaker order are mixed by it (front
// left to the left, front right to the right); the others by pairs, the first
// of each pair to the left and the second to the right, an unpaired last one to
// both, each side's channels weighted equally so full scale stays full scale.
// Each channel carries a full-scale tone of its own, a whole number of cycles
// in the measured window, so a projection tells each channel's weight per side.
TEST(AudioFileIOTest, EveryChannelCountUpToSixtyFourMixesDownToStereo)
{
    constexpr double kFileRate = 44100;
    const auto frequency = [](int channel) { return 200.0 + 20.0 * channel; };
    const auto tones = [&](int channel, std::int64_t i) {
        return float(std::sin(2 * std::numbers::pi * frequency(channel) * double(i) / kFileRate));
    };
    // The amplitude of one channel's tone in the 50 ms from 50 ms on.
    const auto weight = [&](const float* out, double rate, int channel) {
        const auto begin = std::int64_t(rate * 0.05), count = std::int64_t(rate * 0.05);
        double s = 0, c = 0;
        for (std::int64_t i = begin; i < begin + count; ++i) {
            const double phase = 2 * std::numbers::pi * frequency(channel) * double(i) / rate;
            s += out[i] * std::sin(phase);
            c += out[i] * std::cos(phase);
        }
        return 2.0 * std::hypot(s, c) / double(count);
    };
    Files files;
    for (int channels = 1; channels <= AudioFileReader::kMostChannels; ++channels) {
        std::vector<AudioFormat> formats = {AudioFormat::wavFloat};
        if (channels <= 8)
            formats.push_back(AudioFormat::flac);
        const auto audio = test::generate(channels, 8820, kFileRate, tones);
        for (AudioFormat format : formats) {
            const auto path = files(std::to_string(channels) + extensionOf(format));
            test::writeAudioFile(path, format, audio);
            for (double rate : {kFileRate, 48000.0}) {
                SCOPED_TRACE(formatName(format) + ", " + std::to_string(channels) + " ch at "
                             + std::to_string(int(rate)) + " Hz");
                const auto buffer = AudioFileIO::decode(path, rate);
                ASSERT_NEAR(double(buffer->frames), 0.2 * rate, 1.0);
                // Exact at the file's rate; the resampler's passband ripple allows a little.
                const double tolerance = rate == kFileRate ? 1e-3 : 0.01;
                const bool knownOrder = channels <= 8 || channels == 16 || channels == 24;
                if (channels == 1) {
                    EXPECT_NEAR(weight(buffer->left, rate, 0), 1.0, tolerance);
                    EXPECT_NEAR(weight(buffer->right, rate, 0), 1.0, tolerance);
                } else if (knownOrder) {
                    EXPECT_NEAR(weight(buffer->left, rate, 0), 1.0, tolerance);
                    EXPECT_NEAR(weight(buffer->right, rate, 0), 0.0, tolerance);
                    EXPECT_NEAR(weight(buffer->left, rate, 1), 0.0, tolerance);
                    EXPECT_NEAR(weight(buffer->right, rate, 1), 1.0, tolerance);
                } else {
                    const double share = 1.0 / ((channels + 1) / 2);
                    for (int c = 0; c < channels; ++c) {
                        const bool unpaired = channels % 2 == 1 && c == channels - 1;
                        EXPECT_NEAR(weight(buffer->left, rate, c), c % 2 == 0 || unpaired ? share : 0.0, tolerance)
                            << "channel " << c;
                        EXPECT_NEAR(weight(buffer->right, rate, c), c % 2 == 1 || unpaired ? share : 0.0, tolerance)
                            << "channel " << c;
                    }
                    float peak = 0;
                    for (std::int64_t i = 0; i < buffer->frames; ++i)
                        peak = std::max({peak, std::abs(buffer->left[i]), std::abs(buffer->right[i])});
                    EXPECT_LE(peak, 1.0f + 1e-4f);
                }
            }
        }
    }
}

// A file may name speakers the mixer cannot place: two channels said to be the
// low-frequency one and the top centre. They are mixed by pairs, not refused.
TEST(AudioFileIOTest, SpeakersTheMixerCannotPlaceAreMixedByPairs)
{
    const auto audio = test::generate(2, 4410, 44100, [](int channel, std::int64_t i) {
        return float(std::round(8000 * std::sin(2 * std::numbers::pi * (300 + 100 * channel) * double(i) / 44100)) / 32768);
    });
    // 16-bit WAVE_FORMAT_EXTENSIBLE with the speaker mask LFE | TOP_CENTER.
    std::string bytes;
    const auto put = [&bytes](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += char((value >> (8 * i)) & 0xFF);
    };
    const std::uint64_t dataBytes = 4410 * 4;
    bytes += "RIFF";
    put(4 + 8 + 40 + 8 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(40, 4);
    for (auto [value, size] : {std::pair{0xFFFEull, 2}, {2, 2}, {44100, 4}, {44100 * 4, 4}, {4, 2}, {16, 2}, {22, 2},
                               {16, 2}, {0x8 | 0x800, 4}, {1, 4}, {0x00100000, 4}, {0xAA000080, 4}, {0x719B3800, 4}})
        put(value, size);
    bytes += "data";
    put(dataBytes, 4);
    for (std::int64_t i = 0; i < 4410; ++i)
        for (int c = 0; c < 2; ++c)
            put(std::uint16_t(std::int16_t(std::lround(audio.channels[std::size_t(c)][std::size_t(i)] * 32768))), 2);
    Files files;
    const auto path = files("placeless.wav");
    test::writeTextFile(path, bytes);
    const auto buffer = AudioFileIO::decode(path, 44100);
    ASSERT_EQ(buffer->frames, 4410);
    for (std::int64_t i = 0; i < 4410; ++i) {
        ASSERT_FLOAT_EQ(buffer->left[i], audio.channels[0][std::size_t(i)]) << i;
        ASSERT_FLOAT_EQ(buffer->right[i], audio.channels[1][std::size_t(i)]) << i;
    }
}

// ---- ranges -----------------------------------------------------------------

class RangeTest : public ::testing::TestWithParam<AudioFormat> {
protected:
    void SetUp() override
    {
        path = files(std::string("long") + extensionOf(GetParam()));
        test::writeAudioFile(path, GetParam(), test::generate(2, kFrames, kRate, rampAt));
        whole = AudioFileIO::decode(path, kRate);
    }

    static constexpr double kRate = 44100;
    static constexpr std::int64_t kFrames = 44100 * 6;
    Files files;
    std::filesystem::path path;
    TrackBufferRef whole;
};

TEST_P(RangeTest, StartsAtTheExactFrameAndDeliversTheWantedLength)
{
    // Near the start (decoded through) and far in (sought).
    for (auto [lower, upper] : {std::pair{0.25, 0.75}, std::pair{3.3, 4.1}, std::pair{1.0 / kRate, 0.5}}) {
        const auto part = AudioFileIO::decode(path, kRate, AudioFileIO::Range{lower, upper});
        const auto first = std::int64_t(lower * kRate);
        ASSERT_EQ(part->frames, std::int64_t((upper - lower) * kRate)) << lower;
        for (std::int64_t i = 0; i < part->frames; i += 97) {
            ASSERT_EQ(part->left[i], whole->left[first + i]) << lower << " frame " << i;
            ASSERT_EQ(part->right[i], whole->right[first + i]) << lower << " frame " << i;
        }
    }
}

TEST_P(RangeTest, ClampsALowerBoundBelowZeroAndEndsAtTheFileEnd)
{
    const auto early = AudioFileIO::decode(path, kRate, AudioFileIO::Range{-2.0, 0.5});
    ASSERT_EQ(early->frames, 22050);
    EXPECT_EQ(early->left[0], whole->left[0]);
    EXPECT_EQ(early->left[22049], whole->left[22049]);

    const auto tail = AudioFileIO::decode(path, kRate, AudioFileIO::Range{5.5, 9.0});
    EXPECT_NEAR(double(tail->frames), double(whole->frames - 5.5 * kRate), 1.0);
    EXPECT_EQ(tail->left[tail->frames - 1], whole->left[whole->frames - 1]);

    // "To the end" bounds reserve only what the file holds.
    for (double upper : {1e300, std::numeric_limits<double>::infinity()}) {
        const auto rest = AudioFileIO::decode(path, kRate, AudioFileIO::Range{1.0, upper});
        EXPECT_EQ(rest->frames, whole->frames - 44100);
    }
}

TEST_P(RangeTest, EmptyOrOutsideRangesHoldNoAudio)
{
    const std::string name = path.filename().string();
    for (auto [lower, upper] : {std::pair{3.0, 2.0}, std::pair{2.0, 2.0}, std::pair{7.0, 8.0}}) {
        const auto error = thrown([&] { AudioFileIO::decode(path, kRate, AudioFileIO::Range{lower, upper}); });
        // Past the end a seek may fail instead; either names what went wrong.
        if (error.kind() == AudioFileError::Kind::empty)
            EXPECT_EQ(error.description(), name + " holds no audio");
        else
            EXPECT_EQ(error.step(), "seek");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RangeTest,
                         ::testing::Values(AudioFormat::wavFloat, AudioFormat::wav16, AudioFormat::flac,
                                           AudioFormat::mp3, AudioFormat::m4a),
                         [](const auto& info) { return formatName(info.param); });

// A decode that may be stopped reads in steps: at another rate, where a
// decoded frame straddles each step's end, it still gives exactly the samples
// of a decode in one go. Asked to stop, it gives up with the stopped status.
TEST(AudioFileIOTest, AStoppableDecodeReadsTheSameSamplesAndEndsAtItsStop)
{
    Files files;
    for (const AudioFormat format : {AudioFormat::wav16, AudioFormat::mp3}) {
        SCOPED_TRACE(extensionOf(format));
        const auto path = files(std::string("steps") + extensionOf(format));
        test::writeAudioFile(path, format, test::generate(2, 44100 * 5, 44100, partials(44100)));
        const TrackBufferRef whole = AudioFileIO::decode(path, 48000);
        std::stop_source stop;
        const TrackBufferRef stepped = AudioFileIO::decode(path, 48000, std::nullopt, stop.get_token());
        ASSERT_GT(whole->frames, 3 * AudioFileIO::kStopStep);
        ASSERT_EQ(stepped->frames, whole->frames);
        EXPECT_TRUE(std::equal(whole->left, whole->left + whole->frames, stepped->left));
        EXPECT_TRUE(std::equal(whole->right, whole->right + whole->frames, stepped->right));

        stop.request_stop();
        const auto error = thrown([&] { AudioFileIO::decode(path, 48000, std::nullopt, stop.get_token()); });
        EXPECT_EQ(error.step(), "decode " + path.filename().string());
        EXPECT_EQ(error.status(), AudioFileIO::kStopped);
    }
}

TEST(AudioFileIOTest, RangeAtAnotherRateCountsFramesAtThatRate)
{
    Files files;
    const auto path = files("tone.flac");
    test::writeAudioFile(path, AudioFormat::flac, test::generate(2, 44100 * 4, 44100, test::sine(500, 44100)));
    const auto whole = AudioFileIO::decode(path, 48000);
    const auto part = AudioFileIO::decode(path, 48000, AudioFileIO::Range{2.0, 3.0});
    ASSERT_EQ(part->frames, 48000);
    // Past the resampler's start-up edge the range matches the whole decode.
    double worst = 0;
    for (std::int64_t i = 64; i < part->frames - 64; ++i)
        worst = std::max(worst, double(std::fabs(part->left[i] - whole->left[96000 + i])));
    EXPECT_LT(worst, 1e-3);
}

// ---- files that hold no audio or are broken ---------------------------------

TEST(AudioFileIOTest, BrokenFilesFailWithClearErrors)
{
    Files files;
    test::writeEmptyWav(files("silence.wav"));
    EXPECT_EQ(thrown([&] { AudioFileIO::decode(files("silence.wav"), 44100); }).description(),
              "silence.wav holds no audio");

    test::writeTextFile(files("notes.mp3"), "these are my set notes, not a song\n");
    const auto text = thrown([&] { AudioFileIO::decode(files("notes.mp3"), 44100); });
    EXPECT_EQ(text.kind(), AudioFileError::Kind::os);
    EXPECT_EQ(text.step(), "open notes.mp3");

    const auto missing = thrown([&] { AudioFileIO::decode(files("gone.flac"), 44100); });
    EXPECT_EQ(missing.description(), "open gone.flac failed (-2)");

    test::writeAudioFile(files("ok.wav"), AudioFormat::wav16, test::generate(2, 4410, 44100, rampAt));
    for (double rate : {0.0, -44100.0, std::nan("")}) {
        EXPECT_EQ(thrown([&] { AudioFileIO::decode(files("ok.wav"), rate); }).step(), "set client format");
    }
}

// Moves where the first entry of an MPEG-4 file's edit list starts in its
// track by `frames`, the entry's length left as it was: the edit then runs
// past the audio the file holds, as some trimming tools write it.
void startEditListLater(const std::filesystem::path& path, std::uint32_t frames)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("elst");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes[at + 4], 0) << "a version 0 edit list";
    // After the type: version and flags, entry count, segment duration, media time.
    const std::size_t media = at + 16;
    std::uint32_t time = 0;
    for (std::size_t i = 0; i < 4; ++i)
        time = time << 8 | std::uint8_t(bytes[media + i]);
    time += frames;
    for (std::size_t i = 4; i-- > 0; time >>= 8)
        bytes[media + i] = char(time & 0xff);
    file.seekp(0);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// Renames the header frame in which an MP3 encoder states its frame count,
// so the file states no length, as an encoder that cannot seek back leaves it.
void hideFrameCount(const std::filesystem::path& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t at = bytes.find("Info");
    if (at == std::string::npos || at > 4096)
        at = bytes.find("Xing");
    ASSERT_LT(at, std::size_t(4096)) << "no frame count stated";
    bytes.replace(at, 4, "Nope");
    file.seekp(0);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file cut in its bytes (a copy still under way, a broken download) is
// refused where its container states the whole length, at the file's rate and
// at another, and decodes what is there where it states none (an MP3 without
// a header frame). An MPEG-4 file whose index follows its audio loses the
// index to the cut.
TEST(AudioFileIOTest, AFileCutShortFailsWhereItsLengthIsStated)
{
    Files files;
    const std::int64_t frames = 44100 * 2;
    const auto mp3Unstated = AudioFormat(-1); // an MP3 stating no length
    for (auto format : {AudioFormat::wav16, AudioFormat::wavFloat, AudioFormat::aiff16, AudioFormat::flac,
                        AudioFormat::m4aFaststart, AudioFormat::alacFaststart, AudioFormat::mp3, mp3Unstated,
                        AudioFormat::m4a, AudioFormat::alac}) {
        const bool unstated = format == mp3Unstated;
        const std::string name = unstated ? "mp3Unstated" : formatName(format);
        const auto full = files(name + (unstated ? ".mp3" : extensionOf(format)));
        test::writeAudioFile(full, unstated ? AudioFormat::mp3 : format, test::generate(2, frames, 44100, rampAt));
        if (unstated)
            hideFrameCount(full);
        for (double keep : {0.4, 0.9}) {
            SCOPED_TRACE(name + " cut to " + std::to_string(keep));
            const auto cut = files("cut" + std::to_string(int(keep * 100)) + name + full.extension().string());
            test::writeTruncatedCopy(full, cut, keep);
            for (double rate : {44100.0, 48000.0}) {
                if (unstated) {
                    const auto buffer = AudioFileIO::decode(cut, rate);
                    EXPECT_GT(double(buffer->frames), frames * rate / 44100 * keep * 0.8);
                    EXPECT_LT(double(buffer->frames), frames * rate / 44100);
                    continue;
                }
                const auto error = thrown([&] { AudioFileIO::decode(cut, rate); });
                // Without its index the file does not open, or opens empty.
                if (format == AudioFormat::m4a || format == AudioFormat::alac)
                    continue;
                EXPECT_EQ(error.status(), AudioFileIO::kCutShort);
                EXPECT_TRUE(error.step().starts_with("decode " + cut.filename().string() + " (it ends at ")
                            && error.step().ends_with(" of the 2.00 s its header states)"))
                    << error.description();
                // A range reaching into what was cut off fails the same way.
                EXPECT_EQ(thrown([&] { AudioFileIO::decode(cut, rate, AudioFileIO::Range{0.2, 1.9}); }).status(),
                          AudioFileIO::kCutShort);
            }
        }
    }
    // Whole MPEG-4 files decode whole, their index first or last, whatever
    // their last AAC frame holds and however their priming is stated.
    for (auto format : {AudioFormat::m4a, AudioFormat::m4aFaststart, AudioFormat::m4aTagged, AudioFormat::alac,
                        AudioFormat::alacFaststart}) {
        for (double fileRate : {44100.0, 48000.0}) {
            for (std::int64_t length : {std::int64_t(1000), std::int64_t(51201), std::int64_t(fileRate * 3) + 123}) {
                SCOPED_TRACE(formatName(format) + " at " + std::to_string(int(fileRate)) + ", "
                             + std::to_string(length) + " frames");
                const auto path = files("whole" + std::to_string(length) + formatName(format) + ".m4a");
                test::writeAudioFile(path, format, test::generate(2, length, fileRate, rampAt));
                for (double rate : {44100.0, 48000.0}) {
                    const double ratio = rate / fileRate;
                    EXPECT_NEAR(double(AudioFileIO::decode(path, rate)->frames), double(length) * ratio,
                                1024.0 * ratio + 2.0)
                        << rate;
                }
                // An edit list that starts a second late and runs on past
                // the last packet by as much: the file is still whole.
                if (format != AudioFormat::m4a || length < std::int64_t(fileRate) * 2)
                    continue;
                startEditListLater(path, std::uint32_t(fileRate));
                for (double rate : {44100.0, 48000.0}) {
                    const double ratio = rate / fileRate;
                    EXPECT_NEAR(double(AudioFileIO::decode(path, rate)->frames), double(length - std::int64_t(fileRate)) * ratio,
                                1024.0 * ratio + 2.0)
                        << "edit list a second late, " << rate;
                }
            }
        }
    }
}

// Zeroes `runs` runs of `bytes` bytes spread evenly through an MPEG-4 file's
// audio, as a bad sector or a damaged copy leaves it: the index still lists
// every packet, and the decoder refuses the ones the runs fall in.
void damageAudio(const std::filesystem::path& path, int runs, std::size_t bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = data.find("mdat");
    ASSERT_NE(at, std::string::npos);
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
        size = size << 8 | std::uint8_t(data[at - 4 + i]);
    ASSERT_GT(size, 8u * bytes * std::size_t(runs));
    for (int run = 1; run <= runs; ++run)
        std::fill_n(data.begin() + std::ptrdiff_t(at + 4 + size * std::size_t(run) / std::size_t(runs + 1)), bytes, '\0');
    file.seekp(0);
    file.write(data.data(), std::streamsize(data.size()));
}

// The bytes of this process's memory in RAM.
std::int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::int64_t(sysconf(_SC_PAGESIZE));
}

// Whole records the length check once took for cut ones: a cover picture
// larger than the cap on one FFmpeg allocation (the MPEG-4 demuxer reads it
// whole into one packet with the header, and failed the header with it), and
// packets damaged in the file, which the decoder refuses. Each decodes to its
// length, the refused packets as silence, so what follows them keeps its
// time; the same files cut short in their audio are still refused as cut.
TEST(AudioFileIOTest, AWholeRecordWithALargeCoverOrDamagedPacketsIsNotTakenForACutOne)
{
    Files files;
    const std::int64_t frames = 44100 * 8;
    constexpr std::size_t kCover = std::size_t(72) << 20;
    struct Case {
        AudioFormat format;
        std::size_t cover;
        int damagedRuns;
    };
    for (const Case c : {Case{AudioFormat::m4aFaststart, kCover, 0}, Case{AudioFormat::m4a, kCover, 0},
                         Case{AudioFormat::alacFaststart, kCover, 0}, Case{AudioFormat::mp3, kCover, 0},
                         Case{AudioFormat::flac, std::size_t(12) << 20, 0},
                         Case{AudioFormat::m4aFaststart, 0, 3}, Case{AudioFormat::m4a, 0, 3}}) {
        const std::string name = formatName(c.format) + (c.cover ? "-cover" : "-damaged");
        SCOPED_TRACE(name);
        const auto path = files(name + extensionOf(c.format));
        test::Tags tags;
        tags.coverBytes = c.cover;
        test::writeAudioFile(path, c.format, test::generate(2, frames, 44100, rampAt), tags);
        TrackBufferRef undamaged;
        if (c.damagedRuns > 0) {
            undamaged = AudioFileIO::decode(path, 44100.0);
            damageAudio(path, c.damagedRuns, 600);
        }
        EXPECT_GT(std::filesystem::file_size(path), c.cover) << "no cover written";
        // The cover is never read into memory with the audio: a reader open
        // on the record and reading it holds a small part of the cover's size.
        // (A block under 32 MB may reuse memory this process freed, already
        // resident: only larger covers show.)
        if (c.cover > std::size_t(32) << 20) {
            const std::int64_t before = residentBytes();
            AudioFileReader reader;
            ASSERT_GE(reader.open(path.string()), 0);
            ASSERT_EQ(reader.readFormat(), 0);
            ASSERT_GE(reader.setOutputRate(44100.0), 0);
            std::vector<float> left(44100), right(44100);
            ASSERT_EQ(reader.read(left.data(), right.data(), 44100), 44100);
            EXPECT_LT(residentBytes() - before, std::int64_t(c.cover / 2)) << "the cover was read";
        }
        for (double rate : {44100.0, 48000.0}) {
            const double ratio = rate / 44100.0;
            TrackBufferRef got;
            try {
                got = AudioFileIO::decode(path, rate);
            } catch (const AudioFileError& error) {
                ADD_FAILURE() << rate << ": " << error.description();
                continue;
            }
            // The encoders' own padding.
            EXPECT_NEAR(double(got->frames), double(frames) * ratio, 1024.0 * ratio + 2.0) << rate;
            if (c.damagedRuns == 0 || rate != 44100.0)
                continue;
            // Each run leaves a hole of a packet or two of silence, and the
            // audio after the last one is where the undamaged file has it.
            EXPECT_EQ(got->frames, undamaged->frames);
            int holes = 0;
            std::int64_t quiet = 0;
            for (std::int64_t i = 0; i < got->frames; ++i) {
                quiet = got->left[i] == 0.0f && got->right[i] == 0.0f ? quiet + 1 : 0;
                holes += quiet == 1000;
            }
            EXPECT_EQ(holes, c.damagedRuns);
            const std::int64_t tail = std::min(got->frames, undamaged->frames);
            double worst = 0.0;
            for (std::int64_t i = tail - 44100; i < tail; ++i)
                worst = std::max(worst, double(std::abs(got->left[i] - undamaged->left[i])));
            EXPECT_LT(worst, 1e-4) << "the audio after the holes moved";
        }
        // Cut short inside its audio: an index ahead of the audio states the
        // whole length. Elsewhere the cut takes the index with it.
        if (c.format != AudioFormat::m4aFaststart && c.format != AudioFormat::alacFaststart)
            continue;
        const auto size = double(std::filesystem::file_size(path));
        const double audioBytes = size - double(c.cover);
        const auto cut = files("cut-" + name + ".m4a");
        test::writeTruncatedCopy(path, cut, (size - 0.4 * audioBytes) / size);
        const auto error = thrown([&] { AudioFileIO::decode(cut, 44100.0); });
        EXPECT_EQ(error.status(), AudioFileIO::kCutShort) << error.description();
        EXPECT_TRUE(error.step().ends_with(" of the 8.00 s its header states)")) << error.description();
    }
}

// Overwrites the file's bytes from `from` to `to` (fractions of its size)
// with `fill`.
void overwrite(const std::filesystem::path& path, double from, double to, char fill)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto begin = std::size_t(from * double(bytes.size()));
    const auto end = std::min(bytes.size(), std::size_t(to * double(bytes.size())));
    std::fill(bytes.begin() + std::ptrdiff_t(begin), bytes.begin() + std::ptrdiff_t(end), fill);
    file.seekp(0);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// A record whose audio stops early is refused whatever fills the rest: zeros
// where a downloader that sets its file's size first has not written yet, at
// its tail or in its middle, or a plain cut; so is an MP3 whose header frame
// states its length. The seconds it holds are named. Short stretches of
// damage in an MP3's bytes are still its own: it loads at its length.
TEST(AudioFileIOTest, ARecordZeroFilledOrCutWhereItsLengthIsStatedIsRefused)
{
    Files files;
    const std::int64_t frames = 44100 * 8;
    struct Case {
        AudioFormat format;
        double from, to; // the bytes lost, as fractions of the file's size
        bool cut;        // cut off rather than zeroed
        double holds;    // about the seconds the file then holds; 0 when not refused
    };
    const Case cases[] = {
        {AudioFormat::m4aFaststart, 0.4, 1.0, false, 3.2}, {AudioFormat::m4aFaststart, 0.9, 1.0, false, 7.2},
        {AudioFormat::m4aFaststart, 0.3, 0.6, false, 5.6}, {AudioFormat::alacFaststart, 0.4, 1.0, false, 3.2},
        {AudioFormat::mp3, 0.4, 1.0, false, 3.2},          {AudioFormat::mp3, 0.9, 1.0, false, 7.2},
        {AudioFormat::mp3, 0.3, 0.6, false, 5.6},          {AudioFormat::mp3, 0.4, 1.0, true, 3.2},
        {AudioFormat::flac, 0.4, 1.0, false, 3.2},
    };
    for (const AudioFormat format : {AudioFormat::m4aFaststart, AudioFormat::alacFaststart, AudioFormat::mp3,
                                     AudioFormat::flac})
        test::writeAudioFile(files(formatName(format) + extensionOf(format)), format,
                             test::generate(2, frames, 44100, partials(44100)));
    int n = 0;
    for (const Case& c : cases) {
        const auto whole = files(formatName(c.format) + extensionOf(c.format));
        const auto path = files("lost" + std::to_string(n++) + extensionOf(c.format));
        SCOPED_TRACE(path.filename().string() + ": " + formatName(c.format) + " " + std::to_string(c.from) + "–"
                     + std::to_string(c.to) + (c.cut ? " cut" : " zeroed"));
        if (c.cut) {
            test::writeTruncatedCopy(whole, path, c.from);
        } else {
            std::filesystem::copy_file(whole, path);
            overwrite(path, c.from, c.to, '\0');
        }
        for (double rate : {44100.0, 48000.0}) {
            const auto error = thrown([&] { AudioFileIO::decode(path, rate); });
            EXPECT_EQ(error.status(), AudioFileIO::kCutShort) << rate << ": " << error.description();
            const std::string step = error.step();
            const std::string lead = "decode " + path.filename().string() + " (it ends at ";
            ASSERT_TRUE(step.starts_with(lead) && step.ends_with(" s of the 8.00 s its header states)")) << step;
            EXPECT_NEAR(std::stod(step.substr(lead.size())), c.holds, 0.6) << step;
        }
    }
    // The whole MP3 loads at its length; so does one with short stretches of
    // damaged bytes, less the frames lost there, and one that states no
    // length, however much of it is zeros.
    const auto mp3 = files("mp3.mp3");
    for (double rate : {44100.0, 48000.0})
        EXPECT_NEAR(double(AudioFileIO::decode(mp3, rate)->frames), double(frames) * rate / 44100.0, 2.0);
    const auto damaged = files("damaged.mp3");
    std::filesystem::copy_file(mp3, damaged);
    for (double at : {0.25, 0.5, 0.75})
        overwrite(damaged, at, at + 0.003, char(0x5a));
    for (double rate : {44100.0, 48000.0})
        EXPECT_GT(double(AudioFileIO::decode(damaged, rate)->frames), 0.9 * double(frames) * rate / 44100.0);
    // A longer stretch of damage in its middle (a bad sector) is still in
    // the file, read to its end: it loads, less the frames lost there.
    for (double span : {0.02, 0.05}) {
        const auto hurt = files("hurt" + std::to_string(int(span * 100)) + ".mp3");
        std::filesystem::copy_file(mp3, hurt);
        overwrite(hurt, 0.5, 0.5 + span, char(0x5a));
        EXPECT_GT(double(AudioFileIO::decode(hurt, 44100.0)->frames), (0.98 - span) * double(frames)) << span;
    }
    const auto unstated = files("unstated.mp3");
    std::filesystem::copy_file(mp3, unstated);
    hideFrameCount(unstated);
    overwrite(unstated, 0.4, 1.0, '\0');
    EXPECT_NEAR(double(AudioFileIO::decode(unstated, 44100.0)->frames), 0.4 * double(frames), 0.05 * double(frames));
}

// Where each MPEG frame of an MP3 file's bytes starts, after its ID3v2 tag.
std::vector<std::size_t> mpegFrames(const std::string& bytes)
{
    static constexpr int kBitRates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    const auto byte = [&](std::size_t i) { return unsigned(std::uint8_t(bytes[i])); };
    std::size_t at = 0;
    if (bytes.starts_with("ID3"))
        at = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    std::vector<std::size_t> starts;
    while (at + 4 <= bytes.size() && byte(at) == 0xff && (byte(at + 1) & 0xe0) == 0xe0) {
        const unsigned version = (byte(at + 1) >> 3) & 3;
        const unsigned rate = (byte(at + 2) >> 2 & 3) == 0 ? 44100 : 48000;
        const int kbps = kBitRates[version == 3 ? 0 : 1][byte(at + 2) >> 4];
        starts.push_back(at);
        at += std::size_t((version == 3 ? 144 : 72) * kbps * 1000 / int(rate) + int(byte(at + 2) >> 1 & 1));
    }
    return starts;
}

double longestSilence(const TrackBuffer& buffer)
{
    std::int64_t run = 0, longest = 0;
    for (std::int64_t i = 0; i < buffer.frames; ++i) {
        run = std::abs(buffer.left[i]) < 1e-3f && std::abs(buffer.right[i]) < 1e-3f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / buffer.sampleRate;
}

// What a tool or a copy leaves of a whole record is no cut one: an MP3
// trimmed by whole frames with its header frame as it was loads at the length
// of its frames, tags after them or not; two MP3s joined end to end, the
// second's tag and cover between them, play through; a FLAC with a few short
// stretches of damage keeps its length, its lost frames as silence.
TEST(AudioFileIOTest, WhatIsLeftOfAWholeRecordLoadsAtItsOwnLength)
{
    Files files;
    const double frame = 1152.0 / 44100.0;
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Trim {
        const char* name;
        double seconds;  // of frames taken out
        bool atStart;    // right after the header frame, else at the end
        bool tagAfter;   // an ID3v1 tag after the frames left
    };
    const Trim trims[] = {{"the last 2 s", 2.0, false, false},
                          {"the last 4 frames", 4 * frame, false, false},
                          {"2 s after the header frame", 2.0, true, false},
                          {"the last 2 s, an ID3v1 tag after", 2.0, false, true}};
    for (const AudioFormat format : {AudioFormat::mp3, AudioFormat::mp3Variable}) {
        const auto whole = files(formatName(format) + ".mp3");
        test::writeAudioFile(whole, format, test::generate(2, 44100 * 8, 44100, partials(44100)));
        const std::string bytes = read(whole);
        const std::vector<std::size_t> starts = mpegFrames(bytes);
        ASSERT_GT(starts.size(), 300u);
        for (const Trim& trim : trims) {
            SCOPED_TRACE(formatName(format) + ", " + trim.name);
            const auto taken = std::size_t(std::lround(trim.seconds / frame));
            std::string left = trim.atStart ? bytes.substr(0, starts[1]) + bytes.substr(starts[1 + taken])
                                            : bytes.substr(0, starts[starts.size() - taken]);
            if (trim.tagAfter)
                left += "TAG" + std::string("Set opener") + std::string(114, '\0') + "\xff"; // 128 bytes
            const auto path = files("trimmed.mp3");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << left;
            EXPECT_NEAR(double(AudioFileIO::decode(path, 44100.0)->frames) / 44100.0, 8.0 - double(taken) * frame,
                        0.1);
        }
        // What stops abruptly is still cut: the data ending inside a frame
        // (tagged after, or two bytes into the next header), zeros where the
        // first frames or the last four should be.
        std::string zeroed = bytes;
        std::fill_n(zeroed.begin() + std::ptrdiff_t(starts[1]), 3000, '\0');
        std::string tail = bytes;
        std::fill(tail.begin() + std::ptrdiff_t(starts[starts.size() - 4]), tail.end(), '\0');
        const std::string id3v1 = "TAG" + std::string(124, '\0') + "\xff";
        for (const std::string& left : {bytes.substr(0, starts[200] + 100) + id3v1, bytes.substr(0, starts[200] + 2),
                                        zeroed, tail}) {
            const auto path = files("cut.mp3");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << left;
            EXPECT_EQ(thrown([&] { AudioFileIO::decode(path, 44100.0); }).status(), AudioFileIO::kCutShort)
                << formatName(format) << ", " << left.size() << " bytes";
        }
    }

    const auto first = files("first.mp3");
    const auto second = files("second.mp3");
    test::writeAudioFile(first, AudioFormat::mp3, test::generate(2, 44100 * 4, 44100, partials(44100)));
    test::writeAudioFile(second, AudioFormat::mp3, test::generate(2, 44100 * 5, 44100, partials(44100)),
                         test::Tags{"Second", "", "", 3u << 20});
    const auto joined = files("joined.mp3");
    std::ofstream(joined, std::ios::binary | std::ios::trunc) << read(first) << read(second);
    const TrackBufferRef both = AudioFileIO::decode(joined, 44100.0);
    EXPECT_NEAR(double(both->frames) / 44100.0, 9.0, 0.15);
    EXPECT_LT(longestSilence(*both), 0.05);

    // Damage over its first frame and a few more: each lost frame is
    // silence where it lay, and the audio after it where it was. A hole of
    // zeros, space never filled, is no damage: the file is cut.
    const auto flac = files("damaged.flac");
    test::writeAudioFile(flac, AudioFormat::flac, test::generate(2, 44100 * 8, 44100, partials(44100)));
    const std::string whole = read(flac);
    const TrackBufferRef clean = AudioFileIO::decode(flac, 44100.0);
    std::string damaged = whole;
    const std::size_t audio = whole.find("\xff\xf8", 42);
    ASSERT_NE(audio, std::string::npos);
    std::uint32_t noise = 12345;
    for (const std::size_t at : {audio + 20, whole.size() / 5, whole.size() * 2 / 5, whole.size() * 3 / 5}) {
        for (std::size_t i = 0; i < 300; ++i) {
            noise = noise * 1103515245u + 12345u;
            damaged[at + i] = char(noise >> 16);
        }
    }
    std::ofstream(flac, std::ios::binary | std::ios::trunc) << damaged;
    const TrackBufferRef kept = AudioFileIO::decode(flac, 44100.0);
    ASSERT_NEAR(double(kept->frames), 44100.0 * 8, 2.0);
    EXPECT_GT(longestSilence(*kept), 0.05);
    float worst = 0.0f;
    for (std::int64_t i = 44100 * 7; i < kept->frames; ++i)
        worst = std::max(worst, std::abs(kept->left[i] - clean->left[i]));
    EXPECT_LT(worst, 1e-4f);
    std::string holed = whole;
    std::fill_n(holed.begin() + std::ptrdiff_t(whole.size() / 2), 30000, '\0');
    std::ofstream(flac, std::ios::binary | std::ios::trunc) << holed;
    EXPECT_EQ(thrown([&] { AudioFileIO::decode(flac, 44100.0); }).status(), AudioFileIO::kCutShort);
}

// Some writers put the bytes of one sample, not of a frame, in a WAV's block
// alignment; the decoder reads the whole file regardless, and so must the
// check of its length.
TEST(AudioFileIOTest, AWholeWavWithAWrongBlockAlignmentIsNotTakenForACutOne)
{
    Files files;
    for (std::uint16_t align : {1, 2, 8}) {
        SCOPED_TRACE(align);
        std::string bytes = test::wavBytes(44100, 2, 44100 * 4 * 3);
        bytes[32] = char(align);
        bytes[33] = 0;
        const auto path = files("align" + std::to_string(align) + ".wav");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(AudioFileIO::decode(path, 44100)->frames, 44100 * 3);
    }
}

TEST(AudioFileIOTest, AHeaderClaimingHoursOfAudioDecodesWhatTheFileHolds)
{
    // An AIFF whose header claims 2^31 − 1 frames but holds half a second: the
    // claim alone must not decide how much memory the decode takes.
    Files files;
    const auto path = files("liar.aiff");
    test::writeAudioFile(path, AudioFormat::aiff16, test::generate(1, 4000, 8000, rampAt));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t comm = bytes.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    bytes.replace(comm + 10, 4, "\x7f\xff\xff\xff", 4); // numSampleFrames, big-endian
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    test::LargestAllocationScope watch;
    const auto buffer = AudioFileIO::decode(path, 192000);
    EXPECT_EQ(buffer->frames, 4000 * 24);
    // What the bytes hold is reserved, not 20 minutes at 192 kHz.
    EXPECT_LT(watch.largest(), 2u << 20);
}

// ---- what no music file holds ---------------------------------------------

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files whose headers state what no music file holds are refused before the
// decoder sets anything up for them; the largest allocation stays small.
TEST(AudioFileIOTest, ImplausibleFormatsAreRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string description;
    };
    const std::vector<Case> cases = {
        // 12 KB that claim 6,000 frames at 1 Hz: "100 minutes", each frame
        // 48,000 frames at the deck's rate.
        {"hum.wav", test::wavBytes(1, 1, 12000), "check sample rate (1 Hz) failed (-34)"},
        {"low.wav", test::wavBytes(999, 1, 12000), "check sample rate (999 Hz) failed (-34)"},
        {"high.wav", test::wavBytes(1'536'001, 1, 12000), "check sample rate (1536001 Hz) failed (-34)"},
        {"wide.wav", test::wavBytes(44100, 65, 65 * 2 * 100), "check channels (65) failed (-34)"},
        {"crowd.caf", test::cafBytes(44100, 1'000'000, 12000), "check channels (1000000) failed (-34)"},
        {"mute.wav", test::wavBytes(44100, 0, 12000), "mute.wav holds no audio"},
    };
    Files files;
    for (const Case& c : cases) {
        const auto path = files(c.name);
        test::writeTextFile(path, c.bytes);
        test::LargestAllocationScope watch;
        const auto error = thrown([&] { AudioFileIO::decode(path, 48000); });
        EXPECT_EQ(error.description(), c.description);
        EXPECT_LT(watch.largest(), 4u << 20) << c.name;
    }

    // The bounds themselves are music rates.
    for (std::uint32_t rate : {1000u, 1'536'000u}) {
        const auto path = files("edge" + std::to_string(rate) + ".wav");
        test::writeTextFile(path, test::wavBytes(rate, 1, 12000));
        EXPECT_NEAR(double(AudioFileIO::decode(path, 48000)->frames), 6000.0 * 48000 / rate, 2.0) << rate;
    }
}

// The length cap holds at any rate, so a file just past four hours can be made
// small: silence at 1 kHz, decoded at 1 kHz.
class LengthCapTest : public ::testing::Test {
protected:
    static constexpr double kRate = 1000;
    static constexpr std::int64_t kCap = 4 * 3600 * 1000;

    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        write("under.flac", kCap - 60'000);
        write("over.flac", kCap + 60'000);
        // The same file with a header that claims one second: the cap holds
        // while decoding too.
        std::string bytes = readAll(path("over.flac"));
        const std::size_t info = bytes.find("fLaC") + 8; // STREAMINFO body
        ASSERT_LT(info + 18, bytes.size());
        // Total samples: the low 36 bits of bytes 13 to 17 of the block.
        bytes[info + 13] = char(bytes[info + 13] & 0xF0);
        bytes[info + 14] = 0;
        bytes[info + 15] = 0;
        bytes[info + 16] = char(0x03);
        bytes[info + 17] = char(0xE8);
        test::writeTextFile(path("understated.flac"), bytes);
    }
    static void TearDownTestSuite() { delete dir; }

    static std::filesystem::path path(const char* name) { return dir->filePath(name).toStdString(); }
    static void write(const char* name, std::int64_t frames)
    {
        test::writeAudioFile(path(name), AudioFormat::flac,
                             test::generate(1, frames, kRate, [](int, std::int64_t) { return 0.0f; }));
    }

    static QTemporaryDir* dir;
};

QTemporaryDir* LengthCapTest::dir = nullptr;

TEST_F(LengthCapTest, AFileUnderFourHoursDecodesWhole)
{
    EXPECT_EQ(AudioFileIO::decode(path("under.flac"), kRate)->frames, kCap - 60'000);
}

TEST_F(LengthCapTest, AFileOverFourHoursIsRefusedUpFrontOrAtTheCap)
{
    {
        // Its header says so: refused before the decoder reserves anything.
        test::LargestAllocationScope watch;
        const auto error = thrown([&] { AudioFileIO::decode(path("over.flac"), kRate); });
        EXPECT_EQ(error.description(), "check length (over 4 hours) failed (-34)");
        EXPECT_LT(watch.largest(), 4u << 20);
    }
    {
        // Its header lies: decoding stops at the cap, never holding much more.
        test::LargestAllocationScope watch;
        const auto error = thrown([&] { AudioFileIO::decode(path("understated.flac"), kRate); });
        EXPECT_EQ(error.description(), "check length (over 4 hours) failed (-34)");
        EXPECT_LE(watch.largest(), std::size_t(kCap + 16384) * sizeof(float));
        EXPECT_GE(watch.largest(), std::size_t(kCap) * sizeof(float)); // it did decode up to the cap
    }
    // A range inside such a file is fine.
    EXPECT_EQ(AudioFileIO::decode(path("over.flac"), kRate, AudioFileIO::Range{60, 120})->frames, 60'000);
}

TEST(AudioFileIOTest, AFileOfUnknownLengthDecodesEveryFrameAsItGrows)
{
    // A FLAC stream may leave its total length unknown (0 in its header): the
    // samples arrive without a size to reserve, through many grown arrays, and
    // must come out exactly as from the same file with its length stated.
    Files files;
    const std::int64_t frames = 44100 * 7 + 123;
    const auto stated = files("stated.flac");
    const auto unknown = files("unknown.flac");
    test::writeAudioFile(stated, AudioFormat::flac, test::generate(2, frames, 44100, rampAt));
    std::string bytes;
    {
        std::ifstream in(stated, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
    // The stream information block starts at byte 8; its 36-bit sample count
    // takes the low half of byte 21 and bytes 22 to 25.
    bytes[21] = char(bytes[21] & 0xf0);
    bytes.replace(22, 4, 4, '\0');
    std::ofstream(unknown, std::ios::binary | std::ios::trunc) << bytes;

    for (double rate : {44100.0, 48000.0}) {
        const auto a = AudioFileIO::decode(stated, rate);
        const auto b = AudioFileIO::decode(unknown, rate);
        ASSERT_EQ(b->frames, a->frames) << rate;
        EXPECT_TRUE(std::equal(a->left, a->left + a->frames, b->left)) << rate;
        EXPECT_TRUE(std::equal(a->right, a->right + a->frames, b->right)) << rate;
        if (rate == 44100.0) {
            ASSERT_EQ(b->frames, frames);
            for (std::int64_t i = 0; i < frames; i += 997)
                ASSERT_EQ(b->right[i], rampAt(1, i)) << i;
        }
    }
}

// Growing copies everything decoded so far, which for an hour of audio takes
// longer than a stop may wait. A stop requested as a channel starts to grow is
// seen before the other channel grows, and nothing is kept.
TEST(AudioFileIOTest, AStopWhileTheArraysGrowIsSeenBeforeTheyGrowFurther)
{
    Files files;
    const auto path = files("unknown.flac");
    test::writeAudioFile(path, AudioFormat::flac,
                         test::generate(1, 44100 * 20, 44100, [](int, std::int64_t) { return 0.0f; }));
    // No length in the header: nothing is reserved ahead, the arrays grow.
    std::string bytes = readAll(path);
    bytes[21] = char(bytes[21] & 0xf0);
    bytes.replace(22, 4, 4, '\0');
    test::writeTextFile(path, bytes);

    for (std::size_t growth : {std::size_t(1) << 20, std::size_t(3) << 20}) {
        SCOPED_TRACE(growth);
        std::stop_source stop;
        test::LargeAllocationHook hook(
            growth, [](void* source) { static_cast<std::stop_source*>(source)->request_stop(); }, &stop);
        const auto error = thrown([&] { AudioFileIO::decode(path, 44100, std::nullopt, stop.get_token()); });
        EXPECT_EQ(error.status(), AudioFileIO::kStopped);
        EXPECT_EQ(hook.seen, 1); // the other channel never grew
    }
}

// ---- writing ----------------------------------------------------------------

struct WavInfo {
    SF_INFO info{};
    std::vector<float> samples; // interleaved
};

WavInfo readWav(const std::filesystem::path& path)
{
    WavInfo w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return w;
    }
    w.samples.resize(std::size_t(w.info.frames * w.info.channels));
    sf_readf_float(f, w.samples.data(), w.info.frames);
    sf_close(f);
    return w;
}

TEST(AudioFileIOTest, WritesSixteenBitOrFloatAndReadsBack)
{
    Files files;
    const auto audio = test::generate(2, 30000, 44100, rampAt);
    const float* l = audio.channels[0].data();
    const float* r = audio.channels[1].data();
    for (int depth : {16, 24, 32}) {
        const auto path = files("out" + std::to_string(depth) + ".wav");
        AudioFileIO::writeWAV(path, l, r, 30000, 44100, 44100, depth);
        const auto w = readWav(path);
        EXPECT_EQ(w.info.format, SF_FORMAT_WAV | (depth == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT)) << depth;
        ASSERT_EQ(w.info.frames, 30000);
        EXPECT_EQ(w.info.channels, 2);
        EXPECT_EQ(w.info.samplerate, 44100);
        const float tolerance = depth == 16 ? 1.0f / 32767 : 0.0f;
        for (std::int64_t i = 0; i < 30000; i += 31) {
            ASSERT_NEAR(w.samples[std::size_t(2 * i)], l[i], tolerance) << depth << " frame " << i;
            ASSERT_NEAR(w.samples[std::size_t(2 * i + 1)], r[i], tolerance) << depth << " frame " << i;
        }
        // What we write, we decode.
        EXPECT_EQ(AudioFileIO::decode(path, 44100)->frames, 30000);
    }
}

TEST(AudioFileIOTest, WriteConvertsRateWithExactLengthAndAlignment)
{
    Files files;
    struct Case { double rate, fileRate; std::int64_t frames; std::vector<std::int64_t> at; };
    for (const auto& c : {Case{48000, 44100, 48000 * 2 + 7, {0, 4800, 33600, 96000}},
                          Case{44100, 48000, 44100 * 2 + 3, {0, 4410, 30870, 88200}},
                          Case{44100, 22050, 44100 + 1, {0, 2000, 44100}},
                          Case{48000, 48000, 1000, {0, 500, 999}}}) {
        const auto path = files("converted.wav");
        const auto audio = test::generate(2, c.frames, c.rate, test::impulses(c.at, 0.8f));
        AudioFileIO::writeWAV(path, audio.channels[0].data(), audio.channels[1].data(), c.frames, c.rate,
                              c.fileRate, 32);
        const auto w = readWav(path);
        EXPECT_EQ(w.info.samplerate, int(c.fileRate));
        ASSERT_EQ(w.info.frames, std::llround(double(c.frames) * c.fileRate / c.rate)) << c.rate << "->" << c.fileRate;
        for (std::int64_t k : c.at) {
            const auto expected = std::llround(double(k) * c.fileRate / c.rate);
            if (expected >= w.info.frames)
                continue;
            // The impulse peaks where it belongs, not a filter delay later.
            std::int64_t peak = std::max<std::int64_t>(expected - 40, 0);
            for (std::int64_t i = peak; i < std::min<std::int64_t>(expected + 40, w.info.frames); ++i)
                if (std::fabs(w.samples[std::size_t(2 * i)]) > std::fabs(w.samples[std::size_t(2 * peak)]))
                    peak = i;
            EXPECT_EQ(peak, expected) << c.rate << "->" << c.fileRate << " impulse at " << k;
        }
    }
}

TEST(AudioFileIOTest, LoudSamplesClipInsteadOfWrapping)
{
    Files files;
    const float left[] = {1.5f, -1.5f, 3.0f, 0.25f};
    const float right[] = {-4.0f, 1.0f, -1.0f, 0.0f};
    AudioFileIO::writeWAV(files("hot16.wav"), left, right, 4, 48000, 48000, 16);
    const auto w = readWav(files("hot16.wav"));
    ASSERT_EQ(w.info.frames, 4);
    EXPECT_NEAR(w.samples[0], 1.0f, 1e-4);
    EXPECT_NEAR(w.samples[1], -1.0f, 1e-4);
    EXPECT_NEAR(w.samples[2], -1.0f, 1e-4);
    EXPECT_NEAR(w.samples[4], 1.0f, 1e-4);
    EXPECT_NEAR(w.samples[6], 0.25f, 1e-4);

    // A float file keeps the level as it is.
    AudioFileIO::writeWAV(files("hot32.wav"), left, right, 4, 48000, 48000, 32);
    EXPECT_EQ(readWav(files("hot32.wav")).samples[4], 3.0f);
}

TEST(AudioFileIOTest, WritesZeroFramesAsAValidEmptyFileAndReplacesOldOnes)
{
    Files files;
    const auto path = files("take.wav");
    const auto audio = test::generate(2, 10000, 48000, rampAt);
    AudioFileIO::writeWAV(path, audio.channels[0].data(), audio.channels[1].data(), 10000, 48000, 48000, 16);
    const float one = 0;
    AudioFileIO::writeWAV(path, &one, &one, 0, 48000, 44100, 32);
    const auto w = readWav(path);
    EXPECT_EQ(w.info.frames, 0);
    EXPECT_EQ(w.info.channels, 2);
    EXPECT_EQ(w.info.samplerate, 44100);
    EXPECT_EQ(thrown([&] { AudioFileIO::decode(path, 48000); }).description(), "take.wav holds no audio");
}

TEST(AudioFileIOTest, BufferFormWritesAtTheBuffersOwnRateByDefault)
{
    Files files;
    TrackBufferRef buffer(4800, 48000);
    buffer->left[100] = 0.5f;
    buffer->right[200] = -0.5f;
    AudioFileIO::writeWAV(files("take.wav"), *buffer);
    const auto w = readWav(files("take.wav"));
    EXPECT_EQ(w.info.samplerate, 48000);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(w.info.frames, 4800);
    EXPECT_EQ(w.samples[200], 0.5f);
    EXPECT_EQ(w.samples[401], -0.5f);

    AudioFileIO::writeWAV(files("take44.wav"), *buffer, 44100.0, 16);
    EXPECT_EQ(readWav(files("take44.wav")).info.frames, 4410);
}

TEST(AudioFileIOTest, CreateFailureThrowsAndNamesTheFile)
{
    Files files;
    // A regular file where a folder should be: fails even for root.
    test::writeTextFile(files("not-a-folder"), "x");
    const float one = 0.1f;
    const auto error = thrown([&] {
        AudioFileIO::writeWAV(files("not-a-folder") / "take.wav", &one, &one, 1, 48000, 48000, 16);
    });
    EXPECT_EQ(error.kind(), AudioFileError::Kind::os);
    EXPECT_EQ(error.step(), "create take.wav");
    EXPECT_NE(error.status(), 0);
    EXPECT_EQ(error.description().rfind("create take.wav failed (", 0), 0u);
}

} // namespace
} // namespace zelvo
