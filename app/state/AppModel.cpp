#include "state/AppModel.h"

#include "state/LaunchOptions.h"
#include "generation/InstallDriver.h"
#include "generation/AheadEncoding.h"
#include "audio/AudioIO.h"
#include "audio/DeckState.h"
#include "audio/DeckVoice.h"
#include "audio/MixEngine.h"
#include "library/CollectionJson.h"
#include "models/AudioSystem.h"
#include "models/DeckModel.h"
#include "models/EngineBinder.h"
#include "models/MixerModel.h"
#include "models/TransitionModel.h"
#include "platform/MicrophonePermission.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"
#include "state/DesktopServices.h"
#include "state/TourGuide.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zelvo {
namespace {

const QString kQueueKey = QStringLiteral("set.queue");
const QString kSortKey = QStringLiteral("browser.sort");
const QString kAutoKey = QStringLiteral("set.auto");
const QString kClassicKey = QStringLiteral("screen.classic");

// A date far enough back that "seconds since" it never overflows.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

std::optional<QByteArray> environment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

} // namespace

// The library's log: the model server's supervisor, which is built after the
// library; lines before it exists go to standard error.
class AppModel::LogForward final : public LogSink {
public:
    void note(const QString& line) override
    {
        if (target)
            target->note(line);
        else
            std::fprintf(stderr, "app: %s\n", line.toUtf8().constData());
    }
    LogSink* target = nullptr;
};

QString AppModel::rawValue(PerformPage page)
{
    return page == PerformPage::mix ? QStringLiteral("MIX") : QStringLiteral("FX");
}

QString AppModel::rawValue(BrowserSource source)
{
    switch (source) {
    case BrowserSource::collection: return QStringLiteral("COLLECTION");
    case BrowserSource::outpaints: return QStringLiteral("OUTPAINTS");
    case BrowserSource::recent: return QStringLiteral("RECENT");
    case BrowserSource::queue: return QStringLiteral("QUEUE");
    }
    return {};
}

QString AppModel::rawValue(BrowserSort sort)
{
    switch (sort) {
    case BrowserSort::added: return QStringLiteral("ADDED");
    case BrowserSort::title: return QStringLiteral("A\u2013Z");
    case BrowserSort::bpm: return QStringLiteral("BPM");
    case BrowserSort::key: return QStringLiteral("KEY");
    case BrowserSort::energy: return QStringLiteral("ENERGY");
    case BrowserSort::tune: return QStringLiteral("TUNE");
    case BrowserSort::tempo: return QStringLiteral("TEMPO");
    case BrowserSort::intensity: return QStringLiteral("INTENSITY");
    case BrowserSort::harmony: return QStringLiteral("HARMONY");
    }
    return {};
}

std::optional<AppModel::BrowserSort> AppModel::browserSortFrom(const QString& raw)
{
    for (int i = 0; i <= int(BrowserSort::harmony); ++i)
        if (rawValue(BrowserSort(i)) == raw)
            return BrowserSort(i);
    return std::nullopt;
}

