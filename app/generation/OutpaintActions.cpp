// The workflow's actions: fork, extend, re-roll, cancel, step, the drop, the
// fork of the mix, the room extension with its bridge, and the periodic tick
// that keeps the chain going. Main thread only; each engine cell is read once
// where it is needed, never locked together with another.
#include "generation/OutpaintModel.h"

#include "audio/DeckState.h"
#include "audio/GainLaws.h"
#include "audio/MasterTap.h"
#include "audio/MixEngine.h"
#include "audio/MixerParams.h"
#include "audio/MixerState.h"
#include "generation/ForkPlanner.h"
#include "generation/OutpaintComposer.h"
#include "library/AudioFileError.h"
#include "library/AudioFileIO.h"
#include "library/LibraryStore.h"
#include "models/ChannelModel.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "platform/LogSink.h"
#include "platform/Scheduler.h"
#include "platform/TextFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>

namespace zelvo {

namespace {

constexpr double kLatent = ForkPlanner::latentSeconds;
// Four latents of a context are always heard audio.
constexpr double kHeardFloor = 16384.0 / ForkPlanner::modelSampleRate;
// Frames mixed past the seam, so the context never ends exactly on it.
constexpr std::int64_t kMargin = 2048;
// The master counts as sounding above this peak.
constexpr double kSounding = 0.002;
// Render speeds assumed until one has been learnt.
constexpr double kMixRenderSpeed = 0.7;
constexpr double kChainRenderSpeed = 0.6;

// Notice texts passed to `showNotice`: a plain cancel, a cancel that snoozes the chain, a room
// extension, and the two ways a ready mix can run out.
const char* const kCancelled = "CANCELLED";
const char* const kCancelledSnoozed = "CANCELLED · CHAIN PAUSED FOR THIS ENDING";
const char* const kListening = "LISTENING TO THE ROOM";
const char* const kPlayedOut = "THE FORK PLAYED OUT BEFORE IT WAS DROPPED · FORK AGAIN";
const char* const kDropPlayedOut = "THE FORK HAS PLAYED OUT · FORK AGAIN";

// The deck's playing flag where it stands (its voice's, or its stand-in's
// while no voice renders it); false without either.
bool voicePlaying(const DeckModel& deck)
{
    const DeckState* s = deck.standingState();
    return s && s->playing.load();
}

// The deck's position in seconds where it stands; 0 without a voice or a
// stand-in.
double voicePosition(const DeckModel& deck)
{
    const DeckState* s = deck.standingState();
    return s ? s->position.load() : 0.0;
}

// Gives the deck's record only when it carries outpaint info, that is, a generated take. Gives
// nullptr for a missing deck, an empty deck or a plain track.
const TrackRecord* takeOn(const DeckModel* deck)
{
    if (deck && deck->track() && deck->track()->outpaint)
        return &*deck->track();
    return nullptr;
}

// The deck's reading while its voice plays `take` itself. Nothing while the
// deck is between two states: just after a stretch is spliced in, the voice
// still publishes the take before it (its duration, its timeline) for a few
// renders, and the chain would write that stretch again.
std::optional<DeckModel::Reading> playingTake(const DeckModel* deck, const TrackRecord* take)
{
    if (!deck || !take)
        return std::nullopt;
    const DeckModel::Reading r = deck->reading();
    if (r.stood || !r.playing() || r.record != take->id)
        return std::nullopt;
    return r;
}

std::optional<BeatGrid> usableGrid(const std::optional<BeatGrid>& grid)
{
    return ForkPlanner::usable(grid) ? grid : std::nullopt;
}

double barOf(const std::optional<BeatGrid>& grid)
{
    // Bar length in seconds from the grid: 60 / bpm × beats per bar. For example, 120 bpm in 4/4
    // gives 0.5 × 4 = 2 s. Without a usable grid it falls back to `ForkPlanner::barWithoutGrid`.
    return ForkPlanner::usable(grid) ? 60.0 / grid->bpm * double(grid->beatsPerBar) : ForkPlanner::barWithoutGrid;
}

// Generation seconds cut to whole latents under the length limit; nothing
// when fewer than eight latents remain.
std::optional<double> limitedGenerate(double context, double generate)
{
    // Only an overlong request is trimmed. It is cut to the whole latents that still fit after the
    // context, never rounded up, so context + generate stays within `maxTotalSeconds`.
    if (context + generate > ForkPlanner::maxTotalSeconds)
        generate = std::floor((ForkPlanner::maxTotalSeconds - context) / kLatent) * kLatent;
    if (generate < ForkPlanner::minGenerateSeconds)
        return std::nullopt;
    return generate;
}

double channelGain(const ChannelModel& channel, const MixerModel& mixer)
{
    // Same gain product the mixer applies: trim × fader × crossfader position for this channel's
    // assignment and curve.
    return trimGain(channel.trim()) * faderGain(channel.fader()) *
           crossfaderGain(channel.crossfaderAssign(), mixer.crossfader(), mixer.crossfaderCurve());
}

QString describeError(const std::exception_ptr& error)
{
    // Rethrows to recover the exception's type. `AudioFileError` is tried first so its own
    // description wins over a generic `what()`. Anything else becomes "unknown error".
    try {
        std::rethrow_exception(error);
    } catch (const AudioFileError& e) {
        return QString::fromStdString(e.description());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

std::int64_t OutpaintModel::freshSeed()
{
    // `bounded` excludes its upper bound, so seeds fall in 1…999999 and are never 0.
    return std::int64_t(QRandomGenerator::global()->bounded(1, 1000000));
}

void OutpaintModel::setBridging(const std::optional<TrackRecord>& record)
{
    // No signal when nothing changes, so listeners only hear real transitions. `setBridgedFor`
    // below follows the same rule.
    if (bridging_ == record)
        return;
    bridging_ = record;
    emit bridgingChanged();
}

void OutpaintModel::setBridgedFor(const std::optional<QUuid>& id)
{
    if (bridgedFor_ == id)
        return;
    bridgedFor_ = id;
    emit bridgedForChanged();
}

// --- Fork, extend, re-roll, cancel, step

void OutpaintModel::fork(bool live)
{
    const std::shared_ptr<Links> app = app_.lock();
    if (!app)
        return;
    // A manual fork during a render is ignored. A live fork replaces the render in flight instead.
    if (busy()) {
        if (!live)
            return;
        supersede();
    }
    setWaitingTake(std::nullopt);
    // A live fork first tries to fork the room's mix. It falls through to forking deck 1's track
    // only when `forkMix` declines.
    if (live && forkMix())
        return;

    DeckModel* deck1 = app->decks[0];
    if (!deck1 || !deck1->track() || !deck1->buffer() || !deck1->voice()) {
        setPhase(OutpaintPhase::failed(QStringLiteral("load a track on deck 1")));
        return;
    }
    // The fresh seed is stored in the settings, not just used locally, so the seed shown matches
    // the one rendered.
    if (!settings_.lockSeed) {
        ForkSettings seeded = settings_;
        seeded.seed = freshSeed();
        setSettings(seeded);
    }
    const TrackRecord source = *deck1->track();
    const TrackBufferRef buffer = deck1->buffer();
    const double playhead = voicePosition(*deck1);
    const std::optional<double> engineTempo = app->effectiveTempo ? app->effectiveTempo(0) : std::nullopt;
    // The engine's effective tempo for deck 0 wins over the deck's own tempo ratio. A NaN or
    // infinite ratio falls back to 1.0.
    double ratio = engineTempo.value_or(deck1->tempoRatio());
    if (!std::isfinite(ratio))
        ratio = 1.0;
    const double duration = buffer->duration();

    // Two-pass plan. The first pass, with no lead, sizes the audio to estimate render time; 60 s
    // is assumed if it fails. The lead is max(ratio, 0.5) × expected render + 2 s, scaled because
    // the playhead moves ratio track-seconds per second. Example: ratio 1.0 and a 20 s expected
    // render need a 22 s lead. The second pass must then fit that lead.
    const std::optional<ForkPlan> first = ForkPlanner::fork(source.grid, playhead, duration, settings_, 0.0);
    const double audio = first ? first->contextSeconds + first->generateSeconds : 60.0;
    const double minLead = std::max(ratio, 0.5) * ForkPlanner::expectedRender(audio, renderRate_) + 2.0;
    const std::optional<ForkPlan> plan = ForkPlanner::fork(source.grid, playhead, duration, settings_, minLead);
    if (!plan) {
        setPhase(OutpaintPhase::failed(QStringLiteral("not enough track to hear")));
        return;
    }
    run(*plan, buffer, plan->contextStart, source, settings_, std::nullopt, false, std::nullopt, live, std::nullopt);
}

void OutpaintModel::extend(bool automatic)
{
    // Extending never supersedes a run. It is simply ignored while busy.
    if (busy())
        return;
    const std::shared_ptr<Links> app = app_.lock();
    if (!app)
        return;
    DeckModel* deck2 = app->decks[1];
    const TrackRecord* held = takeOn(deck2);
    if (!held || !deck2->buffer()) {
        setPhase(OutpaintPhase::failed(QStringLiteral("zelvo-0's deck has nothing to extend")));
        return;
    }
    const TrackRecord take = *held;
    const TrackBufferRef buffer = deck2->buffer();
    // Unlike `fork`, a fresh seed is used only for this extension and is not written back to
    // `settings_`.
    ForkSettings settings = settings_;
    if (!settings.lockSeed)
        settings.seed = freshSeed();

    // A room extension is preferred; it needs deck 2 playing this take, the master sounding and
    // enough render time. Otherwise the take is continued from its own buffer's end.
    if (std::optional<RoomPlan> room = roomExtension(take, buffer, settings)) {
        run(room->plan, buffer, room->plan.contextStart, take, settings, take, automatic, room->context, false,
            std::nullopt);
        showNotice(QString::fromUtf8(kListening));
        return;
    }
    const std::optional<ForkPlan> plan = ForkPlanner::extend(buffer->duration(), take.grid, settings);
    if (!plan) {
        setPhase(OutpaintPhase::failed(QStringLiteral("zelvo-0's take is too short to extend")));
        return;
    }
    run(*plan, buffer, plan->contextStart, take, settings, take, automatic, std::nullopt, false, std::nullopt);
}

void OutpaintModel::reroll()
{
    if (busy())
        return;
    const std::shared_ptr<Links> app = app_.lock();
    if (!app)
        return;
    const TrackRecord* held = takeOn(app->decks[1]);
    if (!held) {
        setPhase(OutpaintPhase::failed(QStringLiteral("NO TAKE TO RE-ROLL · PRESS FORK")));
        return;
    }
    // For a segment of a chain, the re-roll starts from the root take named by `segmentOf`. If the
    // library does not know that root, the held take itself is used.
    TrackRecord root = *held;
    if (held->outpaint->segmentOf && app->library) {
        if (const std::optional<TrackRecord> found = app->library->track(*held->outpaint->segmentOf))
            root = *found;
    }
    if (!root.outpaint)
        return;
    const OutpaintInfo info = *root.outpaint;
    std::optional<TrackRecord> source;
    if (info.sourceID && app->library)
        source = app->library->track(*info.sourceID);
    if (!source) {
        setPhase(OutpaintPhase::failed(QStringLiteral("SOURCE TRACK NOT IN COLLECTION")));
        return;
    }
    if (!settings_.lockSeed) {
        ForkSettings seeded = settings_;
        seeded.seed = freshSeed();
        setSettings(seeded);
    }
    // The re-roll replans the same window of the source, from the root's source offset and seam,
    // so only the seed (unless locked) differs.
    const std::optional<ForkPlan> plan = ForkPlanner::reroll(info.sourceOffset, info.seam, source->grid, settings_);
    if (!plan) {
        setPhase(OutpaintPhase::failed(QStringLiteral("CAN'T RE-ROLL THIS TAKE")));
        return;
    }
    DeckModel* deck1 = app->decks[0];
    // When deck 1 already holds the source, its decoded buffer is reused. Otherwise the file is
    // decoded off the main thread below.
    if (deck1 && deck1->track() && deck1->track()->id == source->id && deck1->buffer()) {
        run(*plan, deck1->buffer(), plan->contextStart, *source, settings_, std::nullopt, false, std::nullopt, false,
            std::nullopt);
        return;
    }

    // The source is decoded first. A cancel or a newer render meanwhile moves
    // `runID` on; the decode then ends without touching anything.
    setPhase(OutpaintPhase::capturing());
    const std::int64_t id = runID_;
    MixEngine* engine = app->engine ? app->engine() : nullptr;
    // Decodes at the engine's output rate, or 48000 Hz when there is no engine.
    const double rate = engine ? engine->sampleRate() : 48000.0;
    const QString path = source->path;
    const ForkPlan window = *plan;
    const TrackRecord record = *source;
    // A `QPointer` lets the posted result tell whether the model was destroyed while decoding ran.
    QPointer<OutpaintModel> self(this);
    // Runs on the global thread pool with priority 1. The outcome is posted back to the
    // application object's thread through a queued call, so `run` and `setPhase` only run there.
    QThreadPool::globalInstance()->start(
        [self, id, rate, path, window, record]() {
            TrackBufferRef buffer;
            QString error;
            try {
                buffer = AudioFileIO::decode(std::filesystem::path(path.toStdString()), rate);
            } catch (...) {
                error = describeError(std::current_exception());
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id, window, record, buffer = std::move(buffer), error]() {
                    // The result is dropped if the model is gone or `runID_` has moved on through
                    // a cancel or a newer run since the decode began.
                    if (!self || self->runID_ != id)
                        return;
                    if (!buffer) {
                        self->setPhase(OutpaintPhase::failed(
                            error.isEmpty() ? QStringLiteral("the source could not be decoded") : error));
                        return;
                    }
                    self->setPhase(OutpaintPhase::idle());
                    self->run(window, buffer, window.contextStart, record, self->settings_, std::nullopt, false,
                              std::nullopt, false, std::nullopt);
                },
                Qt::QueuedConnection);
        },
        1);
}

// Ends the run in flight: a new run id makes its remaining steps stale, its
// request is dropped, the phase goes idle and the server's poll resumes.
// Gives the links, null once the application is gone.
std::shared_ptr<OutpaintModel::Links> OutpaintModel::stopRun()
{
    // The run id saturates at the int64 maximum instead of overflowing.
    setRunID(runID_ == std::numeric_limits<std::int64_t>::max() ? runID_ : runID_ + 1);
    setTask(nullptr);
    const std::shared_ptr<Links> app = app_.lock();
    if (app && app->client) {
        // Each cancel sent to the server is counted. Work queued through `afterCancels` waits
        // until every one of them is answered.
        ++cancelsUnanswered_;
        app->client->cancel(this, [this] { cancelAnswered(); });
    }
    setPhase(OutpaintPhase::idle());
    setPendingPlan(std::nullopt);
    if (app && app->setRenderInFlight)
        app->setRenderInFlight(false);
    return app;
}

void OutpaintModel::afterCancels(std::function<void()> then)
{
    // With no cancel outstanding, the work runs at once, synchronously.
    if (cancelsUnanswered_ == 0)
        then();
    else
        afterCancels_.push_back(std::move(then));
}

void OutpaintModel::cancelAnswered()
{
    // Guarded so an extra answer cannot push the count below zero.
    if (cancelsUnanswered_ > 0)
        --cancelsUnanswered_;
    if (cancelsUnanswered_ > 0)
        return;
    std::vector<std::function<void()>> waiting;
    // Swapped out before running, so a callback that queues new work through `afterCancels` does
    // not modify the list being iterated.
    waiting.swap(afterCancels_);
    for (const std::function<void()>& then : waiting)
        then();
}

void OutpaintModel::cancel()
{
    const std::shared_ptr<Links> app = stopRun();
    if (!app)
        return;
    if (const TrackRecord* take = takeOn(app->decks[1])) {
        // Snoozes the chain for this take at this duration, so `tick` does not start a new
        // extension of the same take as it nears its end.
        setChainSnooze(ChainSnooze{take->id, take->duration});
        showNotice(QString::fromUtf8(kCancelledSnoozed));
    } else {
        showNotice(QString::fromUtf8(kCancelled));
    }
}

void OutpaintModel::callOff()
{
    stopRun();
}

void OutpaintModel::stepTake(int delta)
{
    const std::vector<TrackRecord> list = takes();
    if (list.empty()) {
        setPhase(OutpaintPhase::failed(QStringLiteral("NO TAKES YET · PRESS FORK")));
        return;
    }
    const int n = int(list.size());
    int target;
    if (const std::optional<int> i = takeIndex())
        target = ((*i + delta) % n + n) % n;
    else
        target = delta < 1 ? n - 1 : 0;
    const TrackRecord take = list[std::size_t(target)];
    QPointer<OutpaintModel> self(this);
    // Placement is queued, not done inline, so it runs after the current call returns.
    QMetaObject::invokeMethod(
        this,
        [self, take] {
            if (self)
                self->placeTake(take, TrackBufferRef(), nullptr);
        },
        Qt::QueuedConnection);
}

// --- Drop

void OutpaintModel::drop()
{
    const std::shared_ptr<Links> app = app_.lock();
    if (!app)
        return;
    // A ready mix takes priority over a deck 2 take: dropping it hands the mix's take to deck 2.
    if (readyMix_) {
        dropMix();
        return;
    }
    // A drop that waits, armed or held cued while deck 1 stands, reads as
    // armed, and the key withdraws it: a mix waiting for it is called off.
    MixerModel* mixer = app->mixer;
    if (mixer && mixer->hasDrop()) {
        mixer->withdrawDrop(MixerModel::Withdrawal::dj);
        return;
    }
    // A refused drop (per `dropStatus`) does nothing. It does not report an error here.
    const DropStatus status = dropStatus();
    if (status.isRefusal())
        return;
    DeckModel* deck1 = app->decks[0];
    DeckModel* deck2 = app->decks[1];
    const TrackRecord* take = takeOn(deck2);
    if (!take || !deck1)
        return;
    const double sourceOffset = take->outpaint->sourceOffset;
    if (mixer)
        mixer->channel(1).setSync(true);
    // Deck 1 is asked to be tempo master only while it plays. Deck 2 then copies its tempo fader,
    // range, key shift and key lock, so deck 2 matches deck 1.
    if (mixer && deck1->live().playing)
        mixer->askTempoMaster(0);
    deck2->setTempoFader(deck1->tempoFader());
    deck2->setTempoRange(deck1->tempoRange());
    deck2->setKeyShift(deck1->keyShift());
    deck2->setKeyLock(deck1->keyLock());
    // Armed last: the engine never sees a drop with deck 2 still unmatched.
    if (mixer)
        mixer->armDrop(sourceOffset);
}

void OutpaintModel::dropMix()
{
    const std::shared_ptr<Links> app = app_.lock();
    if (!app || !readyMix_)
        return;
    const ReadyMix ready = *readyMix_;
    setReadyMix(std::nullopt);

    // By default the offset is the wall time since the mix's heard audio began, which is how far
    // into the take the room now is.
    double offset = scheduler_.uptime() - ready.start;
    if (ready.anchor) {
        const Anchor& anchor = *ready.anchor;
        const DeckModel* deck =
            anchor.deck >= 0 && anchor.deck < int(app->decks.size()) ? app->decks[std::size_t(anchor.deck)] : nullptr;
        if (deck && deck->track() && deck->track()->id == anchor.track && deck->live().playing &&
            ForkPlanner::usable(deck->track()->grid) && deck->voice() && anchor.bpm > 0.0) {
            const BeatGrid& grid = *deck->track()->grid;
            const double b = 60.0 / grid.bpm;
            // With an anchor, the offset is counted in the anchor deck's beats since
            // `anchor.trackTime`; the `firstBeat` terms cancel. Those beats are converted to
            // seconds at the take's live tempo, so tempo changes since the fork are followed.
            // Example: a 120 bpm grid (b = 0.5 s) with the deck 8 s further on gives 16 beats, and
            // at `anchor.bpm` 128 that is 16 × 60 / 128 = 7.5 s.
            const double beats =
                (voicePosition(*deck) - grid.firstBeat) / b - (anchor.trackTime - grid.firstBeat) / b;
            offset = beats * 60.0 / anchor.bpm;
        }
    }
    const double length = ready.buffer ? ready.buffer->duration() : 0.0;
    // Refuses when less than 4 s of the take would be left after the drop point. The ready mix is
    // already cleared at this point.
    if (offset >= length - 4.0) {
        showNotice(QString::fromUtf8(kDropPlayedOut));
        return;
    }
    if (DeckModel* deck2 = app->decks[1]) {
        const WaveformData empty;
        deck2->takeOver(ready.record, ready.buffer, ready.waveform ? *ready.waveform : empty, offset);
    }
    if (app->mixer)
        app->mixer->channel(1).setSync(true);
    const double seam = ready.record.outpaint ? ready.record.outpaint->seam : 0.0;
    const QString where = seam > offset ? formatText("%.1fs before", seam - offset)
                                        : formatText("%.1fs past", offset - seam);
    note(formatText("fork the mix: dropped at %.1fs (%s the seam)", offset, where.toUtf8().constData()));
    // Seconds until the seam are truncated, not rounded: 3.9 s shows as "3S".
    if (seam > offset)
        showNotice(QStringLiteral("DROPPED · ZELVO-0 TAKES OVER IN ") + QString::number(std::int64_t(seam - offset)) +
                   QStringLiteral("S"));
    else
        showNotice(QStringLiteral("DROPPED · BRING IT IN"));
}

// --- Fork of the mix

void OutpaintModel::supersede()
{
    // Clears a ready mix as well as the run, so a stale mix cannot be dropped after a newer fork
    // starts.
    setReadyMix(std::nullopt);
    const std::shared_ptr<Links> app = stopRun();
    if (!app)
        return;
    note(QStringLiteral("fork: superseding the render in flight"));
}

bool OutpaintModel::forkMix()
{
    const std::shared_ptr<Links> app = app_.lock();
    MixEngine* engine = app && app->engine ? app->engine() : nullptr;
    if (!engine || !app->mixer)
        return false;
    const MixerState& state = *engine->state();
    const MixerModel& mixer = *app->mixer;
    // Decks beyond the engine's tempo slots are ignored, so every index used below has an
    // `effectiveTempo` entry.
    const int decks = int(std::min<std::size_t>(app->decks.size(), state.effectiveTempo.size()));

    std::vector<int> playingDecks;
    for (int i = 0; i < decks; ++i) {
        const DeckModel* deck = app->decks[std::size_t(i)];
        if (deck && deck->live().playing && deck->buffer())
            playingDecks.push_back(i);
    }
    if (playingDecks.empty())
        return false;
    if (std::max(state.masterPeakL.load(), state.masterPeakR.load()) <= kSounding)
        return false;

    std::vector<int> audible;
    std::array<float, 4> gains{};
    int loudest = -1;
    for (int i : playingDecks) {
        const float gain = float(channelGain(mixer.channel(i), mixer));
        // Written as a negation so a NaN gain is also treated as inaudible.
        if (!(gain > 0.01f))
            continue;
        audible.push_back(i);
        gains[std::size_t(i)] = gain;
        if (loudest < 0 || gain > gains[std::size_t(loudest)])
            loudest = i;
    }
    if (audible.empty())
        return false;

    const int master = state.masterDeck.load();
    // The engine's tempo master anchors timing when it is a valid deck index. Otherwise the
    // loudest audible deck does.
    const int anchor = master >= 0 && master < decks ? master : loudest;
    const DeckModel& anchorDeck = *app->decks[std::size_t(anchor)];
    const DeckModel& loudestDeck = *app->decks[std::size_t(loudest)];
    // Floored at 0.01 so the divisions by r below never divide by zero.
    const double r = std::max(state.effectiveTempo[std::size_t(anchor)].load(), 0.01);
    std::optional<BeatGrid> grid = anchorDeck.track() ? usableGrid(anchorDeck.track()->grid) : std::nullopt;
    if (!grid && loudestDeck.track())
        grid = usableGrid(loudestDeck.track()->grid);
    // The anchor's grid is preferred, then the loudest deck's grid. Without either, 120 bpm is
    // assumed.
    const double sourceTempo = grid ? grid->bpm : 120.0;
    const double liveTempo = r * sourceTempo;

    if (!settings_.lockSeed) {
        ForkSettings seeded = settings_;
        seeded.seed = freshSeed();
        setSettings(seeded);
    }

    // Four beats at the live tempo. For example, 128 bpm gives a 1.875 s bar.
    const double bar = 240.0 / liveTempo;
    const double context =
        ForkPlanner::latentAligned(bar * double(settings_.contextBars), ForkPlanner::Rounding::toNearestOrEven);
    // The server needs a context of at least 4 s; a shorter one would also put
    // the seam in the past.
    if (!(context >= ForkPlanner::minContextSeconds))
        return false;
    const std::optional<double> generate = limitedGenerate(
        context, ForkPlanner::latentAligned(bar * double(settings_.lengthBars), ForkPlanner::Rounding::up));
    if (!generate)
        return false;
    const double rate = renderRate_.value_or(kMixRenderSpeed);
    // The lead is the render estimate plus 8 s, but never so long that less than `kHeardFloor` of
    // the context is real heard audio. Example: context 16 s, generate 32 s and rate 0.7 give 48 ×
    // 0.7 + 8 = 41.6 s, so the cap 16 − `kHeardFloor` applies.
    double lead = std::min((context + *generate) * rate + 8.0, context - kHeardFloor);
    const std::shared_ptr<DeckVoice> anchorVoice = anchorDeck.voice();
    if (grid && anchorVoice) {
        const double p = voicePosition(anchorDeck);
        // The seam moves to the anchor's next bar after the estimated lead. s − p is in track
        // seconds, and dividing by r turns it back into wall seconds.
        const double s = grid->nextBar(p + r * lead);
        lead = std::min((s - p) / r, context - kHeardFloor);
    }
    const double heard = context - lead;
    const MasterTap& tap = *engine->masterTap();
    // The master tap must hold the heard span plus half a second before a snapshot is taken.
    if (tap.available() < heard + 0.5)
        return false;
    const std::optional<MasterTap::Snapshot> room = tap.snapshot(heard);
    if (!room || !room->buffer)
        return false;

    std::vector<OutpaintComposer::Voice> voices;
    for (int i : audible) {
        const DeckModel& deck = *app->decks[std::size_t(i)];
        const std::shared_ptr<DeckVoice> voice = deck.voice();
        if (!deck.buffer() || !voice)
            continue;
        voices.push_back({deck.buffer(), voicePosition(deck),
                          state.effectiveTempo[std::size_t(i)].load(), gains[std::size_t(i)]});
    }
    const double roomRate = room->buffer->sampleRate;
    // The future part of the context is predicted from each audible deck's buffer, position, tempo
    // and gain. It runs `kMargin` frames past the seam at the room's sample rate.
    const TrackBufferRef ahead = OutpaintComposer::mixAhead(voices, lead + double(kMargin) / roomRate, roomRate);
    // A room too short to measure leaves the ahead mix at the mixer's level: the
    // channels' gains above, and the master's here.
    const TrackBufferRef joined = OutpaintComposer::join(*room->buffer, *ahead, float(faderGain(mixer.master())));
    const double now = scheduler_.uptime();

    // A synthetic source record for the mix. It is titled after the single audible deck's track,
    // or "the mix", and takes the loudest deck's key.
    TrackRecord source = TrackRecord::forFile(QStringLiteral("/dev/null"), scheduler_.now());
    source.title = audible.size() == 1 && loudestDeck.track() ? loudestDeck.track()->title : QStringLiteral("the mix");
    source.key = loudestDeck.track() ? loudestDeck.track()->key : std::nullopt;
    source.grid = std::nullopt;
    std::optional<Anchor> anchored;
    if (grid && anchorDeck.voice()) {
        const double p = voicePosition(anchorDeck);
        const double t0 = p - r * heard;
        const double b = 60.0 / sourceTempo;
        const double g = grid->firstBeat;
        // The grid's first beat is the anchor's first beat at or after t0, the track time where
        // the heard audio starts. That beat is converted to mix seconds by dividing by r. Example:
        // firstBeat 0.2, b = 0.5, t0 = 10.0 gives ceil(19.6) = 20, so the beat is at 10.2 and lies
        // 0.2 / r s into the mix.
        source.grid = BeatGrid(liveTempo, (g + b * std::ceil((t0 - g) / b) - t0) / r, 4);
        if (anchorDeck.track() && ForkPlanner::usable(anchorDeck.track()->grid))
            anchored = Anchor{anchor, anchorDeck.track()->id, t0, liveTempo};
    }
    note(formatText("fork the mix: %d deck%s, %.1fs heard + %.1fs ahead, seam in %.1fs, writing %.1fs",
                    int(audible.size()), audible.size() == 1 ? "" : "s", heard, lead, lead, *generate));
    // Wall-clock span from the start of the heard audio to the seam, plus the anchor used by
    // `dropMix` to follow the tempo.
    const MixFork mix{now - heard, now + lead, anchored};
    // The context starts at 0 in the joined buffer, and the seam sits exactly at its end.
    const ForkPlan plan{context, 0.0, context, *generate};
    run(plan, joined, 0.0, source, settings_, std::nullopt, false, std::nullopt, true, mix);
    return true;
}

// --- Room extension and bridging

DeckModel* OutpaintModel::bridgeTarget() const
{
    const std::shared_ptr<Links> app = app_.lock();
    if (!app)
        return nullptr;
    // A bridge is written only into a plain track playing on deck 1, never into a take, and never
    // into the track that deck 2's take was forked from.
    DeckModel* deck1 = app->decks[0];
    if (!deck1 || !deck1->live().playing || !deck1->buffer() || !deck1->track())
        return nullptr;
    if (deck1->track()->outpaint)
        return nullptr;
    if (const TrackRecord* take = takeOn(app->decks[1]); take && take->outpaint->sourceID == deck1->track()->id)
        return nullptr;
    return deck1;
}

std::optional<OutpaintModel::RoomPlan> OutpaintModel::roomExtension(const TrackRecord& record,
                                                                     const TrackBufferRef& buffer,
                                                                     const ForkSettings& settings)
{
    const std::shared_ptr<Links> app = app_.lock();
    MixEngine* engine = app && app->engine ? app->engine() : nullptr;
    DeckModel* deck2 = app ? app->decks[1] : nullptr;
    if (!engine || !deck2 || !deck2->voice() || !buffer)
        return std::nullopt;
    const MixerState& state = *engine->state();
    // The position below must be on this take's timeline: a take the voice
    // has not taken yet is continued from its end, without the room.
    if (!playingTake(deck2, &record) || std::max(state.masterPeakL.load(), state.masterPeakR.load()) <= kSounding)
        return std::nullopt;

    const std::optional<BeatGrid> grid = usableGrid(record.grid);
    const double bar = barOf(grid);
    const double context =
        ForkPlanner::latentAligned(bar * double(settings.contextBars), ForkPlanner::Rounding::toNearestOrEven);
    const MasterTap& tap = *engine->masterTap();
    if (context < ForkPlanner::minContextSeconds || tap.available() < context + 1.0)
        return std::nullopt;
    const std::optional<double> generate = limitedGenerate(
        context, ForkPlanner::latentAligned(bar * double(settings.lengthBars), ForkPlanner::Rounding::up));
    if (!generate)
        return std::nullopt;

    const double rate = renderRate_.value_or(kChainRenderSpeed);
    const double t2 = std::max(state.effectiveTempo[1].load(), 0.1);
    const double duration = buffer->duration();
    // Wall seconds left in the take at deck 2's effective tempo, floored at 0.1 so the division
    // stays finite. The render plus 4 s must fit inside it.
    const double remaining = std::max((duration - voicePosition(*deck2)) / t2, 0.0);
    const double render = (context + *generate) * rate;
    if (render + 4.0 > remaining)
        return std::nullopt;
    const std::optional<MasterTap::Snapshot> room = tap.snapshot(context);
    if (!room || !room->buffer)
        return std::nullopt;

    // Without a bridge, the seam is the take's end, rounded down to a whole latent.
    const double end = ForkPlanner::latentAligned(duration, ForkPlanner::Rounding::down);
    double seam = end;
    DeckModel* bridge = bridgeTarget();
    if (bridge) {
        // When bridging, the seam is placed render + 8 s of wall time ahead, in take seconds. It
        // is then snapped to the next bar and rounded up to a latent, but never past the take's
        // latent-aligned end.
        double t = voicePosition(*deck2) + (render + 8.0) * t2;
        if (grid)
            t = grid->nextBar(t);
        t = ForkPlanner::latentAligned(t, ForkPlanner::Rounding::up);
        seam = std::min(t, end);
    }
    std::optional<OutpaintComposer::Incoming> incoming;
    if (bridge && app->mixer) {
        const ChannelModel& channel = app->mixer->channel(0);
        // Deck 1's level as heard (fader × crossfader, without trim). The incoming track is ramped
        // from at least 0.55 up to 0.95 across the context.
        const float heard = float(faderGain(channel.fader()) *
                                  crossfaderGain(channel.crossfaderAssign(), app->mixer->crossfader(),
                                                 app->mixer->crossfaderCurve()));
        OutpaintComposer::Incoming in;
        in.buffer = bridge->buffer();
        in.position = voicePosition(*bridge);
        // Deck 1's tempo relative to deck 2, so the incoming audio is laid on the take's timeline.
        in.ratio = state.effectiveTempo[0].load() / std::max(t2, 0.01);
        in.from = std::max(heard, 0.55f);
        in.to = 0.95f;
        incoming = in;
    }
    const TrackBufferRef captured = OutpaintComposer::roomContext(*room->buffer, *buffer, voicePosition(*deck2), seam,
                                                                  context, kMargin, incoming);

    const QString scratch = app->paths.scratch();
    // A random 8-character tag, so each room capture gets its own scratch file.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    const QString path = QDir(scratch).filePath(QStringLiteral("room-") + tag + QStringLiteral(".wav"));
    try {
        QDir().mkpath(scratch);
        OutpaintComposer::writeTrack(*captured, std::filesystem::path(path.toStdString()));
    } catch (...) {
        note(QStringLiteral("room capture failed: ") + describeError(std::current_exception()));
        return std::nullopt;
    }

    if (bridge) {
        note(QStringLiteral("chain is bridging into ") + bridge->track()->title);
        setBridging(bridge->track());
    } else {
        setBridging(std::nullopt);
    }
    // The share of the context taken from the take: from deck 2's position to the seam, clamped to
    // 0…context. The rest is captured mix. Example: context 16 s, seam 30 s and position 20 s give
    // 10 s of take and 6 s of mix.
    const double takePart = std::max(std::min(seam - voicePosition(*deck2), context), 0.0);
    note(formatText("chain heard the room: %.1fs of the mix then %.1fs of the take to the seam, generating %.1fs, "
                    "%.1fs before the take ends",
                    context - takePart, takePart, *generate, remaining));
    // The plan's context start is clamped at 0, while the room context keeps the unclamped seam −
    // context.
    return RoomPlan{ForkPlan{seam, std::max(seam - context, 0.0), context, *generate},
                    RoomContext{path, seam - context}};
}

// --- Tick and the chain

double OutpaintModel::chainLead(const TrackRecord& take) const
{
    // Lead before the take's end at which the chain starts rendering: rate × (context + generate
    // length) × 1.35 + 10 s, clamped to at least 8 bars and at most 120 s. Example: bar 2 s, 8 +
    // 16 bars and rate 0.6 give 0.6 × 48 × 1.35 + 10 ≈ 48.9 s.
    const double bar = barOf(take.grid);
    const double rate = renderRate_.value_or(kChainRenderSpeed);
    const double lead =
        rate * (bar * double(settings_.contextBars) + bar * double(settings_.lengthBars)) * 1.35 + 10.0;
    return std::min(std::max(lead, bar * 8.0), 120.0);
}

QString OutpaintModel::chainStatus() const
{
    if (chainSnooze_)
        return QStringLiteral("paused · tap");
    const QDateTime now = scheduler_.now();
    // Remaining hold, in whole seconds, while a chain retry is held off.
    if (now < chainHoldUntil_)
        return formatText("retry %.0fs", double(now.msecsTo(chainHoldUntil_)) / 1000.0);
    return QStringLiteral("always on");
}

std::optional<double> OutpaintModel::chainCountdown() const
{
    if (busy())
        return std::nullopt;
    const std::shared_ptr<Links> app = app_.lock();
    if (!app)
        return std::nullopt;
    const TrackRecord* take = takeOn(app->decks[1]);
    const std::optional<DeckModel::Reading> heard = playingTake(app->decks[1], take);
    if (!heard)
        return std::nullopt;
    // Seconds until `tick` would extend the take: what is left of it minus the chain lead, never
    // negative.
    return std::max(heard->duration - heard->position - chainLead(*take), 0.0);
}

void OutpaintModel::tick()
{
    if (readyMix_) {
        const double length = readyMix_->buffer ? readyMix_->buffer->duration() : 0.0;
        // A ready mix expires 8 s before its buffer would run out, counted from its heard start.
        if (scheduler_.uptime() - readyMix_->start > length - 8.0) {
            setReadyMix(std::nullopt);
            showNotice(QString::fromUtf8(kPlayedOut));
        }
    }
    const std::shared_ptr<Links> app = app_.lock();
    if (!app)
        return;
    DeckModel* deck2 = app->decks[1];
    // Deck 2 has stopped only once it reads so: an output restart's play-on
    // sent and not yet rendered, a voice that has not rendered since it came,
    // or its record decoding again for a new rate is the record on air going
    // on, not a stop the waiting take may take its place in.
    const bool deck2Stopped = !deck2
        || !((deck2->voice() && (voicePlaying(*deck2) || deck2->asked().playing)) || deck2->settling());
    // A waiting take is placed only once deck 2 has truly stopped and no run is in flight. It is
    // cleared first so it is placed only once.
    if (waitingTake_ && deck2Stopped && !busy()) {
        const TrackRecord take = *waitingTake_;
        setWaitingTake(std::nullopt);
        QPointer<OutpaintModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, take] {
                if (self)
                    self->placeTake(take, TrackBufferRef(), nullptr);
            },
            Qt::QueuedConnection);
    }
    if (busy())
        return;
    const QDateTime now = scheduler_.now();
    // A retry hold blocks both the bridge and the chain until it passes.
    if (now < chainHoldUntil_)
        return;
    const TrackRecord* take = takeOn(deck2);
    const std::optional<DeckModel::Reading> heard = playingTake(deck2, take);
    const bool deck2Plays = heard.has_value();

