// A sound card that goes away in the middle of a set, or an output restarted
// under it: what the program plays on, and what flow and the transition do
// while nothing renders.
#include "AppTestSupport.h"
#include "FlowSupport.h"
#include "audio/AudioIO.h"
#include "audio/DeckCommand.h"
#include "audio/DeckState.h"
#include "audio/DeckVoice.h"
#include "audio/MixEngine.h"
#include "audio/MixerParams.h"
#include "controllers/CDJEvent.h"
#include "controllers/ControllerKind.h"
#include "controllers/ControllerModel.h"
#include "controllers/DDJEvent.h"
#include "controllers/MIDIHub.h"
#include "library/AudioFileIO.h"
#include "library/LibraryStore.h"
#include "library/OutpaintInfo.h"
#include "library/TrackBuffer.h"
#include "library/TrackRecord.h"
#include "library/WaveformData.h"
#include "models/AudioSystem.h"
#include "models/ChannelModel.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "models/TransitionModel.h"
#include "platform/FakeAudioBackend.h"
#include "ui/stage/DeckLane.h"
#include "ui/stage/DeckPanelFaces.h"
#include "ui/stage/JogDisplay.h"
#include "ui/stage/StagePresenters.h"
#include "ui/stage/StageSides.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using Kind = TransitionModel::Phase::Kind;
using test::playing;
using test::SetRig;

// Both decks loaded, the third record queued and flow on: where the restart
// cases start from.
void loadBothWithFlowOn(SetRig& set)
{
    ASSERT_NO_FATAL_FAILURE(set.loadBoth());
    set.app.setQueue({set[2].id});
    set.app.setAutoQueue(true);
}

// Restarts the output (a new buffer size) before the next render, and waits
// with the clock held until the new one runs.
void restartNow(SetRig& set)
{
    AppModel& app = set.app;
    const std::shared_ptr<DeckVoice> before = app.deck(0).voice();
    app.audio().setBufferFrames(app.audio().bufferFrames() == 512 ? 1024 : 512);
    ASSERT_TRUE(test::spinUntil([&] {
        return app.deck(0).voice() && app.deck(0).voice() != before && app.audio().io()
            && app.audio().io()->running();
    }));
}

bool holdsRecord(AppModel& app, int deck, const TrackRecord& record)
{
    const std::optional<TrackRecord>& track = app.deck(deck).track();
    return track && track->id == record.id;
}

bool noted(const SetRig& set, const QString& line)
{
    return set.notes().contains(line);
}

// The card is pulled out while a mix waits for its downbeat. From its first
// failed write the output no longer counts as running: the decks, which stop
// moving, do not call the mix off and flow writes nothing of its own. The
// output comes back on the built-in device and the mix completes there.
TEST(OutputLoss, ACardPulledOutBeforeTheDownbeatKeepsTheMixAndPlaysOnTheBuiltIn)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 60.0, 60.0}, 4);
    AppModel& app = set.app;
    FakeAudioBackend::Device builtIn;
    builtIn.uid = "builtin";
    builtIn.name = "Built-in Output";
    builtIn.transport = transport::builtIn;
    builtIn.nominalSampleRate = test::kSetRate;
    set.rig.backend->addDevice(builtIn);
    ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
    app.transition().mix(1);
    ASSERT_TRUE(set.playUntil([&] { return app.transition().phase().kind == Kind::waitingDownbeat; }, 2.0));

    const std::shared_ptr<AudioIO> lost = app.audio().io();
    const qsizetype lines = set.notes().size();
    set.rig.backend->vanishDevice(lost->device().id);
    EXPECT_FALSE(app.audio().outputRunning());
    // Frames pass on an output that renders nothing until the janitor finds it.
    for (int i = 0; i < 60 && app.audio().io() == lost; ++i)
        ASSERT_NO_FATAL_FAILURE(set.frame());
    EXPECT_EQ(app.transition().phase().kind, Kind::waitingDownbeat);
    EXPECT_EQ(set.notes().mid(lines), QStringList()) << set.log();
    ASSERT_TRUE(test::spinUntil([&] { return app.audio().io() && app.audio().io()->running(); }));
    EXPECT_EQ(app.audio().io()->device().uid, "builtin");
    EXPECT_TRUE(set.playUntil([&] { return set.mixedIn(set[1]); }, 20.0)) << set.log();
}

// An output restarted in the render right after a command: the decks go on
// as they were last asked to, not as the last render left them. A deck flow
// paused after its mix out, or one a hand paused, stays paused while the live
// deck plays on; a record that landed over a playing deck stands at its own
// cue rather than taking the old record's place in it.
TEST(OutputLoss, ARestartResumesWhatTheDecksWereLastAskedToDo)
{
    enum class Case { flowPausedOutgoing, handPaused, landedOverPlaying };
    for (const Case c : {Case::flowPausedOutgoing, Case::handPaused, Case::landedOverPlaying}) {
        SCOPED_TRACE(int(c));
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie"), QStringLiteral("Zulu")},
                   {c == Case::flowPausedOutgoing ? 40.0 : 120.0, 120.0, 120.0, 120.0},
                   c == Case::landedOverPlaying ? 16 : 4);
        AppModel& app = set.app;
        const TrackRecord& zulu = set[3];
        ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
        int paused = 0; // the deck that must stay paused
        if (c == Case::flowPausedOutgoing) {
            // Flow mixes the next record in and pauses Alpha once it is
            // quiet (started again through its voice as the mix completes,
            // so it plays on behind the crossfader); the restart comes before
            // the render that carries the pause out.
            ASSERT_TRUE(set.playUntil([&] { return !set.mixes.empty() && set.mixes.back().completed; }, 60.0))
                << set.log();
            app.deck(0).voice()->send(DeckCommand::seek(20.0));
            app.deck(0).voice()->send(DeckCommand::play());
            ASSERT_TRUE(set.playUntil(
                [&] { return noted(set, QStringLiteral("flow: stopped deck 1 after its mix out")); }, 40.0))
                << set.log();
            ASSERT_TRUE(playing(app, 0));
        } else if (c == Case::handPaused) {
            app.deck(0).playPause();
            ASSERT_TRUE(playing(app, 0));
        } else {
            // Half way through a 32-bar mix, a record lands over the playing
            // incoming deck from the browser: no hand.
            app.transition().mix(1);
            ASSERT_TRUE(set.playUntil(
                [&] { return app.transition().phase().kind == Kind::mixing && app.transition().phase().value >= 0.5; },
                60.0));
            ASSERT_NO_FATAL_FAILURE(test::loadAndWait(app, 1, zulu));
            ASSERT_TRUE(playing(app, 1));
            paused = 1;
        }
        ASSERT_NO_FATAL_FAILURE(restartNow(set));
        // The deck that plays on: none when the hand paused the only one.
        const int live = c == Case::flowPausedOutgoing ? 1 : c == Case::landedOverPlaying ? 0 : -1;
        const qsizetype mixesBefore = qsizetype(set.mixes.size());
        bool playedAgain = false;
        bool liveGoesOn = false;
        std::optional<double> zuluFrom;
        double worst = 0.0;
        set.playUntil(
            [&] {
                if (c == Case::landedOverPlaying) {
                    const std::shared_ptr<DeckVoice> voice = app.deck(1).voice();
                    if (!zuluFrom && voice && holdsRecord(app, 1, zulu) && playing(app, 1))
                        zuluFrom = voice->state().position.load();
                } else {
                    playedAgain = playedAgain || playing(app, paused);
                }
                liveGoesOn = liveGoesOn || (live >= 0 && playing(app, live));
                worst = std::max(worst, set.silentFor);
                return false;
            },
            c == Case::landedOverPlaying ? 40.0 : 8.0);
        EXPECT_TRUE(live < 0 || liveGoesOn) << set.log();
        if (c == Case::landedOverPlaying) {
            ASSERT_TRUE(zuluFrom.has_value()) << set.log();
            EXPECT_LT(*zuluFrom, 2.0) << "from the old record's place: " << set.log();
            EXPECT_LT(worst, 2.0) << set.log();
            continue;
        }
        EXPECT_FALSE(playedAgain) << set.log();
        if (c == Case::flowPausedOutgoing) {
            // Bravo has minutes to go: no next record comes in meanwhile.
            EXPECT_EQ(qsizetype(set.mixes.size()), mixesBefore) << set.log();
            EXPECT_LT(worst, 0.5) << set.log();
        }
    }
}

