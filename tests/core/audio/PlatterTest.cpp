// The platter held and let go in vinyl mode, on every path a deck plays on:
// the music follows the release with no hole and no step, a platter held
// still is silent, and the hot cue call picks from what is heard.
#include "audio/DeckVoice.h"

#include "DeckVoiceSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace zelvo;
using namespace zelvo::test;

namespace platter_test {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTempo = 1.06;
// −60 dBFS.
constexpr float kSilent = 0.001f;

enum class Path { direct, timePitch, ahead };
const char* pathName(Path p) { return p == Path::direct ? "direct" : p == Path::timePitch ? "time-pitch" : "ahead"; }

// A deck at 48 kHz on `path`: key lock off for the direct path, on (and the
// render-ahead worker on the test's thread) for the others, at kTempo.
struct Deck {
    Deck(Path path, int block, const TrackBufferRef& track) : path(path), block(block), voice(kRate, 4096)
    {
        if (path == Path::ahead) {
            EXPECT_TRUE(voice.enableRenderAhead());
        }
        loadNow(voice, track);
        sendOk(voice, DeckCommand::quantize(false));
        sendOk(voice, DeckCommand::keyLock(path != Path::direct));
        voice.tempo().store(kTempo);
        l.resize(std::size_t(block));
        r.resize(std::size_t(block));
    }
    // One render, its output kept; the worker then does all it can.
    void render()
    {
        voice.render(block, l.data(), r.data());
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        if (path == Path::ahead)
            while (voice.serviceAhead()) {
            }
    }
    void renderFor(double seconds)
    {
        for (int i = 0; i < int(std::ceil(seconds * kRate / block)); ++i)
            render();
    }
    std::size_t now() const { return left.size(); }

    Path path;
    int block;
    DeckVoice voice;
    std::vector<float> l, r, left, right;
};

// The largest sample step of the output over [from, to).
float largestStep(const Deck& d, std::size_t from, std::size_t to)
{
    float most = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, d.now()); ++i)
        most = std::max({most, std::fabs(d.left[i] - d.left[i - 1]), std::fabs(d.right[i] - d.right[i - 1])});
    return most;
}

