#include "models/DeckModel.h"

#include "library/AudioFileError.h"
#include "library/AudioFileIO.h"
#include "platform/StereoResampler.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace zelvo {

namespace {

// The harvest re-reads the cue cells when the revision moved under it; after
// this many tries it leaves the change for the next tick.
constexpr int kHarvestAttempts = 4;

// Rates closer than this count as the same engine rate.
constexpr double kRateTolerance = 0.5;
// Shown when the voice's command ring is full and a track could not be handed over:
// the deck keeps playing what it had.
const char* const kDeckBusy = "deck busy — track not loaded";

// How long a deck going away waits for its called-off decodes: each stops
// at its next step, a few milliseconds of work; one stuck in a read of a
// share that stopped answering is left behind. Four decks go one after
// another, so quitting waits at most four times this.
constexpr auto kStopWait = std::chrono::milliseconds(200);

// Decode threads not yet ended, over every deck.
std::atomic<int> decodeThreadsRunning{0};

TrackBufferRef decodeFile(const QString& path, double sampleRate, std::stop_token stop)
{
    return AudioFileIO::decode(std::filesystem::path(path.toStdString()), sampleRate, std::nullopt, std::move(stop));
}

// The same audio at another rate, from a buffer in memory: what a decode of
// its file at that rate gives (the same converter), without reading the file
// again. Null when the converter cannot be set up; throws once stopped.
TrackBufferRef convertBuffer(const TrackBuffer& from, double sampleRate, const std::stop_token& stop,
                             const QString& path)
{
    StereoResampler resampler;
    if (resampler.prepare(from.sampleRate, sampleRate) < 0)
        return {};
    const auto frames = std::int64_t(std::llround(double(from.frames) * sampleRate / from.sampleRate));
    TrackBufferRef out(frames, sampleRate);
    std::int64_t written = 0;
    for (std::int64_t at = 0; at < from.frames; at += AudioFileIO::kStopStep) {
        if (stop.stop_requested())
            throw AudioFileError::os("decode " + std::filesystem::path(path.toStdString()).filename().string(),
                                     AudioFileIO::kStopped);
        const std::int64_t n = std::min(AudioFileIO::kStopStep, from.frames - at);
        const std::int64_t got = resampler.process(from.left + at, from.right + at, n, out->left + written,
                                                   out->right + written, frames - written);
        if (got < 0)
            return {};
        written += got;
    }
    if (written < frames) {
        const std::int64_t got = resampler.flush(out->left + written, out->right + written, frames - written);
        if (got < 0)
            return {};
    }
    return out;
}

QString cutOffWarning(double musicEnd)
{
    const auto whole = static_cast<long long>(musicEnd);
    return QStringLiteral("SILENT AFTER %1:%2 · CUT-OFF FILE? RE-DOWNLOAD IT")
        .arg(whole / 60)
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

std::vector<std::optional<double>> hotCueList(const std::array<double, DeckState::kHotCues>& cells)
{
    std::vector<std::optional<double>> list;
    list.reserve(cells.size());
    for (double seconds : cells)
        list.push_back(seconds < 0.0 ? std::nullopt : std::optional<double>(seconds));
    return list;
}

} // namespace

// What a decode's thread and the deck share. The thread reads the fixed part
// and the stop; `deck` and `ended` under the lock. While the thread holds the
// lock it may post its result to a deck that is still there; the deck, going,
// clears `deck` under the same lock, so nothing reaches it afterwards and a
// result already posted goes with it.
struct DeckModel::DecodeRun {
    StoppableDecoder decoder;
    TrackRecord record;
    // The record's audio at another rate, in memory: converted rather than
    // its file decoded again.
    TrackBufferRef source;
    double sampleRate = 0.0;
    std::uint64_t generation = 0;
    // Read and cleared on the main thread only.
    std::shared_ptr<LoadDone> done;
    std::stop_source stop;

    std::mutex lock;
    std::condition_variable endedSignal;
    DeckModel* deck = nullptr;
    bool ended = false;