// A deck started on an output that has not rendered yet (the set's first
// record, the moment the card opened) when the output restarts: it was asked
// to play, so it plays on from where it was sent, at the same rate and once
// its record is decoded again at another.
TEST(OutputLoss, ARestartBeforeTheFirstRenderPlaysTheStartOn)
{
    for (const bool otherRate : {false, true}) {
        SCOPED_TRACE(otherRate);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(loadBothWithFlowOn(set));
        app.deck(0).voice()->send(DeckCommand::seek(30.0));
        app.deck(0).voice()->send(DeckCommand::play());
        if (otherRate)
            ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
        else
            ASSERT_NO_FATAL_FAILURE(restartNow(set));
        ASSERT_TRUE(set.playUntil([&] { return playing(app, 0); }, 3.0)) << set.log();
        EXPECT_NEAR(app.deck(0).voice()->state().position.load(), 30.0, 1.0) << set.log();
        EXPECT_FALSE(set.playUntil([&] { return set.silentFor > 0.5; }, 5.0)) << set.log();
    }
}

// Commands sent after the last render, many or of any kind, before the
// output restarts: the deck plays on where and as it was last asked. A jog
// sends one command per event; a hot cue, a beat jump or a loop moves it.
TEST(OutputLoss, ARestartPlaysOnWhereEveryCommandSentSinceTheLastRenderLeftTheDeck)
{
    struct Case {
        const char* what;
        std::function<void(DeckVoice&)> sendAll;
        double from;
        bool loops = false; // plays on inside the loop 50–54 s
    };
    const std::vector<Case> cases{
        {"a play then 70 jog events", [](DeckVoice& v) {
             v.send(DeckCommand::play());
             for (int i = 0; i < 70; ++i)
                 v.send(DeckCommand::jogScrub(0.001));
         }, 30.0},
        {"a hot cue", [](DeckVoice& v) {
             v.send(DeckCommand::play());
             v.send(DeckCommand::setHotCue(0, 60.0));
             v.send(DeckCommand::hotCue(0, true));
             v.send(DeckCommand::hotCue(0, false));
         }, 60.0},
        {"a beat jump", [](DeckVoice& v) {
             v.send(DeckCommand::beatJump(16.0)); // 8 s at 120 BPM
             v.send(DeckCommand::play());
         }, 38.0},
        {"a loop", [](DeckVoice& v) {
             v.send(DeckCommand::play());
             v.send(DeckCommand::setLoop(50.0, 54.0, true));
         }, 50.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(loadBothWithFlowOn(set));
        app.deck(0).voice()->send(DeckCommand::seek(30.0));
        set.frame();
        ASSERT_FALSE(playing(app, 0));
        c.sendAll(*app.deck(0).voice());
        ASSERT_NO_FATAL_FAILURE(restartNow(set));
        const bool plays = set.playUntil([&] { return playing(app, 0); }, 3.0);
        EXPECT_TRUE(plays) << set.log();
        if (plays) {
            EXPECT_NEAR(app.deck(0).voice()->state().position.load(), c.from, 1.0) << set.log();
        }
        const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
        if (plays && c.loops && voice) {
            double latest = 0.0;
            set.playUntil(
                [&] {
                    latest = std::max(latest, voice->state().position.load());
                    return false;
                },
                6.0);
            EXPECT_TRUE(voice->state().loopActive.load()) << set.log();
            EXPECT_LT(latest, 54.1) << set.log();
        }
    }
}

// What the DJ set survives a restart at the same rate and at another, also
// when it came in the last buffer before it: a running loop goes on looping,
// a hot cue stored on an empty pad reaches the new voice, the deck and the
// library; a CUE, a hot cue or a platter held through it stays held, so
// letting go does what it would have done on the old output, also when the
// hand lets go while the record is still decoding for another rate.
TEST(OutputLoss, ARestartKeepsTheLoopsCuesAndHoldsTheDjSet)
{
    enum class Hold { none, cue, hotCue, platter };
    enum class Restart { sameRate, otherRate, cardGone };
    struct Case {
        const char* what;
        Hold hold;
        Restart restart;
        bool letGoDuringReload = false;
    };
    const std::vector<Case> cases{
        {"a loop and a new hot cue", Hold::none, Restart::sameRate},
        {"a loop and a new hot cue, at another rate", Hold::none, Restart::otherRate},
        {"a loop, and a hot cue stored while no output runs", Hold::none, Restart::cardGone},
        {"CUE held", Hold::cue, Restart::sameRate},
        {"a hot cue held", Hold::hotCue, Restart::sameRate},
        {"the platter held", Hold::platter, Restart::sameRate},
        {"CUE held, at another rate", Hold::cue, Restart::otherRate},
        {"a hot cue held, at another rate", Hold::hotCue, Restart::otherRate},
        {"the platter held, at another rate", Hold::platter, Restart::otherRate},
        {"CUE let go while the record decodes again", Hold::cue, Restart::otherRate, true},
        {"a hot cue let go while the record decodes again", Hold::hotCue, Restart::otherRate, true},
        {"the platter let go while the record decodes again", Hold::platter, Restart::otherRate, true},
    };
    constexpr int kPad = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(loadBothWithFlowOn(set));
        std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
        const double cuePoint = app.deck(0).track()->cuePoint;
        double heldFrom = 0.0; // where the hold returns on release
        switch (c.hold) {
        case Hold::none:
            voice->send(DeckCommand::seek(50.0));
            voice->send(DeckCommand::play());
            voice->send(DeckCommand::setLoop(50.0, 54.0, true));
            set.playUntil([] { return false; }, 1.0);
            ASSERT_TRUE(voice->state().loopActive.load());
            if (c.restart == Restart::cardGone)
                break; // pressed once the output is gone
            // Pressed on an empty pad in the buffer before the restart.
            voice->send(DeckCommand::hotCue(kPad, true));
            voice->send(DeckCommand::hotCue(kPad, false));
            break;
        case Hold::cue:
            voice->send(DeckCommand::cue(true));
            heldFrom = cuePoint;
            break;
        case Hold::hotCue:
            voice->send(DeckCommand::seek(30.0));
            set.frame();
            voice->send(DeckCommand::hotCue(kPad, true));
            voice->send(DeckCommand::hotCue(kPad, false));
            voice->send(DeckCommand::seek(40.0));
            set.frame();
            heldFrom = voice->state().hotCues[kPad].load();
            ASSERT_NEAR(heldFrom, 30.0, 0.5);
            voice->send(DeckCommand::hotCue(kPad, true));
            break;
        case Hold::platter:
            voice->send(DeckCommand::seek(30.0));
            voice->send(DeckCommand::play());
            set.playUntil([] { return false; }, 1.0);
            voice->send(DeckCommand::jogTouch(true));
            break;
        }
        if (c.hold != Hold::none) {
            set.playUntil([] { return false; }, 1.0);
            ASSERT_TRUE(playing(app, 0));
        }
        const double before = voice->state().position.load();
        if (c.restart == Restart::otherRate) {
            // The record takes a while to decode again.
            if (c.hold != Hold::none)
                set.useSlowDisk([] { return 0.5; });
            ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
            if (c.letGoDuringReload) {
                voice = app.deck(0).voice();
                // The reload begins once the event loop has run the attach's call.
                ASSERT_TRUE(test::spinUntil([&] { return app.deck(0).loading(); }));
                app.deck(0).send(c.hold == Hold::cue      ? DeckCommand::cue(false)
                                     : c.hold == Hold::hotCue ? DeckCommand::hotCue(kPad, false)
                                                              : DeckCommand::jogTouch(false));
                set.playUntil([&] { return !app.deck(0).loading(); }, 3.0);
                set.playUntil([] { return false; }, 1.0);
                const DeckState& state = app.deck(0).voice()->state();
                EXPECT_FALSE(state.cueing.load()) << set.log();
                EXPECT_FALSE(state.jogTouched.load()) << set.log();
                if (c.hold == Hold::platter) {
                    // Let go: the record plays on from where the hand left it.
                    EXPECT_TRUE(playing(app, 0)) << set.log();
                    EXPECT_NEAR(state.position.load(), before + 1.0, 0.6) << set.log();
                } else {
                    // Let go: the preview ended where it began.
                    EXPECT_FALSE(playing(app, 0)) << set.log();
                    EXPECT_NEAR(state.position.load(), heldFrom, 0.05) << set.log();
                }
                continue;
            }
        } else if (c.restart == Restart::sameRate) {
            ASSERT_NO_FATAL_FAILURE(restartNow(set));
        } else {
            // The card goes; the pad is pressed on the deck while nothing
            // renders, before the output comes back on the built-in device.
            FakeAudioBackend::Device builtIn;
            builtIn.uid = "builtin";
            builtIn.name = "Built-in Output";
            builtIn.transport = transport::builtIn;
            builtIn.nominalSampleRate = test::kSetRate;
            set.rig.backend->addDevice(builtIn);
            const std::shared_ptr<AudioIO> lost = app.audio().io();
            set.rig.backend->vanishDevice(lost->device().id);
            for (int i = 0; i < 60 && app.audio().io() == lost; ++i)
                ASSERT_NO_FATAL_FAILURE(set.frame());
            ASSERT_EQ(app.audio().io(), nullptr);
            ASSERT_EQ(app.deck(0).voice(), voice);
            app.deck(0).send(DeckCommand::hotCue(kPad, true));
            app.deck(0).send(DeckCommand::hotCue(kPad, false));
            ASSERT_TRUE(test::spinUntil([&] { return app.audio().io() && app.audio().io()->running(); }));
        }
        ASSERT_TRUE(set.playUntil([&] { return playing(app, 0); }, 4.0)) << set.log();
        voice = app.deck(0).voice();
        ASSERT_TRUE(voice);
        const DeckState& state = voice->state();
        if (c.hold == Hold::none) {
            double earliest = 1e9;
            double latest = 0.0;
            set.playUntil(
                [&] {
                    earliest = std::min(earliest, state.position.load());
                    latest = std::max(latest, state.position.load());
                    return false;
                },
                6.0);
            EXPECT_TRUE(state.loopActive.load()) << set.log();
            EXPECT_NEAR(state.loopStart.load(), 50.0, 1e-6);
            EXPECT_NEAR(state.loopEnd.load(), 54.0, 1e-6);
            EXPECT_GT(earliest, 49.9) << set.log();
            EXPECT_LT(latest, 54.1) << set.log();
            const double stored = state.hotCues[kPad].load();
            EXPECT_NEAR(stored, before, 0.5);
            const std::optional<TrackRecord> kept = app.library().track(set[0].id);
            ASSERT_TRUE(kept.has_value());
            ASSERT_GT(kept->hotCues.size(), std::size_t(kPad));
            EXPECT_TRUE(kept->hotCues[kPad].has_value() && std::abs(*kept->hotCues[kPad] - stored) < 1e-6);
            ASSERT_GT(app.deck(0).track()->hotCues.size(), std::size_t(kPad));
            EXPECT_EQ(app.deck(0).track()->hotCues[kPad], kept->hotCues[kPad]);
            continue;
        }
        if (c.hold == Hold::platter) {
            // The hand stands the record where it held it until it lets go.
            set.playUntil([] { return false; }, 1.0);
            EXPECT_TRUE(state.jogTouched.load());
            EXPECT_NEAR(state.position.load(), before, 0.1) << set.log();
            voice->send(DeckCommand::jogTouch(false));
            set.playUntil([] { return false; }, 1.0);
            EXPECT_TRUE(playing(app, 0));
            EXPECT_NEAR(state.position.load(), before + 1.0, 0.3) << set.log();
            continue;
        }
        // A preview goes on from where it was and ends, let go, where it began.
        EXPECT_TRUE(state.cueing.load()) << set.log();
        EXPECT_NEAR(state.position.load(), before, 0.5) << set.log();
        voice->send(c.hold == Hold::cue ? DeckCommand::cue(false) : DeckCommand::hotCue(kPad, false));
        set.playUntil([] { return false; }, 0.2);
        EXPECT_FALSE(playing(app, 0)) << set.log();
        EXPECT_NEAR(state.position.load(), heldFrom, 0.05) << set.log();
    }
}

