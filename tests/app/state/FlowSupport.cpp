/*
 * Test helpers that boot an app on a fake audio output, import or install tracks, and step a
 * simulated set one frame at a time. Each frame pumps the fake backend, advances the scheduler,
 * processes Qt events, and then waits for loads or disk decodes to settle so test time stays
 * deterministic. HeldDecode and SlowDisk hand decks decoders that block each decode thread on
 * shared state (a mutex and condition variable) until the test releases it or a simulated delay
 * passes. Their destructors open that gate for good, so no decode thread stays blocked. watchMixes
 * turns transition phase signals into Mix entries, which SetRig's mixedIn and incoming then query.
 */
#include "FlowSupport.h"

#include "AudioSystemSupport.h"
#include "ModelRigSupport.h"
#include "audio/AudioIO.h"
#include "audio/DeckVoice.h"
#include "audio/MixEngine.h"
#include "audio/MixerState.h"
#include "generation/OutpaintModel.h"
#include "library/AudioFileIO.h"
#include "library/TrackBuffer.h"
#include "models/AudioSystem.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "support/AudioFixtures.h"
#include "support/GeneratedMusic.h"
#include "support/StandInBrain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zelvo::test {
namespace {

// Used from FlowRig's member initializer because model is a reference and must be bound before the
// constructor body runs. It writes the collection and adds an output before the app is made, and
// it throws if the boot finds no output.
AppModel& built(FlowRig& rig, const std::vector<TrackRecord>& records, QStringList arguments)
{
    writeCollection(records);
    rig.addOutput();
    AppModel& app = rig.make(std::move(arguments));
    if (!rig.bootWithOutput())
        throw std::runtime_error("no output");
    return app;
}

} // namespace

FlowRig::FlowRig(const std::vector<TrackRecord>& records, QStringList arguments)
    : model(built(*this, records, std::move(arguments)))
{
    // Set only once the model exists, so the model never steps without this source.
    model.setAIStepSource(&aiStep);
}

void FlowRig::put(int deck, const TrackRecord& record)
{
    // Installs a 4800-frame buffer at 48000 Hz, a tenth of a second of audio, without going
    // through a load.
    model.deck(deck).install(record, TrackBufferRef(4800, 48000.0), nullptr, false);
}

DeckState& FlowRig::cells(int deck)
{
    // The voice publishes through these cells; tests write them in its place.
    return const_cast<DeckState&>(model.deck(deck).voice()->state());
}

void FlowRig::publish(int deck, bool playing, double position, double duration)
{
    DeckState& state = cells(deck);
    state.playing.store(playing);
    state.position.store(position);
    state.duration.store(duration);
    // What a voice publishes is the render that carried out every command
    // sent before it.
    state.commandsTaken.store(model.deck(deck).voice()->commandsSent());
}

void FlowRig::after(double seconds)
{
    // The scheduler moves first so the model's tick sees the new time.
    scheduler.advance(seconds);
    model.tick();
}

QStringList FlowRig::notes() const
{
    QStringList lines;
    for (const QString& line : world.journal)
        if (line.startsWith(QStringLiteral("brain.note ")))
            lines << line.mid(11);
    return lines;
}

// Held through a shared_ptr so decoder lambdas still running after the HeldDecode is destroyed
// keep valid state. holding counts blocked decodes, and releases counts release() calls.
struct HeldDecode::State {
    QStringList paths;
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int holding = 0;
    std::uint64_t releases = 0;
};

HeldDecode::HeldDecode(QString path) : HeldDecode(QStringList{std::move(path)}) {}

HeldDecode::HeldDecode(QStringList paths) : state_(std::make_shared<State>())
{
    state_->paths = std::move(paths);
}

// Opens the gate permanently, so every blocked decode and any later one goes straight through.
HeldDecode::~HeldDecode()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->holding = 0;
    }
    state_->released.notify_all();
}

