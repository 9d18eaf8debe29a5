// A deck across an output change against a twin whose output never changed:
// random sequences of what a DJ does, sent while the deck's output is
// stopped, while a start keeps failing, while its record decodes again for
// another rate and across a second restart meanwhile, leave the deck, once a
// voice renders it again, standing exactly where the twin stands that was
// given the same steps with no time passing between them: the whole
// transport compares equal, and so do the record held and the tempo.
#include "AudioSystemSupport.h"

#include "audio/DeckState.h"
#include "audio/DeckVoice.h"
#include "library/BeatGrid.h"
#include "library/TrackBuffer.h"
#include "library/TrackRecord.h"
#include "models/DeckModel.h"
#include "support/FakeTimePitch.h"

#include <QString>
#include <QUuid>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using namespace zelvo;
using namespace zelvo::test;

namespace {

constexpr double kFirstRate = 48000.0;
constexpr double kOtherRate = 44100.0;
constexpr int kMaxFrames = 512;
constexpr int kRender = 256;
constexpr double kSeconds = 8.0;

TrackBufferRef flatBuffer(double rate)
{
    TrackBufferRef b(std::int64_t(std::llround(kSeconds * rate)), rate);
    std::fill(b->left, b->left + b->frames, 0.1f);
    std::fill(b->right, b->right + b->frames, 0.1f);
    return b;
}

TrackRecord record(double cuePoint, std::vector<std::optional<double>> hotCues)
{
    TrackRecord r;
    r.id = QUuid::createUuid();
    r.path = QStringLiteral("/seam/%1.wav").arg(r.id.toString(QUuid::WithoutBraces));
    r.duration = kSeconds;
    r.grid = BeatGrid(120.0, 0.0, 4);
    r.cuePoint = cuePoint;
    r.hotCues = std::move(hotCues);
    r.hotCues.resize(TrackRecord::kHotCueSlots);
    return r;
}

// Decodes at once, except at the other rate while the gate is shut: a
// reload for the new output then waits until the test lets it land.
class Gate {
public:
    DeckModel::Decoder decoder()
    {
        return [this](const QString&, double rate) {
            std::unique_lock lock(mutex_);
            if (std::abs(rate - kOtherRate) < 1.0)
                wake_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
            return flatBuffer(rate);
        };
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    bool isOpen()
    {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
};

void render(DeckVoice& voice)
{
    std::vector<float> l(kRender), r(kRender);
    voice.render(kRender, l.data(), r.data());
    voice.releaseRetiredBuffers();
}

// The stand-ins of the seam: where the crossed deck is in its change of
// output. Each names what the audio system does to the deck.
enum class Phase { before, stopped, startFails, reload, secondRestart, live };

const char* name(Phase p)
{
    switch (p) {
    case Phase::before: return "before the stop";
    case Phase::stopped: return "output stopped";
    case Phase::startFails: return "a start fails";
    case Phase::reload: return "reload at another rate";
    case Phase::secondRestart: return "second restart in the reload";
    case Phase::live: return "live again";
    }
    return "?";
}

// Steps left out of every sequence, to cut a failing one down:
// ZELVO_SEAM_SKIP="3,7,12".
std::vector<int> skipped()
{
    std::vector<int> out;
    if (const char* s = std::getenv("ZELVO_SEAM_SKIP")) {
        std::istringstream in(s);
        std::string item;
        while (std::getline(in, item, ','))
            if (!item.empty())
                out.push_back(std::atoi(item.c_str()));
    }
    return out;
}

// One sequence: a crossed deck and its twin, both with the same record.
class Seam {
public:
    explicit Seam(std::uint32_t seed) : rng_(seed)
    {
        crossed_.setDecoder(gate_.decoder());
        twin_.setDecoder(DeckModel::Decoder([](const QString&, double rate) { return flatBuffer(rate); }));
        first_ = std::make_shared<DeckVoice>(kFirstRate, kMaxFrames);
        twinVoice_ = std::make_shared<DeckVoice>(kOtherRate, kMaxFrames);
        crossed_.attach(first_, false);
        twin_.attach(twinVoice_, false);
        a_ = record(1.0, {2.0, std::nullopt, 4.5});
        b_ = record(0.5, {std::nullopt, 3.0});
        loadBoth(a_);
        // The crossed deck's output ran before it stopped.
        render(*first_);
        final_ = first_;
    }

    ~Seam() { gate_.open(); }

    // Runs the whole sequence; empty when the decks agree, else what differs.
    std::string run()
    {
        steps(Phase::before);
        stop();
        steps(Phase::stopped);

        // A start that fails, maybe again: the same voice back, stopped again.
        const int fails = pick(0, 2);
        for (int i = 0; i < fails; ++i) {
            crossed_.attach(first_, false);
            stop();
            steps(Phase::startFails);
        }

        // A new output at another rate: the record decodes again for it.
        final_ = std::make_shared<DeckVoice>(kOtherRate, kMaxFrames);
        stop();
        crossed_.attach(final_, false);
        lastAttached_ = final_;
        steps(Phase::reload);
        // The reload starts once the event loop runs; it waits at the gate.
        spinUntil([&] { return crossed_.loading() || gate_.isOpen(); }, 5.0);
        steps(Phase::reload);

        if (pick(0, 1) == 1) {
            // A second restart while the record decodes: the same voice
            // again, or a rebuilt engine at the same rate.
            if (pick(0, 1) == 1)
                final_ = std::make_shared<DeckVoice>(kOtherRate, kMaxFrames);
            const bool failsFirst = pick(0, 1) == 1;
            log_ << "  [restart on " << (final_ == lastAttached_ ? "the same voice" : "a new voice")
                 << (failsFirst ? ", its first start failing" : "") << "]\n";
            stop();
            if (failsFirst) {
                crossed_.attach(final_, false);
                stop();
            }
            crossed_.attach(final_, false);
            lastAttached_ = final_;
            steps(Phase::secondRestart);
        }

        land();
        if (!crossed_.crossing().live())
            return "the deck is still crossed after its record landed";
        steps(Phase::live);

        // One render each takes every command queued: the crossed deck's
        // handover and what followed it, the twin's whole sequence.
        render(*final_);
        render(*twinVoice_);
        // A hand still on the platter: both read heads come to rest under
        // it, as before a hand lets go.
        if (held_ && twin_.vinyl()) {
            restUnderTheHand(*twinVoice_);
            restUnderTheHand(*final_);
        }
        return compare();
    }

    std::string log() const { return log_.str(); }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    void loadBoth(const TrackRecord& r)
    {
        crossed_.load(r);
        twin_.load(r);
        spinUntil([&] { return !twin_.loading(); }, 10.0);
        // At the other rate the crossed deck's load waits at the gate; it
        // lands with the deck's own reload.
        if (std::abs(crossed_.voice()->sampleRate() - kOtherRate) > 1.0 || gate_.isOpen())
            spinUntil([&] { return !crossed_.loading(); }, 10.0);
    }

    // The crossed deck's output stops. A stop from a live voice lets
    // reverse go (the voice that takes the deck over plays forward): the
    // twin's lever is let go there too.
    void stop()
    {
        const bool live = crossed_.crossing().live();
        crossed_.outputStopped();
        if (live && twin_.reverse()) {
            log_ << "  [reverse let go at the stop]\n";
            twin_.setReverse(false);
        }
    }

    void land()
    {
        gate_.open();
        spinUntil([&] { return !crossed_.loading() && !crossed_.reloading() && crossed_.crossing().live(); }, 10.0);
    }

    // Both decks, the same step.
    void both(const std::function<void(DeckModel&)>& step)
    {
        if (skip_)
            return;
        step(crossed_);
        step(twin_);
    }

    void steps(Phase phase)
    {
        const int n = pick(0, 6);
        for (int i = 0; i < n; ++i)
            step(phase);
    }

    void step(Phase phase)
    {
        // A failing sequence is cut down by leaving steps out (their draws
        // stay, so the others remain the same).
        skip_ = std::find(skips_.begin(), skips_.end(), taken_) != skips_.end();
        log_ << (skip_ ? "  - " : "  ") << taken_ << " ";
        ++taken_;
        std::ostringstream what;
        const int kind = pick(0, 26);
        switch (kind) {
        case 0:
            what << "playPause";
            both([](DeckModel& d) { d.playPause(); });
            break;
        case 1:
            what << "pause";
            both([](DeckModel& d) { d.send(DeckCommand::pause()); });
            break;
        case 2:
        case 3: {
            const bool down = kind == 2;
            what << "CUE " << (down ? "down" : "up");
            both([down](DeckModel& d) { d.cue(down); });
            break;
        }
        case 4: {
            const int slot = pick(0, 3);
            what << "hot cue " << slot << " down";
            both([slot](DeckModel& d) { d.send(DeckCommand::hotCue(slot, true)); });
            break;
        }
        case 5: {
            const int slot = pick(0, 3);
            what << "hot cue " << slot << " up";
            both([slot](DeckModel& d) { d.send(DeckCommand::hotCue(slot, false)); });
            break;
        }
        case 6: {
            const int slot = pick(0, 3);
            what << "delete hot cue " << slot;
            both([slot](DeckModel& d) { d.deleteHotCue(slot); });
            break;
        }
        case 7: {
            const int direction = pick(0, 1) == 1 ? 1 : -1;
            what << "call hot cue " << direction;
            both([direction](DeckModel& d) { d.send(DeckCommand::callHotCue(direction)); });
            break;
        }
        case 8:
            what << "auto loop";
            both([](DeckModel& d) { d.autoLoop(); });
            break;
        case 9:
            what << "loop in";
            both([](DeckModel& d) { d.send(DeckCommand::loopIn()); });
            break;
        case 10:
            what << "loop out";
            both([](DeckModel& d) { d.send(DeckCommand::loopOut()); });
            break;
        case 11:
            what << "reloop";
            both([](DeckModel& d) { d.send(DeckCommand::reloopExit()); });
            break;
        case 12:
        case 13: {
            // The halve and double keys resize a loop the deck shows as
            // active. The twin renders nothing between steps, so what it
            // publishes lags; it is asked for what the DJ saw on the deck.
            const bool halve = kind == 12;
            const DeckState* s = crossed_.standingState();
            const bool shown = s && s->loopActive.load() && !crossed_.crossing().live();
            if (crossed_.crossing().live()) {
                what << "(loop " << (halve ? "halve" : "double") << " skipped while live)";
                break;
            }
            if (skip_) {
                what << (halve ? "halve" : "double") << " loop";
                break;
            }
            what << (halve ? "halve" : "double") << " loop" << (shown ? "" : " (none shown)");
            if (halve)
                crossed_.halveLoop();
            else
                crossed_.doubleLoop();
            twin_.setAutoLoopBeats(crossed_.autoLoopBeats());
            if (shown)
                twin_.send(DeckCommand::loopResize(halve ? 0.5 : 2.0));
            break;
        }
        case 14: {
            const bool on = pick(0, 1) == 1;
            what << "slip " << (on ? "on" : "off");
            both([on](DeckModel& d) { d.setSlip(on); });
            break;
        }
        case 15:
            what << "platter touched";
            held_ = held_ || !skip_;
            both([](DeckModel& d) { d.send(DeckCommand::jogTouch(true)); });
            break;
        case 16: {
            // Off the 5 ms grid, so no turn lands a deck exactly at the edge of
            // where CUE counts as at its cue point, which rounding at two rates
            // would put on either side.
            const double by = double(pick(-40, 40)) / 200.0 + 0.0007;
            what << "platter turned " << by;
            both([by](DeckModel& d) { d.send(DeckCommand::jogScrub(by)); });
            // A record held in vinyl mode is where the hand turned it at
            // once on the stand-in; a read head follows it there, through a
            // running loop as it goes, before the next step.
            if (!skip_ && held_ && twin_.vinyl())
                restUnderTheHands();
            break;
        }
        case 17:
            what << "platter let go";
            if (!skip_ && held_ && twin_.vinyl())
                restUnderTheHands();
            // Let go of a playing deck on its time-pitch unit while nothing
            // renders the crossed one: see `kLetGoOnTheUnit`.
            if (held_ && !crossed_.crossing().live() && twin_.keyLock() && twinVoice_->state().playing.load())
                letGoOnTheUnit_ = true;
            held_ = held_ && skip_;
            both([](DeckModel& d) { d.send(DeckCommand::jogTouch(false)); });
            break;
        case 18: {
            const double by = double(pick(-20, 20)) / 4.0 + 0.0371;
            what << "search " << by;
            both([by](DeckModel& d) { d.send(DeckCommand::search(by)); });
            break;
        }
        case 19: {
            const double direction = pick(0, 1) == 1 ? 1.0 : -1.0;
            const double beats = pick(0, 1) == 1 ? 4.0 : 1.0;
            what << "beat jump " << direction * beats;
            both([direction, beats](DeckModel& d) {
                d.setBeatJumpBeats(beats);
                d.beatJump(direction);
            });
            break;
        }
        case 22: {
            const bool on = pick(0, 1) == 1;
            what << "reverse " << (on ? "on" : "off");
            both([on](DeckModel& d) { d.setReverse(on); });
            break;
        }
        case 23: {
            const bool on = pick(0, 1) == 1;
            what << "vinyl " << (on ? "on" : "off");
            if (!on && !skip_ && held_ && twin_.vinyl())
                restUnderTheHands();
            both([on](DeckModel& d) { d.setVinyl(on); });
            break;
        }
        case 24: {
            const bool on = pick(0, 1) == 1;
            what << "key lock " << (on ? "on" : "off");
            both([on](DeckModel& d) { d.setKeyLock(on); });
            break;
        }
        case 25: {
            const bool on = pick(0, 1) == 1;
            what << "quantize " << (on ? "on" : "off");
            both([on](DeckModel& d) { d.setQuantize(on); });
            break;
        }
        case 26: {
            const double fader = double(pick(-4, 4)) / 4.0;
            what << "tempo fader " << fader;
            both([fader](DeckModel& d) { d.setTempoFader(fader); });
            break;
        }
        case 20:
        case 21: {
            if (pick(0, 2) != 0) {
                what << "(load skipped)";
                break;
            }
            // Another record, or the first one back.
            const TrackRecord& r = kind == 20 ? b_ : a_;
            what << "load " << (kind == 20 ? "record B" : "record A");
            log_ << name(phase) << ": " << what.str() << "\n";
            if (skip_)
                return;
            loadBoth(r);
            // At the other rate the load lands only once the gate opens; the
            // twin's has landed, so the crossed deck's lands now too.
            if (crossed_.loading())
                land();
            return;
        }
        }
        log_ << name(phase) << ": " << what.str() << "\n";
    }

    // The hand comes to rest before it lets go of a platter that holds the
    // record (vinyl mode), or before vinyl mode goes off under it: a read
    // head that follows it has caught up. The stand-in stands at the hand.
    void restUnderTheHands()
    {
        restUnderTheHand(*twinVoice_);
        if (crossed_.crossing().live())
            restUnderTheHand(*final_);
    }

    // Renders a voice whose platter is held until its read head stands
    // still where the hand holds the record (a held platter moves nothing else).
    static void restUnderTheHand(DeckVoice& voice)
    {
        render(voice);
        for (int i = 0; i < 200; ++i) {
            // At the hand, and still: a read head that still drifts would
            // carry on past where the hand holds it.
            if (std::abs(voice.state().timeline().position - voice.standing().position) < 0.1 / kOtherRate
                && std::abs(voice.state().speed.load()) < 1e-4)
                break;
            render(voice);
        }
    }

    // The whole transport a voice was last asked for, in seconds, once
    // nothing renders it again; and the voice is never rendered after. The
    // handover leaves reverse behind for the voice it goes to: the deck's
    // own lever is read back.
    static DeckTransport transportOf(DeckVoice& voice)
    {
        voice.askedOnceStopped();
        DeckTransport t = voice.handoverOnceStopped();
        t.reverse_ = voice.state().reverseOn.load();
        return t;
    }

    std::string compare() const
    {
        std::ostringstream out;
        if (final_->state().loaded.load() != twinVoice_->state().loaded.load())
            out << "loaded: crossed " << final_->state().loaded.load() << ", twin "
                << twinVoice_->state().loaded.load() << "\n";
        if (final_->tempo().load() != twinVoice_->tempo().load())
            out << "tempo: crossed " << final_->tempo().load() << ", twin " << twinVoice_->tempo().load() << "\n";

        const DeckTransport twin = transportOf(*twinVoice_);
        // The voice's own counts are its own, not the deck's; the speed at
        // which a read head chases a held platter is how far the twin's,
        // rendered, still has to go.
        DeckTransport crossed = transportOf(*final_).keepingOwn(twin);
        crossed.scrubSpeed_ = twin.scrubSpeed_;
        // Frames at two rates round apart: within one frame is the same place.
        const double frame = 1.0 / kOtherRate + 1e-9;
        const auto close = [frame](double& c, double t, unsigned traits) {
            if (std::abs(c - t) <= ((traits & DeckTransport::frames) ? frame : 1e-9))
                c = t;
        };
        DeckTransport::eachField(
            [&close]<typename Value>(const DeckTransport::Field& f, Value& c, const Value& t) {
                if constexpr (std::is_same_v<Value, double>)
                    close(c, t, f.traits);
                else if constexpr (std::is_same_v<Value, std::array<double, DeckState::kHotCues>>)
                    for (std::size_t i = 0; i < c.size(); ++i)
                        close(c[i], t[i], f.traits);
            },
            crossed, twin);
        // A known difference: a platter let go of a playing deck on its
        // time-pitch unit, the twin rendered, plays on from the hand at once
        // (the lead-in); the crossed deck is handed its stand-in's transport
        // not held, and its voice starts an ordinary run after the unit's
        // latency, a render or so behind in the position heard.
        if (letGoOnTheUnit_)
            for (auto field : {&DeckTransport::pos_, &DeckTransport::slipPos_, &DeckTransport::scrubTarget_})
                if (std::abs(crossed.*field - twin.*field) <= kLetGoOnTheUnit)
                    crossed.*field = twin.*field;
        if (!(crossed == twin))
            DeckTransport::eachField(
                [&out](const DeckTransport::Field& f, const auto& c, const auto& t) {
                    if (!(c == t))
                        out << f.name << ": crossed " << shown(c) << ", twin " << shown(t) << "\n";
                },
                crossed, twin);
        return out.str();
    }

    template <typename Value>
    static std::string shown(const Value& value)
    {
        std::ostringstream out;
        if constexpr (std::is_same_v<Value, BeatGrid>) {
            out << value.bpm << " bpm from " << value.firstBeat;
        } else if constexpr (std::is_same_v<Value, std::array<double, DeckState::kHotCues>>) {
            for (const double v : value)
                out << v << " ";
        } else {
            out << value;
        }
        return out.str();
    }

    std::mt19937 rng_;
    Gate gate_;
    DeckModel crossed_{0, false};
    DeckModel twin_{1, false};
    std::shared_ptr<DeckVoice> first_;
    std::shared_ptr<DeckVoice> final_;
    std::shared_ptr<DeckVoice> lastAttached_;
    std::shared_ptr<DeckVoice> twinVoice_;
    TrackRecord a_;
    TrackRecord b_;
    std::ostringstream log_;
    std::vector<int> skips_ = skipped();
    int taken_ = 0;
    bool skip_ = false;
    // The platter is held on both decks.
    bool held_ = false;
    // A platter was let go of a playing deck on its unit while the crossed
    // deck crossed, and how far apart that may leave where the two decks
    // are heard: the unit's latency (the pass-through unit's 0.03 s) at
    // most.
    bool letGoOnTheUnit_ = false;
    static constexpr double kLetGoOnTheUnit = 0.035;
};

int sequences(int otherwise)
{
    if (const char* n = std::getenv("ZELVO_SEAM_SEQUENCES"))
        return std::max(1, std::atoi(n));
    return otherwise;
}

// The same sequences on every run; ZELVO_SEAM_SEED picks others and
// ZELVO_SEAM_ALL=1 runs on past a sequence that ends apart. A platter let go
// of a playing, key-locked deck while it is crossed leaves the two decks a
// render or so apart in the position heard (`kLetGoOnTheUnit`): the twin,
// let go right before its render, plays on from the hand at once, where the
// deck handed its stand-in's transport starts its run after the unit's
// latency.
std::uint32_t firstSeed()
{
    if (const char* s = std::getenv("ZELVO_SEAM_SEED"))
        return std::uint32_t(std::strtoul(s, nullptr, 10));
    return 3300000;
}

void runSequences(int n)
{
    const std::uint32_t first = firstSeed();
    for (int i = 0; i < n; ++i) {
        const std::uint32_t seed = first + std::uint32_t(i);
        Seam seam(seed);
        const std::string differs = seam.run();
        if (!differs.empty()) {
            ADD_FAILURE() << "sequence with seed " << seed << " (ZELVO_SEAM_SEED=" << seed
                          << " ZELVO_SEAM_SEQUENCES=1) ends apart:\n"
                          << differs << "steps:\n"
                          << seam.log();
            if (!std::getenv("ZELVO_SEAM_ALL"))
                return;
        }
    }
}

} // namespace

// Most sequences run with a pass-through time-pitch unit with a latency of
// its own (what is heard lags the read head as it does with the real one);
// building the real unit for each of four voices costs a tenth of a second.
TEST(DeckSeamTest, ACrossedDeckStandsWhereItsTwinStandsAfterRandomSteps)
{
    FakeTimePitchInstall unit(0.03);
    runSequences(sequences(1000));
}

TEST(DeckSeamTest, TheSameWithTheRealTimePitchUnit)
{
    runSequences(sequences(40));
}