// With slip on, a hot cue held or a loop playing lets the music run on
// beneath it; reverse turns the deck. A restart hands the new voice all of
// it but reverse: the music beneath goes on from where it was, a hold let go
// while the record decodes again plays on from there, and the deck plays
// forward and says so.
TEST(OutputLoss, ARestartHandsOverSlipAndPlaysForward)
{
    enum class Diversion { hotCue, loop, reverse };
    struct Case {
        const char* what;
        Diversion diversion;
        bool otherRate;
    };
    const std::vector<Case> cases{
        {"a slip hot cue held, let go while the record decodes again", Diversion::hotCue, true},
        {"a slip hot cue held", Diversion::hotCue, false},
        {"a slip loop", Diversion::loop, false},
        {"reverse", Diversion::reverse, false},
        {"reverse, at another rate", Diversion::reverse, true},
    };
    constexpr int kPad = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(loadBothWithFlowOn(set));
        DeckModel& deck = app.deck(0);
        std::shared_ptr<DeckVoice> voice = deck.voice();
        deck.setSlip(c.diversion != Diversion::reverse);
        voice->send(DeckCommand::setHotCue(kPad, 30.0));
        voice->send(DeckCommand::seek(50.0));
        voice->send(DeckCommand::play());
        set.playUntil([] { return false; }, 1.0);
        switch (c.diversion) {
        case Diversion::hotCue:
            voice->send(DeckCommand::hotCue(kPad, true));
            break;
        case Diversion::loop:
            voice->send(DeckCommand::setLoop(51.0, 53.0, true));
            break;
        case Diversion::reverse:
            deck.setReverse(true);
            break;
        }
        // The music beneath runs 4 s past the diversion: the slip point
        // lies well past what is heard.
        set.playUntil([] { return false; }, 4.0);
        ASSERT_TRUE(playing(app, 0));
        const double slipBefore = voice->state().slipPosition.load();
        if (c.diversion != Diversion::reverse) {
            ASSERT_GT(slipBefore - voice->state().position.load(), 2.0);
        }
        if (c.otherRate) {
            set.useSlowDisk([] { return 0.5; });
            ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
            voice = deck.voice();
            if (c.diversion == Diversion::hotCue) {
                // The reload begins once the event loop has run the attach's call.
                ASSERT_TRUE(test::spinUntil([&] { return deck.loading(); }));
                deck.send(DeckCommand::hotCue(kPad, false));
            }
            ASSERT_TRUE(set.playUntil([&] { return !deck.loading(); }, 3.0));
        } else {
            ASSERT_NO_FATAL_FAILURE(restartNow(set));
            voice = deck.voice();
        }
        if (!set.playUntil([&] { return playing(app, 0); }, 4.0)) {
            ADD_FAILURE() << "the deck stands after the restart\n" << set.log();
            continue;
        }
        const DeckState& state = voice->state();
        if (c.diversion == Diversion::reverse) {
            // What plays and what the deck (and so every lamp) says agree.
            EXPECT_FALSE(deck.reverse());
            EXPECT_FALSE(state.reverseOn.load());
            const double from = state.position.load();
            set.playUntil([] { return false; }, 1.0);
            EXPECT_NEAR(state.position.load() - from, 1.0, 0.2) << set.log();
            continue;
        }
        if (c.otherRate) {
            // Let go while it decoded: it plays on from the slip point.
            const double from = state.position.load();
            EXPECT_NEAR(from, slipBefore, 0.5) << set.log();
            set.playUntil([] { return false; }, 1.0);
            EXPECT_TRUE(playing(app, 0));
            EXPECT_NEAR(state.position.load() - from, 1.0, 0.2) << set.log();
            continue;
        }
        // The music beneath went on from where it was, and comes back there.
        EXPECT_NEAR(state.slipPosition.load(), slipBefore, 0.3) << set.log();
        set.playUntil([] { return false; }, 1.0);
        const double slipNow = state.slipPosition.load();
        EXPECT_NEAR(slipNow, slipBefore + 1.0, 0.3) << set.log();
        voice->send(c.diversion == Diversion::hotCue ? DeckCommand::hotCue(kPad, false) : DeckCommand::reloopExit());
        set.playUntil([] { return false; }, 0.2);
        EXPECT_TRUE(playing(app, 0));
        EXPECT_NEAR(state.position.load(), slipNow + 0.2, 0.15) << set.log();
    }
}

// Flow begins a mix, and the output restarts before it rendered the start of
// the incoming deck: the new output starts that deck (once its record is
// decoded again at another rate) and the mix runs its course, rather than
// standing at its start while the live record plays out.
TEST(OutputLoss, AMixBegunJustBeforeARestartStartsItsIncomingDeck)
{
    for (const bool otherRate : {false, true}) {
        SCOPED_TRACE(otherRate);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
        app.transition().mix(1);
        ASSERT_EQ(app.transition().phase().kind, Kind::starting);
        if (otherRate)
            ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
        else
            ASSERT_NO_FATAL_FAILURE(restartNow(set));
        EXPECT_TRUE(set.playUntil([&] { return playing(app, 1); }, 4.0)) << set.log();
        EXPECT_TRUE(set.playUntil([&] { return set.mixedIn(set[1]); }, 20.0)) << set.log();
    }
}