DeckModel::Decoder HeldDecode::decoder() const
{
    return [state = state_](const QString& path, double sampleRate) {
        // Only listed paths block; every other path decodes at once.
        if (state->paths.contains(path)) {
            std::unique_lock<std::mutex> lock(state->mutex);
            // The ticket records how many releases have happened so far. A release() frees only
            // decodes that were already waiting, and a decode that starts afterwards waits for the
            // next release.
            const std::uint64_t ticket = state->releases;
            ++state->holding;
            state->released.wait(lock, [&] { return state->open || state->releases != ticket; });
        }
        return AudioFileIO::decode(std::filesystem::path(path.toStdString()), sampleRate);
    };
}

bool HeldDecode::holding() const
{
    // True while at least one listed decode has blocked since the last release; release() sets the
    // count back to zero right away.
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->holding > 0;
}

void HeldDecode::release()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Counted as let go at once, so the frame after the release waits
        // for the decode to land.
        ++state_->releases;
        state_->holding = 0;
    }
    state_->released.notify_all();
}

struct SlowDisk::State {
    struct Decode {
        std::uint64_t id = 0;
        QString path;
        // advance gives each decode a due time the first time it sees it. go is set once due <=
        // now, or the decode passes anyway when the disk is opened.
        double due = -1.0; // set time it lands at; none until the disk has seen it
        bool go = false;
    };
    std::function<double()> delay;
    mutable std::mutex mutex;
    std::condition_variable released;
    std::vector<Decode> decodes;
    std::uint64_t next = 0;
    bool open = false;
};

SlowDisk::SlowDisk(std::function<double()> delay) : state_(std::make_shared<State>())
{
    state_->delay = std::move(delay);
}

SlowDisk::~SlowDisk()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
    }
    state_->released.notify_all();
}

DeckModel::Decoder SlowDisk::decoder() const
{
    return [state = state_](const QString& path, double sampleRate) {
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // Each decode gets a unique id from the counter, so entries for the same path stay
            // apart.
            const std::uint64_t id = state->next++;
            state->decodes.push_back(State::Decode{id, path});
            state->released.wait(lock, [&] {
                // The entry stays in the list until this same thread erases it, so it is always
                // found here.
                const auto it = std::find_if(state->decodes.begin(), state->decodes.end(),
                                             [id](const State::Decode& d) { return d.id == id; });
                return state->open || it->go;
            });
            // The decode removes its own entry once let go, so waiting() and later advance() calls
            // no longer see it.
            std::erase_if(state->decodes, [id](const State::Decode& d) { return d.id == id; });
        }
        return AudioFileIO::decode(std::filesystem::path(path.toStdString()), sampleRate);
    };
}

// Makes two passes under the lock: it first gives due times to newly seen decodes, then lets go
// every decode whose time has come. For example, if now is 2.0 and delay() returns 0.5, the decode
// gets due 2.5 and is freed on the first advance with now >= 2.5. A delay of 0 frees it in the
// same call.
void SlowDisk::advance(double now)
{
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Decodes that began together reach the disk in any order: each draws
        // its delay in the order of its file, so a seed plays the same way.
        std::vector<State::Decode*> seen;
        for (State::Decode& d : state_->decodes)
            if (d.due < 0.0)
                seen.push_back(&d);
        std::sort(seen.begin(), seen.end(), [](const State::Decode* a, const State::Decode* b) {
            return a->path != b->path ? a->path < b->path : a->id < b->id;
        });
        for (State::Decode* d : seen)
            d->due = now + state_->delay();
        for (State::Decode& d : state_->decodes) {
            if (!d.go && d.due <= now) {
                d.go = true;
                any = true;
            }
        }
    }
    // Waiting threads are woken only when some decode was actually freed.
    if (any)
        state_->released.notify_all();
}

int SlowDisk::waiting() const
{
    // Counts only decodes not yet let go; freed entries no longer count, even before their thread
    // erases them.
    std::lock_guard<std::mutex> lock(state_->mutex);
    return int(std::count_if(state_->decodes.begin(), state_->decodes.end(),
                             [](const State::Decode& d) { return !d.go; }));
}