    if (const DeckModel* incoming = bridgeTarget(); incoming && incoming->track()) {
        const QUuid id = incoming->track()->id;
        // One bridge per incoming track. `bridgedFor_` records that track, and the bridge is
        // written only while deck 2's take plays and is audible.
        if (bridgedFor_ != id && deck2Plays && app->isAudible && app->isAudible(1)) {
            setBridgedFor(id);
            note(QStringLiteral("chain: ") + incoming->track()->title +
                 QStringLiteral(" is coming in — writing a bridge now"));
            extend(true);
            return;
        }
    }

    // A stretch handed over that deck 2 decodes again for its output's rate
    // is on its way: the chain goes on from it once it lands.
    if (!deck2Plays || deck2->loading())
        return;
    const double lead = chainLead(*take);
    const double duration = heard->duration;
    const double remaining = duration - heard->position;
    if (chainSnooze_) {
        // The snooze holds only for the same take at the same duration (within 0.05 s) while the
        // take is inside lead + 2 s of its end. A new take, a longer take after a splice, or a
        // rewind clears it.
        if (chainSnooze_->trackID == take->id && std::abs(chainSnooze_->duration - duration) < 0.05 &&
            remaining <= lead + 2.0)
            return;
        setChainSnooze(std::nullopt);
    }
    // The chain extends automatically once less than the chain lead is left in the take.
    if (remaining < lead)
        extend(true);
}

} // namespace zelvo