// A restart excuses no hand: the DJ paused deck 1 while previewing deck 2 in
// the headphones, and five seconds later the output restarted. Deck 2, whose
// play the restart interrupted, plays on behind the crossfader; flow moves
// nothing and its line says it waits.
TEST(OutputLoss, ARestartSoonAfterAHandLeavesTheSetToTheHand)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
    AppModel& app = set.app;
    ASSERT_NO_FATAL_FAILURE(set.loadBoth());
    app.setQueue({set[2].id});
    set.play(0, 20.0);
    set.play(1, 10.0);
    app.mixer().channel(1).setCue(true);
    app.setAutoQueue(true);
    set.playUntil([] { return false; }, 2.0);
    app.deck(0).playPause();
    set.playUntil([] { return false; }, 5.0);
    ASSERT_FALSE(playing(app, 0));
    ASSERT_NO_FATAL_FAILURE(restartNow(set));
    bool moved = false;
    bool waits = true;
    set.playUntil(
        [&] {
            moved = moved || app.mixer().crossfader() != -1.0 || app.transition().phase().kind != Kind::idle
                || playing(app, 0);
            waits = waits && app.flowLine().startsWith(QStringLiteral("you're driving"));
            return false;
        },
        20.0);
    EXPECT_FALSE(moved) << set.log();
    EXPECT_TRUE(waits) << app.flowLine().toStdString();
    EXPECT_TRUE(playing(app, 1)) << set.log();
}

// The output moves to a card at another rate, and restarts again at that
// rate while the live deck's record is still decoding for it: the deck plays
// on once, from where the move left it, when its record lands, not first from
// the old rate's buffer and then again from the same place.
TEST(OutputLoss, ARestartDuringARateChangesReloadPlaysTheLiveDeckOnOnce)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
    AppModel& app = set.app;
    ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
    set.useSlowDisk([] { return 2.0; });
    ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
    set.playUntil([] { return false; }, 0.5);
    ASSERT_TRUE(app.deck(0).loading());
    ASSERT_NO_FATAL_FAILURE(restartNow(set));
    std::optional<double> last;
    double back = 0.0;
    set.playUntil(
        [&] {
            const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
            if (!voice || !playing(app, 0))
                return false;
            const double at = voice->state().position.load();
            if (last)
                back = std::max(back, *last - at);
            last = at;
            return false;
        },
        6.0);
    ASSERT_TRUE(last.has_value()) << set.log();
    EXPECT_LT(back, 0.1) << set.log();
    EXPECT_EQ(set.notes().filter(QStringLiteral("deck 1 plays Alpha on")).size(), 1) << set.log();
}

// The chain hands deck 2 the take's next stretch (a swap whose first frame
// lies 16 bars into the old timeline, one that trims nothing, or a take-over
// at the voice's place) and the output restarts before the voice took it, or
// one render after: the take plays on from the point heard, in the stretch's
// own timeline, at the same rate and once decoded again at another.
TEST(OutputLoss, ATakesNextStretchSentJustBeforeARestartPlaysOnFromThePointHeard)
{
    enum class Hand { trimmingSwap, wholeSwap, takeOver };
    for (const Hand hand : {Hand::trimmingSwap, Hand::wholeSwap, Hand::takeOver})
        for (const bool otherRate : {false, true})
            for (const bool taken : {false, true}) {
                if (taken && hand != Hand::trimmingSwap)
                    continue;
                SCOPED_TRACE(testing::Message() << int(hand) << " other rate " << otherRate << " taken " << taken);
                SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")},
                           {120.0, 120.0, 120.0}, 4, test::Drums::barByBar);
                AppModel& app = set.app;
                ASSERT_NO_FATAL_FAILURE(set.loadBoth());
                // A take of Alpha on deck 2, on air.
                const QString takePath = set.rig.home.file(QStringLiteral("take.wav"));
                test::writeBarByBar(takePath, 120.0, 100.0, test::kSetRate);
                const TrackBufferRef takeAudio =
                    AudioFileIO::decode(std::filesystem::path(takePath.toStdString()), app.deck(1).voice()->sampleRate());
                ASSERT_TRUE(takeAudio);
                TrackRecord take = TrackRecord::forFile(takePath, set.rig.scheduler.now());
                take.title = QStringLiteral("Alpha take");
                take.duration = takeAudio->duration();
                take.analyzed = true;
                take.grid = set[0].grid;
                OutpaintInfo info;
                info.sourceID = set[0].id;
                info.sourceTitle = set[0].title;
                info.seam = 32.0;
                info.generations = 1;
                take.outpaint = info;
                app.library().addOutpaint(take, WaveformData{});
                app.deck(1).install(take, takeAudio, std::make_shared<const WaveformData>(), false);
                app.setQueue({set[2].id});
                app.mixer().setCrossfader(1.0);
                set.play(1, 40.0);
                app.setAutoQueue(true);
                set.playUntil([] { return false; }, 2.0);
                ASSERT_TRUE(playing(app, 1)) << set.log();

                // The next stretch holds the same bars from its first frame on,
                // 32 bars longer.
                const double offset = hand == Hand::wholeSwap ? 0.0 : 32.0;
                const QString nextPath = set.rig.home.file(QStringLiteral("take-2.wav"));
                test::writeBarByBar(nextPath, 120.0, 100.0 - offset + 64.0, test::kSetRate);
                const std::shared_ptr<DeckVoice> voice = app.deck(1).voice();
                const TrackBufferRef nextAudio =
                    AudioFileIO::decode(std::filesystem::path(nextPath.toStdString()), voice->sampleRate());
                ASSERT_TRUE(nextAudio);
                TrackRecord next = TrackRecord::forFile(nextPath, set.rig.scheduler.now());
                next.title = take.title;
                next.duration = nextAudio->duration();
                next.analyzed = true;
                next.grid = take.grid->shifted(offset);
                info.seam = 0.0;
                info.sourceOffset = offset;
                info.generations = 2;
                info.segmentOf = take.id;
                next.outpaint = info;
                app.library().addOutpaint(next, WaveformData{});
                const double heard = voice->state().position.load();
                if (hand == Hand::takeOver)
                    app.deck(1).takeOver(next, nextAudio, WaveformData{}, heard - offset);
                else
                    ASSERT_TRUE(app.deck(1).swapIn(next, nextAudio, std::make_shared<const WaveformData>(), offset));
                double played = 0.0;
                if (taken) {
                    const double before = set.played;
                    ASSERT_TRUE(set.playUntil(
                        [&] { return std::abs(voice->state().duration.load() - next.duration) < 0.01; }, 1.0));
                    played = set.played - before;
                }
                if (otherRate)
                    ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
                else
                    ASSERT_NO_FATAL_FAILURE(restartNow(set));
                std::optional<double> from;
                ASSERT_TRUE(set.playUntil(
                    [&] {
                        const std::shared_ptr<DeckVoice> now = app.deck(1).voice();
                        if (now && holdsRecord(app, 1, next) && playing(app, 1) && !app.deck(1).loading())
                            from = now->state().position.load();
                        return from.has_value();
                    },
                    4.0))
                    << set.log();
                EXPECT_NEAR(*from, heard - offset + played, 0.5) << set.log();
                EXPECT_NEAR(app.deck(1).voice()->state().duration.load(), next.duration, 0.05);
            }
}

// Flow is off when the output restarts (at the same rate, or at another, the
// record landing again for it) and the DJ switches it on a moment after the
// deck settles: the deck plays on from where the restart stopped it, as it
// would have with flow on throughout, rather than standing silent. Switched
// on once the deck has stood a while, flow plays nothing on.
TEST(OutputLoss, FlowSwitchedOnJustAfterARestartPlaysTheDeckOn)
{
    for (const bool otherRate : {false, true}) {
        for (const double flowOnAfter : {0.1, 2.0}) {
            SCOPED_TRACE(testing::Message() << "another rate " << otherRate << ", flow on after " << flowOnAfter);
            SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")},
                       {120.0, 120.0, 120.0}, 4);
            AppModel& app = set.app;
            ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
            const std::shared_ptr<DeckVoice> before = app.deck(0).voice();
            ASSERT_TRUE(before);
            const double stood = before->state().position.load();
            app.setAutoQueue(false);
            if (otherRate)
                ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
            else
                ASSERT_NO_FATAL_FAILURE(restartNow(set));
            ASSERT_TRUE(set.playUntil(
                [&] {
                    const DeckModel::Reading reading = app.deck(0).reading();
                    return !reading.stood && !reading.loading();
                },
                3.0))
                << set.log();
            set.playUntil([] { return false; }, flowOnAfter);
            ASSERT_FALSE(playing(app, 0));
            app.setAutoQueue(true);
            const bool playsOn = set.playUntil([&] { return playing(app, 0); }, 0.5);
            if (flowOnAfter < 1.0) {
                EXPECT_TRUE(playsOn) << set.log();
                const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
                ASSERT_TRUE(voice);
                EXPECT_NEAR(voice->state().position.load(), stood, 1.0) << set.log();
            } else {
                EXPECT_FALSE(playsOn) << set.log();
                EXPECT_FALSE(set.notes().join('\n').contains(QStringLiteral("deck 1 plays Alpha on"))) << set.log();
            }
        }
    }
}

