/*
 * Builds the application's neighbouring models (workflow, controller, account, update, download,
 * tour, model-server supervisor, installer) and wraps most of them in small adapters that
 * implement the link interfaces the state root calls. Each make function keeps a raw pointer to
 * the model it built in this object's fields, and other adapters read those fields later. Order
 * matters: makeInstaller yields nothing unless brain, account and download were made before it.
 * Workflow::bind reads the brain field when it runs, so making the brain first gives the workflow
 * the supervisor's paths. The controller host checks the outpaint and tour fields on every call,
 * so it works before those models exist.
 */
#include "shell/StandardNeighbours.h"

#include "state/AppModel.h"
#include "state/AppUpdate.h"
#include "audio/AudioIO.h"
#include "audio/MixEngine.h"
#include "audio/MixerState.h"
#include "models/AudioSystem.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "controllers/ControllerModel.h"
#include "generation/BrainDownload.h"
#include "generation/BrainScripts.h"
#include "generation/BrainSupervisor.h"
#include "generation/ContentService.h"
#include "generation/InstallDriver.h"
#include "generation/KavriAccount.h"
#include "generation/OutpaintModel.h"
#include "state/TourModel.h"

#include <QCoreApplication>

namespace zelvo {
namespace {

// Everything that depends on the neighbours' own shapes stays in these adapters.

// The keys' and pads' workflow actions on the real workflow, and the state
// root's own queue and load operations.
class StandardPerformance final : public PerformanceLink {
public:
    // Splits the performance calls: take, render and chain calls go to the workflow model, while
    // queue, load and key-sync calls go to the state root. Both are held by reference, so this
    // object must not outlive either of them.
    StandardPerformance(AppModel& app, OutpaintModel& workflow) : app_(app), workflow_(workflow) {}
    void reroll() override { workflow_.reroll(); }
    void stepTake(int delta) override { workflow_.stepTake(delta); }
    void cancel() override { workflow_.cancel(); }
    bool rendering() const override { return workflow_.phase().busy(); }
    // Reports only whether a snooze value is present, whatever it holds.
    bool chainSnoozed() const override { return workflow_.chainSnooze().has_value(); }
    void resumeChain() override { workflow_.resumeChain(); }
    void keySync(int deck) override { app_.keySync(deck); }
    void enqueue(const QUuid& track) override { app_.enqueue(track); }
    void loadNext() override { app_.loadNext(); }
    void load(const QUuid& track, int deck) override { app_.load(track, deck); }

private:
    AppModel& app_;
    OutpaintModel& workflow_;
};

class Workflow final : public WorkflowLink {
public:
    // The owner is kept so that bind can read its brain field at bind time rather than at
    // construction.
    Workflow(UserDefaults& defaults, Scheduler& scheduler, StandardNeighbours& owner)
        : model(defaults, scheduler), owner_(owner)
    {
    }
    DropStatus dropStatus() const override { return model.dropStatus(); }
    void drop() override { model.drop(); }
    bool dropsTakeOnDeck() const override { return model.dropsTakeOnDeck(); }
    void tick() override { model.tick(); }
    void fork(bool live) override { model.fork(live); }
    void extend(bool automatic) override { model.extend(automatic); }
    const ForkSettings& settings() const override { return model.settings(); }
    void setSettings(const ForkSettings& settings) override { model.setSettings(settings); }
    const std::optional<QString>& notice() const override { return model.notice(); }
    const QDateTime& noticeUntil() const override { return model.noticeUntil(); }
    void setNotice(const std::optional<QString>& notice) override { model.setNotice(notice); }
    void setNoticeUntil(const QDateTime& until) override { model.setNoticeUntil(until); }