LibraryStore::AnalysisOutcome fixedGrid(const QString& path)
{
    const QString name = QFileInfo(path).completeBaseName();
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    TrackAnalysis analysis;
    analysis.duration = 100.0;
    analysis.grid = BeatGrid(at < 0 ? 120.0 : name.mid(at + 1).toDouble(), 0.0, 4);
    analysis.loudnessDB = -10.0;
    return LibraryStore::AnalysisOutcome{analysis, {}, {}};
}

bool playing(AppModel& app, int deck)
{
    const std::shared_ptr<DeckVoice> voice = app.deck(deck).voice();
    // A deck with no voice counts as not playing.
    return voice && voice->state().playing.load();
}

namespace {

// Waits, with the set's clock held, until no deck is loading (a decode the
// test holds back on purpose does not count).
void waitForLoads(AppModel& app, const HeldDecode* held)
{
    const auto loading = [&] {
        // While any held decode is blocked, the whole check reports nothing loading, for every
        // deck.
        if (held && held->holding())
            return false;
        for (int i = 0; i < AppModel::kDecks; ++i)
            if (app.deck(i).loading())
                return true;
        return false;
    };
    if (loading()) {
        ASSERT_TRUE(StandInBrain::spinUntil([&] { return !loading(); }, 30)) << "a load never landed";
    }
}

} // namespace

void playFrame(AppRig& rig, AppModel& app, OutpaintModel* outpaint, const HeldDecode* held)
{
    const double frame = TransitionModel::kFrameInterval;
    // Order matters: audio is pumped for one frame, then scheduler time moves, then queued events
    // run, and only then does it wait for renders and loads.
    rig.backend->pump(frame);
    rig.scheduler.advance(frame);
    QCoreApplication::processEvents();
    if (outpaint && (outpaint->busy() || outpaint->hasTask())) {
        ASSERT_TRUE(StandInBrain::spinUntil([&] { return !outpaint->busy() && !outpaint->hasTask(); }, 30))
            << "a render never ended";
    }
    ASSERT_NO_FATAL_FAILURE(waitForLoads(app, held));
}

QStringList notesOf(const AppRig& rig)
{
    QStringList notes;
    for (const QString& line : rig.world.journal)
        if (line.startsWith(QStringLiteral("brain.note ")))
            notes << line.mid(11);
    return notes;
}

void watchMixes(AppModel& app, std::vector<Mix>& mixes)
{
    using Kind = TransitionModel::Phase::Kind;
    // The lambda holds app and mixes by reference, so both must outlive the connection, which has
    // no context object.
    QObject::connect(&app.transition(), &TransitionModel::phaseChanged, [&app, &mixes] {
        const TransitionModel::Phase& phase = app.transition().phase();
        // Each starting phase opens a new Mix entry.
        if (phase.kind == Kind::starting) {
            Mix started;
            started.to = phase.to;
            mixes.push_back(started);
            return;
        }
        // Phases that arrive before any start, or after the current mix has ended, are ignored.
        if (mixes.empty() || mixes.back().ended)
            return;
        Mix& mix = mixes.back();
        if (phase.kind == Kind::mixing) {
            // Once any mixing value drops below the one before it, monotonic stays false for that
            // mix.
            mix.monotonic = mix.monotonic && phase.value >= mix.last;
            mix.last = phase.value;
        } else if (phase.kind == Kind::idle) {
            mix.ended = true;
            // A mix counts as completed only if its last mixing value was exactly 1.0, the target
            // deck is live, and no note was left.
            mix.completed = mix.last == 1.0 && app.transition().liveDeck() == mix.to && !app.transition().note();
            mix.incoming = app.deck(mix.to).track();
        }
    });
}