AppModel::AppModel(UserDefaults& defaults, Scheduler& scheduler, QStringList arguments, Setup setup)
    : defaults_(defaults)
    , scheduler_(scheduler)
    , arguments_(std::move(arguments))
    , terminate_([] { QCoreApplication::quit(); })
    , log_(std::make_unique<LogForward>())
{
    Q_ASSERT(setup.neighbours);
    NeighbourFactory& neighbours = *setup.neighbours;
    MicrophonePermission* permission = setup.permission;
    if (!permission) {
        ownPermission_ = std::make_unique<GrantedMicrophonePermission>();
        permission = ownPermission_.get();
    }

    audio_ = std::make_unique<AudioSystem>(defaults_, scheduler_, *permission);
    LibraryStore::Options libraryOptions = setup.libraryOptions ? setup.libraryOptions() : LibraryStore::Options{};
    libraryOptions.log = log_.get();
    library_ = std::make_unique<LibraryStore>(scheduler_, std::move(libraryOptions));
    for (int i = 0; i < kDecks; ++i)
        decks_[std::size_t(i)] = std::make_unique<DeckModel>(i, i == 1);
    mixer_ = std::make_unique<MixerModel>();
    binder_ = std::make_unique<EngineBinder>(
        std::array<DeckModel*, kDecks>{decks_[0].get(), decks_[1].get(), decks_[2].get(), decks_[3].get()}, *mixer_,
        scheduler_);
    outpaint_ = neighbours.makeWorkflow(defaults_, scheduler_);
    transition_ = std::make_unique<TransitionModel>(defaults_, scheduler_);
    controller_ = neighbours.makeController(defaults_, scheduler_);
    account_ = neighbours.makeAccount(scheduler_);
    update_ = neighbours.makeUpdate(scheduler_);
    download_ = neighbours.makeDownload();
    tour_ = neighbours.makeTour(defaults_, scheduler_);

    browseOpen_ = arguments_.contains(QStringLiteral("--browse"));
    classicFaceplate_ = defaults_.boolean(kClassicKey).value_or(false) || arguments_.contains(QStringLiteral("--classic"));
    hintUntil_ = distantPast();
    modelKey_ = std::make_unique<ModelKeyLink>();

    brainPaths_.emplace(neighbours.brainScripts());
    brainPort_ = launch::brainPort(environment("KAVRI_BRAIN_PORT"));
    brain_ = neighbours.makeBrain(*brainPaths_, brainPort_, scheduler_);
    log_->target = brain_.get();
    installer_ = neighbours.makeInstaller(scheduler_);
    outpaint_->bind(this);
    controller_->bind(this);

    const QPointer<AppModel> self(this);
    binder_->wireDecks(library_.get(), [self](const TrackRecord& record, const TrackBufferRef& buffer) {
        if (self)
            self->encodeAhead(record, buffer);
    });
    // The output stopped (or was replaced): the mixer takes what its engine
    // was asked and had not rendered (a drop, an aligned start, a tempo
    // master) and writes nothing more into its cells; the engine handler
    // binds it to the next engine, which is asked all of it.
    connect(audio_.get(), &AudioSystem::ioChanged, this, [this] { binder_->outputStopped(); });

    TransitionModel::Links links;
    links.decks = {decks_[0].get(), decks_[1].get()};
    links.mixer = mixer_.get();
    links.outpaint = outpaint_.get();
    links.audio = audio_.get();
    links.handsOn = [self] {
        if (self)
            self->binder_->noteHandsOn();
    };
    transition_->setLinks(std::move(links));
    connect(transition_.get(), &TransitionModel::phaseChanged, this, &AppModel::followMixPhase);
    // What the room hears changes as the crossfader moves (a mix steps it
    // between ticks): flow notes it at once, before a load can land over it.
    connect(mixer_.get(), &MixerModel::crossfaderChanged, this, [this] {
        if (autoQueue_ && !audio_->directOuts() && audio_->outputRunning())
            noteOnAir();
    });
    for (int i = 0; i < 2; ++i) {
        connect(decks_[std::size_t(i)].get(), &DeckModel::trackChanged, this, [this, i] { flowDeckLanded(i); });
        connect(decks_[std::size_t(i)].get(), &DeckModel::loadingChanged, this, [this, i] { flowDeckLoadEnded(i); });
        connect(decks_[std::size_t(i)].get(), &DeckModel::landed, this, [this, i](bool reload) {
            if (!reload)
                flowDeckLoadedAgain(i);
        });
    }
    controller_->setOnHands([self] {
        if (self)
            self->binder_->noteHandsOn();
    });

    restoreSettings();

    // The output is dropped or replaced, or its start failed: every deck is
    // read once more while its voice still holds the last render, so it
    // reads as it stood there until the new output renders. From here each
    // deck carries out what it is asked on a stand-in of what its voice was
    // last asked to do (every command sent since that render counts, and so
    // does a start sent to a voice that has not rendered at all), and hands
    // that over whole to the voice that next holds its record at its rate.
    // Whether it plays on there is decided here, once: see playOnOrStand.
    // A start tried again that fails once more is no new stop: the play-on
    // was decided at the first failure, and what the DJ pressed since (a
    // play, reverse, a platter held) stands as pressed.
    connect(audio_.get(), &AudioSystem::ioChanged, this, [this] {
        const bool again = audio_->stoppedAgain();
        for (int i = 0; i < kDecks; ++i) {
            DeckModel& deck = *decks_[std::size_t(i)];
            deck.reading();
            if (!deck.voice() || !deck.crossing().live())
                continue;
            const DeckVoice::Asked asked = deck.outputStopped(again);
            if (!deck.crossing().live() && !again)
                playOnOrStand(i, asked);
        }
    });
    // An output whose start failed is started again with the engine it
    // holds: the decks take their voices back from their stand-ins, and the
    // mixer its cells, as from a new engine at the same rate.
    connect(audio_.get(), &AudioSystem::ioResuming, this, [this] {
        if (const std::shared_ptr<AudioIO>& io = audio_->io()) {
            resumingIo_ = true;
            binder_->engineInstalled(io->engine());
            resumingIo_ = false;
        }
    });
    for (int i = 0; i < 2; ++i)
        connect(decks_[std::size_t(i)].get(), &DeckModel::resumed, this, [this, i](bool playing, double at) {
            if (!std::exchange(playOnNote_[std::size_t(i)], false) || resumingIo_ || !playing)
                return;
            if (const std::optional<TrackRecord>& track = decks_[std::size_t(i)]->track())
                brain_->note(formatText("flow: the output restarted; deck %d plays %s on from %.1fs", i + 1,
                                        track->title.toUtf8().constData(), at));
        });
    // Each deck takes its new voice over itself: at the same rate at once,
    // at another once its record is decoded again for it.
    audio_->setEngineHandler([self](MixEngine& engine, double) {
        if (self)
            self->binder_->engineInstalled(engine);
    });
}