    // A null app drops this adapter's own reference to the links. A real app builds a fresh Links
    // set each time, so a rebind replaces every pointer at once rather than patching the old set.
    void bind(AppModel* app) override
    {
        if (!app) {
            links_.reset();
            return;
        }
        // If makeBrain has not run yet, the paths come from the app, and neither the
        // render-in-flight nor the installed-model callback is set.
        BrainSupervisor* brain = owner_.brain;
        auto links = std::make_shared<OutpaintModel::Links>();
        links->log = &app->brain();
        // The state root's link to the model server, whichever supervises it.
        links->client = &app->brain().client();
        if (brain) {
            links->paths = brain->paths();
            links->setRenderInFlight = [brain](bool on) { brain->setRenderInFlight(on); };
            // The model name when the server lists it as an adapter, or while no report came yet.
            links->installedModel = [app](const QString& name) { return app->installedModel(name); };
        } else {
            links->paths = app->brainPaths();
        }
        links->library = &app->library();
        // One deck pointer per slot, for all kDecks decks.
        for (int i = 0; i < AppModel::kDecks; ++i)
            links->decks[std::size_t(i)] = &app->deck(i);
        links->mixer = &app->mixer();
        AudioSystem* audio = &app->audio();
        // The audio output is looked up on each call, so the tempo follows a replaced output. It
        // returns nothing when there is no output or the deck index is outside 0..kDecks-1;
        // otherwise it reads that deck's atomic tempo from the engine's shared mixer state.
        links->effectiveTempo = [audio](int deck) -> std::optional<double> {
            const std::shared_ptr<AudioIO>& io = audio->io();
            if (!io || deck < 0 || deck >= AppModel::kDecks)
                return std::nullopt;
            return io->engine().state()->effectiveTempo[std::size_t(deck)].load();
        };
        // Also resolved per call: null while no output exists, so callers must check it each time.
        links->engine = [audio]() -> MixEngine* {
            const std::shared_ptr<AudioIO>& io = audio->io();
            return io ? &io->engine() : nullptr;
        };
        links->isAudible = [app](int deck) { return app->isAudible(deck); };
        // Installs the performance adapter on the app, giving it the workflow model to drive.
        app->setPerformanceLink(std::make_unique<StandardPerformance>(*app, model));
        links_ = links;
        // The links are stored here first, so this adapter keeps its own reference to the set it
        // hands to the model.
        model.setApp(links_);
    }

    // Maps each outpaint phase kind one to one. The final return covers a kind value outside the
    // listed cases.
    Phase phase() const override
    {
        switch (model.phase().kind) {
        case OutpaintPhase::Kind::rendering: return Phase::rendering;
        case OutpaintPhase::Kind::failed: return Phase::failed;
        case OutpaintPhase::Kind::idle: return Phase::idle;
        case OutpaintPhase::Kind::capturing: return Phase::capturing;
        case OutpaintPhase::Kind::composing: return Phase::composing;
        }
        return Phase::idle;
    }
    bool pendingIsExtension() const override { return model.pendingIsExtension(); }
    std::optional<ChainSnooze> chainSnooze() const override
    {
        if (!model.chainSnooze())
            return std::nullopt;
        // Copies the track ID and duration into the link's own snooze type.
        return ChainSnooze{model.chainSnooze()->trackID, model.chainSnooze()->duration};
    }
    std::int64_t stretchesWritten() const override { return model.stretchesWritten(); }
    std::int64_t runID() const override { return model.runID(); }
    void callOff() override { model.callOff(); }