// The output moves to another rate and restarts again at that rate while the
// live deck's record still decodes for it. The new voice is never handed the
// old rate's buffer (whose length in its own seconds is not the record's, and
// which it would play 8.8 % slow), and once the record lands the deck plays
// on: with flow on by itself, with flow off (where it stands) for a hand that
// pressed play meanwhile.
TEST(OutputLoss, ARestartAgainDuringTheReloadHandsTheVoiceNoBufferOfTheOldRateAndKeepsAPlayPressed)
{
    for (const bool flowOn : {true, false}) {
        SCOPED_TRACE(testing::Message() << "flow on " << flowOn);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
        app.setAutoQueue(flowOn);
        const double length = app.deck(0).buffer()->duration();
        set.useSlowDisk([] { return 2.0; });
        ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
        set.playUntil([] { return false; }, 0.5);
        ASSERT_TRUE(app.deck(0).loading());
        ASSERT_NO_FATAL_FAILURE(restartNow(set));
        EXPECT_EQ(app.deck(0).asked().playing, flowOn);
        if (!flowOn)
            app.deck(0).playPause();
        EXPECT_TRUE(app.deck(0).asked().playing);
        double heldWhileDecoding = 0.0; // seconds the voice held audio while the record decoded
        set.playUntil(
            [&] {
                const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
                if (voice && voice->state().loaded.load() && app.deck(0).loading())
                    heldWhileDecoding += TransitionModel::kFrameInterval;
                return false;
            },
            6.0);
        EXPECT_EQ(heldWhileDecoding, 0.0) << set.log();
        EXPECT_FALSE(app.deck(0).loading());
        EXPECT_TRUE(playing(app, 0)) << set.log();
        EXPECT_NEAR(app.deck(0).voice()->state().duration.load(), length, 0.05);
    }
}

} // namespace
} // namespace zelvo

namespace zelvo {
namespace {

// The workflow's drop of deck 2's take, `ahead` seconds past where deck 1 is
// heard when the drop is asked.
void dropTakeAhead(SetRig& set, double ahead)
{
    AppModel& app = set.app;
    set.rig.world.dropStatus = DropStatus::waiting(ahead);
    set.rig.world.onDrop = [&app, ahead] {
        if (const std::shared_ptr<DeckVoice> voice = app.deck(0).voice())
            app.mixer().armDrop(voice->state().position.load() + ahead);
    };
}

// Flow's mix onto the take of deck 1's record on deck 2 arms the take's drop,
// and the output restarts in the same frame, before its engine rendered it
// (at the same rate, and at another): the drop is asked of the new engine
// once deck 1 plays on there, deck 2 comes in within a bar of that, and the
// mix runs its course.
TEST(OutputLoss, ADropAskedJustBeforeARestartBringsTheTakeIn)
{
    for (const bool otherRate : {false, true}) {
        SCOPED_TRACE(otherRate);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
        dropTakeAhead(set, 0.5);
        app.transition().mix(1);
        ASSERT_EQ(app.transition().phase().kind, Kind::starting);
        ASSERT_TRUE(app.mixer().dropArmed());
        const std::shared_ptr<DeckVoice> before = app.deck(0).voice();
        if (otherRate)
            ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
        else
            ASSERT_NO_FATAL_FAILURE(restartNow(set));
        ASSERT_TRUE(set.playUntil([&] { return app.deck(0).voice() != before && playing(app, 0); }, 4.0))
            << set.log();
        const double playedOn = set.played;
        EXPECT_TRUE(set.playUntil([&] { return playing(app, 1); }, 2.0)) << set.log();
        EXPECT_LT(set.played - playedOn, 2.0);
        EXPECT_TRUE(set.playUntil([&] { return set.mixedIn(set[1]); }, 20.0)) << set.log();
    }
}

// The DROP key arms the take's drop six seconds ahead of deck 1, and the DJ
// loads another record over deck 2, with the output restarted before it
// (at the same rate, and at another; deck 1 played on after it) or not: deck
// 1 passes the drop's point and the new record is never dropped in.
TEST(OutputLoss, ALoadOverDeckTwoTakesAnArmedDropBackAcrossARestartOrNone)
{
    enum class Restart { none, sameRate, otherRate };
    for (const Restart restart : {Restart::none, Restart::sameRate, Restart::otherRate}) {
        SCOPED_TRACE(int(restart));
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(set.loadBoth());
        set.play(0, 20.0);
        set.playUntil([] { return false; }, 1.0);
        dropTakeAhead(set, 6.0);
        app.outpaint().drop();
        ASSERT_TRUE(app.mixer().dropArmed());
        const double point = *app.mixer().armedDrop();
        if (restart != Restart::none) {
            if (restart == Restart::otherRate)
                ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
            else
                ASSERT_NO_FATAL_FAILURE(restartNow(set));
            // Flow is off: deck 1 stands until it is played again.
            ASSERT_TRUE(set.playUntil([&] { return !app.deck(0).loading() && !app.deck(1).loading(); }, 4.0));
            set.play(0);
        }
        ASSERT_TRUE(set.playUntil([&] { return playing(app, 0); }, 1.0)) << set.log();
        ASSERT_TRUE(app.mixer().dropArmed()) << set.log();
        ASSERT_NO_FATAL_FAILURE(test::loadAndWait(app, 1, set[2]));
        EXPECT_FALSE(app.mixer().dropArmed());
        bool dropped = false;
        set.playUntil(
            [&] {
                dropped = dropped || playing(app, 1);
                return false;
            },
            8.0);
        EXPECT_GT(app.deck(0).voice()->state().position.load(), point + 1.0) << set.log();
        EXPECT_TRUE(holdsRecord(app, 1, set[2]));
        EXPECT_FALSE(dropped) << set.log();
    }
}

// The MIX key while the DJ's record still decodes onto deck 2, then a card
// whose start hangs for 20 s; the record lands meanwhile. The mix waits for
// it only while an output runs: once one does again, the record comes in.
TEST(OutputLoss, AMixWaitingForItsRecordThroughALongOutageBringsItIn)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
    AppModel& app = set.app;
    ASSERT_NO_FATAL_FAILURE(set.loadBoth());
    set.play(0, 20.0);
    set.playUntil([] { return false; }, 1.0);
    test::HeldDecode slow(set[2].path);
    app.deck(1).setDecoder(slow.decoder());
    app.deck(1).load(set[2]);
    set.playUntil([] { return false; }, 0.3, &slow);
    app.transition().mix(1);
    set.playUntil([] { return false; }, 2.0, &slow);
    ASSERT_EQ(app.transition().phase().kind, Kind::starting);
    FakeAudioBackend::Device device;
    device.uid = "fake.hung";
    device.name = "Fake Hung";
    device.nominalSampleRate = test::kSetRate;
    device.hangOnInitialize = true;
    set.rig.backend->addDevice(device);
    app.audio().setDeviceUID(QStringLiteral("fake.hung"));
    ASSERT_TRUE(test::spinUntil([&] { return set.rig.backend->hungCount() == 1; }));
    set.playUntil([] { return false; }, 1.0, &slow);
    slow.release();
    set.playUntil([] { return false; }, 20.0, &slow);
    set.rig.backend->releaseHangs();
    ASSERT_TRUE(test::spinUntil([&] { return app.audio().io() && app.audio().io()->running(); }));
    EXPECT_TRUE(set.playUntil([&] { return playing(app, 1); }, 10.0)) << set.log();
    EXPECT_TRUE(holdsRecord(app, 1, set[2])) << set.log();
}

// Flow's mix onto deck 2 arms the take's drop ten seconds ahead of deck 1,
// and the DJ plays deck 2 by hand first: the hand started the mix's incoming
// deck, and the drop is off. Whatever deck 1 does next, with an output
// restart in between (at the same rate, at another) or none, deck 2 plays on
// where it was heard: deck 1 stopping does not cue it back to its start,
// stopped on air, and deck 1 passing the drop's point does not jump it.
TEST(OutputLoss, ATakeStartedByHandBeforeItsDropPointPlaysOnWhateverDeckOneDoes)
{
    enum class Restart { none, sameRate, otherRate };
    for (const Restart restart : {Restart::none, Restart::sameRate, Restart::otherRate})
        for (const bool deck1Stops : {true, false}) {
            SCOPED_TRACE(testing::Message() << "restart " << int(restart) << " deck 1 stops " << deck1Stops);
            SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")},
                       {120.0, 120.0, 120.0}, 4);
            AppModel& app = set.app;
            ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
            dropTakeAhead(set, 10.0);
            app.transition().mix(1);
            ASSERT_TRUE(app.mixer().dropArmed());
            app.deck(1).playPause();
            ASSERT_TRUE(set.playUntil([&] { return playing(app, 1); }, 1.0)) << set.log();
            if (restart != Restart::none) {
                const std::shared_ptr<DeckVoice> before = app.deck(1).voice();
                if (restart == Restart::otherRate)
                    ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
                else
                    ASSERT_NO_FATAL_FAILURE(restartNow(set));
                ASSERT_TRUE(set.playUntil(
                    [&] { return app.deck(1).voice() != before && playing(app, 0) && playing(app, 1); }, 4.0))
                    << set.log();
                set.playUntil([] { return false; }, 0.5);
            }
            if (const std::shared_ptr<DeckVoice> one = app.deck(0).voice(); one && deck1Stops)
                one->send(DeckCommand::pause());
            std::optional<double> last;
            double back = 0.0;
            set.playUntil(
                [&] {
                    const std::shared_ptr<DeckVoice> two = app.deck(1).voice();
                    if (!two)
                        return false;
                    const double at = two->state().position.load();
                    if (last)
                        back = std::max(back, *last - at);
                    last = at;
                    return false;
                },
                12.0);
            EXPECT_TRUE(playing(app, 1)) << set.log();
            EXPECT_LT(back, 0.1) << set.log();
            EXPECT_GT(last.value_or(0.0), 12.0) << set.log();
        }
}

