// The state root on stand-in neighbours and the scripted device backend:
// construction and boot order, settings, engine wiring, the tick, shutdown,
// the launch arguments and the state dump.
#include "state/AppModel.h"

#include "AppTestSupport.h"
#include "audio/AudioIO.h"
#include "audio/MixEngine.h"
#include "library/TrackBuffer.h"
#include "models/AudioSystem.h"
#include "models/ChannelModel.h"
#include "models/DeckModel.h"
#include "models/EngineBinder.h"
#include "models/MixerModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zelvo {
namespace {

using test::AppRig;

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Advances the manual clock in steps while the event loop delivers decodes and
// device results, until `done` holds or `seconds` of manual time have passed.
bool advanceUntil(AppRig& rig, const std::function<bool()>& done, double seconds)
{
    // Takes manual steps of 0.05 s, checking `done` before each, so a one-second limit gives about
    // twenty steps. Once manual time runs out, it waits up to 5 s of real time without moving the
    // clock, for work finishing on other threads.
    for (double t = 0; t <= seconds; t += 0.05) {
        if (done())
            return true;
        rig.scheduler.advance(0.05);
        // Each pass hands the event loop at most 5 ms, so the manual clock stays the only thing
        // that moves time forward.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // This last wait catches a result that landed just after the final step. A `done` that needs
    // more manual time still fails here.
    return test::spinUntil(done, 5.0);
}

// The journal lists each neighbour in the order it was made and each boot step in the order it
// ran. The brain's port comes from the environment, read while the model is built.
TEST(AppModel, BuildsItsNeighboursInOrderAndBootsThemInOrder)
{
    AppRig rig;
    // A leading plus sign is still accepted: the journal expects "make brain 8123".
    qputenv("KAVRI_BRAIN_PORT", "+8123");
    AppModel& app = rig.make();
    // The variable is cleared right after `make`, since only construction reads it, and later rigs
    // must not see it.
    qunsetenv("KAVRI_BRAIN_PORT");
    EXPECT_EQ(rig.world.journal, QStringList({"make workflow", "make controller", "make account", "make update",
                                              "make download", "make tour", "brain scripts", "make brain 8123"}));
    EXPECT_EQ(app.brainPaths().scriptsDirectory, QStringLiteral("/nowhere/brain"));

    rig.world.journal.clear();
    app.boot();
    // A second boot adds nothing to the journal.
    app.boot(); // once
    EXPECT_EQ(rig.world.journal, QStringList({"brain.boot", "controller.start", "tour.firstRun"}));

    // The tick runs every 0.05 s from boot on.
    rig.world.journal.clear();
    // 0.2 s of manual time at one tick per 0.05 s gives exactly 4 workflow ticks.
    rig.scheduler.advance(0.2);
    EXPECT_EQ(rig.world.journal.count(QStringLiteral("workflow.tick")), 4);

    // 70000 is out of range for a port, so the model falls back to the port the journal shows
    // below, 7431.
    qputenv("KAVRI_BRAIN_PORT", "70000");
    AppRig other;
    other.make();
    qunsetenv("KAVRI_BRAIN_PORT");
    EXPECT_TRUE(other.world.journal.contains(QStringLiteral("make brain 7431")));
}

// Each case stores a raw value, builds a model, and checks both the model's reading and what it
// wrote back. The check runs against the live defaults and again against a fresh read of the same
// file.
TEST(AppModel, RestoresEachSettingAndWritesItBack)
{
    // `a` is in upper case and `b` in lower case. The queue keeps both, writes `b` back
    // upper-cased, and drops the plain non-identifier and the braced form.
    const QString a = QStringLiteral("0F8E7C6B-5A49-4837-A625-14131211100F");
    const QString b = QStringLiteral("1f8e7c6b-5a49-4837-a625-14131211100f");
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> stored;
        QStringList arguments;
        std::function<void(const AppModel&, const UserDefaults&)> check;
    };
    const Case cases[] = {
        {"queue drops what is no identifier",
         [&](UserDefaults& d) { d.setStringList("set.queue", {a, "not-a-uuid", b, "{" + a + "}"}); },
         {},
         [&](const AppModel& app, const UserDefaults& d) {
             ASSERT_EQ(app.queue().size(), 2u);
             EXPECT_EQ(d.stringList("set.queue"), QStringList({a, b.toUpper()}));
         }},
        {"queue of another type",
         [](UserDefaults& d) { d.setString("set.queue", "x"); },
         {},
         [](const AppModel& app, const UserDefaults& d) {
             EXPECT_TRUE(app.queue().empty());
             EXPECT_EQ(d.stringList("set.queue"), QStringList());
         }},
        {"sort missing", [](UserDefaults&) {}, {},
         [](const AppModel& app, const UserDefaults& d) {
             EXPECT_EQ(app.browserSort(), AppModel::BrowserSort::added);
             EXPECT_EQ(d.string("browser.sort"), QStringLiteral("ADDED"));
             EXPECT_EQ(app.autoQueue(), false);
             EXPECT_EQ(d.boolean("set.auto"), false);
             EXPECT_FALSE(app.classicFaceplate());
             EXPECT_FALSE(d.contains("screen.classic"));
         }},
        {"sort with an en dash", [](UserDefaults& d) { d.setString("browser.sort", QStringLiteral("A\u2013Z")); }, {},
         [](const AppModel& app, const UserDefaults&) { EXPECT_EQ(app.browserSort(), AppModel::BrowserSort::title); }},
        {"sort with a hyphen", [](UserDefaults& d) { d.setString("browser.sort", "A-Z"); }, {},
         [](const AppModel& app, const UserDefaults& d) {
             // Only the en-dash spelling names the title sort. The hyphen spelling is unknown, so
             // it falls back to "added" and overwrites the stored string.
             EXPECT_EQ(app.browserSort(), AppModel::BrowserSort::added);
             EXPECT_EQ(d.string("browser.sort"), QStringLiteral("ADDED"));
         }},
        {"sort of another type", [](UserDefaults& d) { d.setInteger("browser.sort", 2); }, {},
         [](const AppModel& app, const UserDefaults&) { EXPECT_EQ(app.browserSort(), AppModel::BrowserSort::added); }},
        {"flow on", [](UserDefaults& d) { d.setBoolean("set.auto", true); }, {},
         [](const AppModel& app, const UserDefaults&) { EXPECT_TRUE(app.autoQueue()); }},
        {"classic for this run only", [](UserDefaults& d) { d.setBoolean("screen.classic", false); }, {"--classic"},
         [](const AppModel& app, const UserDefaults& d) {
             // "--classic" turns the faceplate on for this run, while the stored value stays
             // false.
             EXPECT_TRUE(app.classicFaceplate());
             EXPECT_EQ(d.boolean("screen.classic"), false);
         }},
        {"classic stored", [](UserDefaults& d) { d.setBoolean("screen.classic", true); }, {},
         [](const AppModel& app, const UserDefaults&) { EXPECT_TRUE(app.classicFaceplate()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        // The stored value goes in before `make`, because the model restores its settings while it
        // is being built.
        c.stored(*rig.defaults);
        const AppModel& app = rig.make(c.arguments);
        c.check(app, *rig.defaults);
        // What was written is on disk, not only in memory.
        c.check(app, UserDefaults(rig.defaults->filePath()));
    }
}

TEST(AppModel, PersistedSettersWriteAndNotifyOnlyOnChange)
{
    AppRig rig;
    AppModel& app = rig.make();
    QSignalSpy sort(&app, &AppModel::browserSortChanged);
    // Setting the same sort twice emits the change signal once and writes "HARMONY" to the file.
    app.setBrowserSort(AppModel::BrowserSort::harmony);
    app.setBrowserSort(AppModel::BrowserSort::harmony);
    EXPECT_EQ(sort.count(), 1);
    EXPECT_EQ(UserDefaults(rig.defaults->filePath()).string("browser.sort"), QStringLiteral("HARMONY"));
    app.setClassicFaceplate(true);
    EXPECT_EQ(UserDefaults(rig.defaults->filePath()).boolean("screen.classic"), true);
    QSignalSpy page(&app, &AppModel::performPageChanged);
    // Mix is already the page when no "--fx" is given, so setting it again emits nothing.
    app.setPerformPage(AppModel::PerformPage::mix);
    EXPECT_EQ(page.count(), 0);
}

TEST(AppModel, HandsAreOffAtStartAndOnAfterATouch)
{
    AppRig rig;
    AppModel& app = rig.make();
    // Hands-on starts valid but far in the past: more than a billion seconds back, yet the
    // millisecond distance still comes out positive rather than overflowing.
    ASSERT_TRUE(app.handsOnAt().isValid());
    // Far enough back for the 45 s rule, and no overflow on the way.
    EXPECT_GT(app.handsOnAt().secsTo(rig.scheduler.now()), 1'000'000'000LL);
    EXPECT_GT(app.handsOnAt().msecsTo(rig.scheduler.now()), 0);

    // A deck action stamps hands-on with the current manual time.
    app.deck(0).playPause();
    EXPECT_EQ(app.handsOnAt(), rig.scheduler.now());
    rig.scheduler.advance(10);
    ASSERT_TRUE(rig.world.controllerHandsOn);
    // After 10 s, the controller's hands-on callback stamps the new time in the same way.
    rig.world.controllerHandsOn();
    EXPECT_EQ(app.handsOnAt(), rig.scheduler.now());

    // The links are cut before the models go.
    rig.app.reset();
    EXPECT_FALSE(rig.world.controllerHandsOn);
}

TEST(AppModel, EngineWiringMutesDirectOutputsAndClearsTheLockOfDecksOneAndTwoOnly)
{
    AppRig rig;
    rig.addOutput();
    // "--mute" is applied before the first engine is built, so that engine starts with direct mute
    // on and master at zero.
    AppModel& app = rig.make({"--mute"});
    ASSERT_TRUE(rig.bootWithOutput());
    const std::shared_ptr<MixerParams> params = app.audio().io()->engine().params();
    // "--mute" ran before the first engine came up.
    EXPECT_TRUE(params->directMute.load());
    EXPECT_EQ(app.mixer().master(), 0.0);
    EXPECT_TRUE(app.muteDirect());

    const TrackRecord record = TrackRecord::forFile(rig.home.file("x.wav"), rig.scheduler.now());
    const TrackBufferRef buffer(4800, 48000.0);
    // Decks three and four go first, and the offset is reset to 1.5 before every install. That way
    // each NaN comes from that deck's own install: only decks one and two clear the lock.
    for (const int deck : {2, 3, 0, 1}) {
        params->lockOffset.store(1.5);
        app.deck(deck).install(record, buffer, nullptr, false);
        EXPECT_EQ(std::isnan(params->lockOffset.load()), deck < 2) << "deck " << deck + 1;
    }

    // A mute given while an engine runs reaches it at once, and every later engine.
    app.binder().setMuteDirect(false);
    EXPECT_FALSE(params->directMute.load());
    app.binder().setMuteDirect(true);
    EXPECT_TRUE(params->directMute.load());
    const std::int64_t generation = app.audio().generation();
    app.audio().restart();
    // `generation` rises with each new engine, so this waits for the replacement engine rather
    // than the one already running.
    ASSERT_TRUE(test::spinUntil([&] { return app.audio().generation() > generation && app.audio().io(); }));
    ASSERT_TRUE(test::settle());
    EXPECT_TRUE(app.audio().io()->engine().params()->directMute.load());
}

// Each engine after the first hands the decks their tracks again only when its
// rate moved by more than half a hertz from the engine it replaces.
TEST(AppModel, ANewEngineReloadsTheDecksOnlyWhenItsRateMoves)
{
    AppRig rig;
    const auto device = [&](const char* uid, double rate) {
        FakeAudioBackend::Device d;
        d.uid = uid;
        d.name = uid;
        d.nominalSampleRate = rate;
        return rig.backend->addDevice(d);
    };
    // Three devices: 44100, 48000 and 48000.3 Hz. The 0.3 Hz gap between the last two stays under
    // the half-hertz threshold.
    rig.backend->setDefaultOutput(device("out.44100", 44100.0));
    device("out.48000", 48000.0);
    device("out.48000.3", 48000.3);
    AppModel& app = rig.make();
    std::array<int, 4> decodes{};
    std::array<double, 4> decodedAt{};
    for (int i = 0; i < 4; ++i) {
        // Each deck's decoder counts its calls and records the rate it was asked for. A reload
        // therefore shows up as a count rise at the new engine's rate.
        app.deck(i).setDecoder([&decodes, &decodedAt, i](const QString&, double rate) {
            ++decodes[std::size_t(i)];
            decodedAt[std::size_t(i)] = rate;
            return TrackBufferRef(4800, rate);
        });
        const TrackRecord record = TrackRecord::forFile(rig.home.file(QStringLiteral("deck%1.wav").arg(i)),
                                                        rig.scheduler.now());
        // Every deck starts with a track decoded at 44100 Hz.
        app.deck(i).install(record, TrackBufferRef(4800, 44100.0), nullptr, false);
    }

    struct Row {
        const char* uid; // empty: the first engine, at boot
        double rate;
        bool reloads;
    };
    int reloads = 0;
    // The moves go 44100 (boot, no reload), then 48000 (moved 3900 Hz, reload), then 48000.3
    // (moved 0.3, none), then back to 48000 (moved 0.3, none), then 44100 (moved 3900, reload).
    for (const Row& row : {Row{"", 44100.0, false}, Row{"out.48000", 48000.0, true},
                           Row{"out.48000.3", 48000.3, false}, Row{"out.48000", 48000.0, false},
                           Row{"out.44100", 44100.0, true}}) {
        SCOPED_TRACE(row.rate);
        const std::int64_t generation = app.audio().generation();
        // An empty uid means the row is the first engine, brought up by boot instead of a device
        // change.
        if (*row.uid)
            app.audio().setDeviceUID(QString::fromLatin1(row.uid));
        else
            app.boot();
        ASSERT_TRUE(test::spinUntil([&] { return app.audio().generation() > generation && app.audio().io(); }));
        ASSERT_EQ(app.audio().io()->engine().sampleRate(), row.rate);
        reloads += row.reloads ? 1 : 0;
        if (row.reloads) {
            ASSERT_TRUE(test::spinUntil([&] {
                // This waits until every deck's decode count has reached the running number of
                // expected reloads.
                return std::all_of(decodes.begin(), decodes.end(), [&](int n) { return n == reloads; });
            }));
        }
        // After settling, the counts must still equal `reloads`. This catches a late extra decode
        // on a row that should not reload.
        ASSERT_TRUE(test::settle());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(decodes[std::size_t(i)], reloads) << "deck " << i + 1;
            if (row.reloads) {
                EXPECT_EQ(decodedAt[std::size_t(i)], row.rate) << "deck " << i + 1;
            }
        }
    }
}

TEST(AppModel, TickReadsTheEngineOnlyWithAnOutputAndNotifiesOnlyOnChange)
{
    AppRig rig;
    AppModel& app = rig.make();
    QSignalSpy live(&app, &AppModel::engineLiveChanged);
    // No output: the other steps still run and the readings stay.
    app.tick();
    EXPECT_EQ(rig.world.journal.count(QStringLiteral("workflow.tick")), 1);
    EXPECT_EQ(app.engineLive(), AppModel::EngineLive{});
    EXPECT_EQ(live.count(), 0);

    rig.addOutput();
    ASSERT_TRUE(rig.bootWithOutput());
    MixerState& state = *app.audio().io()->engine().state();
    state.masterDeck.store(1);
    state.recording.store(true);
    // The readings are in place when the workflow's step runs.
    AppModel::EngineLive seen;
    // The hook captures the readings during the workflow step. This shows the engine is read
    // earlier in the same tick.
    rig.world.onWorkflowTick = [&] { seen = app.engineLive(); };
    app.tick();
    EXPECT_EQ(seen, (AppModel::EngineLive{1, true}));
    // The second tick reads the same values, so the count stays at the one change from the first
    // tick.
    app.tick();
    EXPECT_EQ(live.count(), 1);
    state.recording.store(false);
    app.tick();
    EXPECT_EQ(live.count(), 2);
    EXPECT_EQ(app.engineLive(), (AppModel::EngineLive{1, false}));
}

TEST(AppModel, ShutdownHandsOverAStagedUpdateOnlyAndRunsOnce)
{
    // Both runs start with an unsaved import. Only the run with a staged update adds the swap,
    // ahead of the brain's two stop steps.
    for (const bool ready : {false, true}) {
        AppRig rig;
        rig.world.updateReady = ready;
        AppModel& app = rig.make();
        app.boot();
        test::writeTone(rig.home.file("a.wav"), 0.5);
        app.library().importItems({rig.home.file("a.wav")});
        ASSERT_TRUE(app.library().hasUnsavedChanges());
        rig.world.journal.clear();
        app.shutdown();
        // A second shutdown adds nothing to the journal.
        app.shutdown();
        QStringList expected{"brain.stopInstall", "brain.stop"};
        if (ready)
            expected.prepend("update.swap(0)");
        EXPECT_EQ(rig.world.journal, expected);
        // Shutdown saves the library's pending changes.
        EXPECT_FALSE(app.library().hasUnsavedChanges());
        EXPECT_TRUE(app.isShutDown());
    }
}

TEST(AppModel, ATourAtBootClosesTheBrowser)
{
    for (const bool tour : {false, true}) {
        AppRig rig;
        rig.world.tourStartsOnFirstRun = tour;
        AppModel& app = rig.make({"--browse"});
        EXPECT_TRUE(app.browseOpen());
        app.boot();
        // "--browse" opens the browser when the model is built. A tour that starts at boot closes
        // it again, and without a tour it stays open.
        EXPECT_EQ(app.browseOpen(), !tour);
    }
}

TEST(LaunchArguments, ImportRelativePathsMuteAndFx)
{
    AppRig rig;
    test::writeTone(rig.home.file("a.wav"), 0.5);
    test::writeTone(rig.home.file("b.wav"), 0.5);
    test::writeTone(rig.home.file("c.wav"), 0.5);
    const QString previous = QDir::currentPath();
    // The operands are relative, so the working directory is the home until after boot and is only
    // then restored.
    QDir::setCurrent(rig.home.path());
    // "--mute" ends the import's operands, so "c.wav" after it is not imported. "--fx" sets the
    // perform page.
    AppModel& app = rig.make({"--import", "a.wav", "b.wav", "--mute", "c.wav", "--fx"});
    app.boot();
    QDir::setCurrent(previous);
    ASSERT_EQ(app.library().tracks().size(), 2u);
    EXPECT_EQ(app.library().tracks()[0].path, rig.home.file("a.wav"));
    EXPECT_EQ(app.library().tracks()[1].path, rig.home.file("b.wav"));
    EXPECT_TRUE(app.muteDirect());
    EXPECT_EQ(app.mixer().master(), 0.0);
    EXPECT_EQ(app.performPage(), AppModel::PerformPage::fx);

    AppRig bare;
    // An import with no operands imports nothing. The mute still applies, and the page keeps its
    // default of mix.
    AppModel& other = bare.make({"--import", "--mute"});
    other.boot();
    EXPECT_TRUE(other.library().tracks().empty());
    EXPECT_TRUE(other.muteDirect());
    EXPECT_EQ(other.performPage(), AppModel::PerformPage::mix);
}

TEST(LaunchArguments, LoadWaitsForAnOutputThenLoadsAndPlays)
{
    AppRig rig;
    test::writeTone(rig.home.file("a.wav"), 2.0);
    FakeAudioBackend::Device device;
    device.uid = "slow";
    device.name = "Slow";
    // This device never finishes initializing until `releaseHangs`, so boot has no output to play
    // through.
    device.hangOnInitialize = true;
    rig.backend->setDefaultOutput(rig.backend->addDevice(device));
    AppModel& app = rig.make({"--import", rig.home.file("a.wav"), "--load", "--play"});
    app.boot();
    ASSERT_TRUE(test::spinUntil([&] { return rig.backend->hungCount() == 1; }));
    // The output hangs: nothing is loaded while the polls go on.
    rig.scheduler.advance(0.6);
    for (int i = 0; i < 10; ++i) {
        rig.scheduler.advance(0.1);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(app.deck(0).track());
    EXPECT_FALSE(app.deck(0).loading());

    rig.backend->releaseHangs();
    ASSERT_TRUE(test::spinUntil([&] { return app.audio().io() != nullptr; }));
    // Once the output is up, the load still needs manual time to land, so the clock is stepped by
    // up to one second.
    ASSERT_TRUE(advanceUntil(rig, [&] { return app.deck(0).track() && !app.deck(0).loading(); }, 1.0));
    EXPECT_EQ(app.deck(0).track()->title, QStringLiteral("a"));
    // The output's start runs on a thread of its own: on a busy machine it
    // may answer after the record landed.
    ASSERT_TRUE(test::spinUntil([&] { return app.audio().outputRunning(); }));
    // Pumping 0.2 s of device time lets the engine run, so the tick reads the deck as playing.
    rig.backend->pump(0.2);
    app.tick();
    EXPECT_TRUE(app.deck(0).live().playing);
}

TEST(LaunchArguments, LoadDoesNothingWithoutANewRecord)
{
    struct Case {
        const char* name;
        QStringList arguments;
        bool knownBefore;
    };
    const Case cases[] = {
        {"no import", {"--load", "--play"}, false},
        {"already in the library", {"--import", "a.wav", "--load", "--play"}, true},
        {"no audio", {"--import", "notes.txt", "--load"}, false},
        {"missing file", {"--import", "gone.wav", "--load"}, false},
        {"import without operands", {"--import", "--load"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        test::writeTone(rig.home.file("a.wav"), 0.5);
        QFile text(rig.home.file("notes.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not audio");
        text.close();
        if (c.knownBefore) {
            // A first run of the same home imports the file.
            AppModel& first = rig.make();
            first.library().importItems({rig.home.file("a.wav")});
            first.library().flush();
            rig.app.reset();
        }
        rig.addOutput();
        QStringList arguments;
        for (const QString& a : c.arguments)
            arguments << (a.startsWith("--") ? a : rig.home.file(a));
        AppModel& app = rig.make(arguments);
        ASSERT_TRUE(rig.bootWithOutput());
        // Twelve seconds of manual time, well past any poll, and still no deck is loaded or
        // loading.
        rig.scheduler.advance(12.0);
        QCoreApplication::processEvents();
        EXPECT_FALSE(app.deck(0).track());
        EXPECT_FALSE(app.deck(0).loading());
    }
}

TEST(StateDump, WithoutAnOutput)
{
    AppRig rig;
    rig.backend->setHasOutputComponent(false);
    const QString path = rig.home.file("state.json");
    // The dump waits two seconds: nothing exists at 1.9 s. Between 1.9 and 2.1 s the file is
    // written and the app asks to terminate.
    AppModel& app = rig.make({"--dump-state", path, "2"});
    app.boot();
    rig.scheduler.advance(1.9);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(rig.world.journal.contains("terminate"));
    rig.scheduler.advance(0.2);
    ASSERT_TRUE(rig.world.journal.contains("terminate"));
    const QJsonObject dump = readJson(path);
    // `QJsonObject::keys` returns the keys sorted, so this list checks the full key set of the
    // dump.
    EXPECT_EQ(dump.keys(), QStringList({"aiStep", "decks", "directOuts", "echo", "engineDirect", "master", "output",
                                        "peaks", "players", "routes"}));
    ASSERT_FALSE(app.audio().io());
    EXPECT_EQ(dump["output"].toArray(), QJsonArray({"", "", 0, -1, -1}));
    EXPECT_EQ(dump["peaks"].toArray(), QJsonArray({0, 0}));
    EXPECT_EQ(dump["engineDirect"], false);
    EXPECT_EQ(dump["master"], 0);
    EXPECT_EQ(dump["aiStep"], "waking"); // no supervisor report yet
    EXPECT_EQ(dump["echo"], "");
    EXPECT_EQ(dump["routes"].toArray(), QJsonArray());
    const QJsonArray decks = dump["decks"].toArray();
    ASSERT_EQ(decks.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(decks[i]["deck"], i + 1);
        EXPECT_EQ(decks[i]["position"], 0);
        EXPECT_EQ(decks[i]["track"], "");
        EXPECT_EQ(decks[i]["tempoPercent"], 0);
    }
}

// The model and engine are changed before the three-second dump runs, so the dump shows those
// values.
TEST(StateDump, WithAnOutputReadsTheEngineAndTheModels)
{
    AppRig rig;
    rig.addOutput();
    rig.world.players = 2;
    rig.world.echo = QStringLiteral("TEMPO: +1.2%");
    const QString path = rig.home.file("state.json");
    AppModel& app = rig.make({"--dump-state", path, "3"});
    ASSERT_TRUE(rig.bootWithOutput());
    app.deck(1).setTempoRange(TempoRange::wide);
    app.deck(1).setTempoFader(0.25);
    app.deck(2).setKeyShift(-3);
    app.deck(3).setAutoLoopBeats(8);
    app.mixer().channel(0).setSync(true);
    MixerState& state = *app.audio().io()->engine().state();
    state.masterDeck.store(1);
    state.channelPeak[0].store(0.5);
    rig.scheduler.advance(3.0);
    ASSERT_TRUE(rig.world.journal.contains("terminate"));
    const QJsonObject dump = readJson(path);
    EXPECT_EQ(dump["output"].toArray(), QJsonArray({"Fake Out", "fake.out", 2, 0, -1}));
    // The engine's master deck is stored as 1 and dumped as 2, numbered from one like the decks'
    // own "deck" field.
    EXPECT_EQ(dump["master"], 2);
    EXPECT_EQ(dump["peaks"].toArray(), QJsonArray({0.5, 0}));
    EXPECT_EQ(dump["players"], 2);
    EXPECT_EQ(dump["echo"], "TEMPO: +1.2%");
    const QJsonArray decks = dump["decks"].toArray();
    EXPECT_EQ(decks[0]["sync"], true);
    EXPECT_EQ(decks[1]["tempoRange"], "WIDE");
    // A fader of 0.25 in the wide range is dumped as 25 percent.
    EXPECT_EQ(decks[1]["tempoPercent"], 25);
    // Deck one was never changed, so its range is dumped in the default "±10" form.
    EXPECT_EQ(decks[0]["tempoRange"], QStringLiteral("\u00B110"));
    EXPECT_EQ(decks[2]["keyShift"], -3);
    EXPECT_EQ(decks[3]["loopBeats"], 8);
}

TEST(StateDump, MalformedArgumentsAreIgnored)
{
    // These are a delay before the path, no delay, a delay that is not a number, and no operands
    // at all. Every one is ignored: no terminate and no file. The case with "5" first also shows
    // it is not taken as a path.
    for (const QStringList& arguments :
         {QStringList{"--dump-state", "5", "PATH"}, QStringList{"--dump-state", "PATH"},
          QStringList{"--dump-state", "PATH", "nan"}, QStringList{"--dump-state"}}) {
        AppRig rig;
        const QString path = rig.home.file("state.json");
        QStringList filled;
        for (const QString& a : arguments)
            filled << (a == "PATH" ? path : a);
        AppModel& app = rig.make(filled);
        app.boot();
        rig.scheduler.advance(10.0);
        EXPECT_FALSE(rig.world.journal.contains("terminate")) << filled.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_FALSE(QFile::exists(rig.home.file("5")));
    }
}

} // namespace
} // namespace zelvo
