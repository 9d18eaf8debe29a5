// Real-time runs of the virtual output device. They measure wall-clock pacing,
// so they run alone. The device is judged by its own schedule, up to the slips
// it reports (test::scheduleFault): a host that holds its thread up now and
// then is not the device's fault.
#include "audio/AudioIO.h"
#include "audio/CoreAudioHAL.h"
#include "audio/DeckCommand.h"
#include "audio/MixEngine.h"
#include "library/TrackBuffer.h"
#include "platform/CompositeAudioBackend.h"
#include "platform/VirtualOutputBackend.h"
#include "support/DeviceSchedule.h"
#include "support/GeneratedMusic.h"
#include "support/ScopedBackend.h"
#include "support/TestRenderers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace zelvo;
using namespace std::chrono;

namespace {

// Waits (bounded) for a real-time thread to get somewhere.
template <class Condition>
bool waitFor(Condition done, seconds limit)
{
    const auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// A drum loop as a track, at the engine's rate.
TrackBufferRef drumTrack(double seconds)
{
    const auto music = test::drumLoop(124.0, 0.1, seconds, 48000.0);
    TrackBufferRef track(std::int64_t(music.size()), 48000.0);
    std::copy(music.begin(), music.end(), track->left);
    std::copy(music.begin(), music.end(), track->right);
    return track;
}

// What both runs are told before the first slice: deck 1 loads the track and
// plays with its fader up; the crossfader stays in the middle.
void queueCommands(MixEngine& engine, const TrackBufferRef& track)
{
    engine.params()->channel(0).fader.store(1.0);
    engine.deck(0)->send(DeckCommand::load(track, false));
    engine.deck(0)->send(DeckCommand::play());
}

// Logs the slips the device reported: the host held its thread up past the
// lag limit, and the schedule went on from a new anchor.
void noteSlips(int underruns)
{
    if (underruns > 0)
        std::printf("[ slips    ] the device reported %d underrun(s)\n", underruns);
}

} // namespace

// The whole output path in real time: commands queued before start, the engine
// rendering a track on the device's own clock, the capture equal to an offline
// render in the same slices.
TEST(VirtualOutputSerial, TheEnginePlaysATrackInRealTimeExactlyAsItRendersOffline)
{
    QTemporaryDir dir;
    const std::string capture = dir.filePath("engine.wav").toStdString();
    setenv("KAVRI_VIRTUAL_CAPTURE", capture.c_str(), 1);
    constexpr int block = 256;
    const auto clock = std::make_shared<test::SliceClock>(std::size_t(30 * 48000 / block));
    test::ScopedBackend<CompositeAudioBackend> system(
        std::vector<std::shared_ptr<AudioBackend>>{std::make_shared<VirtualOutputBackend>(clock)});
    const auto device = CoreAudioHAL::outputDevices().at(0);
    const auto track = drumTrack(4.0);

    auto io = std::make_unique<AudioIO>(device, block, 0, std::nullopt);
    MixEngine& engine = io->engine();
    EXPECT_EQ(engine.sampleRate(), 48000.0);
    EXPECT_FALSE(engine.cueEnabled().load());
    queueCommands(engine, track);

    const auto& position = engine.deck(0)->state().position;
    const MasterTap& tap = *engine.masterTap();
    // One reading: the deck's published position between two counts of the
    // frames the device has taken (the master tap counts every frame
    // rendered), and the wall time before and after them, the device's
    // reported underruns last. A busy machine may hold the reading thread up
    // anywhere in it.
    struct Reading {
        steady_clock::time_point before;
        std::int64_t framesBefore;
        double position;
        std::int64_t framesAfter;
        steady_clock::time_point after;
        int underruns;
    };
    auto read = [&] {
        Reading r{};
        r.before = steady_clock::now();
        r.framesBefore = tap.written();
        r.position = position.load();
        r.framesAfter = tap.written();
        r.after = steady_clock::now();
        r.underruns = io->underruns();
        return r;
    };
    io->start();
    ASSERT_TRUE(waitFor([&] { return position.load() >= 0.5; }, seconds(10)));
    const Reading half = read();
    ASSERT_TRUE(waitFor([&] { return position.load() >= 2.5; }, seconds(10)));
    const Reading end = read();
    io->stop();
    // The track plays from the first slice, one frame of track per device frame
    // (a slice may land between a reading's loads).
    for (const Reading& r : {half, end}) {
        EXPECT_GE(r.position * 48000.0, double(r.framesBefore - 2 * block));
        EXPECT_LE(r.position * 48000.0, double(r.framesAfter + 2 * block));
    }
    // The device's pace against the wall clock over the 2 s between the
    // readings, measured so that a reading held up can only make it look
    // slower: never faster than real time. Slower only by the slips the device
    // reported; its schedule, slice by slice, is judged below.
    const double frames = double(end.framesBefore - half.framesAfter);
    const double longest = duration<double>(end.after - half.before).count();
    EXPECT_LT(frames / 48000.0 / longest, 1.05) << frames << " frames in " << longest << " s";
    if (end.underruns == half.underruns) {
        const double shortest = duration<double>(end.before - half.after).count();
        EXPECT_GT(frames / 48000.0 / shortest, 0.9) << frames << " frames in " << shortest << " s";
    }
    EXPECT_EQ(test::scheduleFault(clock->starts(), duration<double>(block / 48000.0), io->underruns()), "");
    noteSlips(io->underruns());
    io.reset(); // closes the capture file
    unsetenv("KAVRI_VIRTUAL_CAPTURE");

    const auto heard = test::readCapture(capture);
    ASSERT_TRUE(heard);
    ASSERT_EQ(heard->channels, 2);
    ASSERT_GE(heard->frames, 2 * 48000);
    MixEngine offline(48000.0);
    queueCommands(offline, track);
    EXPECT_EQ(test::captureFault(*heard, block, offline), "");
    // The track was heard, not silence compared with silence.
    float loudest = 0;
    for (float x : heard->samples)
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_GT(loudest, 0.1f);
}

TEST(VirtualOutputSerial, PlaysInRealTimeOnScheduleAndCapturesExactlyWhatItRendered)
{
    QTemporaryDir dir;
    const std::string capture = dir.filePath("capture.wav").toStdString();
    setenv("KAVRI_VIRTUAL_CAPTURE", capture.c_str(), 1);
    test::ScopedBackend<CompositeAudioBackend> system(
        std::vector<std::shared_ptr<AudioBackend>>{std::make_shared<VirtualOutputBackend>()});

    const auto devices = CoreAudioHAL::outputDevices();
    ASSERT_EQ(devices.size(), 1u);
    const AudioDevice& device = devices[0];
    EXPECT_EQ(device.uid, "kavri.virtual.output");
    EXPECT_EQ(device.name, "Virtual Output");
    EXPECT_EQ(device.transport, "VIRT");
    EXPECT_EQ(device.outputChannels, 2);
    EXPECT_EQ(device.nominalSampleRate, 48000.0);
    EXPECT_EQ(device.bufferSizeRange, (AudioDevice::BufferRange{32, 4096}));
    EXPECT_EQ(CoreAudioHAL::defaultOutputDevice(), device.id);

    constexpr int block = 256;
    constexpr std::size_t slices = 375; // two seconds
    test::RampRenderer* renderer = nullptr;
    auto io = std::make_unique<AudioIO>(device, block, 0, std::nullopt, [&](double rate, int) {
        auto r = std::make_unique<test::RampRenderer>(rate, slices + 64);
        renderer = r.get();
        return r;
    });
    EXPECT_EQ(io->bufferFrames(), block);
    io->start();
    ASSERT_TRUE(waitFor([&] { return renderer->calls.load() >= slices; }, seconds(10)));
    io->stop();
    const auto times = renderer->callbackTimes();
    const auto rendered = renderer->frames.load();
    const int underruns = io->underruns();
    io.reset(); // closes the capture file
    unsetenv("KAVRI_VIRTUAL_CAPTURE");

    // Slice k is asked for at its anchor + k * period: never early, and within
    // 1 % of real time, once the slips the device reported (a host holding its
    // thread up past the lag limit) are counted, each a new anchor.
    ASSERT_GE(times.size(), slices);
    EXPECT_EQ(test::scheduleFault(times, duration<double>(block / 48000.0), underruns), "");
    noteSlips(underruns);

    // The capture equals an offline render of the same engine in the same slices.
    const auto heard = test::readCapture(capture);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->sampleRate, 48000);
    ASSERT_EQ(heard->channels, 2);
    EXPECT_EQ(heard->frames, rendered);
    test::RampRenderer offline(48000.0);
    EXPECT_EQ(test::captureFault(*heard, block, offline), "");
}

TEST(VirtualOutputSerial, FourChannelsOnRequestAndCueOnTheSecondPair)
{
    setenv("KAVRI_VIRTUAL_CHANNELS", "4", 1);
    test::ScopedBackend<VirtualOutputBackend> virtualDevice;
    unsetenv("KAVRI_VIRTUAL_CHANNELS");
    const auto device = CoreAudioHAL::device(VirtualOutputBackend::kDeviceId);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->outputChannels, 4);

    test::RampRenderer* renderer = nullptr;
    AudioIO io(*device, 64, 0, 2, [&](double rate, int) {
        auto r = std::make_unique<test::RampRenderer>(rate);
        renderer = r.get();
        return r;
    });
    EXPECT_TRUE(renderer->cueEnabled);
    EXPECT_EQ(io.channelMap(), (std::vector<int>{0, 1, 2, 3}));
    io.start();
    ASSERT_TRUE(waitFor([&] { return renderer->frames.load() >= 4800; }, seconds(10)));
    io.stop();
    const auto frames = renderer->frames.load();
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(renderer->frames.load(), frames); // stopped means stopped
}
