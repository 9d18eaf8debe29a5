// Records reaching a deck across an output change to another rate: a
// continuation, a take-over and a take made before the change, handed over
// while the deck's own record decodes again for the new rate and after; cues
// set meanwhile; a load over deck 2 then; a reload that lands with no output.
#include "ModelRigSupport.h"

#include "audio/DeckCommand.h"
#include "audio/DeckState.h"
#include "audio/DeckVoice.h"
#include "library/AudioFileIO.h"
#include "library/TrackBuffer.h"
#include "library/TrackRecord.h"
#include "library/WaveformData.h"
#include "models/DeckCrossing.h"
#include "models/DeckModel.h"
#include "models/EngineBinder.h"
#include "models/MixerModel.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QString>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace zelvo;
using namespace zelvo::test;

namespace {

constexpr double kOld = 48000.0;
constexpr double kNew = 44100.0;

// Decodes from the files, each decode of `held` at `rate` kept waiting until
// let go. Shared, so a decode still running after its test reaches nothing
// of the test's.
struct HeldReload {
    QString held;
    double rate = kNew;
    // A path whose every decode takes half a second.
    QString slow;
    std::atomic<bool> free{false};
    std::atomic<int> waiting{0};

    static DeckModel::Decoder decoder(const std::shared_ptr<HeldReload>& self)
    {
        return [self](const QString& path, double rate) {
            if (path == self->held && rate == self->rate) {
                ++self->waiting;
                while (!self->free.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --self->waiting;
            }
            if (path == self->slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return AudioFileIO::decode(std::filesystem::path(path.toStdString()), rate);
        };
    }
};

TrackBufferRef decodeAt(const TrackRecord& record, double rate)
{
    return AudioFileIO::decode(std::filesystem::path(record.path.toStdString()), rate);
}

// Deck `deck` holds `record` and plays it for `seconds`; then the output
// moves to the new rate, the record's decode for it held back.
std::shared_ptr<HeldReload> playThenMoveRate(ModelRig& rig, int deck, const TrackRecord& record, double seconds)
{
    auto reload = std::make_shared<HeldReload>();
    reload->held = record.path;
    rig.deck(deck).setDecoder(HeldReload::decoder(reload));
    rig.load(deck, record);
    if (seconds > 0.0) {
        rig.deck(deck).playPause();
        rig.run(seconds);
    }
    // As the state root does when an output stops: every deck's stand-in
    // takes what its voice was last asked.
    for (int i = 0; i < 4; ++i)
        rig.deck(i).outputStopped();
    rig.rebuildEngine(kNew);
    EXPECT_TRUE(spinUntil([&] { return reload->waiting.load() == 1; })) << "the record never decoded again";
    EXPECT_EQ(rig.deck(deck).crossing().state(), DeckCrossing::State::reloading);
    return reload;
}

} // namespace

// A take's next stretch (a swap), a fork of the mix (a take-over) and a take
// placed on deck 2 (an install), each made at the old rate, handed to deck 2
// while its record decodes again for the new rate, or once it plays there.
// Each is decoded again at the new rate and arrives where it was to: the
// stretch at its offset, the take-over where it has got to, the take on its
// cue. Nothing is left holding the deck on its stand-in, and nothing plays
// the old rate's buffer off speed.
TEST(DeckArrival, ARecordMadeAtTheOldRateArrivesDecodedAgainAtItsPlace)
{
    enum class Way { swap, takeOver, install };
    for (const Way way : {Way::swap, Way::takeOver, Way::install})
        for (const bool duringReload : {true, false}) {
            SCOPED_TRACE(testing::Message() << "way " << int(way) << " during the reload " << duringReload);
            ModelRig rig(kOld);
            DeckModel& deck = rig.deck(1);
            const TrackRecord a = rig.drumTrack(QStringLiteral("a"), 30.0);
            const TrackRecord c = rig.drumTrack(QStringLiteral("c"), 40.0);
            const TrackBufferRef made = decodeAt(c, kOld);
            ASSERT_TRUE(made);
            const std::shared_ptr<HeldReload> reload = playThenMoveRate(rig, 1, a, 6.0);
            const auto letGo = qScopeGuard([&] { reload->free = true; });
            if (!duringReload) {
                reload->free = true;
                ASSERT_TRUE(spinUntil([&] { return !deck.loading() && deck.crossing().live(); }));
                rig.run(1.0);
                ASSERT_TRUE(rig.state(1).playing.load());
            }
            const double offset = 4.0;
            // A take-over goes on at its own speed while it decodes again,
            // whatever the tempo of the record it replaces.
            if (way == Way::takeOver) {
                reload->slow = c.path;
                deck.setTempoFader(1.0);
            }
            const double standing = deck.asked().position;
            const auto asked = std::chrono::steady_clock::now();
            bool done = false;
            switch (way) {
            case Way::swap:
                ASSERT_TRUE(deck.swapIn(c, made, std::make_shared<const WaveformData>(), offset));
                break;
            case Way::takeOver: deck.takeOver(c, made, WaveformData{}, standing - offset); break;
            case Way::install:
                deck.install(c, made, nullptr, false, [&done](DeckModel::Installed how) { done = how == DeckModel::Installed::on; });
                break;
            }
            reload->free = true;
            ASSERT_TRUE(spinUntil([&] { return !deck.loading() && deck.crossing().live(); }, 5.0))
                << "the deck never left its stand-in";
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            // Nothing rendered while it decoded: where the deck was asked to
            // stand has not moved (a render of the voice at most).
            const double moved = duringReload ? 0.0 : rig.state(1).position.load() - standing;
            rig.render(64);
            rig.render(64);
            ASSERT_TRUE(deck.track());
            EXPECT_EQ(deck.track()->id, c.id);
            ASSERT_TRUE(deck.buffer());
            EXPECT_DOUBLE_EQ(deck.buffer()->sampleRate, kNew);
            EXPECT_TRUE(rig.state(1).loaded.load());
            EXPECT_NEAR(rig.state(1).duration.load(), made->duration(), 0.01) << "the voice holds a buffer of another rate";
            switch (way) {
            case Way::swap:
                EXPECT_TRUE(rig.state(1).playing.load());
                EXPECT_NEAR(rig.state(1).position.load(), standing + moved - offset, 0.01);
                break;
            case Way::takeOver:
                // Where the take-over has got to while it decoded again: as
                // far as the record it replaces played meanwhile (nothing
                // rendered here), whatever that record's tempo.
                EXPECT_TRUE(rig.state(1).playing.load());
                EXPECT_NEAR(rig.state(1).position.load(), standing + moved - offset, 0.01);
                (void)waited;
                break;
            case Way::install:
                EXPECT_TRUE(done);
                EXPECT_FALSE(rig.state(1).playing.load());
                EXPECT_NEAR(rig.state(1).position.load(), c.cuePoint, 0.01);
                break;
            }
            // It plays at its own speed: a second of the set is a second of it.
            const double before = rig.state(1).position.load();
            rig.run(1.0);
            if (way != Way::install) {
                EXPECT_NEAR(rig.state(1).position.load() - before, 1.0, 0.05);
            }
        }
}

// A hot cue set on the deck's record while it decodes again for a new
// rate, and another record landing before the next tick (by a load, by an
// install): the cue is stored on the record it was set on, and the new
// record keeps its own cues.
TEST(DeckArrival, CuesSetDuringAReloadStayOnTheRecordTheyWereSetOn)
{
    for (const bool byLoad : {true, false}) {
        SCOPED_TRACE(testing::Message() << "by load " << byLoad);
        ModelRig rig(kOld);
        DeckModel& deck = rig.deck(0);
        TrackRecord a = rig.drumTrack(QStringLiteral("a"), 20.0);
        a.cuePoint = 1.0;
        a.hotCues[0] = 2.0;
        rig.library->update(a);
        TrackRecord b = rig.drumTrack(QStringLiteral("b"), 20.0);
        b.cuePoint = 4.0;
        b.hotCues[0] = 5.0;
        b.hotCues[1] = 6.0;
        rig.library->update(b);
        const std::shared_ptr<HeldReload> reload = playThenMoveRate(rig, 0, *rig.library->track(a.id), 0.0);
        const auto letGo = qScopeGuard([&] { reload->free = true; });
        // A pad on an empty slot, on the deck carried by its stand-in.
        deck.send(DeckCommand::seek(1.5));
        deck.send(DeckCommand::hotCue(1, true));
        deck.send(DeckCommand::hotCue(1, false));
        if (byLoad) {
            bool landed = false;
            deck.load(*rig.library->track(b.id), [&landed] { landed = true; });
            ASSERT_TRUE(spinUntil([&] { return landed; }));
        } else {
            deck.install(*rig.library->track(b.id), decodeAt(b, kNew), nullptr, false);
        }
        rig.run(0.2);
        const TrackRecord storedB = *rig.library->track(b.id);
        EXPECT_DOUBLE_EQ(storedB.cuePoint, 4.0);
        ASSERT_GE(storedB.hotCues.size(), 2u);
        EXPECT_EQ(storedB.hotCues[0], std::optional<double>(5.0));
        EXPECT_EQ(storedB.hotCues[1], std::optional<double>(6.0));
        const TrackRecord storedA = *rig.library->track(a.id);
        EXPECT_DOUBLE_EQ(storedA.cuePoint, 1.0);
        EXPECT_EQ(storedA.hotCues[0], std::optional<double>(2.0));
        ASSERT_TRUE(storedA.hotCues[1].has_value()) << "the hot cue set on the record was lost";
        EXPECT_NEAR(*storedA.hotCues[1], 1.5, 0.01);
        EXPECT_TRUE(deck.crossing().live());
        EXPECT_NEAR(rig.state(0).hotCues[0].load(), 5.0, 1e-6);
        EXPECT_NEAR(rig.state(0).hotCues[1].load(), 6.0, 1e-6);
        EXPECT_NEAR(rig.state(0).position.load(), 4.0, 1e-6);
    }
}

// A load begun over deck 2 while it decodes its own take again for a new
// rate takes an armed drop back at once, as over a deck that loads nothing.
TEST(DeckArrival, ALoadOverDeckTwoWhileItReloadsItsTakeTakesTheDropBack)
{
    ModelRig rig(kOld);
    const TrackRecord one = rig.drumTrack(QStringLiteral("one"), 30.0);
    const TrackRecord take = rig.drumTrack(QStringLiteral("take"), 30.0);
    const TrackRecord other = rig.drumTrack(QStringLiteral("other"), 30.0);
    rig.load(0, one);
    rig.deck(0).playPause();
    rig.run(0.5);
    const std::shared_ptr<HeldReload> reload = playThenMoveRate(rig, 1, take, 0.0);
    const auto letGo = qScopeGuard([&] { reload->free = true; });
    rig.mixer.armDrop(20.0);
    ASSERT_TRUE(rig.mixer.dropArmed());
    ASSERT_TRUE(rig.deck(1).loading());
    rig.deck(1).load(other);
    EXPECT_FALSE(rig.mixer.dropArmed()) << "the drop waits to drop in a record being replaced";
    reload->free = true;
    ASSERT_TRUE(spinUntil([&] { return !rig.deck(1).loading(); }));
    rig.run(0.2);
    EXPECT_FALSE(rig.mixer.dropArmed());
    EXPECT_EQ(rig.deck(1).track()->id, other.id);
}

// The output goes again while the deck's record decodes for the rate it
// moved to, and the decode lands while none is open: the deck keeps its
// place, and the next output's voice plays on from there, not from the
// record's start.
TEST(DeckArrival, AReloadThatLandsWithNoOutputKeepsTheDecksPlace)
{
    ModelRig rig(kOld);
    DeckModel& deck = rig.deck(0);
    const TrackRecord a = rig.drumTrack(QStringLiteral("a"), 30.0);
    const std::shared_ptr<HeldReload> reload = playThenMoveRate(rig, 0, a, 5.0);
    const auto letGo = qScopeGuard([&] { reload->free = true; });
    const DeckVoice::Asked standing = deck.asked();
    ASSERT_TRUE(standing.playing);
    ASSERT_GT(standing.position, 4.0);
    rig.stopOutput();
    rig.engine.reset();
    ASSERT_FALSE(deck.voice());
    reload->free = true;
    ASSERT_TRUE(spinUntil([&] { return !deck.loading(); }));
    ASSERT_TRUE(deck.buffer());
    EXPECT_DOUBLE_EQ(deck.buffer()->sampleRate, kNew);
    EXPECT_NEAR(deck.asked().position, standing.position, 1e-6);
    rig.installEngine(kNew);
    EXPECT_TRUE(deck.crossing().live());
    rig.render(64);
    rig.render(64);
    EXPECT_TRUE(rig.state(0).playing.load());
    EXPECT_NEAR(rig.state(0).position.load(), standing.position, 0.01) << "the deck's place was thrown away";
    EXPECT_NEAR(rig.state(0).duration.load(), 30.0, 0.01);
}

// A record that lands while no output is open (a load's landing, an
// install), over a record standing or playing, the next output at the same
// rate (another buffer size) or at another: it comes up as itself, parked on
// its own cue with its own hot cues, in the next voice too; a pad set there
// is stored with them, and the record it replaced keeps its own.
TEST(DeckArrival, ARecordThatLandsWithNoOutputComesUpAsItself)
{
    for (const bool byLoad : {true, false})
        for (const bool playing : {true, false})
            for (const double next : {kOld, kNew}) {
                SCOPED_TRACE(testing::Message()
                             << "by load " << byLoad << ", the old record playing " << playing << ", next at " << next);
                ModelRig rig(kOld);
                DeckModel& deck = rig.deck(0);
                const TrackRecord a = rig.drumTrack(QStringLiteral("a"), 30.0);
                TrackRecord b = rig.drumTrack(QStringLiteral("b"), 20.0);
                b.cuePoint = 2.0;
                b.hotCues[0] = 3.0;
                rig.library->update(b);
                b = *rig.library->track(b.id);
                auto held = std::make_shared<HeldReload>();
                held->held = b.path;
                held->rate = kOld;
                deck.setDecoder(HeldReload::decoder(held));
                const auto letGo = qScopeGuard([&] { held->free = true; });
                rig.load(0, a);
                deck.playPause();
                rig.run(1.0);
                if (!playing) {
                    deck.playPause();
                    rig.run(0.1);
                }
                bool landed = false;
                if (byLoad) {
                    deck.load(b, [&landed] { landed = true; });
                    ASSERT_TRUE(spinUntil([&] { return held->waiting.load() == 1; }));
                }
                // The output goes, and its engine with it: as the state root
                // does, every deck's stand-in takes what its voice was asked.
                for (int i = 0; i < 4; ++i)
                    rig.deck(i).outputStopped();
                rig.stopOutput();
                rig.engine.reset();
                ASSERT_FALSE(deck.voice());
                if (byLoad) {
                    held->free = true;
                    ASSERT_TRUE(spinUntil([&] { return landed; }));
                } else {
                    deck.install(b, decodeAt(b, kOld), nullptr, false);
                }
                ASSERT_TRUE(deck.track());
                EXPECT_EQ(deck.track()->id, b.id);
                EXPECT_FALSE(deck.asked().playing);
                EXPECT_NEAR(deck.asked().position, 2.0, 1e-6) << "the deck stands where the old record stood";
                rig.installEngine(next);
                ASSERT_TRUE(spinUntil([&] { return !deck.loading() && deck.crossing().live(); }));
                rig.render(64);
                rig.render(64);
                EXPECT_FALSE(rig.state(0).playing.load()) << "the new record plays on as the old one did";
                EXPECT_NEAR(rig.state(0).position.load(), 2.0, 0.01);
                EXPECT_NEAR(rig.state(0).cuePoint.load(), 2.0, 1e-6);
                EXPECT_NEAR(rig.state(0).hotCues[0].load(), 3.0, 1e-6);
                EXPECT_LT(rig.state(0).hotCues[1].load(), 0.0);
                // A pad on an empty slot.
                deck.send(DeckCommand::hotCue(1, true));
                deck.send(DeckCommand::hotCue(1, false));
                rig.run(0.2);
                const TrackRecord storedB = *rig.library->track(b.id);
                EXPECT_DOUBLE_EQ(storedB.cuePoint, 2.0);
                ASSERT_GE(storedB.hotCues.size(), 2u);
                EXPECT_EQ(storedB.hotCues[0], std::optional<double>(3.0)) << "the record's own hot cue was lost";
                ASSERT_TRUE(storedB.hotCues[1].has_value()) << "the pad's hot cue was not stored";
                EXPECT_NEAR(*storedB.hotCues[1], 2.0, 0.01);
                const TrackRecord storedA = *rig.library->track(a.id);
                EXPECT_DOUBLE_EQ(storedA.cuePoint, a.cuePoint);
                EXPECT_EQ(storedA.hotCues, a.hotCues);
            }
}

// Deck 2's PLAY pressed while a take made at the old rate is made ready for
// its new rate: the record the hand started plays on, and the take is held
// back for its sender to decide again. A CUE tapped and let go meanwhile
// leaves the deck standing: the take comes on.
TEST(DeckArrival, AHandOnTheDeckSupersedesAFreshRecordDecodingForIt)
{
    for (const bool play : {true, false}) {
        SCOPED_TRACE(testing::Message() << (play ? "PLAY" : "CUE tapped"));
        ModelRig rig(kOld);
        DeckModel& deck = rig.deck(1);
        const TrackRecord x = rig.drumTrack(QStringLiteral("x"), 30.0);
        const TrackRecord take = rig.drumTrack(QStringLiteral("take"), 30.0);
        const TrackBufferRef made = decodeAt(take, kOld);
        ASSERT_TRUE(made);
        const std::shared_ptr<HeldReload> reload = playThenMoveRate(rig, 1, x, 0.0);
        reload->free = true;
        ASSERT_TRUE(spinUntil([&] { return !deck.loading() && deck.crossing().live(); }));
        rig.run(0.2);
        std::optional<DeckModel::Installed> how;
        // The hand comes before the take, converted for the new rate on a
        // thread of its own, can land: nothing lands but on the main thread.
        deck.install(take, made, nullptr, false, [&how](DeckModel::Installed h) { how = h; });
        EXPECT_FALSE(how.has_value());
        if (play) {
            deck.playPause();
        } else {
            deck.cue(true);
            deck.cue(false);
        }
        rig.render(64);
        const double before = rig.state(1).position.load();
        ASSERT_TRUE(spinUntil([&] { return how.has_value(); }));
        rig.run(0.5);
        ASSERT_TRUE(deck.track());
        if (play) {
            EXPECT_EQ(*how, DeckModel::Installed::heldBack);
            EXPECT_EQ(deck.track()->id, x.id);
            EXPECT_TRUE(rig.state(1).playing.load()) << "the take was laid over what the hand started";
            EXPECT_NEAR(rig.state(1).position.load() - before, 0.5, 0.05);
        } else {
            EXPECT_EQ(*how, DeckModel::Installed::on);
            EXPECT_EQ(deck.track()->id, take.id);
            EXPECT_FALSE(rig.state(1).playing.load());
            EXPECT_NEAR(rig.state(1).position.load(), take.cuePoint, 0.01);
        }
    }
}

// The chain's next stretch made at the old rate reaches deck 2 as a take-over
// with half a second of the stretch on air left, while the disk holding its
// file does not answer. It needs none of the disk's time: it lands before
// the set's clock moves on (as the flow rig holds it while a decode runs on
// its own), and deck 2 plays on through it at its place, with no stop.
TEST(DeckArrival, AStretchMadeAtTheOldRateTakesOverWithNoGap)
{
    ModelRig rig(kOld);
    DeckModel& deck = rig.deck(1);
    const TrackRecord x = rig.drumTrack(QStringLiteral("x"), 20.0);
    const TrackRecord next = rig.drumTrack(QStringLiteral("next"), 40.0);
    const TrackBufferRef made = decodeAt(next, kOld);
    ASSERT_TRUE(made);
    const std::shared_ptr<HeldReload> reload = playThenMoveRate(rig, 1, x, 1.0);
    reload->free = true;
    ASSERT_TRUE(spinUntil([&] { return !deck.loading() && deck.crossing().live(); }));
    rig.run(0.1);
    // From here on a read of the stretch's file waits for the disk.
    reload->held = next.path;
    reload->free = false;
    const auto letGo = qScopeGuard([&] { reload->free = true; });
    deck.send(DeckCommand::seek(19.5));
    rig.render(64);
    ASSERT_TRUE(rig.state(1).playing.load());
    const double at = rig.state(1).position.load();
    deck.takeOver(next, made, WaveformData{}, at);
    ASSERT_TRUE(spinUntil([&] { return !deck.loading(); }, 10.0)) << "the stretch waited for the disk";
    EXPECT_EQ(reload->waiting.load(), 0);
    ASSERT_TRUE(deck.track());
    EXPECT_EQ(deck.track()->id, next.id);
    EXPECT_DOUBLE_EQ(deck.buffer()->sampleRate, kNew);
    const double step = TransitionModel::kFrameInterval;
    double played = 0.0;
    std::optional<double> stoppedAt;
    for (; played < 1.0; played += step) {
        rig.run(step);
        if (!stoppedAt && !rig.state(1).playing.load())
            stoppedAt = rig.state(1).position.load();
    }
    EXPECT_FALSE(stoppedAt) << "deck 2 stopped at " << stoppedAt.value_or(0.0) << " s";
    EXPECT_NEAR(rig.state(1).position.load(), at + played, 0.05) << "the stretch took over away from its place";
}