AppModel::~AppModel()
{
    scheduler_.cancel(ticker_);
    // Unlink first, so nothing reaches a model that is already gone.
    outpaint_->bind(nullptr);
    performance_ = std::make_unique<ShellPerformance>();
    controller_->bind(nullptr);
    audio_->setEngineHandler({});
    transition_->clearLinks();
    disconnect(transition_.get(), nullptr, this, nullptr);
    for (int i = 0; i < kDecks; ++i)
        disconnect(decks_[std::size_t(i)].get(), nullptr, this, nullptr);
    controller_->setOnHands({});
    log_->target = nullptr;
    installer_.reset();
    brain_.reset();
    tour_.reset();
    download_.reset();
    update_.reset();
    account_.reset();
    controller_.reset();
    transition_.reset();
    outpaint_.reset();
    binder_.reset();
    mixer_.reset();
    for (auto it = decks_.rbegin(); it != decks_.rend(); ++it)
        it->reset();
    library_.reset();
    audio_.reset();
}

void AppModel::restoreSettings()
{
    std::vector<QUuid> queue;
    for (const QString& text : defaults_.stringList(kQueueKey).value_or(QStringList{}))
        if (const std::optional<QUuid> id = uuidFromJson(QJsonValue(text)))
            queue.push_back(*id);
    setQueue(std::move(queue));
    setBrowserSort(browserSortFrom(defaults_.string(kSortKey).value_or(QString())).value_or(BrowserSort::added));
    setAutoQueue(defaults_.boolean(kAutoKey).value_or(false));
}

// --- Lifecycle

void AppModel::boot()
{
    if (booted_)
        return;
    booted_ = true;
    audio_->boot();
    brain_->boot();
    const QPointer<AppModel> self(this);
    ticker_ = scheduler_.runEvery(kTickInterval, [self] {
        if (self)
            self->tick();
    });
    installKeyboard();
    controller_->start();
    library_->warmMetrics();
    handleLaunchArguments();
    tour_->startIfFirstRun();
    if (tour_->showing() && browseOpen_)
        setBrowseOpen(false);
}

void AppModel::tick()
{
    binder_->tick();
    if (const std::shared_ptr<AudioIO>& io = audio_->io()) {
        checkRecording();
        const MixerState& state = *io->engine().state();
        const EngineLive live{int(state.masterDeck.load()), state.recording.load()};
        if (!(live == engineLive_)) {
            engineLive_ = live;
            emit engineLiveChanged();
        }
    }
    outpaint_->tick();
    settleOwedPlayOn();
    autoTick();
    autoInstallTick();
    emit ticked();
}

void AppModel::shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    if (update_->ready())
        update_->swapAfterExit(false);
    audio_->shutdown();
    // A head start still being written gets a moment to finish its file.
    ahead::waitForWriters(std::chrono::seconds(2));
    brain_->stopInstall();
    brain_->stop();
    library_->flush();
}

// --- Unobserved state

bool AppModel::muteDirect() const
{
    return binder_->muteDirect();
}

QDateTime AppModel::handsOnAt() const
{
    return binder_->handsOnAt();
}

std::vector<int> AppModel::stageDeckOrder() const
{
    return controller_ && controller_->fourDecks() ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1};
}