// The card's I/O ends and for a minute it opens but will not start, tried at
// each grace: the decks are handed to one new engine, not to a new one at
// every try, and once the card answers the live deck plays on, once, from
// where it was last heard.
TEST(OutputLoss, ACardThatWillNotStartForAMinuteTakesTheDecksOnce)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
    AppModel& app = set.app;
    ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
    ASSERT_TRUE(playing(app, 0)) << set.log();
    const AudioObjectId card = app.audio().io()->device().id;
    const std::int64_t generation = app.audio().generation();
    std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
    const double heard = voice->state().position.load();
    set.rig.backend->endIO(card);
    set.rig.backend->device(card).failSteps["start"] = -50;
    // The grace's reopen, with the clock held while it opens and fails to start.
    ASSERT_TRUE(set.playUntil([&] { return !app.audio().io(); }, 3.0)) << set.log();
    ASSERT_TRUE(test::spinUntil([&] {
        return app.audio().generation() == generation + 1
            && app.audio().errorText() == QStringLiteral("start output failed (-50)");
    }));
    int handOvers = 0;
    set.playUntil(
        [&] {
            if (app.deck(0).voice() && app.deck(0).voice() != voice) {
                voice = app.deck(0).voice();
                ++handOvers;
            }
            return false;
        },
        60.0);
    EXPECT_FALSE(app.audio().outputRunning());
    EXPECT_EQ(app.audio().errorText(), QStringLiteral("start output failed (-50)"));
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(app.audio().generation(), generation + 1);

    // The next grace starts it again, with the clock held while it starts.
    set.rig.backend->device(card).failSteps.clear();
    // The failed start's report comes back in real time while the set plays
    // on its own clock: each step waits for the attempts on their way.
    ASSERT_TRUE(set.playUntil(
        [&] {
            test::spinUntil([] { return AudioSystem::attemptsInFlight() == 0; });
            return app.audio().outputRunning();
        },
        2 * AudioSystem::kEndedGraceSeconds));
    ASSERT_TRUE(set.playUntil([&] { return set.masterPeak() > 1e-3; }, 1.0)) << set.log();
    EXPECT_EQ(app.deck(0).voice(), voice);
    EXPECT_EQ(set.notes().filter(QStringLiteral("deck 1 plays Alpha on")).size(), 1) << set.log();
    EXPECT_NEAR(voice->state().position.load(), heard, 2.0) << set.log();
    EXPECT_LT(set.longestSilenceOver(5.0), 0.1) << set.log();
    EXPECT_FALSE(app.audio().errorText().has_value());
}

// The card's I/O ends and for twenty seconds it opens but will not start,
// tried again at each grace. Whether the decks play on was decided when the
// sound stopped; what the DJ presses meanwhile (play on deck 2, and on deck
// 1 with flow off; reverse on deck 1), at once or five seconds into the
// failed starts, stands as pressed through the reopen's first start and
// every start tried again, and plays once the card answers.
TEST(OutputLoss, WhatTheDjPressesWhileACardWillNotStartStandsAsPressed)
{
    for (const bool flowOn : {false, true})
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(testing::Message() << "flow on " << flowOn << " at once " << atOnce);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")},
                   {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
        app.setAutoQueue(flowOn);
        ASSERT_TRUE(playing(app, 0)) << set.log();
        const AudioObjectId card = app.audio().io()->device().id;
        set.rig.backend->endIO(card);
        set.rig.backend->device(card).failSteps["start"] = -50;
        ASSERT_TRUE(set.playUntil([&] { return !app.audio().io(); }, 3.0)) << set.log();
        auto failing = [&] {
            test::spinUntil([] { return AudioSystem::attemptsInFlight() == 0; });
            return false;
        };
        set.playUntil(failing, atOnce ? 0.0 : 5.0);
        ASSERT_FALSE(app.audio().outputRunning());
        EXPECT_EQ(app.deck(0).asked().playing, flowOn) << "the play-on was not decided at the first failure";
        app.deck(1).playPause();
        if (!flowOn)
            app.deck(0).playPause();
        app.deck(0).setReverse(true);
        ASSERT_TRUE(app.deck(0).asked().playing);
        ASSERT_TRUE(app.deck(1).asked().playing);
        double undone = 0.0; // seconds a press read as undone
        set.playUntil(
            [&] {
                failing();
                const DeckVoice* standIn = app.deck(0).crossing().standIn();
                if (!app.deck(0).asked().playing || !app.deck(1).asked().playing || !app.deck(0).reverse()
                    || (standIn && !standIn->state().reverseOn.load()))
                    undone += TransitionModel::kFrameInterval;
                return false;
            },
            15.0);
        EXPECT_EQ(undone, 0.0) << set.log();
        ASSERT_FALSE(app.audio().outputRunning());
        set.rig.backend->device(card).failSteps.clear();
        ASSERT_TRUE(set.playUntil(
            [&] {
                failing();
                return app.audio().outputRunning();
            },
            2 * AudioSystem::kEndedGraceSeconds));
        ASSERT_TRUE(set.playUntil([&] { return playing(app, 0) && playing(app, 1); }, 2.0)) << set.log();
        EXPECT_TRUE(app.deck(0).reverse());
        EXPECT_TRUE(app.deck(0).voice()->state().reverseOn.load());
        const double at = app.deck(0).voice()->state().position.load();
        set.playUntil([] { return false; }, 1.0);
        EXPECT_LT(app.deck(0).voice()->state().position.load(), at) << "deck 1 does not play in reverse";
        EXPECT_TRUE(playing(app, 1)) << set.log();
    }
}

// The output moves to a card at another rate and back to the first while the
// live deck's record still decodes for the second: the buffer it kept is at
// the first card's rate again, so that decode is called off and the deck plays
// on from where it was heard, not cut at its cue when the decode lands.
TEST(OutputLoss, BackToTheFirstCardDuringTheReloadPlaysOnFromWhereItWasHeard)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
    AppModel& app = set.app;
    ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
    const QString first = QString::fromStdString(app.audio().io()->device().uid);
    const std::shared_ptr<DeckVoice> live = app.deck(0).voice();
    ASSERT_TRUE(live);
    const double heard = live->state().position.load();
    set.useSlowDisk([] { return 2.0; });
    ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
    set.playUntil([] { return false; }, 0.5);
    ASSERT_TRUE(app.deck(0).loading());
    const std::shared_ptr<DeckVoice> before = app.deck(0).voice();
    app.audio().setDeviceUID(first);
    ASSERT_TRUE(test::spinUntil([&] {
        return app.deck(0).voice() && app.deck(0).voice() != before && app.audio().io() && app.audio().io()->running();
    }));
    double playingFor = 0.0, quiet = 0.0, longestQuiet = 0.0;
    std::optional<double> from;
    set.playUntil(
        [&] {
            const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
            if (voice && playing(app, 0)) {
                playingFor += TransitionModel::kFrameInterval;
                from = from.value_or(voice->state().position.load());
            }
            quiet = set.masterPeak() < 1e-3 ? quiet + TransitionModel::kFrameInterval : 0.0;
            longestQuiet = std::max(longestQuiet, quiet);
            return false;
        },
        6.0);
    EXPECT_GT(playingFor, 5.5) << set.log();
    ASSERT_TRUE(from.has_value()) << set.log();
    EXPECT_NEAR(*from, heard, 1.0) << set.log();
    EXPECT_LT(longestQuiet, 0.5) << set.log();
    EXPECT_FALSE(app.deck(0).loading());
}

} // namespace
} // namespace zelvo