void writeBarByBar(const QString& path, double bpm, double seconds, double sampleRate)
{
    // Frames per four-beat bar. For example, at 120 BPM and 48000 Hz this is 4 × 60 / 120 = 2 s,
    // or 96000 frames.
    const double barFrames = 4.0 * 60.0 / bpm * sampleRate;
    const std::vector<float> bar = drumLoop(bpm, 0.0, barFrames / sampleRate, sampleRate);
    Audio audio;
    audio.sampleRate = sampleRate;
    audio.channels.assign(1, std::vector<float>(std::size_t(seconds * sampleRate), 0.0f));
    std::vector<float>& out = audio.channels[0];
    for (std::int64_t k = 0;; ++k) {
        // Each bar start is rounded from its own index rather than summed from the one before, so
        // fractional bar lengths don't drift.
        const std::size_t start = std::size_t(std::llround(double(k) * barFrames));
        if (start >= out.size())
            break;
        // The last bar is cut off at the end of the buffer.
        const std::size_t n = std::min(bar.size(), out.size() - start);
        for (std::size_t i = 0; i < n; ++i)
            out[start + i] = bar[i] * 0.5f;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeAudioFile(path.toStdString(), AudioFormat::wav16, audio);
}

std::vector<TrackRecord> importRecords(AppRig& rig, AppModel& app, const std::vector<QString>& names,
                                       const std::vector<double>& seconds, Drums drums)
{
    QStringList paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        paths << rig.home.file(QStringLiteral("Music/%1.wav").arg(names[i]));
        const qsizetype at = names[i].indexOf(QLatin1Char('@'));
        // The same '@' tempo naming that fixedGrid reads.
        const double bpm = at < 0 ? 120.0 : names[i].mid(at + 1).toDouble();
        if (drums == Drums::barByBar)
            writeBarByBar(paths.back(), bpm, seconds[i], kSetRate);
        else
            writeDrumTrack(paths.back(), bpm, seconds[i], kSetRate);
    }
    const std::vector<TrackRecord> imported = app.library().importItems(paths);
    EXPECT_EQ(imported.size(), names.size());
    // Import finishes asynchronously; this waits until every imported track has a grid.
    EXPECT_TRUE(spinUntil([&] {
        for (const TrackRecord& r : imported)
            if (!app.library().track(r.id) || !app.library().track(r.id)->grid)
                return false;
        return true;
    }));
    std::vector<TrackRecord> records;
    // Rebuilds the list in the order of the given names rather than import order. Paths are
    // matched through QFileInfo, and a name with no matching import is left out.
    for (const QString& path : paths)
        for (const TrackRecord& r : imported)
            if (QFileInfo(r.path) == QFileInfo(path))
                records.push_back(*app.library().track(r.id));
    return records;
}

AppModel& bootOnTheFakeDevice(AppRig& rig)
{
    // Unlike built(), this ignores the result of bootWithOutput.
    rig.addOutput(kSetRate);
    AppModel& app = rig.make();
    rig.bootWithOutput();
    return app;
}

AppModel& bootWithGrids(AppRig& rig)
{
    // Assigned before the app is made, so every analysis in the set uses the name-based grid.
    rig.analyzer = fixedGrid;
    return bootOnTheFakeDevice(rig);
}

void loadAndWait(AppModel& app, int deck, const TrackRecord& record)
{
    // The completion may come after a failed wait: it reaches only what it owns.
    auto loaded = std::make_shared<bool>(false);
    app.deck(deck).load(record, [loaded] { *loaded = true; });
    ASSERT_TRUE(spinUntil([&loaded] { return *loaded; }));
}

void CancellingKey::cancel()
{
    world_.journal << QStringLiteral("key.cancel");
    // Journals the cancel and puts the workflow back to idle.
    world_.phase = WorkflowLink::Phase::idle;
}