bool AppModel::anyDeckPlaying() const
{
    for (const auto& deck : decks_)
        if (deck->live().playing)
            return true;
    return false;
}

// --- Observed state

void AppModel::setQueue(std::vector<QUuid> queue)
{
    QStringList stored;
    for (const QUuid& id : queue)
        stored.append(uuidText(id));
    defaults_.setStringList(kQueueKey, stored);
    if (queue == queue_)
        return;
    queue_ = std::move(queue);
    emit queueChanged();
}

void AppModel::setPerformPage(PerformPage page)
{
    if (page == performPage_)
        return;
    performPage_ = page;
    emit performPageChanged();
}

void AppModel::setSelectedTrack(std::optional<QUuid> id)
{
    if (id == selectedTrack_)
        return;
    selectedTrack_ = id;
    emit selectedTrackChanged();
}

void AppModel::setBrowserQuery(const QString& query)
{
    if (query == browserQuery_)
        return;
    browserQuery_ = query;
    emit browserQueryChanged();
}

void AppModel::setBrowserSource(BrowserSource source)
{
    if (source == browserSource_)
        return;
    browserSource_ = source;
    emit browserSourceChanged();
}

void AppModel::setBrowserSort(BrowserSort sort)
{
    defaults_.setString(kSortKey, rawValue(sort));
    if (sort == browserSort_)
        return;
    browserSort_ = sort;
    emit browserSortChanged();
}

void AppModel::setAutoQueue(bool on)
{
    defaults_.setBoolean(kAutoKey, on);
    if (on == autoQueue_)
        return;
    autoQueue_ = on;
    emit autoQueueChanged();
    // A new run starts afresh: a record given up on in the last one may be
    // queued again.
    if (on)
        ledger_.newRun();
}

void AppModel::setWaveformZoom(double zoom)
{
    if (zoom == waveformZoom_)
        return;
    waveformZoom_ = zoom;
    emit waveformZoomChanged();
}

void AppModel::setBrowseOpen(bool open)
{
    if (open == browseOpen_)
        return;
    browseOpen_ = open;
    emit browseOpenChanged();
}

void AppModel::setClassicFaceplate(bool on)
{
    defaults_.setBoolean(kClassicKey, on);
    if (on == classicFaceplate_)
        return;
    classicFaceplate_ = on;
    emit classicFaceplateChanged();
}

void AppModel::setShowSettings(bool show)
{
    if (show == showSettings_)
        return;
    showSettings_ = show;
    emit showSettingsChanged();
}

// --- Steps other parts of the application fill in

std::optional<double> AppModel::aiBufferOf(bool holdsTake, bool hasVoice, bool playing, double duration,
                                           double position)
{
    if (!holdsTake || !hasVoice || !playing)
        return std::nullopt;
    const double ahead = duration - position;
    return std::isfinite(ahead) ? std::max(0.0, ahead) : 0.0;
}

std::optional<double> AppModel::aiBuffer() const
{
    const DeckModel& model = deck(1);
    // Where deck 2 stands: also while its record decodes again for a new
    // output's rate, when its voice holds nothing yet.
    const DeckState* s = model.standingState();
    if (!s)
        return aiBufferOf(model.track() && model.track()->isOutpaint(), false, false, 0, 0);
    return aiBufferOf(model.track() && model.track()->isOutpaint(), true, s->playing.load(), s->duration.load(),
                      s->position.load());
}


QString AppModel::guideFolder(const QString& programFolder)
{
    return QDir::cleanPath(programFolder + QStringLiteral("/../share/kavri-zelvo"));
}

void AppModel::openGuide(DesktopServices& desktop, const QString& dataFolder)
{
    const QString path = tourGuidePath(dataFolder, brainPaths().scriptsDirectory);
    if (path.isEmpty())
        return;
    // No PDF viewer set up: said once in the log, nothing on screen.
    if (!desktop.openUrl(QUrl::fromLocalFile(path)) && !guideViewerMissingNoted_) {
        guideViewerMissingNoted_ = true;
        brain_->note(QStringLiteral("guide: no application opens PDF documents — the guide is ") + path);
    }
}


void AppModel::installBrain()
{
    if (installer_)
        installer_->installBrain();
}

void AppModel::autoInstallTick()
{
    if (installer_)
        installer_->autoInstallTick();
}

} // namespace zelvo