// The longest stretch of output below −60 dBFS over [from, to), in frames.
std::size_t longestSilence(const Deck& d, std::size_t from, std::size_t to)
{
    std::size_t longest = 0, run = 0;
    for (std::size_t i = from; i < std::min(to, d.now()); ++i) {
        run = std::max(std::fabs(d.left[i]), std::fabs(d.right[i])) < kSilent ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

float loudest(const Deck& d, std::size_t from, std::size_t to)
{
    float most = 0.0f;
    for (std::size_t i = from; i < std::min(to, d.now()); ++i)
        most = std::max({most, std::fabs(d.left[i]), std::fabs(d.right[i])});
    return most;
}

std::size_t frames(double seconds) { return std::size_t(seconds * kRate); }

// Music of steady tones, whose own sample steps are small, so that a step
// made by the deck stands out.
TrackBufferRef music(double seconds)
{
    TrackBufferRef b(std::int64_t(seconds * kRate), kRate);
    for (std::int64_t i = 0; i < b->frames; ++i) {
        const double t = double(i);
        b->left[i] = float(0.4 * std::sin(t * 0.031) + 0.2 * std::sin(t * 0.0071));
        b->right[i] = float(0.4 * std::sin(t * 0.027) - 0.1 * std::sin(t * 0.19));
    }
    return b;
}

// The music's own largest sample step within a second around `seconds`.
float musicStep(const TrackBuffer& track, double seconds)
{
    const auto from = std::max<std::int64_t>(std::int64_t((seconds - 1.0) * kRate), 1);
    const auto to = std::min<std::int64_t>(std::int64_t((seconds + 1.0) * kRate), track.frames);
    float most = 0.0f;
    for (std::int64_t i = from; i < to; ++i)
        most = std::max({most, std::fabs(track.left[i] - track.left[i - 1]), std::fabs(track.right[i] - track.right[i - 1])});
    return most;
}

struct Level {
    double rms = 0.0, peak = 0.0; // dBFS
};

// The level of the output over [from, to) once high-passed at 100 Hz (what
// is heard of a record inched by hand once its infrasonic crawl is taken
// out), over both channels.
Level highPassedLevel(const Deck& d, std::size_t from, std::size_t to)
{
    // A second-order Butterworth high-pass.
    const double w = 2.0 * 3.14159265358979 * 100.0 / kRate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + std::cos(w)) / 2.0 / a0, b1 = -(1.0 + std::cos(w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    double sum = 0.0, peak = 0.0;
    std::size_t count = 0;
    for (const std::vector<float>* channel : {&d.left, &d.right}) {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (std::size_t i = 0; i < std::min(to, channel->size()); ++i) {
            const double x = (*channel)[i];
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            if (i >= from) {
                sum += y * y;
                peak = std::max(peak, std::fabs(y));
                ++count;
            }
        }
    }
    return {10.0 * std::log10(std::max(sum / double(std::max<std::size_t>(count, 1)), 1e-20)),
            20.0 * std::log10(std::max(peak, 1e-10))};
}

// The silent stretches (below −60 dBFS) of 1 ms or more over [from, to).
int silentFalls(const Deck& d, std::size_t from, std::size_t to)
{
    int falls = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < std::min(to, d.now()); ++i) {
        run = std::max(std::fabs(d.left[i]), std::fabs(d.right[i])) < kSilent ? run + 1 : 0;
        if (run == frames(0.001))
            ++falls;
    }
    return falls;
}

// A controller's jog dragged slowly forward: a tick of 2.5 ms of record (720
// a turn) `perSecond` times a second for `seconds`, each sent before the
// first render at or after its time. With `alsoEveryRender` the hand also
// turns the platter by an imperceptible amount at every render, so that it
// is never taken for still: the drag as it sounds with the level standing
// between ticks. Returns the frame of the first tick.
std::size_t slowDrag(Deck& d, double perSecond, double seconds, bool alsoEveryRender)
{
    sendOk(d.voice, DeckCommand::jogTouch(true));
    const std::size_t from = d.now();
    double nextTick = 0.0;
    for (;;) {
        const double t = double(d.now() - from) / kRate;
        if (t >= seconds)
            break;
        while (nextTick <= t) {
            sendOk(d.voice, DeckCommand::jogScrub(0.0025));
            nextTick += 1.0 / perSecond;
        }
        if (alsoEveryRender)
            sendOk(d.voice, DeckCommand::jogScrub(1e-9));
        d.render();
    }
    return from;
}

} // namespace

TEST(Platter, ASlowHandSoundsBetweenItsTicksAndAPlatterHeldStillGoesSilent)
{
    // A record inched by hand to set a cue, paused or playing, key lock off
    // or on: from the first tick's move to the last tick, no stretch below
    // −60 dBFS of 1 ms or more, and the level high-passed at 100 Hz (RMS and
    // peak) within 1 dB of the same drag by a hand that never counts as
    // still, whose level stands between ticks. The hand
    // then rests on the platter for 300 ms: its last 100 ms are below
    // −60 dBFS.
    const TrackBufferRef track = music(20.0);
    const bool figures = std::getenv("ZELVO_PLATTER_FIGURES") != nullptr;
    std::vector<double> rates{10.0, 15.0, 20.0, 30.0};
    if (figures)
        rates.insert(rates.end(), {8.0, 16.0, 24.0}); // 2, 4 and 6 % of normal speed
    const double dragSeconds = 1.5;
    for (Path path : {Path::direct, Path::timePitch, Path::ahead})
        for (int block : {256, 1024})
            for (bool playing : {false, true})
                for (double perSecond : rates) {
                    SCOPED_TRACE(testing::Message() << pathName(path) << ", block " << block
                                                    << (playing ? ", playing" : ", paused") << ", " << perSecond
                                                    << " ticks a second");
                    Level level[2];
                    for (bool reference : {false, true}) {
                        Deck d(path, block, track);
                        sendOk(d.voice, DeckCommand::seek(5.0));
                        if (playing)
                            sendOk(d.voice, DeckCommand::play());
                        d.renderFor(0.2);
                        const std::size_t from = slowDrag(d, perSecond, dragSeconds, reference);
                        const std::size_t to = d.now();
                        // The first tick's move has started; the last tick came
                        // within an interval of the drag's end.
                        const std::size_t moving = from + frames(0.03);
                        const std::size_t lastTick = from + frames(std::floor(dragSeconds * perSecond - 1e-9) / perSecond);
                        level[reference] = highPassedLevel(d, moving, to);
                        if (reference)
                            continue;
                        const std::size_t gap = longestSilence(d, moving, lastTick);
                        const int falls = silentFalls(d, moving, lastTick);
                        d.renderFor(0.3);
                        const float held = loudest(d, d.now() - frames(0.1), d.now());
                        if (figures)
                            std::printf("%-10s %4d %-7s %4.0f/s  gap %6.2f ms  falls %3d  held %.5f", pathName(path), block,
                                        playing ? "playing" : "paused", perSecond, double(gap) * 1000.0 / kRate, falls,
                                        double(held));
                        EXPECT_LT(double(gap), 0.001 * kRate) << "a slow hand went silent between its ticks";
                        EXPECT_LT(held, kSilent) << "a platter held still sounds";
                    }
                    if (figures)
                        std::printf("  high-passed RMS %6.1f peak %6.1f dBFS, standing RMS %6.1f peak %6.1f dBFS\n",
                                    level[0].rms, level[0].peak, level[1].rms, level[1].peak);
                    EXPECT_NEAR(level[0].rms, level[1].rms, 1.0) << "the slow drag's level";
                    EXPECT_NEAR(level[0].peak, level[1].peak, 1.0) << "the slow drag's peak";
                }
}

TEST(Platter, LetGoTheMusicFollowsWithNoHoleNoStepAndHeldStillIsSilent)
{
    // The DJ plays a deck, puts a hand on the platter and holds it still, or
    // scratches it back and forth, and lets go, inside the record or just
    // before a running loop's end, or in slip mode, where the record jumps
    // back to where the music beneath it went on. After the release: no stretch below
    // −60 dBFS over 2 ms, no sample step over three times the music's own
    // (measured once the deck plays steadily again), no render the worker
    // left dry. A platter held still is below −60 dBFS from 10 ms after the
    // touch on, and the touch makes no step.
    const TrackBufferRef track = music(20.0);
    const bool figures = std::getenv("ZELVO_PLATTER_FIGURES") != nullptr;
    for (Path path : {Path::direct, Path::timePitch, Path::ahead})
        for (int block : {64, 256, 1024, 4096})
            for (bool moving : {false, true})
                for (int where : {0, 1, 2}) {
                    const bool atLoopEnd = where == 1;
                    const bool slip = where == 2;
                    SCOPED_TRACE(testing::Message() << pathName(path) << ", block " << block << (moving ? ", moving" : ", still")
                                                    << (atLoopEnd ? ", at a loop's end" : slip ? ", in slip mode" : ", inside"));
                    Deck d(path, block, track);
                    sendOk(d.voice, DeckCommand::seek(5.0));
                    if (atLoopEnd)
                        sendOk(d.voice, DeckCommand::setLoop(4.9, 5.7, true));
                    if (slip)
                        sendOk(d.voice, DeckCommand::slip(true));
                    sendOk(d.voice, DeckCommand::play());
                    d.renderFor(0.4);
                    if (atLoopEnd)
                        while (std::fabs(d.voice.state().position.load() - 5.62) > 0.03)
                            d.render();
                    const std::size_t touch = d.now();
                    sendOk(d.voice, DeckCommand::jogTouch(true));
                    if (moving) {
                        // Back and forth, a tick at each render, moving as the hand lets go.
                        for (int i = 0; i < int(0.3 * kRate) / block; ++i) {
                            const double phase = double(i * block) / kRate;
                            sendOk(d.voice, DeckCommand::jogScrub(0.6 * double(block) / kRate
                                                                  * std::sin(2.0 * 3.14159265 * 4.0 * phase)));
                            d.render();
                        }
                        sendOk(d.voice, DeckCommand::jogScrub(0.3 * double(block) / kRate));
                        d.render();
                    } else {
                        d.renderFor(0.3);
                    }
                    const std::size_t release = d.now();
                    const std::int64_t dryBefore = d.voice.aheadDryBlocks();
                    const double slipAt = d.voice.state().slipPosition.load();
                    sendOk(d.voice, DeckCommand::jogTouch(false));
                    d.renderFor(0.6);
                    ASSERT_TRUE(d.voice.state().playing.load());
                    if (slip) {
                        // The music went on beneath the hand: the deck is heard
                        // there, as though it had played on all along.
                        const double played = double(d.now() - release) / kRate * kTempo;
                        EXPECT_NEAR(d.voice.state().position.load(), slipAt + played, 0.01 + double(block) / kRate * kTempo);
                    }

                    const float music = musicStep(*track, d.voice.state().position.load()) * float(kTempo);
                    const float step = largestStep(d, release, release + frames(0.3));
                    const float stepAtRelease = largestStep(d, release > 0 ? release - 1 : 0, release + frames(0.01));
                    const std::size_t silence = longestSilence(d, release, release + frames(0.3));
                    const std::int64_t dry = d.voice.aheadDryBlocks() - dryBefore;
                    const float held = moving ? 0.0f : loudest(d, touch + frames(0.01), release);
                    const float touchStep = largestStep(d, touch > 0 ? touch - 1 : 0, touch + frames(0.05));
                    if (figures)
                        std::printf("%-10s %4d %-6s %-6s silence %7.2f ms  step %5.2fx (10 ms %5.2fx)  dry %lld  held %.4f  "
                                    "touch step %5.2fx\n",
                                    pathName(path), block, moving ? "moving" : "still",
                                    atLoopEnd ? "loop" : slip ? "slip" : "inside", double(silence) * 1000.0 / kRate,
                                    double(step / music), double(stepAtRelease / music), static_cast<long long>(dry),
                                    double(held), double(touchStep / music));
                    EXPECT_LE(double(silence), 0.002 * kRate) << "a silent stretch after the release";
                    EXPECT_LE(step, 3.0f * music) << "a step after the release";
                    EXPECT_EQ(dry, 0) << "a render the worker left dry";
                    if (!moving) {
                        EXPECT_LT(held, kSilent) << "the platter held still sounds";
                        EXPECT_LE(touchStep, 3.0f * music) << "a step at the touch";
                    }
                }
}

// A hand scratching back and forth, turning the platter at every render
// however slowly, is never taken for a still one: it sounds all through,
// turn-rounds included, as it did before a still platter went silent.
TEST(Platter, AHandTurningThePlatterAtEveryRenderNeverGoesSilent)
{
    const TrackBufferRef track = music(20.0);
    for (int block : {64, 256, 1024})
        for (double amplitude : {0.05, 0.6}) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", amplitude " << amplitude);
            Deck d(Path::direct, block, track);
            sendOk(d.voice, DeckCommand::seek(5.0));
            sendOk(d.voice, DeckCommand::play());
            d.renderFor(0.2);
            sendOk(d.voice, DeckCommand::jogTouch(true));
            const std::size_t from = d.now();
            for (int i = 0; i < int(1.5 * kRate) / block; ++i) {
                const double phase = double(i * block) / kRate + 0.01;
                sendOk(d.voice, DeckCommand::jogScrub(amplitude * double(block) / kRate
                                                      * std::sin(2.0 * 3.14159265 * 1.0 * phase)));
                d.render();
            }
            EXPECT_LE(double(longestSilence(d, from + frames(0.05), d.now())), 0.002 * kRate)
                << "a moving platter went silent";
        }
}