SetRig::SetRig(const std::vector<QString>& names, const std::vector<double>& seconds, std::int64_t bars, Drums drums)
    : app(bootWithGrids(rig))
{
    records = importRecords(rig, app, names, seconds, drums);
    watchMixes(app, mixes);
    app.transition().setBars(bars);
    app.transition().setStyle(TransitionStyle::bassSwap);
    app.mixer().setCrossfader(-1.0);
    // Sets of many minutes play in seconds here: plain resampling keeps
    // them quick, and flow does the same with key lock on or off.
    for (int deck : {0, 1})
        app.deck(deck).setKeyLock(false);
    for (int deck = 0; deck < AppModel::kDecks; ++deck)
        QObject::connect(&app.deck(deck), &DeckModel::trackChanged, [this, deck] {
            const std::optional<TrackRecord>& now = app.deck(deck).track();
            std::optional<TrackRecord>& was = shown_[std::size_t(deck)];
            if (!cuesKept(was, now))
                landed_[std::size_t(deck)] = true;
            was = now;
        });
}

// Copies the earlier record, overwrites its cue point and hot cues with the later ones, and
// compares. The result is true only for the same id where nothing but cues changed.
bool cuesKept(const std::optional<TrackRecord>& before, const std::optional<TrackRecord>& after)
{
    if (!before || !after || before->id != after->id)
        return false;
    TrackRecord cued = *before;
    cued.cuePoint = after->cuePoint;
    cued.hotCues = after->hotCues;
    return cued == *after;
}

double SetRig::masterPeak() const
{
    if (!app.audio().io())
        return 0.0; // the output is being restarted
    const MixerState& meters = *app.audio().io()->engine().state();
    // Returns the louder of the two master channels.
    return std::max(meters.masterPeakL.load(), meters.masterPeakR.load());
}

void SetRig::moveToTheOtherRate()
{
    FakeAudioBackend::Device device;
    device.uid = "fake.other";
    device.name = "Fake Other";
    // The set rate scaled by 44100/48000, so a 48000 set rate gives 44100.
    device.nominalSampleRate = kSetRate * 44100.0 / 48000.0;
    rig.backend->addDevice(device);
    const std::shared_ptr<DeckVoice> before = app.deck(0).voice();
    app.audio().setDeviceUID(QStringLiteral("fake.other"));
    // Waits until deck 0 has a voice other than the old one and the new output is running.
    ASSERT_TRUE(spinUntil([&] {
        return app.deck(0).voice() && app.deck(0).voice() != before && app.audio().io() && app.audio().io()->running();
    }));
}

void SetRig::useSlowDisk(std::function<double()> delay)
{
    disk = std::make_shared<SlowDisk>(std::move(delay));
    for (int deck = 0; deck < AppModel::kDecks; ++deck)
        app.deck(deck).setDecoder(disk->decoder());
    // Decodes waiting on the disk hold a thread each; every decode has its
    // own, so the next one never queues behind them.
}

void SetRig::renderAheadByHand()
{
    // Takes effect in frame(), which switches each new engine to manual render-ahead.
    aheadByHand_ = true;
    for (int deck = 0; deck < AppModel::kDecks; ++deck)
        app.deck(deck).setKeyLock(true);
}