    static void run(const std::shared_ptr<DecodeRun>& self);
};

void DeckModel::DecodeRun::run(const std::shared_ptr<DecodeRun>& self)
{
    const QString& path = self->record.path;
    Decoded decoded;
    try {
        // Called off before it began: nothing is read.
        if (self->stop.stop_requested())
            throw AudioFileError::os("decode " + std::filesystem::path(path.toStdString()).filename().string(),
                                     AudioFileIO::kStopped);
        if (self->source)
            decoded.buffer = convertBuffer(*self->source.get(), self->sampleRate, self->stop.get_token(), path);
        // Its file, when there was no audio in hand or it could not be
        // converted.
        if (!decoded.buffer)
            decoded.buffer = self->decoder(path, self->sampleRate, self->stop.get_token());
        self->source.reset();
        if (!decoded.buffer)
            decoded.error = QString::fromStdString(
                AudioFileError::empty(std::filesystem::path(path.toStdString())).description());
    } catch (const AudioFileError& e) {
        decoded.error = QString::fromStdString(e.description());
    } catch (const std::exception& e) {
        decoded.error = QString::fromUtf8(e.what());
    }
    // A decode called off frees what it read here, whatever the deck does.
    if (self->stop.stop_requested())
        decoded.buffer.reset();
    {
        const std::lock_guard<std::mutex> hold(self->lock);
        self->ended = true;
        if (DeckModel* deck = self->deck) {
            QMetaObject::invokeMethod(
                deck, [deck, self, decoded = std::move(decoded)]() mutable { deck->landDecode(self, std::move(decoded)); },
                Qt::QueuedConnection);
        }
    }
    self->endedSignal.notify_all();
}

DeckModel::DeckModel(int index, bool isAI, QObject* parent)
    : QObject(parent), index_(index), isAI_(isAI), padMode_(launchPadMode()), decoder_(decodeFile)
{
}

DeckModel::~DeckModel()
{
    for (const std::shared_ptr<DecodeRun>& run : runs_)
        run->stop.request_stop();
    const auto until = std::chrono::steady_clock::now() + kStopWait;
    // The completions go here, on the main thread, uncalled.
    std::vector<std::shared_ptr<LoadDone>> dropped;
    for (const std::shared_ptr<DecodeRun>& run : runs_) {
        std::unique_lock<std::mutex> hold(run->lock);
        run->endedSignal.wait_until(hold, until, [&run] { return run->ended; });
        run->deck = nullptr;
        dropped.push_back(std::move(run->done));
    }
}

int DeckModel::decodesRunning()
{
    return decodeThreadsRunning.load();
}

PadMode DeckModel::launchPadMode()
{
    static const PadMode mode = [] {
        std::vector<std::string> arguments;
        for (const QString& a : QCoreApplication::arguments())
            arguments.push_back(a.toStdString());
        return padModeFromArguments(arguments);
    }();
    return mode;
}

void DeckModel::setDecoder(Decoder decoder)
{
    if (!decoder) {
        decoder_ = decodeFile;
        return;
    }
    decoder_ = [decoder = std::move(decoder)](const QString& path, double sampleRate, std::stop_token) {
        return decoder(path, sampleRate);
    };
}

void DeckModel::setDecoder(StoppableDecoder decoder)
{
    decoder_ = decoder ? std::move(decoder) : StoppableDecoder(decodeFile);
}

// --- Loading

void DeckModel::load(const TrackRecord& record, std::function<void()> done)
{
    const std::shared_ptr<DeckVoice> v = voice();
    if (!v) {
        if (done)
            done();
        return;
    }
    const std::uint64_t generation = nextGeneration();
    reloadLoad_ = false;
    waiting_.reset();
    pendingRecord_ = record;
    setLoading(true);
    setError(std::nullopt);
    pendingDone_ = std::make_shared<LoadDone>(LoadDone{std::move(done), generation});
    startDecode(record, v->sampleRate(), generation, pendingDone_);
    emit loadBegun(record.id);
}

TrackBufferRef DeckModel::madeFor(const TrackRecord& record) const
{
    return waiting_ && waiting_->record.id == record.id ? waiting_->made : TrackBufferRef();
}

void DeckModel::startDecode(const TrackRecord& record, double sampleRate, std::uint64_t generation,
                            std::shared_ptr<LoadDone> done, TrackBufferRef source)
{
    auto run = std::make_shared<DecodeRun>();
    run->decoder = decoder_;
    run->record = record;
    run->source = std::move(source);
    run->sampleRate = sampleRate;
    run->generation = generation;
    run->done = std::move(done);
    run->deck = this;
    decoding_ = run;
    runs_.push_back(run);
    // A thread of its own: a load never waits for a thread that decodes
    // another deck's record, a called-off one finishing its step, or one stuck
    // in a read.
    ++decodeThreadsRunning;
    try {
        std::thread([run]() mutable {
            DecodeRun::run(run);
            run.reset();
            --decodeThreadsRunning;
        }).detach();
    } catch (const std::system_error& e) {
        --decodeThreadsRunning;
        run->ended = true;
        QMetaObject::invokeMethod(
            this, [this, run, error = QString::fromUtf8(e.what())] { landDecode(run, Decoded{{}, error}); },
            Qt::QueuedConnection);
    }
}

std::uint64_t DeckModel::nextGeneration()
{
    if (decoding_) {
        decoding_->stop.request_stop();
        decoding_.reset();
    }
    return ++generation_;
}

void DeckModel::landDecode(const std::shared_ptr<DecodeRun>& run, Decoded decoded)
{
    std::erase(runs_, run);
    if (decoding_ == run)
        decoding_.reset();
    const TrackRecord& record = run->record;
    const std::uint64_t generation = run->generation;
    std::shared_ptr<LoadDone> done = std::move(run->done);
    // A decode begun again at a new engine's rate took the load's completion
    // with it: this older one calls nothing.
    auto finish = [&done, generation] {
        if (done)
            done->runFrom(generation);
    };
    if (generation != generation_) {
        // A newer load, install or take-over came after this one: it wins.
        decoded.buffer.reset();
        finish();
        return;
    }
    const std::shared_ptr<DeckVoice> v = voice();
    if (decoded.buffer && v && std::abs(decoded.buffer->sampleRate - v->sampleRate()) > kRateTolerance) {
        // The engine was rebuilt at another rate while decoding: the buffer would
        // play at the wrong speed.
        decoded.buffer.reset();
        startDecode(record, v->sampleRate(), generation, std::move(done), madeFor(record));
        return;
    }
    // A record that came decoded at another rate than its voice's, decoded
    // again: it arrives as it was to, at its place.
    std::optional<Arrival> arrival;
    if (waiting_ && waiting_->record.id == record.id)
        arrival = std::exchange(waiting_, std::nullopt);
    if (!decoded.buffer && track_ && buffer_ && v && !(reloadLoad_ && record.id == track_->id)
        && std::abs(buffer_->sampleRate - v->sampleRate()) > kRateTolerance) {
        // The failed load came in place of decoding the deck's own record again
        // for a new output rate: the deck keeps that record, so decode it now,
        // or the deck would hold nothing its voice can play. That decode's own
        // failure (its file gone) ends there, with its message: tried again it
        // would fail again, for good.
        setError(decoded.error);
        const std::uint64_t again = nextGeneration();
        reloadLoad_ = true;
        pendingRecord_ = *track_;
        pendingDone_ = std::make_shared<LoadDone>(LoadDone{{}, again});
        startDecode(*track_, v->sampleRate(), again, pendingDone_);
        finish();
        return;
    }
    setLoading(false);
    if (!decoded.buffer) {
        setError(decoded.error);
        // The deck's own record cannot come back (its file gone): nothing
        // will take the stand-in over.
        if (reloadLoad_ && !crossing_.live())
            crossing_.end();
        finish();
        return;
    }

    if (arrival) {
        arrival->buffer = decoded.buffer;
        // A take-over goes on from where it has got to since it was asked:
        // as far as the record it continues has played on meanwhile (a
        // chain's stretch over its take; nothing while no output ran), else
        // at its own speed (its tempo back to neutral) for the time it took.
        if (arrival->way == Arrival::Way::takeOver) {
            const DeckVoice::Asked now = asked();
            if (arrival->under && track_ && track_->id == *arrival->under && now.playing)
                arrival->at += std::max(now.position - arrival->underAt, 0.0);
            else
                arrival->at += double(arrival->asked.elapsed()) / 1000.0;
        }
        // A hand started the deck while this fresh record decoded: what it
        // started plays on, and whoever sent the record decides again.
        if (arrival->way == Arrival::Way::fresh && arrival->hand && asked().playing) {
            decoded.buffer.reset();
            if (arrival->outcome)
                *arrival->outcome = Installed::heldBack;
            finish();
            return;
        }
        const bool delivered = deliver(*arrival);
        if (arrival->outcome)
            *arrival->outcome = delivered ? Installed::on : Installed::off;
        finish();
        return;
    }
    std::shared_ptr<const WaveformData> waveform;
    if (library_)
        waveform = library_->waveform(record.id);
    // The deck's own record back at the new voice's rate: it goes on from
    // its stand-in, with its tempo, key and cues as they stand.
    const bool own = reloadLoad_ && !crossing_.live() && track_ && crossing_.record() == record.id
        && track_->id == record.id;
    if (own ? !resumeWith(decoded.buffer, std::move(waveform))
            : !deliver(Arrival{Arrival::Way::fresh, record, decoded.buffer, std::move(waveform), 0.0, {}, {}, 0.0})) {
        finish();
        return;
    }
    if (onLoaded_)
        onLoaded_(record, decoded.buffer);

    const double end = decoded.buffer->musicEnd();
    const double length = decoded.buffer->duration();
    if (length - end > kCutOffSilence) {
        setMusicEnd(end);
        setError(cutOffWarning(end));
    }
    countPlay(record.id);
    emit landed(reloadLoad_);
    finish();
}

bool DeckModel::resumeWith(const TrackBufferRef& buffer, std::shared_ptr<const WaveformData> waveform)
{
    setMusicEnd(std::nullopt);
    // Its cues changed on the stand-in go to the record first.
    harvestCues();
    setBuffer(buffer);
    setWaveform(std::move(waveform));
    if (onNewTimeline_)
        onNewTimeline_(false);
    // The record at the rate it was decoded for goes onto the stand-in in
    // place; with no voice to take it (the output went again before it
    // landed), the stand-in keeps the deck for the next one.
    TrackBufferRef carried = buffer;
    crossing_.carry(DeckCommand::load(carried, true));
    if (!voice()) {
        crossing_.await();
        return true;
    }
    return crossToVoice();
}

bool DeckModel::crossToVoice()
{
    const std::shared_ptr<DeckVoice> v = voice();
    if (crossing_.state() != DeckCrossing::State::reloading || !v || !buffer_
        || std::abs(buffer_->sampleRate - v->sampleRate()) > kRateTolerance)
        return true;
    harvestCues();
    const DeckTransport handed = crossing_.resume();
    // The buffer first, keeping its place, so the handed place lies in it.
    if (!sendBuffer(buffer_, true)) {
        setError(QString::fromUtf8(kDeckBusy));
        return false;
    }
    v->handOver(handed);
    takeCueRevision();
    emit resumed(handed.playing_, handed.pos_);
    return true;
}

void DeckModel::countPlay(const QUuid& id)
{
    // Counted on the library's current record, so analysis, cue or tag changes
    // that landed while the file was decoding are kept.
    if (!library_)
        return;
    std::optional<TrackRecord> current = library_->track(id);
    if (!current)
        return;
    current->plays += 1;
    library_->update(*current);
}

void DeckModel::supersedeLoads()
{
    nextGeneration();
    waiting_.reset();
    reloadDue_ = false;
    setLoading(false);
}

void DeckModel::cancelLoad()
{
    if (!loading_)
        return;
    supersedeLoads();
    // The load came in place of decoding the deck's own record again for a
    // new output's rate: that decode is owed now, or the deck would show its
    // record while its voice holds nothing.
    const std::shared_ptr<DeckVoice> v = voice();
    if (track_ && buffer_ && v && std::abs(buffer_->sampleRate - v->sampleRate()) > kRateTolerance) {
        load(*track_);
        reloadLoad_ = true;
    }
}

void DeckModel::install(const TrackRecord& record, const TrackBufferRef& buffer,
                        std::shared_ptr<const WaveformData> waveform, bool keepPosition,
                        std::function<void(Installed)> done)
{
    Arrival arrival{keepPosition ? Arrival::Way::inPlace : Arrival::Way::fresh, record, buffer, std::move(waveform), 0.0,
                    {}, {}, 0.0};
    std::function<void()> then;
    if (done) {
        arrival.outcome = std::make_shared<Installed>(Installed::off);
        then = [outcome = arrival.outcome, done = std::move(done)] { done(*outcome); };
    }
    arrive(std::move(arrival), std::move(then));
}

bool DeckModel::arrive(Arrival arrival, std::function<void()> done)
{
    supersedeLoads();
    const std::shared_ptr<DeckVoice> v = voice();
    if (!arrival.buffer || !v || std::abs(arrival.buffer->sampleRate - v->sampleRate()) <= kRateTolerance) {
        const bool delivered = deliver(arrival);
        if (arrival.outcome)
            *arrival.outcome = delivered && arrival.buffer ? Installed::on : Installed::off;
        if (done)
            done();
        return delivered;
    }
    // At another rate than the voice that is to play it (made before the
    // output moved to another rate): played as it is it would run off
    // speed and pitch. Its audio is converted to the voice's rate on a
    // thread of its own (its file decoded again when that cannot be done)
    // while the deck goes on as it is, and it arrives then, at its place.
    // Nothing is read from the disk for it: a splice lands before the
    // record it continues runs out.
    arrival.made = std::exchange(arrival.buffer, TrackBufferRef());
    arrival.asked.start();
    if (const DeckVoice::Asked now = asked(); track_ && now.playing) {
        arrival.under = track_->id;
        arrival.underAt = now.position;
    }
    const std::uint64_t generation = nextGeneration();
    reloadLoad_ = false;
    pendingRecord_ = arrival.record;
    waiting_ = std::move(arrival);
    setLoading(true);
    pendingDone_ = std::make_shared<LoadDone>(LoadDone{std::move(done), generation});
    startDecode(waiting_->record, v->sampleRate(), generation, pendingDone_, waiting_->made);
    return true;
}

bool DeckModel::deliver(const Arrival& arrival)
{
    // What the deck held had its cues set on that record: they go to it
    // before another one is shown.
    harvestCues();
    bool delivered = false;
    switch (arrival.way) {
    case Arrival::Way::fresh:
    case Arrival::Way::inPlace:
        delivered = installBuffer(arrival.record, arrival.buffer, arrival.waveform, arrival.way == Arrival::Way::inPlace);
        break;
    case Arrival::Way::swap: delivered = splice(arrival, DeckCommand::swap(arrival.buffer, arrival.at)); break;
    case Arrival::Way::takeOver: delivered = splice(arrival, DeckCommand::takeOver(arrival.buffer, arrival.at)); break;
    }
    // A deck an output change left on its stand-in: a voice waiting for its
    // record at its rate takes it over now.
    if (delivered && !crossing_.live())
        delivered = crossToVoice();
    return delivered;
}

bool DeckModel::installBuffer(const TrackRecord& record, const TrackBufferRef& buffer,
                              std::shared_ptr<const WaveformData> waveform, bool keepPosition)
{
    const Shown before = shown();
    setTrack(record);
    setMusicEnd(std::nullopt);
    setBuffer(buffer);
    setWaveform(std::move(waveform));
    if (!keepPosition) {
        if (onNewTimeline_)
            onNewTimeline_(!before.track || before.track->id != record.id);
        setTempoFader(0.0);
        setKeyShift(0);
    }
    if (!sendBuffer(buffer, keepPosition)) {
        show(before);
        setError(QString::fromUtf8(kDeckBusy));
        return false;
    }
    if (!keepPosition)
        sendCues(record);
    takeCueRevision();
    return true;
}

DeckModel::Shown DeckModel::shown() const
{
    return Shown{track_, buffer_, waveform_, musicEnd_};
}

void DeckModel::show(const Shown& shown)
{
    setTrack(shown.track);
    setBuffer(shown.buffer);
    setWaveform(shown.waveform);
    setMusicEnd(shown.musicEnd);
}

void DeckModel::takeOver(const TrackRecord& record, const TrackBufferRef& buffer, const WaveformData& waveform,
                         double at)
{
    // While no voice renders the deck (its output gone), its stand-in
    // takes the record over, and the next voice takes it from there.
    if (!voice() && crossing_.live())
        return;
    arrive(Arrival{Arrival::Way::takeOver, record, buffer, std::make_shared<const WaveformData>(waveform), at, {}, {}, 0.0});
}

bool DeckModel::swapIn(const TrackRecord& record, const TrackBufferRef& buffer,
                       std::shared_ptr<const WaveformData> waveform, double offset)
{
    if ((!voice() && crossing_.live()) || !buffer)
        return false;
    return arrive(Arrival{Arrival::Way::swap, record, buffer, std::move(waveform), offset, {}, {}, 0.0});
}

bool DeckModel::splice(const Arrival& arrival, const DeckCommand& command)
{
    const TrackRecord& record = arrival.record;
    const bool takeOver = arrival.way == Arrival::Way::takeOver;
    if (onNewTimeline_)
        onNewTimeline_(!track_ || track_->id != record.id);
    const Shown before = shown();
    setTrack(record);
    setBuffer(arrival.buffer);
    setWaveform(arrival.waveform);
    setMusicEnd(std::nullopt);
    if (takeOver) {
        setTempoFader(0.0);
        setKeyShift(0);
    }
    if (!send(command)) {
        show(before);
        setError(QString::fromUtf8(kDeckBusy));
        return false;
    }
    noteSent(record, arrival.buffer, true);
    if (record.grid)
        send(DeckCommand::setGrid(record.grid->bpm, record.grid->firstBeat));
    if (takeOver) {
        send(DeckCommand::setCuePoint(record.cuePoint));
        for (std::size_t i = 0; i < record.hotCues.size(); ++i)
            send(DeckCommand::setHotCue(int(i), record.hotCues[i].value_or(-1.0)));
    }
    takeCueRevision();
    return true;
}

void DeckModel::attach(const std::shared_ptr<DeckVoice>& voice, bool reloadAudio)
{
    // The last word of the voice going: the deck reads as it stood there
    // until the new one renders.
    reading();
    // A voice replaced while nothing renders it that nobody said was
    // stopped (a deck driven without the state root): what it was last
    // asked goes on from its stand-in all the same.
    if (const std::shared_ptr<DeckVoice> before = voice_.lock();
        crossing_.live() && before && before != voice && !before->rendered())
        outputStopped();
    voice_ = voice;
    // A new voice holds nothing of ours until it takes what is sent below,
    // and says nothing of the set until it has rendered.
    sent_.reset();
    taken_.reset();
    takenBy_.reset();
    renderedFrom_ = voice ? voice->state().timeline().writes : 0;
    emit voiceChanged();
    pushTempo();
    pushKeyShift();
    // A deck a stand-in carries hands its modes over with its transport.
    if (crossing_.live()) {
        send(DeckCommand::keyLock(keyLock_));
        send(DeckCommand::quantize(quantize_));
        send(DeckCommand::slip(slip_));
        send(DeckCommand::vinyl(vinyl_));
    }
    // A new voice plays forward, and is never told otherwise until asked:
    // the deck, and every lamp that shows it, says so too. A deck a stand-in
    // carries let reverse go at the stop, and hands a press since along.
    if (reverse_ && crossing_.live()) {
        reverse_ = false;
        emit reverseChanged();
    }
    // A new voice counts its own cue changes from 0 and publishes empty cues
    // until it has applied what we send: never harvest that over the record.
    takeCueRevision();
    // Back on an output at the rate its buffer was decoded at while its record
    // decoded again for another (the output moved away and back): that
    // decode is owed no more, and the new voice takes the buffer below at
    // once, with what its stand-in was asked meanwhile.
    if (voice && reloading() && track_ && buffer_ && (reloadDue_ || (pendingRecord_ && pendingRecord_->id == track_->id))
        && std::abs(buffer_->sampleRate - voice->sampleRate()) <= kRateTolerance) {
        supersedeLoads();
        reloadLoad_ = false;
    }
    // A load still pending at another rate than the new voice's begins its
    // decode again at once at that rate, keeping its completion: waiting for
    // the old rate's decode to land first would keep the room waiting for two
    // decodes. One already decoding at this rate (a reload for an earlier
    // restart at the same rate) goes on.
    if (voice && loading_ && pendingRecord_ && pendingDone_ && pendingDone_->generation == generation_
        && (!decoding_ || std::abs(decoding_->sampleRate - voice->sampleRate()) > kRateTolerance)) {
        const std::uint64_t again = nextGeneration();
        pendingDone_->generation = again;
        startDecode(*pendingRecord_, voice->sampleRate(), again, pendingDone_, madeFor(*pendingRecord_));
    }
    // A buffer decoded at another rate would play at the wrong speed and
    // pitch on this voice: it is never sent, whatever the caller says, and
    // the voice holds nothing until the record is decoded again.
    const bool otherRate = buffer_ && voice && std::abs(buffer_->sampleRate - voice->sampleRate()) > kRateTolerance;
    if (!track_ || (!reloadAudio && buffer_ && !otherRate)) {
        // The voice can render what the deck holds: it takes the deck over
        // from its stand-in, after the record and its cues.
        const bool handing = voice && !crossing_.live() && standInHoldsTrack();
        DeckTransport handed;
        if (handing) {
            harvestCues();
            handed = crossing_.resume();
        } else if (voice && !crossing_.live()) {
            // The stand-in stands for another record than the deck's (or
            // none): nothing of its transport is the deck's. The voice takes
            // the deck's record fresh, parked on its cue.
            crossing_.end();
        }
        if (track_ && buffer_) {
            if (sendBuffer(buffer_, false))
                sendCues(*track_);
            else
                setError(QString::fromUtf8(kDeckBusy));
        }
        if (handing) {
            voice->handOver(handed);
            takeCueRevision();
            emit resumed(handed.playing_, handed.pos_);
        }
        return;
    }
    // The stand-in goes on until the record is back at the new rate.
    crossing_.reload();
    // Decode again at the new engine's rate, once attach has returned, unless a
    // load is pending (begun again above): a newer choice of track must not be
    // replaced by this reload.
    const bool pending = loading_;
    const std::uint64_t generation = generation_;
    reloadDue_ = !pending;
    QMetaObject::invokeMethod(
        this,
        [this, generation, pending] {
            reloadDue_ = false;
            if (generation == generation_ && !pending && track_) {
                load(*track_);
                reloadLoad_ = true;
            }
        },
        Qt::QueuedConnection);
}

bool DeckModel::sendBuffer(const TrackBufferRef& buffer, bool keepPosition)
{
    // With no voice and nobody standing in for one, there is nothing to
    // send to; a stand-in takes the record as a voice would (see send).
    if ((voice_.expired() && crossing_.live()) || !buffer)
        return true;
    TrackBufferRef carried = buffer;
    if (!send(DeckCommand::load(carried, keepPosition)))
        return false;
    if (track_)
        noteSent(*track_, buffer);
    if (track_ && track_->grid)
        send(DeckCommand::setGrid(track_->grid->bpm, track_->grid->firstBeat));
    return true;
}

void DeckModel::noteSent(const TrackRecord& record, const TrackBufferRef& buffer, bool splice)
{
    // Carried out on the stand-in: that is the record it holds.
    if (!crossing_.live()) {
        crossing_.holds(buffer ? std::optional<QUuid>(record.id) : std::nullopt);
        return;
    }
    const std::shared_ptr<DeckVoice> v = voice();
    if (!v || !buffer)
        return;
    // Read after the command went in. A render already past its commands
    // finishes the write open now (or the next one); the render after it
    // carries the command out and publishes its timeline, and the deck's
    // other cells of that render are published before the write after it.
    const std::int64_t writes = v->state().timeline().writes;
    sent_ = Sent{v, record.id, (writes | 1) + 5, splice};
}

DeckModel::Reading DeckModel::reading() const
{
    const std::shared_ptr<DeckVoice> v = voice();
    Reading r;
    const DeckState::Timeline t = v ? v->state().timeline() : DeckState::Timeline{};
    // A whole write after the attach: the voice renders.
    if (!v || t.writes < (renderedFrom_ | 1) + 1) {
        r = lastReading_;
        r.stood = true;
        return r;
    }
    const DeckState& s = v->state();
    const bool playing = s.playing.load();
    const bool loaded = s.loaded.load();
    r.position = t.position;
    r.duration = s.duration.load();
    if (sent_) {
        const std::shared_ptr<DeckVoice> to = sent_->voice.lock();
        if (to != v) {
            sent_.reset();
        } else if (t.writes >= sent_->takenAt) {
            // The voice has carried the buffer out: it holds it, or nothing
            // when it could not keep it.
            taken_ = loaded ? std::optional<QUuid>(sent_->record) : std::nullopt;
            takenBy_ = v;
            sent_.reset();
        }
    }
    const bool takenHere = takenBy_.lock() == v;
    r.record = takenHere && loaded ? taken_ : std::nullopt;
    r.end = r.duration;
    if (playing && r.record && !reloadDue_ && (loading_ ? !sent_ : sent_ && sent_->splice)) {
        // A decode in flight for a deck that plays, or a splice its voice has
        // not taken yet: the room hears the record the voice holds until the
        // new buffer lands and is taken, so that record plays. A load that
        // landed reads as loading until the voice has taken the new buffer.
        r.state = Reading::State::playing;
    } else if (loading_ || sent_ || reloadDue_) {
        r.state = Reading::State::loading;
    } else if (!r.record) {
        r.state = Reading::State::empty;
    } else {
        if (track_ && *r.record == track_->id && musicEnd_ && *musicEnd_ < r.duration)
            r.end = *musicEnd_;
        if (playing)
            r.state = Reading::State::playing;
        else if (r.position >= r.end - kPlayedOut)
            r.state = Reading::State::playedOut;
        else
            r.state = Reading::State::ready;
    }
    lastReading_ = r;
    return r;
}

bool DeckModel::reaches(double seconds) const
{
    if (!buffer_)
        return true;
    const double length = buffer_->duration();
    const double end = musicEnd_ && *musicEnd_ < length ? *musicEnd_ : length;
    return seconds < end - kLongestRender;
}

bool DeckModel::settling() const
{
    const Reading r = reading();
    return r.stood || (r.loading() && (sent_ || reloadDue_ || (loading_ && reloadLoad_)));
}

void DeckModel::sendCues(const TrackRecord& record)
{
    if (voice_.expired() && crossing_.live())
        return;
    send(DeckCommand::setCuePoint(record.cuePoint));
    send(DeckCommand::seek(record.cuePoint));
    for (std::size_t i = 0; i < record.hotCues.size(); ++i)
        send(DeckCommand::setHotCue(int(i), record.hotCues[i].value_or(-1.0)));
}

bool DeckModel::send(const DeckCommand& command)
{
    // While no voice renders the deck, its stand-in carries every command
    // out, a record among them; a voice takes the deck over from it once
    // it holds the deck's record at its own rate (see crossToVoice).
    if (!crossing_.live()) {
        crossing_.carry(command);
        return true;
    }
    if (const std::shared_ptr<DeckVoice> v = voice())
        return v->send(command); // a refused command releases any buffer it carried
    if (command.carriesBuffer())
        TrackBufferRef::adopt(command.buffer).reset();
    return true;
}

DeckVoice::Asked DeckModel::asked() const
{
    if (!crossing_.live())
        return crossing_.standing();
    if (const std::shared_ptr<DeckVoice> v = voice())
        return v->asked();
    return {};
}

const DeckState* DeckModel::standingState() const
{
    if (const DeckVoice* standIn = crossing_.standIn())
        return &standIn->state();
    const std::shared_ptr<DeckVoice> v = voice();
    return v ? &v->state() : nullptr;
}

DeckVoice::Asked DeckModel::outputStopped(bool again)
{
    const std::shared_ptr<DeckVoice> v = voice();
    if (!v || !crossing_.live())
        return crossing_.standing();
    const DeckVoice::Asked asked =
        crossing_.stop(*v, track_ ? std::optional<QUuid>(track_->id) : std::nullopt, again);
    // A cue set in the voice's last buffer, or before it ever rendered, goes
    // to the record now.
    if (const DeckVoice* standIn = crossing_.standIn())
        harvestCues(standIn->handoverOnceStopped());
    // The deck plays forward from here (see DeckCrossing::stop), and every
    // lamp that shows it says so.
    if (reverse_ && !again) {
        reverse_ = false;
        emit reverseChanged();
    }
    return asked;
}

void DeckModel::standAfterStop()
{
    if (!crossing_.live())
        crossing_.standStill();
}

void DeckModel::takeCueRevision()
{
    // The stand-in goes on counting from the voice it stands in for.
    if (!crossing_.live())
        return;
    const std::shared_ptr<DeckVoice> v = voice();
    seenCueRevision_ = v ? v->state().cueRevisionAcquire() : 0;
}

// --- Transport, loops, tempo and key

void DeckModel::playPause()
{
    if (onHands_)
        onHands_(Hand::play);
    noteHand();
    send(DeckCommand::play());
}

void DeckModel::cue(bool down)
{
    if (onHands_)
        onHands_(down ? Hand::cueDown : Hand::cueUp);
    noteHand();
    send(DeckCommand::cue(down));
}

void DeckModel::noteHand()
{
    // A fresh record still decoding for the deck would park it on its cue
    // when it lands: if the hand leaves the deck playing, it does not.
    if (waiting_ && waiting_->way == Arrival::Way::fresh)
        waiting_->hand = true;
}

void DeckModel::beatJump(double direction)
{
    send(DeckCommand::beatJump(beatJumpBeats_ * direction));
}

void DeckModel::autoLoop()
{
    send(DeckCommand::autoLoop(autoLoopBeats_));
}

void DeckModel::halveLoop()
{
    setAutoLoopBeats(std::max(autoLoopBeats_ * 0.5, kShortestLoop));
    const DeckState* s = standingState();
    if (s && s->loopActive.load())
        send(DeckCommand::loopResize(0.5));
}

void DeckModel::doubleLoop()
{
    setAutoLoopBeats(std::min(autoLoopBeats_ * 2.0, kLongestLoop));
    const DeckState* s = standingState();
    if (s && s->loopActive.load())
        send(DeckCommand::loopResize(2.0));
}

void DeckModel::cycleTempoRange()
{
    setTempoRange(nextTempoRange(tempoRange_));
}

void DeckModel::pushTempo()
{
    if (const std::shared_ptr<DeckVoice> v = voice())
        v->tempo().store(tempoRatio());
}

void DeckModel::pushKeyShift()
{
    if (const std::shared_ptr<DeckVoice> v = voice())
        v->keyShift().store(double(keyShift_));
}

namespace {

// Assigns and reports whether the value changed.
template <typename T>
bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

void DeckModel::setTempoRange(TempoRange range)
{
    const bool changed = assign(tempoRange_, range);
    pushTempo();
    if (changed)
        emit tempoRangeChanged();
}

void DeckModel::setTempoFader(double fader)
{
    const bool changed = assign(tempoFader_, fader);
    pushTempo();
    if (changed)
        emit tempoFaderChanged();
}

void DeckModel::setKeyShift(int semitones)
{
    const bool changed = assign(keyShift_, semitones);
    pushKeyShift();
    if (changed)
        emit keyShiftChanged();
}

void DeckModel::setKeyLock(bool on)
{
    const bool changed = assign(keyLock_, on);
    send(DeckCommand::keyLock(on));
    if (changed)
        emit keyLockChanged();
}

void DeckModel::setQuantize(bool on)
{
    const bool changed = assign(quantize_, on);
    send(DeckCommand::quantize(on));
    if (changed)
        emit quantizeChanged();
}

void DeckModel::setSlip(bool on)
{
    const bool changed = assign(slip_, on);
    send(DeckCommand::slip(on));
    if (changed)
        emit slipChanged();
}

void DeckModel::setReverse(bool on)
{
    const bool changed = assign(reverse_, on);
    send(DeckCommand::reverse(on));
    if (changed)
        emit reverseChanged();
}

void DeckModel::setVinyl(bool on)
{
    const bool changed = assign(vinyl_, on);
    send(DeckCommand::vinyl(on));
    if (changed)
        emit vinylChanged();
}

void DeckModel::setBeatJumpBeats(double beats)
{
    if (assign(beatJumpBeats_, beats))
        emit beatJumpBeatsChanged();
}

void DeckModel::setAutoLoopBeats(double beats)
{
    if (assign(autoLoopBeats_, beats))
        emit autoLoopBeatsChanged();
}

void DeckModel::setShift(bool held)
{
    if (assign(shift_, held))
        emit shiftChanged();
}

void DeckModel::setPadMode(PadMode mode)
{
    if (assign(padMode_, mode))
        emit padModeChanged();
}

// --- Plain state

void DeckModel::setLibrary(LibraryStore* library)
{
    if (library_ == library)
        return;
    if (library_)
        disconnect(library_, nullptr, this, nullptr);
    library_ = library;
    if (library_)
        connect(library_, &LibraryStore::tracksChanged, this, &DeckModel::adoptAnalysis);
}

void DeckModel::adoptAnalysis()
{
    // A file loaded straight after its import plays before its analysis has
    // run; once the library holds the result, the deck takes its grid, key,
    // loudness, metrics and waveform, keeping its own cues and everything else.
    if (!library_ || !track_ || track_->analyzed || track_->outpaint)
        return;
    const std::optional<TrackRecord> current = library_->track(track_->id);
    if (!current || !current->analyzed)
        return;
    TrackRecord mine = *track_;
    mine.analyzed = true;
    mine.duration = mine.duration > 0.0 ? mine.duration : current->duration;
    mine.grid = current->grid;
    mine.key = current->key;
    mine.loudnessDB = current->loudnessDB;
    mine.metrics = current->metrics;
    setTrack(mine);
    if (!waveform_)
        if (std::shared_ptr<const WaveformData> waveform = library_->waveform(mine.id))
            setWaveform(std::move(waveform));
    if (mine.grid && (!voice_.expired() || !crossing_.live()))
        send(DeckCommand::setGrid(mine.grid->bpm, mine.grid->firstBeat));
}

void DeckModel::setTrack(std::optional<TrackRecord> track)
{
    if (assign(track_, track))
        emit trackChanged();
}

void DeckModel::setBuffer(TrackBufferRef buffer)
{
    buffer_ = std::move(buffer);
    emit bufferChanged();
}

void DeckModel::setWaveform(std::shared_ptr<const WaveformData> waveform)
{
    waveform_ = std::move(waveform);
    emit waveformChanged();
}

void DeckModel::setLoading(bool loading)
{
    if (assign(loading_, loading))
        emit loadingChanged();
}

void DeckModel::setError(std::optional<QString> error)
{
    if (assign(error_, error))
        emit errorChanged();
}

void DeckModel::setMusicEnd(std::optional<double> end)
{
    if (assign(musicEnd_, end))
        emit musicEndChanged();
}

void DeckModel::setLive(const Live& live)
{
    if (assign(live_, live))
        emit liveChanged();
}

// --- Polling and cues

void DeckModel::refreshLive()
{
    const DeckState* standing = standingState();
    if (!standing) {
        setLive(Live{});
        return;
    }
    const DeckState& s = *standing;
    Live next;
    next.loaded = s.loaded.load();
    next.playing = s.playing.load();
    next.cueing = s.cueing.load();
    next.loopActive = s.loopActive.load();
    next.loopSet = s.loopStart.load() >= 0.0;
    const double position = s.position.load();
    next.atCue = std::abs(position - s.cuePoint.load()) <= kAtCueTolerance;
    next.jogTouched = s.jogTouched.load();
    for (std::size_t i = 0; i < next.hotCues.size(); ++i)
        next.hotCues[i] = s.hotCues[i].load();
    next.parkedAt = next.playing ? 0 : std::int64_t(std::llround(s.position.load() * 100.0));
    setLive(next);
}

bool DeckModel::standInHoldsTrack() const
{
    return track_ ? crossing_.record() == track_->id : !crossing_.record();
}

void DeckModel::harvestCues()
{
    const DeckState* standing = standingState();
    // The stand-in's cues are the deck's record's only while it holds it.
    if (!standing || !track_ || (!crossing_.live() && !standInHoldsTrack()))
        return;
    const DeckState& s = *standing;
    for (int attempt = 0; attempt < kHarvestAttempts; ++attempt) {
        // The count only grows on one voice; a stopped voice's copy may have
        // counted past the cells it left.
        const std::int64_t revision = s.cueRevisionAcquire();
        if (revision <= seenCueRevision_)
            return;
        const double cuePoint = s.cuePoint.load();
        std::array<double, DeckState::kHotCues> hotCues{};
        for (std::size_t i = 0; i < hotCues.size(); ++i)
            hotCues[i] = s.hotCues[i].load();
        // The cells of a later render may have mixed in: keep only a read that
        // the revision brackets unchanged.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.cueRevision.load() != revision)
            continue;

        seenCueRevision_ = revision;
        keepCues(cuePoint, hotCues);
        return;
    }
}

void DeckModel::harvestCues(const DeckTransport& stopped)
{
    if (!track_ || stopped.cueRevision_ <= seenCueRevision_)
        return;
    seenCueRevision_ = stopped.cueRevision_;
    keepCues(stopped.cuePoint_, stopped.hotCues_);
}

void DeckModel::keepCues(double cuePoint, const std::array<double, DeckState::kHotCues>& hotCues)
{
    std::vector<std::optional<double>> list = hotCueList(hotCues);
    // Only the cue fields change: the rest of the deck's copy may be older
    // than the library's record (analysis, plays), so the library's own
    // record takes the cues.
    TrackRecord mine = *track_;
    mine.cuePoint = cuePoint;
    mine.hotCues = list;
    setTrack(mine);
    if (library_) {
        if (std::optional<TrackRecord> current = library_->track(mine.id)) {
            current->cuePoint = cuePoint;
            current->hotCues = std::move(list);
            library_->update(*current);
        }
    }
}

void DeckModel::deleteHotCue(int slot)
{
    // Only pad slots exist in the voice; anything else is a caller's slip and
    // must not clear some other cue.
    if (slot < 0 || slot >= DeckState::kHotCues)
        return;
    send(DeckCommand::setHotCue(slot, -1.0));
    if (!track_)
        return;
    auto clear = [slot](TrackRecord& record) {
        // An older record may hold fewer slots than the pads.
        if (record.hotCues.size() <= std::size_t(slot))
            record.hotCues.resize(std::max<std::size_t>(TrackRecord::kHotCueSlots, std::size_t(slot) + 1));
        record.hotCues[std::size_t(slot)] = std::nullopt;
    };
    TrackRecord mine = *track_;
    clear(mine);
    setTrack(mine);
    if (library_) {
        if (std::optional<TrackRecord> current = library_->track(mine.id)) {
            clear(*current);
            library_->update(*current);
        }
    }
}

} // namespace zelvo
