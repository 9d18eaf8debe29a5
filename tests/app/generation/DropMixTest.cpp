// The start of a mix onto a take waiting for its drop, with the workflow's
// own drop and its DROP key, against every act a DJ may put in while it
// waits: where deck 2 comes in against its continuation, whether the mix
// completes, and what the room hears up to deck 1's end with the crossfader
// left to the mix.
#include "WorkflowRigSupport.h"

#include "audio/GainLaws.h"

#include <QCoreApplication>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace zelvo::test {
namespace {

using Kind = TransitionModel::Phase::Kind;

// Deck 1's record, and where the take continues it.
constexpr double kRecord = 30.0;
constexpr double kDropPoint = 10.0;
constexpr double kMixAt = 1.0;
constexpr double kActAt = 3.0;

enum class Act {
    none,
    play,          // deck 2's PLAY
    cue30ms,       // deck 2's CUE held at its cue point
    cue300ms,
    cue2s,
    cueAcross,     // ... from before the drop point to after it
    cueSets,       // CUE away from the cue point: sets it there, previews nothing
    dropTapped,    // the DROP key while the mix waits for its drop
    dropThenMix,   // the DROP key arms the drop, then MIX
    pausedDrop,    // deck 1 paused, then the DROP key, then deck 1 played
    pausedReload,  // deck 1 paused, another record loaded there and played
    stepped,       // MIX while the take the DJ stepped to loads onto deck 2
};

struct Row {
    Act act;
    const char* name;
    // Deck 2 comes in as deck 1's continuation (within 0.1 s); false: where a
    // hand started it, or never.
    bool continuation;
    bool plays;
    bool completes;
};

const Row kRows[] = {
    {Act::none, "nothing", true, true, true},
    {Act::play, "deck 2's PLAY", false, true, true},
    {Act::cue30ms, "CUE held 30 ms", true, true, true},
    {Act::cue300ms, "CUE held 300 ms", true, true, true},
    {Act::cue2s, "CUE held 2 s", true, true, true},
    {Act::cueAcross, "CUE held across the drop point", true, true, true},
    {Act::cueSets, "a CUE that sets the cue point", true, true, true},
    {Act::dropTapped, "DROP tapped", false, false, false},
    {Act::dropThenMix, "DROP armed, then MIX", true, true, true},
    {Act::pausedDrop, "deck 1 paused, then DROP", false, false, false},
    {Act::pausedReload, "deck 1 paused, then another record there", false, false, false},
    {Act::stepped, "MIX while a stepped-to take loads", true, true, true},
};

struct Outcome {
    // Deck 2's place against the continuation when it first played (not
    // previewing); nothing when it never did.
    std::optional<double> offset;
    double playedAt = -1.0;
    bool completed = false;
    Kind phaseAtEnd = Kind::idle;
    TransitionModel::Ending ending = TransitionModel::Ending::none;
    double longestSilence = 0.0;
};

struct DropMix {
    DropMix()
    {
        w.model->setSettings(shortSettings());
        source = w.rig.drumTrack(QStringLiteral("Source"), kRecord);
        take = w.addTake(source, kDropPoint, w.rig.clock.now(), std::nullopt, kRecord);
        w.rig.load(0, source);
        w.rig.load(1, take);
        w.rig.mixer.setCrossfader(-1.0);
        w.rig.transition->setBars(2);
        // The mix calls on the workflow's own drop, as in the program.
        TransitionModel::Links links;
        links.decks = {&w.rig.deck(0), &w.rig.deck(1)};
        links.mixer = &w.rig.mixer;
        links.outpaint = w.model.get();
        links.audio = &w.rig.audio;
        links.handsOn = [this] { w.rig.binder->noteHandsOn(); };
        w.rig.transition->setLinks(std::move(links));
    }

    ModelRig& rig() { return w.rig; }
    double t() const { return elapsed; }

    // One frame, watching deck 2 come in and the room.
    void frame()
    {
        rig().run(TransitionModel::kFrameInterval);
        elapsed += TransitionModel::kFrameInterval;
        const DeckState& one = rig().state(0);
        const DeckState& two = rig().state(1);
        if (!out.offset && two.playing.load() && !two.cueing.load()) {
            out.offset = two.position.load() - (one.position.load() - kDropPoint);
            out.playedAt = elapsed;
        }
        if (rig().transition->phase().kind == Kind::idle && rig().transition->lastEnding() == TransitionModel::Ending::completed)
            out.completed = true;
        if (!listening)
            return;
        const double xf = rig().mixer.crossfader();
        const double curve = rig().mixer.crossfaderCurve();
        const bool heard = (one.playing.load() && crossfaderGain(-1, xf, curve) > 0.05)
            || (two.playing.load() && crossfaderGain(+1, xf, curve) > 0.05);
        silence = heard ? 0.0 : silence + TransitionModel::kFrameInterval;
        out.longestSilence = std::max(out.longestSilence, silence);
    }
    void until(double at)
    {
        while (elapsed < at - 1e-9)
            frame();
    }
    void play(int deck) { rig().deck(deck).playPause(); }