    // Public so that makeWorkflow can record its address in the owner's outpaint field.
    OutpaintModel model;

private:
    StandardNeighbours& owner_;
    std::shared_ptr<OutpaintModel::Links> links_;
};

// What the controllers drive of the running application: the decks, the
// mixer and the engine's readings, the browser's lists, source and sort, the
// set queue, the pads, the model key's steps, the takes and the tour. The
// takes and the tour are the workflow's and the tour's own: before those are
// made, their calls do nothing and their readings are empty.
class ControllerHostOnApp final : public ControllerHost {
public:
    ControllerHostOnApp(AppModel& app, Scheduler& scheduler, StandardNeighbours& owner)
        : app_(app), scheduler_(scheduler), owner_(owner)
    {
    }
    DeckModel& deck(int index) override { return app_.deck(index); }
    MixerModel& mixer() override { return app_.mixer(); }
    // Points into the running engine's state and is null while no output exists. The pointer is
    // valid only as long as that output stays installed.
    const MixerState* engineState() override
    {
        const std::shared_ptr<AudioIO>& io = app_.audio().io();
        return io ? io->engine().state().get() : nullptr;
    }
    // Read from the app's cached engine reading, which AppModel::tick refreshes when the output's
    // state changes.
    int masterDeck() override { return app_.engineLive().masterDeck; }
    void setPreferredController(std::optional<ControllerKind> kind) override
    {
        app_.audio().setPreferredController(kind);
    }
    std::optional<QUuid> selectedTrack() override { return app_.selectedTrack(); }
    void setSelectedTrack(std::optional<QUuid> id) override { app_.setSelectedTrack(id); }
    // Copies only the IDs, in the order the app lists the browser's tracks.
    std::vector<QUuid> browserTracks() override
    {
        std::vector<QUuid> ids;
        for (const TrackRecord& record : app_.browserTracks())
            ids.push_back(record.id);
        return ids;
    }
    std::optional<TrackRecord> track(const QUuid& id) override { return app_.library().track(id); }
    // The two source enumerations convert through their integer values, so both must keep the same
    // order.
    BrowserSource browserSource() override { return BrowserSource(int(app_.browserSource())); }
    void setBrowserSource(BrowserSource source) override
    {
        app_.setBrowserSource(AppModel::BrowserSource(int(source)));
    }
    bool browseOpen() override { return app_.browseOpen(); }
    void setBrowseOpen(bool open) override { app_.setBrowseOpen(open); }
    double waveformZoom() override { return app_.waveformZoom(); }
    void setWaveformZoom(double zoom) override { app_.setWaveformZoom(zoom); }
    void enqueue(const QUuid& id) override { app_.enqueue(id); }
    void loadNext() override { app_.loadNext(); }
    void load(std::optional<QUuid> id, int deck) override { app_.load(id, deck); }
    void keySync(int deck) override { app_.keySync(deck); }
    // An out-of-range deck is ignored here, and padLit reports such a pad as unlit.
    void pressPad(int deck, PadMode mode, int index, bool down, bool erase) override
    {
        if (deck >= 0 && deck < AppModel::kDecks)
            app_.pressPad(app_.deck(deck), mode, index, down, erase);
    }
    bool padLit(int deck, PadMode mode, int index) override
    {
        return deck >= 0 && deck < AppModel::kDecks && app_.padLit(app_.deck(deck), mode, index);
    }
    void aiPrimary() override { app_.aiPrimary(); }
    void aiSecondary() override { app_.aiSecondary(); }
    QString aiStepTitle() override { return app_.aiStepTitle(); }
    // Does nothing until makeWorkflow has recorded the outpaint model.
    void reroll() override
    {
        if (owner_.outpaint)
            owner_.outpaint->reroll();
    }
    void stepTake(int delta) override
    {
        if (owner_.outpaint)
            owner_.outpaint->stepTake(delta);
    }
    // Returns none without a tour or while no step shows. Steps other than welcome, machine and go
    // are reported as other.
    TourStep tourStep() override
    {
        if (!owner_.tour || !owner_.tour->step())
            return TourStep::none;
        switch (*owner_.tour->step()) {
        case TourModel::Step::welcome: return TourStep::welcome;
        case TourModel::Step::machine: return TourStep::machine;
        case TourModel::Step::go: return TourStep::go;
        default: return TourStep::other;
        }
    }
    // Seconds on the scheduler's clock since the tour's step last changed, e.g. 2500 ms gives 2.5.
    // It is 0 when there is no tour.
    double tourElapsed() override
    {
        return owner_.tour ? double(owner_.tour->changedAt().msecsTo(scheduler_.now())) / 1000.0 : 0.0;
    }
    void tourNext() override
    {
        if (owner_.tour)
            owner_.tour->next();
    }
    void tourBack() override
    {
        if (owner_.tour)
            owner_.tour->back();
    }
    // The CDJ players.
    void setPlayerRig(std::vector<AudioSystem::RigPlayer> rig) override { app_.audio().setPlayerRig(std::move(rig)); }
    // Converted through integer values like the browser source, so the enumerations' orders must
    // match.
    BrowserSort browserSort() override { return BrowserSort(int(app_.browserSort())); }
    void setBrowserSort(BrowserSort sort) override { app_.setBrowserSort(AppModel::BrowserSort(int(sort))); }
    // The label is the app's raw value for the sort, e.g. title gives "A–Z".
    QString browserSortLabel(BrowserSort sort) override { return AppModel::rawValue(AppModel::BrowserSort(int(sort))); }
    // Busy means capturing, composing or rendering. Idle, failed and the case with no workflow
    // model all report false.
    bool generationBusy() override
    {
        if (!owner_.outpaint)
            return false;
        const OutpaintPhase::Kind kind = owner_.outpaint->phase().kind;
        return kind == OutpaintPhase::Kind::capturing || kind == OutpaintPhase::Kind::composing
               || kind == OutpaintPhase::Kind::rendering;
    }

private:
    AppModel& app_;
    Scheduler& scheduler_;
    StandardNeighbours& owner_;
};

// The controller model needs the launch arguments and the application's log,
// so it is made when the state root binds it.
class Controller final : public ControllerLink {
public:
    // The model stays null until the first bind, and every reading until then falls back to an
    // empty or neutral value.
    Controller(UserDefaults& defaults, Scheduler& scheduler, StandardNeighbours& owner)
        : defaults_(defaults), scheduler_(scheduler), owner_(owner)
    {
    }
    // Members are destroyed in reverse order, so host_ goes before model. Unbinding first clears
    // the model's pointer to the host before the host is freed.
    ~Controller() override { unbind(); }
    void start() override
    {
        if (model)
            model->start();
    }
    int playerCount() const override { return model ? int(model->players().size()) : 0; }
    // Formats the echo as its title, a colon and a space, then its value.
    std::optional<QString> echo() const override
    {
        if (!model || !model->echo())
            return std::nullopt;
        return model->echo()->title + QStringLiteral(": ") + model->echo()->value;
    }
    // The callback is kept so that a model made later in bind receives it. If the model already
    // exists, it is passed on at once.
    void setOnHands(std::function<void()> callback) override
    {
        onHands_ = std::move(callback);
        if (model)
            model->setOnHands(onHands_);
    }
    // With no model, each side maps to the deck of the same number, e.g. side 1 gives deck 1.
    int activeDeck(int side) const override { return model ? model->activeDeck(side) : side; }
    void selectDeck(int deck) override
    {
        if (model)
            model->selectDeck(deck);
    }
    // Only the flx10 layout counts as four decks. The app's stage deck order shows decks 0–3 in
    // that case and 0–1 otherwise.
    bool fourDecks() const override { return model && model->layout() == ControllerKind::flx10; }
    // The controller model is made once, on the first non-null bind, and is kept across later
    // binds. Each bind builds a new host over the given app.
    void bind(AppModel* app) override
    {
        if (!app) {
            unbind();
            return;
        }
        if (!model) {
            model = std::make_unique<ControllerModel>(defaults_, scheduler_, app->arguments(), &app->brain(),
                                                      owner_.controllerSetup);
            owner_.controller = model.get();
        }
        host_ = std::make_unique<ControllerHostOnApp>(*app, scheduler_, owner_);
        model->setHost(host_.get());
        // Hands the stored callback to the model again after each bind.
        model->setOnHands(onHands_);
    }
    std::unique_ptr<ControllerModel> model;

private:
    // Detaches the host but keeps the model, so a later bind can reuse it.
    void unbind()
    {
        if (model)
            model->setHost(nullptr);
        host_.reset();
    }
    UserDefaults& defaults_;
    Scheduler& scheduler_;
    StandardNeighbours& owner_;
    std::unique_ptr<ControllerHostOnApp> host_;
    std::function<void()> onHands_;
};

class Update final : public UpdateLink {
public:
    explicit Update(Scheduler& scheduler) : model(scheduler, ContentService::network(), KavriAccount::cdn()) {}
    // Ready only when the update's state kind is ready; AppModel::shutdown then swaps without
    // relaunching.
    bool ready() const override { return model.state().kind == AppUpdate::State::Kind::ready; }
    void swapAfterExit(bool relaunch) override { model.swapAfterExit(relaunch); }
    AppUpdate model;
};

class Tour final : public TourLink {
public:
    // Takes the launch arguments from the running application rather than from the state root.
    Tour(UserDefaults& defaults, Scheduler& scheduler) : model(QCoreApplication::arguments(), defaults, scheduler) {}
    void startWelcome() override { model.start(TourModel::Step::welcome); }
    void startIfFirstRun() override { model.startIfFirstRun(); }
    // Showing whenever the tour has a current step.
    bool showing() const override { return model.step().has_value(); }
    void next() override { model.next(); }
    void back() override { model.back(); }
    void finish() override { model.finish(); }
    TourModel model;
};

class Brain final : public BrainLink {
public:
    Brain(const BrainPaths& paths, int port, Scheduler& scheduler) : model(paths, port, scheduler) {}
    void note(const QString& line) override { model.note(line); }
    void boot() override { model.boot(); }
    void start(double warmSeconds) override { model.start(warmSeconds); }
    void stop() override { model.stop(); }
    void stopInstall() override { model.stopInstall(); }
    const std::optional<BrainHealth>& health() const override { return model.health(); }
    const BrainClient& client() const override { return model.client(); }
    BrainStatus status() const override { return model.status(); }
    BrainSupervisor model;
};

} // namespace

// The recorded pointer stays valid only while the returned link is alive, because the model is a
// member of that link.
std::unique_ptr<WorkflowLink> StandardNeighbours::makeWorkflow(UserDefaults& defaults, Scheduler& scheduler)
{
    auto link = std::make_unique<Workflow>(defaults, scheduler, *this);
    outpaint = &link->model;
    return link;
}

std::unique_ptr<ControllerLink> StandardNeighbours::makeController(UserDefaults& defaults, Scheduler& scheduler)
{
    return std::make_unique<Controller>(defaults, scheduler, *this);
}

// Returned as a plain QObject, while a typed pointer is kept for makeInstaller.
std::unique_ptr<QObject> StandardNeighbours::makeAccount(Scheduler& scheduler)
{
    auto made = std::make_unique<KavriAccount>(scheduler);
    account = made.get();
    return made;
}

// Records the update model in the owner's update field, the same way makeWorkflow records the
// outpaint model.
std::unique_ptr<UpdateLink> StandardNeighbours::makeUpdate(Scheduler& scheduler)
{
    auto link = std::make_unique<Update>(scheduler);
    update = &link->model;
    return link;
}

// Keeps a typed pointer to the download model for makeInstaller, while the caller owns the object.
std::unique_ptr<QObject> StandardNeighbours::makeDownload()
{
    auto made = std::make_unique<BrainDownload>();
    download = made.get();
    return made;
}

std::unique_ptr<TourLink> StandardNeighbours::makeTour(UserDefaults& defaults, Scheduler& scheduler)
{
    auto link = std::make_unique<Tour>(defaults, scheduler);
    tour = &link->model;
    return link;
}

// AppModel builds its model-server paths from this text before it calls makeBrain.
QString StandardNeighbours::brainScripts()
{
    return zelvo::brainScripts();
}

// Records the supervisor in the brain field, which Workflow::bind and makeInstaller read later.
std::unique_ptr<BrainLink> StandardNeighbours::makeBrain(const BrainPaths& paths, int port, Scheduler& scheduler)
{
    auto link = std::make_unique<Brain>(paths, port, scheduler);
    brain = &link->model;
    return link;
}

std::unique_ptr<InstallDriver> StandardNeighbours::makeInstaller(Scheduler& scheduler)
{
    // Returns null unless brain, account and download were all made earlier. AppModel then skips
    // its install calls when the installer is null.
    if (!brain || !account || !download)
        return nullptr;
    return InstallDriver::over(*brain, *account, *download, scheduler);
}

} // namespace zelvo