namespace zelvo {
namespace {

// The application as the program's controllers drive it: the decks, the
// mixer, the engine's readings and loads. The browser, the pads, the
// workflow and the tour are out of these sets' reach.
class SetHost final : public ControllerHost {
public:
    explicit SetHost(AppModel& app) : app_(app) {}
    DeckModel& deck(int index) override { return app_.deck(index); }
    MixerModel& mixer() override { return app_.mixer(); }
    const MixerState* engineState() override
    {
        const std::shared_ptr<AudioIO>& io = app_.audio().io();
        return io ? io->engine().state().get() : nullptr;
    }
    int masterDeck() override { return -1; }
    void setPreferredController(std::optional<ControllerKind>) override {}
    std::optional<QUuid> selectedTrack() override { return std::nullopt; }
    void setSelectedTrack(std::optional<QUuid>) override {}
    std::vector<QUuid> browserTracks() override { return {}; }
    std::optional<TrackRecord> track(const QUuid& id) override { return app_.library().track(id); }
    BrowserSource browserSource() override { return BrowserSource::collection; }
    void setBrowserSource(BrowserSource) override {}
    bool browseOpen() override { return false; }
    void setBrowseOpen(bool) override {}
    double waveformZoom() override { return 1.0; }
    void setWaveformZoom(double) override {}
    void enqueue(const QUuid&) override {}
    void loadNext() override {}
    void load(std::optional<QUuid> id, int deck) override { app_.load(id, deck); }
    void keySync(int) override {}
    void pressPad(int, PadMode, int, bool, bool) override {}
    bool padLit(int, PadMode, int) override { return false; }
    void aiPrimary() override {}
    void aiSecondary() override {}
    QString aiStepTitle() override { return {}; }
    void reroll() override {}
    void stepTake(int) override {}
    TourStep tourStep() override { return TourStep::none; }
    double tourElapsed() override { return 0.0; }
    void tourNext() override {}
    void tourBack() override {}

private:
    AppModel& app_;
};

// A DDJ-FLX4 and one CDJ player (on deck 1) in the DJ's hands, on the set's
// clock: the player's held search steps with the set's frames.
struct Hands {
    static constexpr std::int64_t kPort = 0x14200000;

    explicit Hands(SetRig& set) : host(set.app), model(*set.rig.defaults, set.rig.scheduler, {}, nullptr)
    {
        model.setHost(&host);
        model.setOnHands(set.rig.world.controllerHandsOn);
        model.connectionChanged(MIDIHub::Connection{ControllerKind::flx4, "DDJ-FLX4"});
        model.updatePlayers({MIDIHub::Player{PlayerModel::cdj3000x, "CDJ-3000X", kPort}});
    }
    ~Hands() { model.setHost(nullptr); }

    void ddj(const std::vector<DDJEvent>& events) { model.handle(events); }
    void player(CDJButton::Kind kind, bool down, double amount, double at)
    {
        model.handle({MIDIHub::PlayerEvent{kPort, CDJ::Button{CDJButton::of(kind, amount), down}, at}});
    }
    // One message of the platter: `delta` ticks, 720 to a turn.
    static DDJEvent turn(int delta) { return DDJ::Jog{0, JogSurface::platter, delta}; }
    static DDJEvent touch(bool down) { return DDJ::JogTouch{0, down}; }