TEST(Platter, AHotCueCallOnAKeyLockedDeckPicksFromWhatIsHeard)
{
    // Hot cues at 10, 20, 30 and 40 s; the deck key-locked at kTempo, on the
    // unit on the audio thread or ahead. Next and previous are pressed at
    // positions heard around the cue at 30 s: each lands on the cue the rule
    // (back: the last cue more than 0.5 s before; on: the first more than
    // 0.05 s after) picks from the position published before the press,
    // although the read head runs 60 to 250 ms ahead of it.
    const TrackBufferRef track = music(45.0);
    const std::vector<double> cues{10.0, 20.0, 30.0, 40.0};
    auto rule = [&](double at, int direction) {
        double found = -1.0;
        for (double c : cues)
            if (direction < 0 ? c < at - 0.5 && c > found : c > at + 0.05 && (found < 0.0 || c < found))
                found = c;
        return found;
    };
    int presses = 0;
    for (Path path : {Path::timePitch, Path::ahead})
        for (int block : {256, 4096})
            for (int direction : {1, -1})
                for (double offset : {-0.3, -0.1, -0.03, 0.03, 0.1, 0.3, 0.42, 0.48, 0.55, 0.7}) {
                    SCOPED_TRACE(testing::Message() << pathName(path) << ", block " << block << ", direction "
                                                    << direction << ", heard at 30 s " << std::showpos << offset);
                    Deck d(path, block, track);
                    for (std::size_t i = 0; i < cues.size(); ++i)
                        sendOk(d.voice, DeckCommand::setHotCue(int(i), cues[i]));
                    const double target = 30.0 + offset;
                    sendOk(d.voice, DeckCommand::seek(target - 0.6));
                    sendOk(d.voice, DeckCommand::play());
                    d.render();
                    // Plays on until the position heard is within a render of the target.
                    const double perRender = double(block) * kTempo / kRate;
                    while (d.voice.state().position.load() < target - perRender)
                        d.render();
                    const double heard = d.voice.state().position.load();
                    ASSERT_GT(d.voice.state().position.load() + 0.05, target - perRender);
                    sendOk(d.voice, DeckCommand::callHotCue(direction));
                    d.render();
                    const double expected = rule(heard, direction);
                    if (expected < 0.0)
                        continue;
                    ++presses;
                    // The jump is heard after what the unit holds; the read
                    // head is on it at once, or a run's lead past it.
                    EXPECT_NEAR(d.voice.positionSeconds(), expected, 0.3) << "heard at " << heard;
                    EXPECT_GE(d.voice.positionSeconds(), expected - 0.001) << "heard at " << heard;
                }
    EXPECT_GT(presses, 60);
}

} // namespace platter_test