    WorkflowRig w{false};
    TrackRecord source, take;
    Outcome out;
    double elapsed = 0.0;
    double silence = 0.0;
    bool listening = false;
};

Outcome runRow(const Row& row, bool& setUp)
{
    DropMix m;
    ModelRig& rig = m.rig();
    setUp = false;
    m.play(0);
    m.listening = true;
    if (row.act == Act::dropThenMix) {
        m.until(kMixAt - 0.5);
        m.w.model->drop();
        if (m.w.model->dropStatus().kind != DropStatus::Kind::armed)
            return m.out;
    }
    m.until(kMixAt);
    std::optional<TrackRecord> stepped;
    if (row.act == Act::stepped) {
        // Another take of the record, loaded from its file by the step: only
        // the step itself is delivered, so MIX finds the decode in flight.
        stepped = m.w.addTake(m.source, kDropPoint, rig.clock.now().addSecs(60), std::nullopt, kRecord);
        m.w.model->stepTake(1);
        QCoreApplication::sendPostedEvents(m.w.model.get());
    }
    rig.transition->mix(1);
    const bool waits = stepped ? rig.deck(1).loadingRecord() == stepped->id : rig.mixer.dropArmed();
    if (rig.transition->phase().kind != Kind::starting || !waits)
        return m.out;
    if (stepped && (!spinUntil([&] { return !rig.deck(1).loading(); }, 5.0) || rig.deck(1).track()->id != stepped->id))
        return m.out;
    setUp = true;
    m.until(kActAt);
    switch (row.act) {
    case Act::none:
    case Act::dropThenMix:
    case Act::stepped: break;
    case Act::play: m.play(1); break;
    case Act::cue30ms:
    case Act::cue300ms:
    case Act::cue2s:
        rig.deck(1).cue(true);
        m.until(kActAt + (row.act == Act::cue30ms ? 0.03 : row.act == Act::cue300ms ? 0.3 : 2.0));
        rig.deck(1).cue(false);
        break;
    case Act::cueAcross:
        m.until(kDropPoint - 1.0);
        rig.deck(1).cue(true);
        m.until(kDropPoint + 1.0);
        rig.deck(1).cue(false);
        break;
    case Act::cueSets:
        rig.deck(1).voice()->send(DeckCommand::seek(3.0));
        m.frame();
        rig.deck(1).cue(true);
        m.frame();
        rig.deck(1).cue(false);
        break;
    case Act::dropTapped: {
        // The key reads armed, and its tap withdraws the drop.
        const DropStatus status = m.w.model->dropStatus();
        EXPECT_EQ(status.kind, DropStatus::Kind::armed);
        m.w.model->drop();
        break;
    }
    case Act::pausedDrop:
    case Act::pausedReload: {
        // The drop renders while deck 1 stands: the take is only cued, and
        // the mix holds it for deck 1 to play again. The key reads armed,
        // counting from where deck 1 stands.
        m.play(0);
        m.listening = false;
        m.until(kActAt + 1.0);
        const DropStatus status = m.w.model->dropStatus();
        EXPECT_EQ(status.kind, DropStatus::Kind::armed) << "a cued drop reads as not armed";
        EXPECT_NEAR(status.seconds, kDropPoint - rig.state(0).position.load(), 0.05);
        if (row.act == Act::pausedDrop)
            m.w.model->drop();
        else
            rig.load(0, rig.drumTrack(QStringLiteral("Other"), kRecord));
        m.until(kActAt + 2.0);
        m.play(0);
        m.listening = true;
        break;
    }
    }
    // Up to deck 1's end, and on past it while the mix was to bring deck 2
    // up: the room must not fall silent there.
    const double end = m.t() + (kRecord - rig.state(0).position.load()) + (row.completes ? 3.0 : -0.2);
    m.until(end);
    m.out.phaseAtEnd = rig.transition->phase().kind;
    m.out.ending = rig.transition->lastEnding();
    return m.out;
}

std::string describe(const Outcome& o)
{
    return "deck 2 in " + (o.offset ? std::to_string(*o.offset) + " s off the continuation at " +
                                          std::to_string(o.playedAt) + " s"
                                    : std::string("never")) +
        ", completed " + std::to_string(o.completed) + ", ending " + std::to_string(int(o.ending)) +
        ", longest silence " + std::to_string(o.longestSilence) + " s";
}

} // namespace

TEST(DropMixTest, TheStartOfAMixOntoATakeWaitingForItsDrop)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        bool setUp = false;
        const Outcome o = runRow(row, setUp);
        EXPECT_TRUE(setUp) << "the mix did not wait for the take's drop";
        if (!setUp)
            continue;
        SCOPED_TRACE(describe(o));
        EXPECT_EQ(o.offset.has_value(), row.plays) << "deck 2 came in, or did not";
        if (row.continuation && o.offset) {
            EXPECT_NEAR(*o.offset, 0.0, 0.1) << "not the continuation";
        }
        if (row.act == Act::play) {
            EXPECT_NEAR(o.playedAt, kActAt, 0.1) << "not where the hand started it";
        }
        EXPECT_EQ(o.completed, row.completes);
        EXPECT_EQ(o.phaseAtEnd, Kind::idle);
        if (!row.completes && row.act != Act::pausedReload) {
            EXPECT_EQ(o.ending, TransitionModel::Ending::calledOff);
        }
        // The room is never silent while deck 1 or the mix should carry it.
        EXPECT_LT(o.longestSilence, 0.1) << "the room fell silent";
    }
}

} // namespace zelvo::test