    SetHost host;
    ControllerModel model;
};

// Where deck 1's voice stands; NaN without one.
double standing(const AppModel& app)
{
    const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
    return voice ? voice->state().position.load() : std::nan("");
}

// Whether deck 1's voice holds its platter touched; false without one.
bool platterHeld(const AppModel& app)
{
    const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
    return voice && voice->state().jogTouched.load();
}

// The seconds a platter message of `delta` ticks scrubs a touched record.
double scrubbed(int delta)
{
    return delta * 1.8 / ControllerKinds::jogTicksPerTurn(ControllerKind::flx4);
}

// A hand working a platter: mostly forward, a little back now and then.
int handTurn(int message)
{
    return message % 3 == 2 ? -2 : 4;
}

// Where deck 1 is first heard playing within `seconds`, none when it is not.
std::optional<double> firstHeardPlaying(SetRig& set, double seconds)
{
    std::optional<double> from;
    set.playUntil(
        [&] {
            const std::shared_ptr<DeckVoice> voice = set.app.deck(0).voice();
            if (voice && playing(set.app, 0) && !set.app.deck(0).loading())
                from = voice->state().position.load();
            return from.has_value();
        },
        seconds);
    return from;
}

// The output moves to a card at another rate, and the live record takes 2 s
// to decode for it. Meanwhile the DJ holds a player's search for a second,
// turns the DDJ's jog once in search mode, or calls the next hot cue: each
// moves from where the deck stood when the output stopped, and once the
// record lands the deck goes on from there (with flow on, playing; with it
// off, standing), not from near the record's start and not where it was.
TEST(OutputLoss, ASearchOrACueCallDuringAReloadMovesFromWhereTheDeckStood)
{
    enum class Control { playerSearch, jogSearch, nextHotCue };
    struct Case {
        const char* what;
        Control control;
        bool flow;
    };
    const std::vector<Case> cases{
        {"a player's search held 1 s, flow on", Control::playerSearch, true},
        {"a jog turn in search, flow on", Control::jogSearch, true},
        {"the next hot cue, flow on", Control::nextHotCue, true},
        {"a player's search held 1 s, flow off", Control::playerSearch, false},
        {"a jog turn in search, flow off", Control::jogSearch, false},
        {"the next hot cue, flow off", Control::nextHotCue, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        Hands hands(set);
        ASSERT_EQ(hands.model.playerDeck(Hands::kPort).value_or(-1), 0);
        ASSERT_NO_FATAL_FAILURE(set.loadBoth());
        // Cues either side of where the deck will stand, one close ahead.
        for (const auto& [slot, at] : {std::pair{0, 8.0}, std::pair{1, 24.0}, std::pair{2, 41.5}})
            app.deck(0).voice()->send(DeckCommand::setHotCue(slot, at));
        set.play(0, 20.0);
        if (c.flow) {
            app.setQueue({set[2].id});
            app.setAutoQueue(true);
        }
        set.playUntil([] { return false; }, 2.0);
        ASSERT_TRUE(playing(app, 0)) << set.log();
        const double heard = standing(app);
        ASSERT_LT(heard, 23.9);

        set.useSlowDisk([] { return 2.0; });
        ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
        ASSERT_TRUE(test::spinUntil([&] { return app.deck(0).loading(); }));
        double moved = 0.0;
        switch (c.control) {
        case Control::playerSearch: {
            hands.player(CDJButton::Kind::search, true, 1, set.rig.scheduler.uptime());
            set.playUntil([] { return false; }, 1.0);
            hands.player(CDJButton::Kind::search, false, 1, set.rig.scheduler.uptime());
            moved = 4.0; // four seconds a second, in 30 steps
            break;
        }
        case Control::jogSearch:
            // One turn, as the controller reports it: in eight messages.
            for (int i = 0; i < 8; ++i) {
                hands.ddj({DDJ::Jog{0, JogSurface::search, 90}});
                ASSERT_NO_FATAL_FAILURE(set.frame());
            }
            moved = 21.6;
            break;
        case Control::nextHotCue:
            hands.ddj({DDJ::Key{DeckKey{DeckKey::Kind::callForward, 0}, 0, false, true},
                       DDJ::Key{DeckKey{DeckKey::Kind::callForward, 0}, 0, false, false}});
            moved = 24.0 - heard;
            break;
        }
        ASSERT_TRUE(app.deck(0).loading()) << "the record landed before the control was done";
        ASSERT_TRUE(set.playUntil([&] { return !app.deck(0).loading(); }, 3.0)) << set.log();
        // A held search steps 4/30 s at a time: one step either way is the
        // timer's phase against the frames.
        const double within = c.control == Control::playerSearch ? 4.0 / 30.0 + 0.05 : 0.05;
        if (c.flow) {
            const std::optional<double> from = firstHeardPlaying(set, 1.0);
            ASSERT_TRUE(from.has_value()) << set.log();
            EXPECT_NEAR(*from, heard + moved, within) << set.log();
            set.playUntil([] { return false; }, 1.0);
            EXPECT_TRUE(playing(app, 0)) << set.log();
            EXPECT_NEAR(standing(app), heard + moved + 1.0, within + 0.1);
        } else {
            set.playUntil([] { return false; }, 1.0);
            EXPECT_FALSE(playing(app, 0)) << set.log();
            EXPECT_NEAR(standing(app), heard + moved, within) << set.log();
        }
    }
}

// With flow on, the output moves to another rate and the DJ works the DDJ's
// platter while the record decodes again: 700 messages (a touch, 698 turns
// and the release). Once the record lands the platter is free, the deck
// plays, and it goes on from where the turns put it: their sum from where the
// deck stood, each taken once.
TEST(OutputLoss, APlatterWorkedThroughAReloadIsLetGoWhereTheHandLeftIt)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
    AppModel& app = set.app;
    Hands hands(set);
    ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
    app.deck(0).setVinyl(true);
    ASSERT_TRUE(playing(app, 0)) << set.log();
    const double heard = standing(app);

    set.useSlowDisk([] { return 3.0; });
    ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
    ASSERT_TRUE(test::spinUntil([&] { return app.deck(0).loading(); }));
    constexpr int kTurns = 698;
    std::vector<DDJEvent> messages{Hands::touch(true)};
    double scrubs = 0.0;
    for (int i = 0; i < kTurns; ++i) {
        messages.push_back(Hands::turn(handTurn(i)));
        scrubs += scrubbed(handTurn(i));
    }
    messages.push_back(Hands::touch(false));
    // Seven messages a frame: 1.7 s of the hand.
    for (std::size_t at = 0; at < messages.size(); at += 7) {
        hands.ddj(std::vector<DDJEvent>(messages.begin() + std::ptrdiff_t(at),
                                        messages.begin() + std::ptrdiff_t(std::min(at + 7, messages.size()))));
        ASSERT_NO_FATAL_FAILURE(set.frame());
    }
    ASSERT_TRUE(app.deck(0).loading()) << "the record landed before the hand was done";
    ASSERT_TRUE(set.playUntil([&] { return !app.deck(0).loading(); }, 3.0)) << set.log();
    const std::optional<double> from = firstHeardPlaying(set, 1.0);
    ASSERT_TRUE(from.has_value()) << set.log();
    EXPECT_NEAR(*from, heard + scrubs, 0.1) << set.log();
    set.playUntil([] { return false; }, 1.0);
    EXPECT_FALSE(platterHeld(app));
    EXPECT_TRUE(playing(app, 0)) << set.log();
    EXPECT_NEAR(standing(app), heard + scrubs + 1.0, 0.15) << set.log();
}

// The card's I/O ends and for a minute it opens but will not start. For the
// first half of it the DJ works deck 1's platter at twenty messages a second
// (a touch, the turns, the release), then loads the third record onto deck
// 2. Nothing the hand sends is lost and the load lands; once the card
// answers, the platter is free, deck 1 plays on from where the hand left it
// and deck 2 holds the new record.
TEST(OutputLoss, APlatterWorkedAndALoadWhileACardWillNotStartAreAllTaken)
{
    SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
    AppModel& app = set.app;
    Hands hands(set);
    ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
    app.deck(0).setVinyl(true);
    ASSERT_TRUE(playing(app, 0)) << set.log();
    const AudioObjectId card = app.audio().io()->device().id;
    const std::int64_t generation = app.audio().generation();
    const double heard = standing(app);
    set.rig.backend->endIO(card);
    set.rig.backend->device(card).failSteps["start"] = -50;
    ASSERT_TRUE(set.playUntil([&] { return !app.audio().io(); }, 3.0)) << set.log();
    ASSERT_TRUE(test::spinUntil([&] {
        return app.audio().generation() == generation + 1
            && app.audio().errorText() == QStringLiteral("start output failed (-50)");
    }));

    // Thirty seconds at twenty messages a second: one every third frame. A
    // start tried again answers within the frame it is tried in, as a card
    // does in milliseconds; on the set's clock a loaded host could otherwise
    // hold the attempt's thread back for seconds of frames.
    constexpr int kMessages = 600;
    double scrubs = 0.0;
    for (int m = 0; m < kMessages; ++m) {
        if (m == 0 || m == kMessages - 1) {
            hands.ddj({Hands::touch(m == 0)});
        } else {
            hands.ddj({Hands::turn(handTurn(m))});
            scrubs += scrubbed(handTurn(m));
        }
        for (int f = 0; f < 3; ++f) {
            ASSERT_NO_FATAL_FAILURE(set.frame());
            ASSERT_TRUE(test::spinUntil([] { return AudioSystem::attemptsInFlight() == 0; }));
        }
    }
    hands.host.load(set[2].id, 1);
    set.playUntil([] { return false; }, 30.0);
    ASSERT_FALSE(app.audio().outputRunning()) << "the card answered early";
    EXPECT_FALSE(app.deck(1).error().has_value()) << app.deck(1).error()->toStdString();

    set.rig.backend->device(card).failSteps.clear();
    ASSERT_TRUE(set.playUntil(
        [&] {
            test::spinUntil([] { return AudioSystem::attemptsInFlight() == 0; });
            return app.audio().outputRunning();
        },
        2 * AudioSystem::kEndedGraceSeconds));
    const std::optional<double> from = firstHeardPlaying(set, 2.0);
    ASSERT_TRUE(from.has_value()) << set.log();
    EXPECT_NEAR(*from, heard + scrubs, 0.1) << set.log();
    set.playUntil([] { return false; }, 1.0);
    EXPECT_FALSE(platterHeld(app));
    EXPECT_TRUE(playing(app, 0)) << set.log();
    EXPECT_TRUE(holdsRecord(app, 1, set[2])) << set.log();
    EXPECT_FALSE(app.deck(1).error().has_value());
}

} // namespace
} // namespace zelvo

namespace zelvo {
namespace {

// The output moves to a card at another rate and deck 1's record takes 2 s
// to decode for it, while the deck plays on (flow on) or stands (flow off).
// Its new voice holds nothing meanwhile; every reading of where the deck
// stands shows the deck, not that empty voice: the state dump, the jog's
// and the lane's faces, the beat clock and the drop status count from where
// it stood, with its record's length.
TEST(OutputLoss, EveryReadingDuringAReloadShowsTheDeckWhereItStands)
{
    for (const bool flow : {true, false}) {
        SCOPED_TRACE(flow ? "flow on" : "flow off");
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0}, 4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(set.loadBoth());
        set.play(0, 20.0);
        if (flow) {
            app.setQueue({set[2].id});
            app.setAutoQueue(true);
        }
        set.playUntil([] { return false; }, 2.0);
        ASSERT_TRUE(playing(app, 0)) << set.log();
        const double length = app.deck(0).buffer()->duration();
        if (!flow)
            app.deck(0).playPause();
        set.playUntil([] { return false; }, 0.2);
        const double heard = standing(app);

        set.useSlowDisk([] { return 2.0; });
        ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
        ASSERT_TRUE(test::spinUntil([&] { return app.deck(0).loading(); }));
        set.playUntil([] { return false; }, 0.5);
        ASSERT_TRUE(app.deck(0).loading()) << "the record landed before it was read";
        // The new voice holds nothing yet.
        ASSERT_LT(standing(app), 0.01);

        const DeckModel& deck = app.deck(0);
        const QJsonObject dumped = app.stateSnapshot()[QStringLiteral("decks")].toArray()[0].toObject();
        EXPECT_NEAR(dumped[QStringLiteral("position")].toDouble(), heard, 0.05);
        EXPECT_EQ(dumped[QStringLiteral("playing")].toBool(), flow);

        const stage::JogInput jog = stage::jogInput(app, deck);
        EXPECT_TRUE(jog.hasVoice);
        EXPECT_NEAR(jog.position, heard, 0.05);
        EXPECT_NEAR(jog.duration, length, 0.05);

        stage::StageSides sides;
        const stage::HeaderInputs header = stage::headerInputs(app, deck, sides);
        EXPECT_NEAR(header.position, heard, 0.05);
        EXPECT_NEAR(header.duration, length, 0.05);

        // A playing deck's beat clock runs on from where it stands (120 bpm
        // from a beat at 0: the phase within the beat); a standing one has none.
        const std::optional<double> phase = app.beatPhase(0);
        EXPECT_EQ(phase.has_value(), flow);

        ASSERT_TRUE(set.playUntil([&] { return !app.deck(0).loading(); }, 3.0)) << set.log();
    }
}

} // namespace
} // namespace zelvo