void SetRig::frame(const HeldDecode* held)
{
    const double step = TransitionModel::kFrameInterval;
    const std::shared_ptr<AudioIO> io = app.audio().io();
    // Compared by engine address, so an output rebuilt after a device change gets switched too.
    if (aheadByHand_ && io && &io->engine() != aheadEngine_) {
        // A new output's engine: its worker's rounds run here from its first render.
        io->engine().setRenderAhead(MixEngine::RenderAhead::manual);
        aheadEngine_ = &io->engine();
    }
    // Each late frame skips the pump and owes its time; the next pumped frame catches up. For
    // example, with renderLate at 2, the third frame pumps three steps at once.
    if (renderLate > 0) {
        --renderLate;
        owed_ += step;
    } else {
        // Render-ahead runs both before and after the pump, so the pump has rendered audio to play
        // and the next one is refilled.
        if (aheadByHand_ && io)
            io->engine().serviceAhead();
        rig.backend->pump(step + owed_);
        owed_ = 0.0;
        if (io && io->running())
            landed_.fill(false);
        if (aheadByHand_ && io)
            io->engine().serviceAhead();
    }
    rig.scheduler.advance(step);
    QCoreApplication::processEvents();
    played += step;
    if (disk) {
        // Each decode reaches the disk, and each the disk lets go lands, with
        // the clock held: only the disk's own delay takes set time.
        for (int round = 0; round < 3; ++round) {
            disk->advance(played);
            ASSERT_TRUE(StandInBrain::spinUntil(
                [&] { return DeckModel::decodesRunning() <= disk->waiting(); }, 30))
                << "a decode never reached the disk";
            QCoreApplication::processEvents();
        }
    } else {
        ASSERT_NO_FATAL_FAILURE(waitForLoads(app, held));
    }
    // silentFor grows while the master peak stays under 1e-3 and resets on any louder frame.
    silentFor = masterPeak() < 1e-3 ? silentFor + step : 0.0;
}

double SetRig::longestSilenceOver(double seconds)
{
    double quiet = 0.0, worst = 0.0;
    // Finds the longest run of quiet frames inside this window only, separate from silentFor,
    // which carries across calls; played moves forward inside frame().
    for (const double end = played + seconds; played < end;) {
        frame();
        quiet = masterPeak() < 1e-3 ? quiet + TransitionModel::kFrameInterval : 0.0;
        worst = std::max(worst, quiet);
    }
    return worst;
}

bool SetRig::playUntil(const std::function<bool()>& done, double seconds, const HeldDecode* held)
{
    for (const double end = played + seconds; played < end;) {
        frame(held);
        // An ASSERT inside frame() only returns from frame(), so the loop has to check for a fatal
        // failure itself.
        if (::testing::Test::HasFatalFailure())
            return false;
        if (done())
            return true;
    }
    return false;
}

bool SetRig::mixedIn(const TrackRecord& record) const
{
    // Counts only completed mixes; incoming() also lists mixes that ended without completing.
    return std::any_of(mixes.begin(), mixes.end(),
                       [&](const Mix& m) { return m.completed && m.incoming && m.incoming->id == record.id; });
}

std::vector<QUuid> SetRig::incoming() const
{
    std::vector<QUuid> ids;
    for (const Mix& m : mixes)
        if (m.ended && m.incoming)
            ids.push_back(m.incoming->id);
    return ids;
}

void SetRig::loadBoth()
{
    ASSERT_NO_FATAL_FAILURE(loadAndWait(app, 0, records.at(0)));
    ASSERT_NO_FATAL_FAILURE(loadAndWait(app, 1, records.at(1)));
}

void SetRig::flowFromTwentySeconds()
{
    ASSERT_NO_FATAL_FAILURE(loadBoth());
    // Deck 0 plays from 20 s with the third record queued, and auto-queue runs for two seconds of
    // set time.
    app.setQueue({records.at(2).id});
    play(0, 20.0);
    app.setAutoQueue(true);
    playUntil([] { return false; }, 2.0);
}

bool SetRig::flowUntilMixPhase(TransitionModel::Phase::Kind phase, int to, double seconds)
{
    loadAndWait(app, 0, records.at(0));
    app.setQueue({records.at(1).id, records.at(2).id});
    play(0);
    app.setAutoQueue(true);
    return playUntil(
        [&] {
            const TransitionModel::Phase now = app.transition().phase();
            return now.kind == phase && now.to == to;
        },
        seconds);
}

void SetRig::play(int deck, double from)
{
    // The seek gets its own frame, so the voice handles it before the play command.
    if (from > 0.0) {
        app.deck(deck).voice()->send(DeckCommand::seek(from));
        frame();
    }
    // Through the voice: a hand on the deck would hold flow off for 45 s.
    app.deck(deck).voice()->send(DeckCommand::play());
    frame();
}

} // namespace zelvo::test
